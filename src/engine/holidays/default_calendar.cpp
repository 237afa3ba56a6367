/*
 * Carries a complete calendar as TOML text and reads it with the parser used for calendar files,
 * so the built-in rules pass the same checks as a project's own.
 */
#include "engine/holidays/default_calendar.hpp"

#include "engine/holidays/calendar_file.hpp"

namespace yolt {
namespace {

// Entry order matters. On Sunday 1 January 2023 "New Year's Day" would be observed on Monday the
// 2nd, but "New Year Holiday" holds that date and no observed entry is added.
constexpr std::string_view kSeychelles = R"toml(# The public holidays of Seychelles: yolt's built-in calendar.
# A project replaces it with a holidays.toml beside its entry file, in this format,
# and a run can name any calendar file with --holidays.
name = "Seychelles"
observed = "sunday-to-monday"

[[holiday]]
name = "New Year's Day"
date = "01-01"

[[holiday]]
name = "New Year Holiday"
date = "01-02"

[[holiday]]
name = "End of Slavery Day"
date = "02-01"
from = 2026

[[holiday]]
name = "Good Friday"
easter = -2

[[holiday]]
name = "Easter Saturday"
easter = -1

[[holiday]]
name = "Easter Sunday"
easter = 0

[[holiday]]
name = "Easter Monday"
easter = 1

[[holiday]]
name = "Labour Day"
date = "05-01"

[[holiday]]
name = "Corpus Christi"
easter = 60

[[holiday]]
name = "Constitution Day"
date = "06-18"

[[holiday]]
name = "Independence (National) Day"
date = "06-29"

[[holiday]]
name = "Assumption Day"
date = "08-15"

[[holiday]]
name = "All Saints' Day"
date = "11-01"

[[holiday]]
name = "Immaculate Conception"
date = "12-08"

[[holiday]]
name = "Christmas Day"
date = "12-25"

[[holiday]]
name = "Election holiday"
on = 2025-10-11

[[holiday]]
name = "Election holiday"
on = 2025-10-13

[[holiday]]
name = "Election holiday"
on = 2025-10-27

[[holiday]]
name = "50th Independence Day"
on = 2026-06-30
)toml";

}  // namespace

std::string_view default_calendar_text() { return kSeychelles; }

HolidayCalendar default_holiday_calendar() {
    Result<HolidayCalendar> calendar = parse_holiday_calendar(kSeychelles, kDefaultCalendarSource);
    // An edit to the text that breaks the format shows up here, when the calendar is first asked
    // for, and not at compile time.
    if (!calendar.ok()) YOLT_FAULT("the built-in holiday calendar doesn't read: " + calendar.error().message);
    return std::move(calendar).value();
}

}  // namespace yolt
