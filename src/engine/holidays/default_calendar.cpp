#include "engine/holidays/default_calendar.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "engine/values/calendar_utils.hpp"

namespace yolt {
namespace {

HolidayRule fixed_date(std::string name, unsigned month, unsigned day, std::optional<int32_t> from = std::nullopt) {
    HolidayRule rule;
    rule.name = std::move(name);
    rule.kind = HolidayRule::Kind::Date;
    rule.month = month;
    rule.day = day;
    rule.from = from;
    rule.observed = true;  // the calendar observes Sunday fixed-date holidays on Monday
    return rule;
}

HolidayRule from_easter(std::string name, int64_t offset) {
    HolidayRule rule;
    rule.name = std::move(name);
    rule.kind = HolidayRule::Kind::Easter;
    rule.offset = offset;
    return rule;
}

HolidayRule one_off(std::string name, int64_t year, unsigned month, unsigned day) {
    HolidayRule rule;
    rule.name = std::move(name);
    rule.kind = HolidayRule::Kind::On;
    rule.on_day = days_from_civil(year, month, day);
    return rule;
}

std::optional<int64_t> rule_day(const HolidayRule& rule, int64_t year, int64_t easter) {
    switch (rule.kind) {
        case HolidayRule::Kind::Date:
            if (rule.month < 1 || rule.month > 12 || rule.day < 1 || rule.day > days_in_month(year, rule.month))
                return std::nullopt;
            return days_from_civil(year, rule.month, rule.day);
        case HolidayRule::Kind::Easter:
            return easter + rule.offset;
        case HolidayRule::Kind::On:
            if (civil_from_days(rule.on_day).year != year) return std::nullopt;
            return rule.on_day;
    }
    return std::nullopt;
}

// The default calendar's year maps, computed once per year and then shared.
class DefaultCalendarCache {
public:
    std::shared_ptr<const HolidayYear> year(int64_t year) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_years.find(year);
        if (found != m_years.end()) return found->second;
        auto map = std::make_shared<const HolidayYear>(expand_holiday_year(default_holiday_rules(), year));
        m_years.emplace(year, map);
        return map;
    }

private:
    std::mutex m_mutex;
    std::map<int64_t, std::shared_ptr<const HolidayYear>> m_years;
};

DefaultCalendarCache& default_cache() {
    static DefaultCalendarCache cache;
    return cache;
}

}  // namespace

int64_t easter_sunday(int64_t year) {
    const auto floor_div = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
    const auto floor_mod = [&](int64_t a, int64_t b) { return a - floor_div(a, b) * b; };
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

HolidayYear expand_holiday_year(const std::vector<HolidayRule>& rules, int64_t year) {
    HolidayYear holidays;
    std::vector<std::pair<int64_t, const HolidayRule*>> pending;
    const int64_t easter = easter_sunday(year);
    for (const HolidayRule& rule : rules) {
        if ((rule.from && year < *rule.from) || (rule.until && year > *rule.until)) continue;
        const auto day = rule_day(rule, year, easter);
        if (!day || !is_supported_day(*day)) continue;
        if (rule.observed && weekday_index(*day) == 6) pending.emplace_back(*day, &rule);
        holidays.emplace(*day, rule.name);  // an earlier rule keeps its date
    }
    for (const auto& [sunday, rule] : pending) {
        const int64_t monday = sunday + 1;
        if (!is_supported_day(monday) || holidays.contains(monday)) continue;
        holidays.emplace(monday, rule->name + " (observed)");
    }
    return holidays;
}

const std::vector<HolidayRule>& default_holiday_rules() {
    static const std::vector<HolidayRule> rules = {
        fixed_date("New Year's Day", 1, 1),
        fixed_date("New Year Holiday", 1, 2),
        fixed_date("End of Slavery Day", 2, 1, 2026),
        from_easter("Good Friday", -2),
        from_easter("Easter Saturday", -1),
        from_easter("Easter Sunday", 0),
        from_easter("Easter Monday", 1),
        fixed_date("Labour Day", 5, 1),
        from_easter("Corpus Christi", 60),
        fixed_date("Constitution Day", 6, 18),
        fixed_date("Independence (National) Day", 6, 29),
        fixed_date("Assumption Day", 8, 15),
        fixed_date("All Saints' Day", 11, 1),
        fixed_date("Immaculate Conception", 12, 8),
        fixed_date("Christmas Day", 12, 25),
        one_off("Election holiday", 2025, 10, 11),
        one_off("Election holiday", 2025, 10, 13),
        one_off("Election holiday", 2025, 10, 27),
        one_off("50th Independence Day", 2026, 6, 30),
    };
    return rules;
}

std::optional<std::string> holiday_name_on(Date date) {
    const auto year = default_cache().year(civil_from_days(date.days).year);
    auto found = year->find(date.days);
    if (found == year->end()) return std::nullopt;
    return found->second;
}

bool is_public_holiday_date(Date date) {
    return default_cache().year(civil_from_days(date.days).year)->contains(date.days);
}

}  // namespace yolt
