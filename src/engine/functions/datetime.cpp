/*
 * Builds the date and time builtins as pairs of a check, which sees static types and the call
 * expression and answers the result type, and an evaluator, which works on the argument values and
 * tests their kinds again. Dates travel as day numbers and times as nanoseconds after midnight, so
 * spans are plain integer arithmetic on those two fields. Weekday marks and holiday answers depend
 * on the holiday calendar in force when the evaluator runs. register_datetime_functions ties the
 * names, argument counts, checks and evaluators together.
 */
#include "engine/functions/datetime.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "engine/values/calendar_utils.hpp"
#include "engine/holidays/active_calendar.hpp"

namespace yolt {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;
// The years a date value holds.

constexpr std::string_view kFullWeekdays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::string_view kShortWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::string_view kHolidayMark = "PH";

constexpr std::string_view kBackwardTimesMessage =
    "hours_between() can't tell whether this pair of times means a forward span or one that wraps past midnight "
    "— the end is earlier in the day than the start, and a bare time doesn't say which day it's on. Combine each "
    "with a date first, e.g. 'today() + time' or 'some_date + 01:00', then subtract those instead.";

bool is_date_like(Type type) { return type.is(TypeKind::Date) || type.is(TypeKind::DateTime); }

// The calendar day of a date or date-time value; none for any other value.
std::optional<Date> date_part(const Value& value) {
    if (value.is(ValueKind::Date)) return value.as_date();
    // Drops the time of day, so a date-time counts as the calendar day it falls on.
    if (value.is(ValueKind::DateTime)) return Date{value.as_datetime().days};
    return std::nullopt;
}

// Makes a check that passes only when every argument is an int and then answers `result`. The
// lambda keeps its own copy of the message because it outlives this call. It sees types alone, so
// a month of 13 gets past it and is refused by the evaluator.
CheckFn whole_number_arguments(std::string message, Type result) {
    return [message = std::move(message), result](std::span<const Type> args, const Expr& call) -> Result<Type> {
        for (Type arg : args) {
            if (!arg.is(TypeKind::Int)) return error_new(message, call.pos);
        }
        return result;
    };
}

// With a `result` the check answers that type; without one it answers the argument's own type, so
// a date gives a date and a date-time gives a date-time, as the period builtins need.
CheckFn date_argument(std::string name, std::optional<Type> result) {
    return [name = std::move(name), result](std::span<const Type> args, const Expr& call) -> Result<Type> {
        if (!is_date_like(args[0])) return error_new(fmt::format("{}() requires a date or datetime.", name), call.pos);
        return result.value_or(args[0]);
    };
}

// ---- time, date, datetime ----

// Seconds after midnight of a valid hour, minute and second; none when out of range.
std::optional<int64_t> time_of_day(int64_t hour, int64_t minute, int64_t second) {
    // Hour 24 and second 60 are refused, so an answer lies in 0 to 86399. For 13, 5, 30 it is
    // 46800 + 300 + 30 = 47130.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
    return hour * 3600 + minute * 60 + second;
}

std::string invalid_time(int64_t hour, int64_t minute, int64_t second) {
    return fmt::format("Invalid time: {}:{}:{}.", hour, minute, second);
}

Result<Value> eval_time(std::span<Value> args) {
    for (const Value& arg : args) {
        if (!arg.is_int()) return error_new("time() arguments must be whole numbers.");
    }
    // The third argument is optional; without it the time falls on the full minute.
    const int64_t second = args.size() > 2 ? args[2].as_int() : 0;
    const auto seconds = time_of_day(args[0].as_int(), args[1].as_int(), second);
    if (!seconds) return error_new(invalid_time(args[0].as_int(), args[1].as_int(), second));
    return Value::time(Time{*seconds * kNanosPerSecond});
}

// Reads the first three arguments without testing the count, so a caller must be registered with
// at least three. `name` serves only to word the error.
Result<Date> date_from_parts(std::span<const Value> args, std::string_view name) {
    for (size_t index = 0; index < 3; ++index) {
        if (!args[index].is_int()) return error_new(fmt::format("{}() arguments must be whole numbers.", name));
    }
    const int64_t year = args[0].as_int();
    const int64_t month = args[1].as_int();
    const int64_t day = args[2].as_int();
    // The order of the tests matters: the month is known to be 1 to 12 before it is cast to
    // unsigned and handed to days_in_month. For 2023, 2, 29 the last test fails, while 2024, 2, 29
    // passes.
    const bool valid = year >= kMinSupportedYear && year <= kMaxSupportedYear && month >= 1 && month <= 12 && day >= 1 &&
                       day <= days_in_month(year, static_cast<unsigned>(month));
    if (!valid) return error_with(ErrorCategory::Value, fmt::format("There is no date {}-{:02}-{:02}.", year, month, day));
    return Date{days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day))};
}

