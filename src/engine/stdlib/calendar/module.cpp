/*
 * Builds the entries of the calendar namespace and computes most of its date arithmetic. Each
 * entry pairs a type check with an evaluator, which then reads its arguments without testing their
 * kinds again. Dates are handled as day numbers and turned into civil year, month and day where
 * the shape of the calendar matters. The two working-day functions walk one day at a time and
 * share WorkingDays for the test. Rules that a type can't express, such as a basis of 0 to 4, fail
 * during evaluation with a Value error.
 */
#include "engine/stdlib/calendar/module.hpp"

#include <fmt/format.h>

#include <limits>
#include <string>
#include <utility>

#include "engine/ground/quoting.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/holidays/active_calendar.hpp"
#include "engine/values/calendar_utils.hpp"

namespace yolt {
namespace {

// The walks of workday and networkdays take at most this many steps or days.
constexpr int64_t kMaxWalk = 100'000;

// The predicates below read their required arguments without looking at the count, so each must be
// registered with a min_args that covers those reads. Only optional arguments are guarded by a
// size test.
bool is_exactly(Type type, Type expected) { return type == expected; }
bool is_number(Type type) { return type == Type::int_() || type == Type::decimal(); }

bool date_and_int(std::span<const Type> args) { return is_exactly(args[0], Type::date()) && is_exactly(args[1], Type::int_()); }
bool two_dates(std::span<const Type> args) { return is_exactly(args[0], Type::date()) && is_exactly(args[1], Type::date()); }
bool two_dates_and_basis(std::span<const Type> args) {
    return two_dates(args) && (args.size() < 3 || is_exactly(args[2], Type::int_()));
}
bool two_dates_and_text(std::span<const Type> args) { return two_dates(args) && is_exactly(args[2], Type::text()); }
bool date_and_optional_text(std::span<const Type> args) {
    return is_exactly(args[0], Type::date()) && (args.size() < 2 || is_exactly(args[1], Type::text()));
}
bool date_and_text(std::span<const Type> args) { return is_exactly(args[0], Type::date()) && is_exactly(args[1], Type::text()); }
bool one_number(std::span<const Type> args) { return is_number(args[0]); }

// The working-day test of a walk: Monday to Friday and not a holiday of the calendar in force.
// The year map in use is refreshed only when the walk crosses into another year.
class WorkingDays {
public:
    // Takes the calendar once, so a whole walk is judged by the same one even though contains is
    // called for each day.
    WorkingDays() : m_calendar(active_holiday_calendar()) {}

