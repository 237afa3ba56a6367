#pragma once
// Calendar date helpers shared by the operator table, the date builtins and the calendar
// module: the supported date range, civil conversions, month arithmetic with the end-of-month
// rule, period boundaries, month lengths and the 30/360 day count. All are pure functions on
// day numbers (days since 1970-01-01, proleptic Gregorian); none reads locale or time-zone
// state.
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The dates the program supports: the years -262143 to 262142, the range of the date value.
// Every operation that computes a date refuses a result outside it; no year is truncated.
inline constexpr int64_t kFirstSupportedDay = -96'465'292;  // -262143-01-01
inline constexpr int64_t kLastSupportedDay = 95'026'236;    // 262142-12-31
inline constexpr int64_t kMinSupportedYear = -262'143;
inline constexpr int64_t kMaxSupportedYear = 262'142;

constexpr bool is_supported_day(int64_t days) { return days >= kFirstSupportedDay && days <= kLastSupportedDay; }
constexpr bool is_supported_day(__int128 days) { return days >= kFirstSupportedDay && days <= kLastSupportedDay; }

// "The resulting {} is outside the valid range." filled with `what` ("date", "datetime"),
// category `Value`.
ExpressionError date_range_error(std::string_view what);

struct CivilDate {
    int64_t year = 1970;
    unsigned month = 1;  // 1 to 12
    unsigned day = 1;    // 1 to the month's length
};

// The civil date of a day number; defined for every 64-bit day number.
CivilDate civil_from_days(int64_t days);
// The day number of a civil date (month 1 to 12, day 1 to 31); the year must lie within
// about ±2.5e16 so the count fits 64 bits.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
// 0 for Monday to 6 for Sunday.
unsigned weekday_index(int64_t days);

// The ISO 8601 week-numbering year and week (1 to 53) of a day number.
struct IsoWeek {
    int64_t year = 1970;
    int64_t week = 1;
};
IsoWeek iso_week_of(int64_t days);

bool is_leap_year(int64_t year);
// 28 to 31 for a month 1 to 12.
unsigned days_in_month(int64_t year, unsigned month);

// The date moved by a count of months. The day is kept, except that the last day of the
// source month, and a day beyond the target month's length, become the target month's last
// day. A target year outside 1 to 9999 (or a date outside the supported range) fails with
// "The resulting date is outside the valid range." (no category).
Result<Date> add_months(Date date, int32_t months);

Date start_of_month(Date date);
Date end_of_month(Date date);
Date start_of_quarter(Date date);
Date end_of_quarter(Date date);
Date start_of_year(Date date);
Date end_of_year(Date date);

// The first (`end` false) or last day of the week (Monday to Sunday), month, quarter or year
// holding the date. `unit` is compared after full Unicode lower-casing; another word fails
// (category `Value`). A week reaching outside the supported range fails with the date range
// error.
Result<Date> period_bounds(Date date, std::string_view unit, bool end);

// The length of a month; "There is no month {} in year {}." (category `Value`) unless the
// year fits 32 bits, the month is 1 to 12 and the year lies in the supported range.
Result<int64_t> calendar_days_in_month(int64_t year, int64_t month);

// The 30/360 day count from `start` to `end` (US or European method), divided by 360.
Decimal days_360(Date start, Date end, bool european);

// `count` short weekday names ("mon" ... "sun") starting at index `start` (0 = Monday).
std::vector<std::string_view> weekday_names(int64_t start, size_t count);

}  // namespace yolt