Result<Value> eval_date(std::span<Value> args) { return Value::date(TRY(date_from_parts(args, "date"))); }

Result<Value> eval_datetime(std::span<Value> args) {
    const Date date = TRY(date_from_parts(args, "datetime"));
    // Starts at 3 because date_from_parts has already tested the first three. A bad date is
    // therefore reported before a bad time.
    for (size_t index = 3; index < args.size(); ++index) {
        if (!args[index].is_int()) return error_new("datetime() arguments must be whole numbers.");
    }
    const int64_t second = args.size() > 5 ? args[5].as_int() : 0;
    const auto seconds = time_of_day(args[3].as_int(), args[4].as_int(), second);
    if (!seconds) return error_with(ErrorCategory::Value, invalid_time(args[3].as_int(), args[4].as_int(), second));
    return Value::datetime(DateTime{date.days, *seconds * kNanosPerSecond});
}

// ---- Spans ----

// The signed whole seconds from `start` to `end`, truncated toward zero.
__int128 seconds_between(DateTime start, DateTime end) {
    // The sum is done in 128 bits because nanoseconds overflow 64 bits after about 106,751 days,
    // some 292 years. Days and nanoseconds are combined before the division, so a time of day
    // earlier than the start's simply lowers the total.
    const __int128 nanos = (static_cast<__int128>(end.days) - start.days) * kSecondsPerDay * kNanosPerSecond +
                           (static_cast<__int128>(end.nanos) - start.nanos);
    return nanos / kNanosPerSecond;
}

Result<Type> check_days_between(std::span<const Type> args, const Expr& call) {
    if ((args[0].is(TypeKind::Date) && args[1].is(TypeKind::Date)) || (args[0].is(TypeKind::DateTime) && args[1].is(TypeKind::DateTime)))
        return Type::int_();
    return error_new("days_between() requires two dates/datetimes.", call.pos);
}

// Two dates subtract their day numbers; two date-times count whole 24-hour stretches, so 23 hours
// across midnight is 0 days. The result is negative when the second argument is the earlier one.
Result<Value> eval_days_between(std::span<Value> args) {
    if (args[0].is(ValueKind::Date) && args[1].is(ValueKind::Date))
        return Value::integer(args[1].as_date().days - args[0].as_date().days);
    if (args[0].is(ValueKind::DateTime) && args[1].is(ValueKind::DateTime)) {
        const __int128 seconds = seconds_between(args[0].as_datetime(), args[1].as_datetime());
        __int128 days = seconds / kSecondsPerDay;
        // Division truncates toward zero, so a negative span with a remainder is moved down to the
        // next lower day. 25 hours back is -90000 seconds, which divides to -1 and becomes -2,
        // while 25 hours forward stays 1.
        if (seconds % kSecondsPerDay != 0 && seconds < 0) days -= 1;
        return Value::integer(static_cast<int64_t>(days));
    }
    return error_new("days_between() requires two dates/datetimes.");
}

Result<Type> check_hours_between(std::span<const Type> args, const Expr& call) {
    if ((args[0].is(TypeKind::DateTime) && args[1].is(TypeKind::DateTime)) || (args[0].is(TypeKind::Time) && args[1].is(TypeKind::Time)))
        return Type::decimal();
    return error_new("hours_between() requires two datetimes, or two times.", call.pos);
}

// Gives hours as a decimal rounded to two places, with ties going to the even digit: 5400 seconds
// is 1.5, and 3618 seconds, exactly 1.005, becomes 1.00.
Result<Value> hours_from_seconds(__int128 seconds) {
    const auto whole = static_cast<int64_t>(seconds);  // date spans stay far inside 64 bits
    const auto hours = Decimal::div(Decimal::from_int(whole), Decimal::from_int(3600));
    if (!hours) return overflow_error();
    return Value::decimal(hours->round(2, RoundingMode::HalfEven));
}