    bool contains(int64_t day) {
        // Weekday indexes run from Monday as 0, so 5 and 6 are the weekend. Testing this first
        // spares weekend days the civil date conversion and the holiday lookup.
        if (weekday_index(day) >= 5) return false;
        const auto year = static_cast<int32_t>(civil_from_days(day).year);
        // The null test makes the first call load a year whatever its number is, so the initial 0
        // in m_year_number is never taken for a loaded year.
        if (!m_year || year != m_year_number) {
            m_year = holidays_in_year(*m_calendar, year);
            m_year_number = year;
        }
        return !m_year->contains(day);
    }

private:
    HolidayCalendarPtr m_calendar;
    HolidayYearPtr m_year;
    int32_t m_year_number = 0;
};

Result<Value> calendar_days_in_month_value(std::span<Value> args) {
    return Value::integer(TRY(calendar_days_in_month(args[0].as_int(), args[1].as_int())));
}

Result<Value> calendar_edate(std::span<Value> args) {
    const int64_t months = args[1].as_int();
    // Refuses counts that the narrowing cast below would silently wrap into a different number of
    // months.
    if (months < std::numeric_limits<int32_t>::min() || months > std::numeric_limits<int32_t>::max())
        return overflow_error();
    return Value::date(TRY(add_months(args[0].as_date(), static_cast<int32_t>(months))));
}

// Steps from the start date one day at a time and counts down only on working days. The start
// itself isn't counted, so a Friday plus 1 gives the next Monday when that is no holiday. A step
// of 0 skips the loop and returns the start unchanged, even on a weekend.
Result<Value> calendar_workday(std::span<Value> args) {
    const int64_t steps = args[1].as_int();
    // Has to precede the negation below, since the lowest int64 has no positive counterpart. The
    // limit applies to working days, so the walk may cross more calendar days than that.
    if (steps > kMaxWalk || steps < -kMaxWalk)
        return error_with(ErrorCategory::Value, "calendar::workday's step is too large.");
    const int64_t direction = steps > 0 ? 1 : -1;
    int64_t remaining = steps > 0 ? steps : -steps;
    int64_t day = args[0].as_date().days;
    WorkingDays working;
    while (remaining > 0) {
        day += direction;
        // Tested before the day is converted or looked up, so a walk stops with an error at the
        // edge of the supported range.
        if (!is_supported_day(day)) return date_range_error("date");
        if (working.contains(day)) --remaining;
    }
    return Value::date(Date{day});
}

// Counts working days with both ends included, so Monday to Friday of a week without holidays is
// 5. Reversed dates walk the same span and give -5.
Result<Value> calendar_networkdays(std::span<Value> args) {
    const int64_t start = args[0].as_date().days;
    const int64_t end = args[1].as_date().days;
    const int64_t lo = std::min(start, end);
    const int64_t hi = std::max(start, end);
    if (hi - lo > kMaxWalk) return error_with(ErrorCategory::Value, "calendar::networkdays spans too many days.");
    int64_t count = 0;
    WorkingDays working;
    for (int64_t day = lo; day <= hi; ++day)
        if (working.contains(day)) ++count;
    return Value::integer(end < start ? -count : count);
}

// Also divides a sum of year lengths by a number of years, which is at least 2 there, so the
// denominator is never zero.
Decimal divided(int64_t numerator, const Decimal& denominator) {
    const std::optional<Decimal> quotient = Decimal::div(Decimal::from_int(numerator), denominator);
    YOLT_CHECK(quotient.has_value());  // a day count over a year length of 360 to 366
    return *quotient;
}

// Actual/actual: the days over the year's length, or over the average length of every year the
// span touches.
Decimal actual_actual(Date lo, Date hi) {
    const int64_t days = hi.days - lo.days;
    const int64_t first = civil_from_days(lo.days).year;
    const int64_t last = civil_from_days(hi.days).year;
    const auto year_length = [](int64_t year) -> int64_t { return is_leap_year(year) ? 366 : 365; };
    // Within one year the division is direct: 2024-01-01 to 2024-07-01 is 182 / 366.
    if (first == last) return divided(days, Decimal::from_int(year_length(first)));
    int64_t total = 0;
    // Both end years count in full, however little of them the span covers. From 2023-07-01 to
    // 2024-07-01 the total is 731, the average 365.5 and the result 366 / 365.5, slightly over 1.
    for (int64_t year = first; year <= last; ++year) total += year_length(year);
    const Decimal average = divided(total, Decimal::from_int(last - first + 1));
    return divided(days, average);
}

Result<Value> calendar_yearfrac(std::span<Value> args) {
    const int64_t basis = args.size() > 2 ? args[2].as_int() : 0;
    const Date start = args[0].as_date();
    const Date end = args[1].as_date();
    // Ordering the dates first makes the result the same in either direction and keeps the day
    // count from going negative.
    const Date lo = start.days <= end.days ? start : end;
    const Date hi = start.days <= end.days ? end : start;
    const int64_t days = hi.days - lo.days;
    Decimal fraction;
    // For the 182 days from 2024-01-01 to 2024-07-01, basis 2 gives 182 / 360 and basis 3 gives
    // 182 / 365. Bases 0 and 4 both use days_360 and differ only in its flag. The type check lets
    // any int through, so other numbers are refused here.
    switch (basis) {
        case 0: fraction = days_360(lo, hi, false); break;
        case 1: fraction = actual_actual(lo, hi); break;
        case 2: fraction = divided(days, Decimal::from_int(360)); break;
        case 3: fraction = divided(days, Decimal::from_int(365)); break;
        case 4: fraction = days_360(lo, hi, true); break;
        default: return error_with(ErrorCategory::Value, "calendar::yearfrac's basis must be 0 to 4.");
    }
    return Value::decimal(fraction.normalized());
}

// Works from the number of complete months between the dates, from which the units other than D
// are derived. For 2023-01-15 to 2024-03-10 that number is 13: Y is 1, M is 13 and YM is 1.
Result<Value> calendar_datedif(std::span<Value> args) {
    const Date start = args[0].as_date();
    const Date end = args[1].as_date();
    if (start.days > end.days) return error_with(ErrorCategory::Value, "calendar::datedif's start comes after its end.");
    const std::string unit = upper_case_full(args[2].as_text());
    const CivilDate first = civil_from_days(start.days);
    const CivilDate last = civil_from_days(end.days);
    int64_t months = 12 * (last.year - first.year) + (static_cast<int64_t>(last.month) - first.month);
    // The last month isn't complete until the start's day of the month is reached: in 2023-01-15
    // to 2024-03-10, 12 + 2 = 14 drops to 13 because 10 is before 15.
    if (last.day < first.day) --months;
    // Supported dates are at most 65,535 years apart, so the month counts fit 32 bits.
    const auto days_after = [&](int64_t whole_months) -> Result<Value> {
        const Date anchor = TRY(add_months(start, static_cast<int32_t>(whole_months)));
        return Value::integer(end.days - anchor.days);
    };
    if (unit == "Y") return Value::integer(months / 12);
    if (unit == "M") return Value::integer(months);
    if (unit == "D") return Value::integer(end.days - start.days);
    if (unit == "YM") return Value::integer(months % 12);
    // Moves the start forward by whole years and counts the days left: 2023-01-15 becomes
    // 2024-01-15, which is 55 days before 2024-03-10.
    if (unit == "YD") return days_after(12 * (months / 12));
    // Moves the start forward by all complete months: 13 months give 2024-02-15, which is 24 days
    // before 2024-03-10.
    if (unit == "MD") return days_after(months);
    return error_with(ErrorCategory::Value,
                      fmt::format("calendar::datedif's unit must be Y, M, D, YM, YD or MD, not {}.", quote_text(unit)));
}

// Week 1 is the one holding January 1, however short, and later weeks begin on the chosen weekday.
// Without a second argument weeks start on Sunday.
Result<Value> calendar_weeknum(std::span<Value> args) {
    bool monday_start = false;
    if (args.size() > 1) {
        const std::string start = lower_case_full(args[1].as_text());
        if (start == "monday") {
            monday_start = true;
        } else if (start != "sunday") {
            return error_with(ErrorCategory::Value,
                              fmt::format("calendar::weeknum's week start must be \"sunday\" or \"monday\", not {}.",
                                          quote_text(start)));
        }
    }
    const Date date = args[0].as_date();
    const int64_t new_year = start_of_year(date).days;
    const int64_t weekday = weekday_index(new_year);
    // The number of days in week 1 that fall before January 1. In 2025, which began on a
    // Wednesday, it is 2 for Monday weeks and 3 for Sunday weeks.
    const int64_t offset = monday_start ? weekday : (weekday + 1) % 7;
    const int64_t day_of_year = date.days - new_year + 1;
    // For Sunday 2025-01-05, day 5 of the year, Monday weeks give (2 + 5 - 1) / 7 + 1 = 1 and
    // Sunday weeks give (3 + 5 - 1) / 7 + 1 = 2.
    return Value::integer((offset + day_of_year - 1) / 7 + 1);
}

// Serves both period_start and period_end, with the flag choosing the bound. The predicate checks
// only that the unit is text, so its wording is left to period_bounds, whose error is passed on.
Result<Value> calendar_period(std::span<Value> args, bool end) {
    return Value::date(TRY(period_bounds(args[0].as_date(), args[1].as_text(), end)));
}

// Joins the predicate, signature and fixed result type into a check, then binds it to the
// evaluator. The member name is needed by both steps, so it is moved only into the finished entry.
NamespaceEntry calendar_namespace_fn(std::string member, uint32_t min_args, uint32_t max_args, std::string signature,
                                     ArgPredicate predicate, Type result, EagerFn evaluate) {
    CheckFn check = namespace_predicate_check("calendar::", member, std::move(signature), predicate, result);
    Builtin builtin = builtin_new(member, min_args, max_args, std::move(check), std::move(evaluate));
    return NamespaceEntry{std::move(member), std::move(builtin)};
}

}  // namespace

NamespaceEntries calendar_functions() {
    const std::string period_signature = "(d: date, unit: \"week\", \"month\", \"quarter\" or \"year\")";
    NamespaceEntries entries;
    // Describes its two int parameters as specs, where the entries made by calendar_namespace_fn
    // test theirs with a predicate.
    entries.push_back(namespace_builtin("calendar", "days_in_month", "(year: int, month: int)",
                                        {{ParamTypeSpec::Kind::Plain, "int"}, {ParamTypeSpec::Kind::Plain, "int"}}, 2,
                                        false, Type::int_(), calendar_days_in_month_value));
    entries.push_back(calendar_month_grid_entry());
    entries.push_back(calendar_namespace_fn("edate", 2, 2, "(d: date, months: int)", date_and_int, Type::date(),
                                            calendar_edate));
    entries.push_back(calendar_namespace_fn("workday", 2, 2, "(d: date, days: int)", date_and_int, Type::date(),
                                            calendar_workday));
    entries.push_back(calendar_namespace_fn("networkdays", 2, 2, "(start: date, end: date)", two_dates, Type::int_(),
                                            calendar_networkdays));
    entries.push_back(calendar_namespace_fn("yearfrac", 2, 3, "(start: date, end: date[, basis: int 0 to 4])",
                                            two_dates_and_basis, Type::decimal(), calendar_yearfrac));
    entries.push_back(calendar_namespace_fn("datedif", 3, 3,
                                            "(start: date, end: date, unit: \"Y\", \"M\", \"D\", \"YM\", \"YD\" or \"MD\")",
                                            two_dates_and_text, Type::int_(), calendar_datedif));
    entries.push_back(calendar_namespace_fn("weeknum", 1, 2, "(d: date[, week_start: \"sunday\" or \"monday\"])",
                                            date_and_optional_text, Type::int_(), calendar_weeknum));
    // An evaluator receives only the arguments, so a lambda fixes the flag that tells this entry
    // from period_end.
    entries.push_back(calendar_namespace_fn("period_start", 2, 2, period_signature, date_and_text, Type::date(),
                                            [](std::span<Value> args) { return calendar_period(args, false); }));
    entries.push_back(calendar_namespace_fn("period_end", 2, 2, period_signature, date_and_text, Type::date(),
                                            [](std::span<Value> args) { return calendar_period(args, true); }));
    entries.push_back(calendar_namespace_fn("from_serial", 1, 1, "(serial: number)", one_number, Type::datetime(),
                                            calendar_from_serial));
    entries.push_back(calendar_namespace_fn("from_epoch", 1, 1, "(seconds: number)", one_number, Type::datetime(),
                                            calendar_from_epoch));
    return entries;
}

}  // namespace yolt
