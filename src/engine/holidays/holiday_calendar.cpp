/*
 * Answers whether a date is a holiday, and under which name, by expanding the rules for its year
 * into a map from day number to name and looking the date up there. Each expanded year is kept in
 * the calendar's cache, guarded by its mutex, so later questions about that year only search the
 * map. Within an expansion the earlier rule keeps a contested date, and observed Mondays are added
 * after all the rules have had their turn. Days that the date library can't hold are left out.
 */
#include "engine/holidays/holiday_calendar.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/values/calendar_utils.hpp"

namespace yolt {
namespace {

// Weekdays count from Monday as 0, as weekday_index does.
constexpr unsigned kSunday = 6;

// Rounds down where C++ division rounds towards zero: -1 by 4 gives -1, not 0. floor_mod therefore
// never goes negative for a positive divisor, which the Easter formula needs for years below zero.
int64_t floor_div(int64_t value, int64_t divisor) {
    const int64_t quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}
int64_t floor_mod(int64_t value, int64_t divisor) { return value - floor_div(value, divisor) * divisor; }

// The day number of a civil date, when the date library can hold it.
std::optional<int64_t> supported_day(int64_t year, unsigned month, unsigned day) {
    const int64_t days = days_from_civil(year, month, day);
    if (!is_supported_day(days)) return std::nullopt;
    return days;
}

std::optional<int64_t> nth_weekday_day(const NthWeekdayRule& rule, int64_t year) {
    // The last weekday is found by stepping back from the day before the next month. For the last
    // Monday of May 2026 the walk starts on Sunday the 31st and ends on the 25th.
    if (rule.nth == -1) {
        const bool december = rule.month == 12;
        const auto next_first = supported_day(december ? year + 1 : year, december ? 1 : rule.month + 1, 1);
        if (!next_first) return std::nullopt;
        int64_t day = *next_first - 1;
        while (weekday_index(day) != rule.weekday) --day;  // at most six steps
        if (!is_supported_day(day)) return std::nullopt;
        return day;
    }
    const auto first = supported_day(year, rule.month, 1);
    if (!first) return std::nullopt;
    // Days from the 1st to the first wanted weekday; the 7 keeps the sum from going negative. For
    // the second Tuesday (1) of a month that starts on Thursday (3), lead is (1 - 3 + 7) % 7 = 5,
    // so the first Tuesday is the 6th and the result the 13th.
    const int64_t lead = (static_cast<int64_t>(rule.weekday) - weekday_index(*first) + 7) % 7;
    const int64_t day = *first + lead + 7 * (rule.nth - 1);
    // A fifth weekday may run past the month: lead 5 plus 28 is 33 days after the 1st, so the rule
    // has no date that year.
    if (day - *first >= days_in_month(year, rule.month) || !is_supported_day(day)) return std::nullopt;
    return day;
}

// The rule's date in `year`, when it has one there.
std::optional<int64_t> rule_day(const HolidayRule& rule, int64_t year, int64_t easter) {
    struct Visitor {
        int64_t year;
        int64_t easter;
        std::optional<int64_t> operator()(const MonthDayRule& r) const {
            // Tested against the actual year, so a 29 February rule yields a day in leap years
            // only.
            if (r.month < 1 || r.month > 12 || r.day < 1 || r.day > days_in_month(year, r.month)) return std::nullopt;
            return supported_day(year, r.month, r.day);
        }
        std::optional<int64_t> operator()(const NthWeekdayRule& r) const { return nth_weekday_day(r, year); }
        std::optional<int64_t> operator()(const EasterRule& r) const {
            int64_t day = 0;
            // The offset comes from the file as any 64-bit number, so the sum is checked for
            // overflow before its range is.
            if (__builtin_add_overflow(easter, r.offset, &day) || !is_supported_day(day)) return std::nullopt;
            return day;
        }
        std::optional<int64_t> operator()(const OnDateRule& r) const {
            if (civil_from_days(r.date.days).year != year) return std::nullopt;
            return r.date.days;
        }
    };
    return std::visit(Visitor{year, easter}, rule.rule);
}

// Both bounds are inclusive, and a missing one doesn't limit.
bool applies_in(const HolidayRule& rule, int64_t year) {
    return !(rule.from && year < *rule.from) && !(rule.until && year > *rule.until);
}

// The cache is keyed by 32-bit years. Clamping stops a far-off year from wrapping round to an
// ordinary one.
int32_t year_of(Date date) {
    const int64_t year = civil_from_days(date.days).year;
    return static_cast<int32_t>(std::clamp<int64_t>(year, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

// The Gregorian Easter computation in whole numbers. For 2026, a = 12, h = 12, l = 2 and m = 0, so
// n = 128; 128 / 31 gives month 4 and the remainder 4 plus 1 gives day 5, which is 5 April.
int64_t easter_sunday(int64_t year) {
    const int64_t a = floor_mod(year, 19);
    const int64_t b = floor_div(year, 100);
    const int64_t c = floor_mod(year, 100);
    const int64_t d = floor_div(b, 4);
    const int64_t e = floor_mod(b, 4);
    const int64_t f = floor_div(b + 8, 25);
    const int64_t g = floor_div(b - f + 1, 3);
    const int64_t h = floor_mod(19 * a + b - d - g + 15, 30);
    const int64_t i = floor_div(c, 4);
    const int64_t k = floor_mod(c, 4);
    const int64_t l = floor_mod(32 + 2 * e + 2 * i - h - k, 7);
    const int64_t m = floor_div(a + 11 * h + 22 * l, 451);
    const int64_t n = h + l - 7 * m + 114;
    return days_from_civil(year, static_cast<unsigned>(floor_div(n, 31)), static_cast<unsigned>(floor_mod(n, 31) + 1));
}

HolidayYearMap expand_holiday_year(const std::vector<HolidayRule>& rules, int32_t year) {
    HolidayYearMap holidays;
    // Sundays whose rule is observed, in rule order; the Monday after each is added last.
    std::vector<std::pair<int64_t, const HolidayRule*>> pending;

    // An observed Sunday on 31 December of the year before moves to 1 January of this one;
    // only the first such rule can take that Monday.
    const int64_t previous = static_cast<int64_t>(year) - 1;
    if (const auto last_day = supported_day(previous, 12, 31); last_day && weekday_index(*last_day) == kSunday) {
        const int64_t previous_easter = easter_sunday(previous);
        for (const HolidayRule& rule : rules) {
            // The bounds are tested against the previous year, where the holiday itself falls. A
            // rule with until = 2023 that falls on Sunday 31 December 2023 still gives 1 January
            // 2024 off.
            if (rule.observed && applies_in(rule, previous) && rule_day(rule, previous, previous_easter) == *last_day) {
                pending.emplace_back(*last_day, &rule);
                break;
            }
        }
    }

    const int64_t easter = easter_sunday(year);
    for (const HolidayRule& rule : rules) {
        if (!applies_in(rule, year)) continue;
        const auto day = rule_day(rule, year, easter);
        if (!day) continue;
        // Recorded even when an earlier rule holds the date: the Monday may still be free.
        if (rule.observed && weekday_index(*day) == kSunday) pending.emplace_back(*day, &rule);
        holidays.emplace(*day, rule.name);  // an earlier rule keeps its date
    }
    // Runs after the loop over all rules, so a holiday from a later rule also keeps its Monday.
    for (const auto& [sunday, rule] : pending) {
        const int64_t monday = sunday + 1;
        // The Monday after Sunday 31 December belongs to the next year, whose own expansion adds
        // it through the look-back above.
        if (!is_supported_day(monday) || civil_from_days(monday).year != year) continue;
        if (holidays.contains(monday)) continue;  // the observance never moves on to Tuesday
        holidays.emplace(monday, rule->name + " (observed)");
    }
    return holidays;
}

HolidayYearPtr holidays_in_year(const HolidayCalendar& calendar, int32_t year) {
    HolidayYearCache& cache = *calendar.cache;
    // Held during the expansion too, so threads asking for the same new year expand it once;
    // callers wanting other years of this calendar wait meanwhile.
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto found = cache.years.find(year);
    if (found != cache.years.end()) return found->second;
    auto map = std::make_shared<const HolidayYearMap>(expand_holiday_year(calendar.rules, year));
    cache.years.emplace(year, map);
    return map;
}

bool calendar_is_holiday(const HolidayCalendar& calendar, Date date) {
    return holidays_in_year(calendar, year_of(date))->contains(date.days);
}

std::optional<std::string> holiday_name_on(const HolidayCalendar& calendar, Date date) {
    // Holding the pointer keeps the map alive while `found` points into it, as the lock is already
    // released.
    const HolidayYearPtr year = holidays_in_year(calendar, year_of(date));
    auto found = year->find(date.days);
    if (found == year->end()) return std::nullopt;
    return found->second;
}

}  // namespace yolt
