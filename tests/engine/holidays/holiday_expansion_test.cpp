// Expanding calendars into the holidays of a year, the per-year cache and the calendar in force.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/holidays/active_calendar.hpp"
#include "engine/holidays/calendar_file.hpp"
#include "engine/holidays/default_calendar.hpp"
#include "engine/values/calendar_utils.hpp"
#include "engine/values/text_forms/formatting.hpp"

namespace yolt {
namespace {

Date day(int64_t year, unsigned month, unsigned d) { return Date{days_from_civil(year, month, d)}; }

HolidayCalendar calendar_of(const std::string& text) {
    Result<HolidayCalendar> calendar = parse_holiday_calendar(text, "test.toml");
    if (!calendar.ok()) ADD_FAILURE() << calendar.error().message;
    return calendar.ok() ? std::move(calendar).value() : HolidayCalendar{};
}

// "YYYY-MM-DD name" for every holiday of the year, in date order.
std::vector<std::string> year_lines(const HolidayCalendar& calendar, int32_t year) {
    const HolidayYearPtr map = holidays_in_year(calendar, year);
    std::vector<std::pair<int64_t, std::string>> entries(map->begin(), map->end());
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> lines;
    for (const auto& [days, name] : entries) lines.push_back(format_date(Date{days}) + " " + name);
    return lines;
}

std::string name_on(const HolidayCalendar& calendar, Date date) {
    return holiday_name_on(calendar, date).value_or("-");
}

TEST(HolidayExpansion, TheBuiltInCalendar) {
    const HolidayCalendar calendar = default_holiday_calendar();
    const std::pair<Date, const char*> cases[] = {
        {day(2022, 12, 26), "Christmas Day (observed)"},
        {day(2023, 1, 2), "New Year Holiday"},  // 1 January on a Sunday: the Monday is taken
        {day(2023, 1, 3), "-"},
        {day(2028, 1, 3), "New Year Holiday (observed)"},
        {day(2028, 1, 1), "New Year's Day"},  // a Saturday is never moved
        {day(2026, 11, 2), "All Saints' Day (observed)"},
        {day(2025, 4, 18), "Good Friday"},
        {day(2025, 4, 19), "Easter Saturday"},
        {day(2025, 4, 20), "Easter Sunday"},
        {day(2025, 4, 21), "Easter Monday"},  // Easter Sunday adds no observed day
        {day(2025, 6, 19), "Corpus Christi"},
        {day(1992, 6, 18), "Corpus Christi"},  // the earlier rule keeps Constitution Day's date
        {day(2025, 2, 1), "-"},
        {day(2026, 2, 1), "End of Slavery Day"},
        {day(2025, 10, 11), "Election holiday"},
        {day(2026, 6, 30), "50th Independence Day"},
    };
    for (const auto& [date, name] : cases) EXPECT_EQ(name_on(calendar, date), name) << format_date(date);
    // Fourteen yearly holidays, the Monday after Independence Day (a Sunday) and three elections.
    EXPECT_EQ(year_lines(calendar, 2025).size(), 18u);
    for (const std::string& line : year_lines(calendar, 2024)) EXPECT_EQ(line.find("Election"), std::string::npos);
    for (const std::string& line : year_lines(calendar, 2026)) EXPECT_EQ(line.find("Election"), std::string::npos);
}

TEST(HolidayExpansion, RuleKindsInOtherCalendars) {
    const HolidayCalendar calendar = calendar_of(
        "[[holiday]]\nname = \"Fifth Monday\"\nnth = 5\nweekday = \"mon\"\nmonth = 3\n"
        "[[holiday]]\nname = \"Last Friday\"\nnth = -1\nweekday = \"fri\"\nmonth = 12\n"
        "[[holiday]]\nname = \"Leap\"\ndate = \"02-29\"\n"
        "[[holiday]]\nname = \"Once\"\ndate = \"07-04\"\nfrom = 2024\nuntil = 2024\n"
        "[[holiday]]\nname = \"Far\"\neaster = 9223372036854775807\n"
        "[[holiday]]\nname = \"Before\"\neaster = -9223372036854775808\n");
    EXPECT_EQ(year_lines(calendar, 2024), (std::vector<std::string>{"2024-02-29 Leap", "2024-07-04 Once",
                                                                    "2024-12-27 Last Friday"}));
    // March 2024 has four Mondays, March 2026 five.
    EXPECT_EQ(year_lines(calendar, 2026), (std::vector<std::string>{"2026-03-30 Fifth Monday", "2026-12-25 Last Friday"}));
}

TEST(HolidayExpansion, ObservedMondays) {
    // 2026-11-01 is a Sunday.
    const HolidayCalendar calendar = calendar_of(
        "observed = \"sunday-to-monday\"\n"
        "[[holiday]]\nname = \"Plain\"\ndate = \"11-01\"\nobserved = false\n"
        "[[holiday]]\nname = \"First\"\ndate = \"11-01\"\n"
        "[[holiday]]\nname = \"Second\"\nnth = 1\nweekday = \"sun\"\nmonth = 11\n"
        "[[holiday]]\nname = \"Busy Monday\"\ndate = \"03-02\"\n"
        "[[holiday]]\nname = \"Sunday\"\ndate = \"03-01\"\n");
    EXPECT_EQ(year_lines(calendar, 2026),
              (std::vector<std::string>{"2026-03-01 Sunday", "2026-03-02 Busy Monday", "2026-11-01 Plain",
                                        "2026-11-02 First (observed)"}));
    EXPECT_FALSE(calendar_is_holiday(calendar, day(2026, 3, 3)));  // the observance never moves to Tuesday
}

// An observed Sunday on 31 December gives its Monday on 1 January, which a lookup of that date
// finds in the map of the new year.
TEST(HolidayExpansion, AnObservedNewYearsEveReachesTheNextYear) {
    // 2023-12-31 and 2028-12-31 are Sundays.
    const HolidayCalendar calendar = calendar_of(
        "observed = \"sunday-to-monday\"\n"
        "[[holiday]]\nname = \"Old Year\"\ndate = \"12-31\"\n"
        "[[holiday]]\nname = \"Eve Twin\"\ndate = \"12-31\"\n"
        "[[holiday]]\nname = \"Once\"\non = 2028-12-31\nobserved = true\n");
    EXPECT_EQ(name_on(calendar, day(2024, 1, 1)), "Old Year (observed)");
    EXPECT_TRUE(calendar_is_holiday(calendar, day(2024, 1, 1)));
    EXPECT_EQ(year_lines(calendar, 2023), (std::vector<std::string>{"2023-12-31 Old Year"}));
    EXPECT_EQ(name_on(calendar, day(2029, 1, 1)), "Old Year (observed)");
    EXPECT_EQ(name_on(calendar, day(2025, 1, 1)), "-");  // 2024-12-31 is a Tuesday

    // A holiday of its own on 1 January keeps the day.
    const HolidayCalendar with_new_year = calendar_of(
        "[[holiday]]\nname = \"Eve\"\ndate = \"12-31\"\nobserved = true\n[[holiday]]\nname = \"New Year\"\ndate = \"01-01\"\n");
    EXPECT_EQ(name_on(with_new_year, day(2024, 1, 1)), "New Year");
    EXPECT_EQ(name_on(with_new_year, day(2024, 1, 2)), "-");
    // A rule that ends with the old year still reaches into the new one; one that starts with
    // the new year doesn't reach back.
    const HolidayCalendar until_old = calendar_of("[[holiday]]\nname = \"Last\"\ndate = \"12-31\"\nobserved = true\nuntil = 2023\n");
    EXPECT_EQ(name_on(until_old, day(2024, 1, 1)), "Last (observed)");
    const HolidayCalendar from_new = calendar_of("[[holiday]]\nname = \"Late\"\ndate = \"12-31\"\nobserved = true\nfrom = 2024\n");
    EXPECT_EQ(name_on(from_new, day(2024, 1, 1)), "-");
    EXPECT_EQ(name_on(from_new, day(2029, 1, 1)), "Late (observed)");
}

TEST(HolidayExpansion, YearMapsAreCachedAndShared) {
    const HolidayCalendar calendar = default_holiday_calendar();
    const HolidayYearPtr first = holidays_in_year(calendar, 2025);
    EXPECT_EQ(holidays_in_year(calendar, 2025), first);
    EXPECT_NE(holidays_in_year(calendar, 2026), first);
    EXPECT_EQ(calendar.cache->years.size(), 2u);
    // The extreme years of the date range expand without a failure.
    EXPECT_FALSE(holidays_in_year(calendar, static_cast<int32_t>(kMaxSupportedYear))->empty());
    EXPECT_FALSE(holidays_in_year(calendar, static_cast<int32_t>(kMinSupportedYear))->empty());
}

TEST(ActiveCalendar, InstallingReplacesTheCalendarInForce) {
    EXPECT_TRUE(is_public_holiday_date(day(2025, 10, 13)));  // the built-in calendar
    const HolidayCalendarPtr before = active_holiday_calendar();
    EXPECT_EQ(active_holiday_calendar(), before);  // the built-in text is read once
    install_holiday_calendar(calendar_of("[[holiday]]\nname = \"New Year's Day\"\ndate = \"01-01\"\n"));
    EXPECT_FALSE(is_public_holiday_date(day(2025, 12, 25)));
    EXPECT_EQ(active_holiday_name(day(2025, 1, 1)), "New Year's Day");
    // A holder of the old calendar keeps using it.
    EXPECT_TRUE(calendar_is_holiday(*before, day(2025, 12, 25)));
    install_holiday_calendar(default_holiday_calendar());
    EXPECT_EQ(active_holiday_name(day(2025, 12, 25)), "Christmas Day");
}

}  // namespace
}  // namespace yolt
