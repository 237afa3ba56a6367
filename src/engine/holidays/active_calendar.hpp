#pragma once
// The one holiday calendar in force for the whole process: the built-in default until the
// driver installs another at start-up. Every thread reads the same calendar.
#include <optional>
#include <string>

#include "engine/holidays/holiday_calendar.hpp"

namespace yolt {

// The calendar in force; the caller's reference keeps it alive even if another is installed.
HolidayCalendarPtr active_holiday_calendar();

// Replaces the calendar in force. A calendar that callers still hold lives on with its cache.
void install_holiday_calendar(HolidayCalendar calendar);

// The questions the date builtins ask of the calendar in force.
bool is_public_holiday_date(Date date);
std::optional<std::string> active_holiday_name(Date date);

}  // namespace yolt