Result<Value> eval_hours_between(std::span<Value> args) {
    if (args[0].is(ValueKind::DateTime) && args[1].is(ValueKind::DateTime))
        return hours_from_seconds(seconds_between(args[0].as_datetime(), args[1].as_datetime()));
    if (args[0].is(ValueKind::Time) && args[1].is(ValueKind::Time)) {
        // Each time is cut to whole seconds before the subtraction, whereas date-times are
        // subtracted in nanoseconds first.
        const int64_t difference = args[1].as_time().nanos / kNanosPerSecond - args[0].as_time().nanos / kNanosPerSecond;
        // From 22:00 to 02:00 the difference is -72000 seconds, which is refused rather than
        // wrapped past midnight. Equal times pass and give zero hours.
        if (difference < 0) return error_new(std::string(kBackwardTimesMessage));
        return hours_from_seconds(difference);
    }
    return error_new("hours_between() requires two datetimes, or two times.");
}

// ---- Weekday names and holidays ----

const Expr* call_argument(const Expr& call, size_t index) {
    // A node that is not a call, or has too few arguments, gives null, and literal_argument hands
    // that null on.
    const auto* node = call.as<Expr::Call>();
    if (!node || index >= node->args.size()) return nullptr;
    return node->args[index].get();
}

// Lets a check read an argument's value before evaluation. Only a literal written in the call has
// one; any other expression gives null. The pointer leads into the call's expression tree, so it
// must not be kept longer than that tree.
const Value* literal_argument(const Expr& call, size_t index) {
    const Expr* arg = call_argument(call, index);
    if (!arg) return nullptr;
    const auto* literal = arg->as<Expr::Literal>();
    return literal ? &literal->value : nullptr;
}

// The style and the holiday flag must be literals, since their values are judged here and not just
// their types. The style is matched exactly, case included, and a variable holding "full" is
// refused.
Result<Type> check_dayname(std::span<const Type> args, const Expr& call) {
    if (!is_date_like(args[0])) return error_new("dayname() requires a date or datetime.", call.pos);
    if (args.size() >= 2) {
        const Value* style = literal_argument(call, 1);
        const std::string_view text =
            style && style->is(ValueKind::Text) ? std::string_view(style->as_text()) : std::string_view();
        const bool known = style && style->is(ValueKind::Text) &&
                           (text == "full" || text == "abbreviated" || text == "%A" || text == "%a");
        if (!known) return error_new("dayname() style must be \"full\" or \"abbreviated\".", call.pos);
        // The two percent patterns still work but leave a warning that names the replacement word.
        // It is pushed during the check, not when a value is evaluated.
        if (text == "%A" || text == "%a")
            push_warning(fmt::format("dayname()'s \"{}\" pattern is deprecated and will be removed; write \"{}\".", text,
                                     text == "%A" ? "full" : "abbreviated"));
    }
    if (args.size() >= 3) {
        const Value* flag = literal_argument(call, 2);
        if (!flag || !flag->is(ValueKind::Bool))
            return error_new("dayname()'s holiday flag must be a literal true or false.", call.pos);
    }
    return Type::text();
}

Result<Value> eval_dayname(std::span<Value> args) {
    const auto date = date_part(args[0]);
    if (!date) return error_new("dayname() requires a date or datetime.");
    // Any style other than these two means the full name, and a left-out flag means no holiday
    // mark. A new short style has to be added both here and in check_dayname.
    const bool abbreviated = args.size() > 1 && args[1].is(ValueKind::Text) &&
                             (args[1].as_text() == "abbreviated" || args[1].as_text() == "%a");
    const bool mark = args.size() > 2 && args[2].is(ValueKind::Bool) && args[2].as_bool();
    return Value::text(std::string(weekday_name(*date, abbreviated, mark)));
}

Result<Type> check_dayname_ph(std::span<const Type> args, const Expr& call) {
    if (!is_date_like(args[0])) return error_new("dayname_ph() requires a date or datetime.", call.pos);
    push_warning("dayname_ph() is deprecated and will be removed; write dayname(d, \"abbreviated\", true).");
    return Type::text();
}

Result<Value> eval_dayname_ph(std::span<Value> args) {
    const auto date = date_part(args[0]);
    if (!date) return error_new("dayname_ph() requires a date or datetime.");
    return Value::text(std::string(weekday_name(*date, true, true)));
}

