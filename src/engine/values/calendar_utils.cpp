/*
 * Converts between day numbers and civil dates, and builds month, quarter, year and 30/360
 * arithmetic on those two conversions. The period functions take a day number apart with
 * `civil_from_days`, adjust the year, month or day, and put it together again with
 * `days_from_civil`. Both directions count years from 1 March, which puts the leap day at the end
 * of a year and lets one linear formula give the month starts. No function keeps state between
 * calls.
 */
#include "engine/values/calendar_utils.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>

#include "engine/ground/text_helpers.hpp"
#include "engine/ground/quoting.hpp"

namespace yolt {

namespace {

// Monday comes first, the same order as the indexes of `weekday_index`.
constexpr std::array<std::string_view, 7> kWeekdayNames = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

constexpr std::string_view kAddMonthsRangeMessage = "The resulting date is outside the valid range.";

// Floor division and the non-negative remainder for a positive divisor.
template <class Int>
constexpr Int floor_div(Int value, Int divisor) {
    // C++ division rounds toward zero, so a negative value with a remainder needs one less: -1 by
    // 12 gives 0, then -1.
    const Int quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// Howard Hinnant's `civil_from_days`, on any signed integer type wide enough for `days`
// plus the shift to 0000-03-01.
template <class Int>
CivilDate civil_from_days_in(Int days) {
    // Day 0 traced: z = 719468, era = 4, doe = 135080, yoe = 369, doy = 306, mp = 10, which gives
    // day 1, month 1 and year 369 + 1600 + 1 = 1970.
    const Int z = days + 719468;
    const Int era = floor_div<Int>(z, 146097);
    const Int doe = z - era * 146097;                                      // [0, 146096]
    // The three corrections take out the leap days passed so far, so that dividing by 365 cannot
    // land in the next year.
    const Int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const Int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
    const Int mp = (5 * doy + 2) / 153;                                     // [0, 11]
    const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    // `mp` counts from March as 0, so 10 and 11 are January and February, which belong to the next
    // calendar year.
    const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // The year of a day number fits 64 bits: |days| / 365 is far below 2^63.
    const Int year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {static_cast<int64_t>(year), month, day};
}

CivilDate civil_of(Date date) { return civil_from_days(date.days); }

Date date_of(int64_t year, unsigned month, unsigned day) { return Date{days_from_civil(year, month, day)}; }

bool is_last_day_of_february(const CivilDate& civil) {
    return civil.month == 2 && civil.day == days_in_month(civil.year, 2);
}

}  // namespace

ExpressionError date_range_error(std::string_view what) {
    return error_with(ErrorCategory::Value, fmt::format("The resulting {} is outside the valid range.", what));
}

CivilDate civil_from_days(int64_t days) {
    // Near the ends of `int64_t` the shift by 719468 would overflow, so only those day numbers
    // take the slower 128-bit path.
    constexpr int64_t kSafe = std::numeric_limits<int64_t>::max() / 4;
    if (days > -kSafe && days < kSafe) return civil_from_days_in<int64_t>(days);
    return civil_from_days_in<__int128>(days);
}

int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
    const int64_t y = year - (month <= 2 ? 1 : 0);
    const int64_t era = floor_div<int64_t>(y, 400);
    const int64_t yoe = y - era * 400;                                                   // [0, 399]
    // Days since 1 March: for 1 January the month term is (153 * 10 + 2) / 5 = 306, the `doy` that
    // the inverse finds for day 0.
    const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;  // [0, 365]
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                          // [0, 146096]
    return era * 146097 + doe - 719468;
}

// The remainder is negative for days before 1970, and adding 7 lifts it back: day -1 gives (-1 + 7
// + 3) % 7 = 2, a Wednesday.
unsigned weekday_index(int64_t days) {
    // 1970-01-01 was a Thursday (index 3).
    int64_t index = (days % 7 + 7 + 3) % 7;
    return static_cast<unsigned>(index);
}

IsoWeek iso_week_of(int64_t days) {
    // The Thursday of a week decides its ISO year. For Friday 2021-01-01 it is 2020-12-31, 365
    // days after 1 January 2020, so the result is week 365 / 7 + 1 = 53 of 2020.
    const int64_t thursday = days - weekday_index(days) + 3;
    const int64_t year = civil_from_days(thursday).year;
    return {year, (thursday - days_from_civil(year, 1, 1)) / 7 + 1};
}

bool is_leap_year(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(int64_t year, unsigned month) {
    static constexpr std::array<unsigned, 12> kLengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_leap_year(year)) return 29;
    // The modulo keeps the index inside the table even for a month outside 1 to 12; 13 reads the
    // entry for January.
    return kLengths[(month - 1) % 12];
}

Result<Date> add_months(Date date, int32_t months) {
    // Checking the input first bounds the year, which the 64-bit month total below relies on.
    if (!is_supported_day(date.days)) return error_new(std::string(kAddMonthsRangeMessage));
    const CivilDate civil = civil_of(date);
    // A supported year times 12 plus a 32-bit count stays far inside 64 bits.
    const int64_t total = civil.year * 12 + static_cast<int64_t>(civil.month - 1) + months;
    // 2024-01-31 plus one month gives a total of 24289, so year 2024 and month 2; the day becomes
    // 29.
    const int64_t year = floor_div<int64_t>(total, 12);
    const unsigned month = static_cast<unsigned>(total - year * 12) + 1;
    if (year < 1 || year > 9999) return error_new(std::string(kAddMonthsRangeMessage));
    const unsigned target_length = days_in_month(year, month);
    // The last day sticks to the month end in both directions: 2023-02-28 plus one month is
    // 2023-03-31, not 2023-03-28.
    const bool last_day = civil.day == days_in_month(civil.year, civil.month);
    const unsigned day = last_day || civil.day > target_length ? target_length : civil.day;
    return date_of(year, month, day);
}

Date start_of_month(Date date) {
    const CivilDate civil = civil_of(date);
    return date_of(civil.year, civil.month, 1);
}

Date end_of_month(Date date) {
    const CivilDate civil = civil_of(date);
    return date_of(civil.year, civil.month, days_in_month(civil.year, civil.month));
}

Date start_of_quarter(Date date) {
    const CivilDate civil = civil_of(date);
    // The remainder is the month's place within its quarter: for August, 7 % 3 = 1, so the quarter
    // starts in month 7.
    return date_of(civil.year, civil.month - (civil.month - 1) % 3, 1);
}

Date end_of_quarter(Date date) {
    const CivilDate civil = civil_of(date);
    const unsigned last_month = civil.month - (civil.month - 1) % 3 + 2;
    return date_of(civil.year, last_month, days_in_month(civil.year, last_month));
}

Date start_of_year(Date date) { return date_of(civil_of(date).year, 1, 1); }

Date end_of_year(Date date) { return date_of(civil_of(date).year, 12, 31); }

Result<Date> period_bounds(Date date, std::string_view unit, bool end) {
    const std::string word = lower_case_full(unit);
    if (word == "week") {
        const int64_t weekday = weekday_index(date.days);
        // The sum is made in 128 bits so that a day number near the `int64_t` limits reaches the
        // range check without overflowing.
        const __int128 bound = end ? static_cast<__int128>(date.days) + (6 - weekday)
                                   : static_cast<__int128>(date.days) - weekday;
        if (!is_supported_day(bound)) return date_range_error("date");
        return Date{static_cast<int64_t>(bound)};
    }
    // The supported range starts on 1 January and ends on 31 December, so for a supported date
    // these periods stay inside it and need no check.
    if (word == "month") return end ? end_of_month(date) : start_of_month(date);
    if (word == "quarter") return end ? end_of_quarter(date) : start_of_quarter(date);
    if (word == "year") return end ? end_of_year(date) : start_of_year(date);
    return error_with(ErrorCategory::Value,
                      fmt::format("A period is \"week\", \"month\", \"quarter\" or \"year\", not {}.", quote_text(word)));
}

Result<int64_t> calendar_days_in_month(int64_t year, int64_t month) {
    const bool fits = year >= std::numeric_limits<int32_t>::min() && year <= std::numeric_limits<int32_t>::max() &&
                      month >= 0 && month <= std::numeric_limits<uint32_t>::max();
    if (!fits || month < 1 || month > 12 || year < kMinSupportedYear || year > kMaxSupportedYear)
        return error_with(ErrorCategory::Value, fmt::format("There is no month {} in year {}.", month, year));
    return static_cast<int64_t>(days_in_month(year, static_cast<unsigned>(month)));
}

// Day 31 counts as 30 in the European method; the US method also treats the end of February as day
// 30 and shortens an end day of 31 only when the start day is 30 or 31, or is the end of February.
// US, 15 to 31 January counts 16 days; European, 15.
Decimal days_360(Date start, Date end, bool european) {
    const CivilDate first = civil_of(start);
    const CivilDate last = civil_of(end);
    int64_t d1 = first.day;
    int64_t d2 = last.day;
    if (european) {
        if (d1 == 31) d1 = 30;
        if (d2 == 31) d2 = 30;
    } else if (is_last_day_of_february(first)) {
        if (is_last_day_of_february(last)) d2 = 30;
        else if (d2 == 31) d2 = 30;
        d1 = 30;
    } else {
        if (d2 == 31 && d1 >= 30) d2 = 30;
        if (d1 == 31) d1 = 30;
    }
    // The months are unsigned, so they are cast before subtracting; an end before the start then
    // gives a negative count instead of wrapping.
    const int64_t count = 360 * (last.year - first.year) +
                          30 * (static_cast<int64_t>(last.month) - static_cast<int64_t>(first.month)) + d2 - d1;
    // A count of supported dates is far below the decimal range, and 360 is not zero.
    const std::optional<Decimal> ratio = Decimal::div(Decimal::from_int(count), Decimal::from_int(360));
    YOLT_CHECK(ratio.has_value());
    return *ratio;
}

std::vector<std::string_view> weekday_names(int64_t start, size_t count) {
    std::vector<std::string_view> names;
    names.reserve(count);
    // The second modulo brings a negative start into 0 to 6, so -1 begins at "sun".
    const int64_t first = ((start % 7) + 7) % 7;
    for (size_t index = 0; index < count; ++index)
        names.push_back(kWeekdayNames[static_cast<size_t>((first + static_cast<int64_t>(index % 7)) % 7)]);
    return names;
}

}  // namespace yolt
