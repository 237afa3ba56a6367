#pragma once
// The built-in public-holiday calendar of Seychelles, carried as the text of a calendar file.
#include <string_view>

#include "engine/holidays/holiday_calendar.hpp"

namespace yolt {

// The source name of the built-in calendar in messages.
inline constexpr std::string_view kDefaultCalendarSource = "seychelles.toml";

// The built-in calendar file.
std::string_view default_calendar_text();

// The built-in calendar, read from its text; the text always reads (a failure is an internal
// fault). Each call reads it afresh.
HolidayCalendar default_holiday_calendar();

}  // namespace yolt
