#pragma once
// Holiday calendar files: a strict TOML reader (every key known, every value of its type and
// range, the first problem ends reading), reading a file by path, and the project's own file.
#include <optional>
#include <string>
#include <string_view>

#include "engine/ground/error.hpp"
#include "engine/holidays/holiday_calendar.hpp"

namespace yolt {

// The name of a project's calendar file, looked for in the project folder.
inline constexpr std::string_view kProjectHolidaysFile = "holidays.toml";

// Reads a whole calendar text. Every failure is a `Value` error without a position whose
// message starts with `source_name` (and, inside an entry, the entry's label).
Result<HolidayCalendar> parse_holiday_calendar(std::string_view text, std::string_view source_name);

// Reads the file at `path` as UTF-8 text and parses it with `path` as the source name; a file
// that can't be read fails with "Cannot read {}: {}." (category `Value`).
Result<HolidayCalendar> load_holiday_calendar_file(const std::string& path);

// `folder`/holidays.toml when that names a regular file (a folder of that name doesn't count).
std::optional<std::string> holidays_file_beside(const std::string& folder);

}  // namespace yolt
