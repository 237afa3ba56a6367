#pragma once
// The built-in public-holiday calendar (Seychelles) and the two questions the date builtins
// ask of the calendar in force. Until calendars can be read from files, the default calendar
// is the calendar in force.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/values/value.hpp"

namespace yolt {

// One rule of a calendar: a fixed month and day every year, a day relative to Easter Sunday,
// or one calendar date.
struct HolidayRule {
    enum class Kind : uint8_t { Date, Easter, On };
    std::string name;
    Kind kind = Kind::Date;
    unsigned month = 1;      // Date
    unsigned day = 1;        // Date
    int64_t offset = 0;      // Easter: days after Easter Sunday
    int64_t on_day = 0;      // On: the day number
    std::optional<int32_t> from;
    std::optional<int32_t> until;
    bool observed = false;   // a Sunday occurrence is also observed on the following Monday
};

// Day number -> holiday name, for one year of one calendar (observed Mondays included).
using HolidayYear = std::unordered_map<int64_t, std::string>;

// The holidays of `year` under `rules`, in rule order: an earlier rule keeps a date, and an
// observed Sunday adds "{} (observed)" on the Monday after unless that day is taken.
HolidayYear expand_holiday_year(const std::vector<HolidayRule>& rules, int64_t year);

// Easter Sunday of a year (anonymous Gregorian algorithm), as a day number.
int64_t easter_sunday(int64_t year);

// The rules of the built-in default calendar (name "Seychelles", Sundays observed on Monday
// for the fixed-date holidays).
const std::vector<HolidayRule>& default_holiday_rules();

// The calendar in force: the name of the public holiday on the date, or none.
std::optional<std::string> holiday_name_on(Date date);
// Whether the date is a public holiday of the calendar in force.
bool is_public_holiday_date(Date date);

}  // namespace yolt
