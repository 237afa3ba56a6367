#pragma once
// A public-holiday calendar: named rules read from a calendar file, expanded one year at a
// time into a map from date to holiday name. Each calendar caches its year maps for its whole
// life, so business-day walks over thousands of days pay one hash lookup per date.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/values/value.hpp"

namespace yolt {

// The calendar-wide default of the rules' `observed` flag while a file is read.
enum class HolidayObservance : uint8_t { None, SundayToMonday };

// The same month and day every year; 02-29 gives nothing in common years.
struct MonthDayRule {
    unsigned month = 1;
    unsigned day = 1;
};
// The nth (1 to 5) or, for -1, the last given weekday (0 = Monday) of a month.
struct NthWeekdayRule {
    int nth = 1;
    unsigned weekday = 0;
    unsigned month = 1;
};
// Easter Sunday plus a number of days (negative: before).
struct EasterRule {
    int64_t offset = 0;
};
// One calendar date: a holiday of its own year only.
struct OnDateRule {
    Date date;
};
// In the order of the file's rule keys: "date", "nth", "easter", "on".
using HolidayRuleKind = std::variant<MonthDayRule, NthWeekdayRule, EasterRule, OnDateRule>;

struct HolidayRule {
    std::string name;
    std::optional<int32_t> from;   // first year it applies, inclusive
    std::optional<int32_t> until;  // last year it applies, inclusive
    HolidayRuleKind rule;
    bool observed = false;  // a Sunday occurrence is also observed on the Monday after
};

// Day number -> holiday name for one year of one calendar, observed Mondays included. Every
// date in it lies in that year.
using HolidayYearMap = std::unordered_map<int64_t, std::string>;
using HolidayYearPtr = std::shared_ptr<const HolidayYearMap>;

// The year maps computed so far; entries are added, never replaced.
struct HolidayYearCache {
    std::mutex mutex;
    std::unordered_map<int32_t, HolidayYearPtr> years;
};

struct HolidayCalendar {
    std::string name = "custom";
    std::vector<HolidayRule> rules;
    // Behind a pointer so that a calendar can move; shared readers fill it through const.
    std::unique_ptr<HolidayYearCache> cache = std::make_unique<HolidayYearCache>();
    HolidayObservance observed = HolidayObservance::None;
};
using HolidayCalendarPtr = std::shared_ptr<const HolidayCalendar>;

// Easter Sunday of a year (anonymous Gregorian algorithm), as a day number.
int64_t easter_sunday(int64_t year);

// The holidays of `year` under `rules`, in rule order: an earlier rule keeps a date, and an
// observed Sunday adds "{} (observed)" on the Monday after unless that day is taken. A Monday
// that falls on 1 January belongs to this year even though its Sunday was in the last one.
HolidayYearMap expand_holiday_year(const std::vector<HolidayRule>& rules, int32_t year);

// The calendar's map of `year`, computed on first request and cached; never fails.
HolidayYearPtr holidays_in_year(const HolidayCalendar& calendar, int32_t year);
bool calendar_is_holiday(const HolidayCalendar& calendar, Date date);
std::optional<std::string> holiday_name_on(const HolidayCalendar& calendar, Date date);

}  // namespace yolt