Result<Value> eval_is_public_holiday(std::span<Value> args) {
    const auto date = date_part(args[0]);
    if (!date) return error_new("is_public_holiday() requires a date or datetime.");
    return Value::boolean(is_public_holiday_date(*date));
}

Result<Value> eval_holiday_name(std::span<Value> args) {
    const auto date = date_part(args[0]);
    if (!date) return error_new("holiday_name() requires a date or datetime.");
    auto name = active_holiday_name(*date);
    // A day without a holiday is an ordinary answer, not an error, which is why the builtin is
    // registered with an optional text result.
    if (!name) return Value::blank();
    return Value::text(std::move(*name));
}

// ---- Period boundaries ----

using DateFunction = Date (*)(Date);

// Wraps a date-to-date function as a builtin of one argument that also takes date-times. Check and
// evaluator share the name for their error texts.
Builtin make_date_function_entry(std::string name, DateFunction function) {
    EagerFn eval = [name, function](std::span<Value> args) -> Result<Value> {
        if (args[0].is(ValueKind::Date)) return Value::date(function(args[0].as_date()));
        // A date-time is reduced to its day, run through the function and given back as midnight
        // of the resulting day, so the original time of day is lost.
        if (args[0].is(ValueKind::DateTime))
            return Value::datetime(DateTime{function(Date{args[0].as_datetime().days}).days, 0});
        return error_new(fmt::format("{}() requires a date or datetime.", name));
    };
    // The name is copied into the evaluator and the check first; moving it in the last step is
    // allowed only because both copies exist by then.
    CheckFn check = date_argument(name, std::nullopt);
    return builtin_new(std::move(name), 1, 1, std::move(check), std::move(eval));
}

// Evaluators index their arguments up to `min_args` without a size test, so lowering a minimum
// means changing the evaluator as well.
struct DatetimeBuiltinRow {
    const char* name;
    uint32_t min_args;
    uint32_t max_args;
    CheckFn check;
    EagerFn eval;
};

struct PeriodRow {
    const char* name;
    DateFunction function;
};

}  // namespace

// The holiday mark wins over both name styles, and the calendar is consulted only when marking is
// asked for. The returned view points at constant text, so it stays valid for the whole run.
std::string_view weekday_name(Date date, bool abbreviated, bool mark_holidays) {
    if (mark_holidays && is_public_holiday_date(date)) return kHolidayMark;
    // The index counts from 0 for Monday, and both name tables must keep that order.
    const unsigned index = weekday_index(date.days);
    return abbreviated ? kShortWeekdays[index] : kFullWeekdays[index];
}

void register_datetime_functions(BuiltinRegistry& registry) {
    const DatetimeBuiltinRow rows[] = {
        {"time", 2, 3, whole_number_arguments("time() arguments must be whole numbers.", Type::time()), eval_time},
        {"date", 3, 3, whole_number_arguments("date() arguments must be whole numbers.", Type::date()), eval_date},
        {"datetime", 5, 6, whole_number_arguments("datetime() arguments must be whole numbers.", Type::datetime()),
         eval_datetime},
        {"is_public_holiday", 1, 1, date_argument("is_public_holiday", Type::boolean()), eval_is_public_holiday},
        {"holiday_name", 1, 1, date_argument("holiday_name", make_optional(Type::text())), eval_holiday_name},
        {"hours_between", 2, 2, check_hours_between, eval_hours_between},
        {"days_between", 2, 2, check_days_between, eval_days_between},
        {"dayname", 1, 3, check_dayname, eval_dayname},
        {"dayname_ph", 1, 1, check_dayname_ph, eval_dayname_ph},
    };
    for (const DatetimeBuiltinRow& row : rows)
        registry.insert(builtin_new(row.name, row.min_args, row.max_args, row.check, row.eval));

    const PeriodRow periods[] = {
        {"somonth", start_of_month},     {"eomonth", end_of_month}, {"soquarter", start_of_quarter},
        {"eoquarter", end_of_quarter}, {"soyear", start_of_year}, {"eoyear", end_of_year},
    };
    // These rows need only a name and a function, because make_date_function_entry supplies the
    // same check and argument count for all six.
    for (const PeriodRow& period : periods) registry.insert(make_date_function_entry(period.name, period.function));
}

}  // namespace yolt
