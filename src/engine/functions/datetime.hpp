#pragma once
// The global date and time builtins: building dates, times and date-times, the days or hours
// between two of them, weekday names with the public-holiday mark, the holiday questions and
// the first and last days of a date's month, quarter and year.
#include <string_view>

#include "engine/run/builtin.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The weekday of the date ("Monday" or "Mon"), or "PH" when `mark_holidays` is on and the
// date is a public holiday of the calendar in force.
std::string_view weekday_name(Date date, bool abbreviated, bool mark_holidays);

void register_datetime_functions(BuiltinRegistry& registry);

}  // namespace yolt
