// The calendar module: its twelve natives and the functions of its embedded source, called as
// members of an import.
#include "../functions/function_test_support.hpp"
#include "engine/modules/namespaces.hpp"

namespace yolt::testing {
namespace {

// Each source runs after `import "calendar" as c; `.
void run_calendar_cases(std::span<const SourceCase> cases) {
    for (const SourceCase& c : cases)
        EXPECT_EQ(eval_source(std::string("import \"calendar\" as c; ") + c.source), c.expected) << c.source;
}

TEST(CalendarModule, EdateAndDaysInMonth) {
    // edate keeps to month ends: 2023-01-31 plus one month is cut to 02-28, and 2023-02-28, being
    // the last day of its month, goes to 03-31 and not 03-28. 4294967296 is 2^32, which would
    // become 0 if narrowed to 32 bits, so those rows check that it is refused rather than wrapped.
    // A decimal such as 1.0 isn't taken for an int.
    const SourceCase cases[] = {
        {"c::edate(2023-01-31, 1)", "2023-02-28  (date)"},
        {"c::edate(2023-02-28, 1)", "2023-03-31  (date)"},
        {"c::edate(2024-03-31, -1)", "2024-02-29  (date)"},
        {"c::edate(2023-01-31, 4294967296)", "! OverflowError: The result is too large to represent."},
        {"c::edate(9999-12-31, 1)", "! ValueError: The resulting date is outside the valid range."},
        {"c::edate(2023-01-31, 1.0)", "! TypeError: calendar::edate takes (d: date, months: int)."},
        {"c::days_in_month(2024, 2)", "29  (int)"},
        {"c::days_in_month(2023, 2)", "28  (int)"},
        {"c::days_in_month(2026, 13)", "! ValueError: There is no month 13 in year 2026."},
        {"c::days_in_month(4294967296, 1)", "! ValueError: There is no month 1 in year 4294967296."},
        {"c::days_in_month(2026, 2.0)",
         "! TypeError: calendar::days_in_month takes (year: int, month: int), not (int, decimal)."},
    };
    run_calendar_cases(cases);
}

// workday steps from the start without counting it, while networkdays counts both ends. That is
// why the row that combines them starts networkdays one day later, on 2000-01-04, to get back
// 50,000.
TEST(CalendarModule, WorkdayAndNetworkdays) {
    // 2026-10-03 is a Saturday: a step of 0 returns it unchanged, and networkdays counts 0 for it.
    // January 2026 has 22 weekdays, less 1 and 2 January gives 20, and swapping the dates turns
    // the sign. Steps up to 100000 and spans up to 100000 days are accepted, one more is refused.
    // The smallest 64-bit integer has no positive counterpart, so the step limit has to hold
    // without relying on one. Five working days from 262142-12-30 run past the last valid date.
    const SourceCase cases[] = {
        {"c::workday(2026-10-03, 0)", "2026-10-03  (date)"},
        {"c::workday(2026-10-02, 1)", "2026-10-05  (date)"},
        {"c::workday(2026-10-02, -1)", "2026-10-01  (date)"},
        {"c::workday(2025-12-31, 1)", "2026-01-05  (date)"},  // skips 1 and 2 January and the weekend
        {"c::workday(2026-01-05, -1)", "2025-12-31  (date)"},
        {"c::workday(2000-01-03, 100000) > 2300-01-01", "TRUE  (boolean)"},
        {"c::networkdays(2000-01-04, c::workday(2000-01-03, 50000))", "50,000  (int)"},
        {"c::workday(2000-01-03, 100001)", "! ValueError: calendar::workday's step is too large."},
        {"c::workday(2000-01-03, -100001)", "! ValueError: calendar::workday's step is too large."},
        {"c::workday(2000-01-03, -9223372036854775807 - 1)", "! ValueError: calendar::workday's step is too large."},
        {"c::workday(date(262142, 12, 30), 5)", "! ValueError: The resulting date is outside the valid range."},
        {"c::networkdays(2026-10-03, 2026-10-03)", "0  (int)"},
        {"c::networkdays(2026-10-05, 2026-10-05)", "1  (int)"},
        {"c::networkdays(2026-01-01, 2026-01-31)", "20  (int)"},
        {"c::networkdays(2026-01-31, 2026-01-01)", "-20  (int)"},
        {"c::networkdays(2000-01-01, 2000-01-01 + 100000d) > 0", "TRUE  (boolean)"},
        {"c::networkdays(2000-01-01, 2000-01-01 + 100001d)", "! ValueError: calendar::networkdays spans too many days."},
        {"c::networkdays(2026-01-01, 1)", "! TypeError: calendar::networkdays takes (start: date, end: date)."},
    };
    run_calendar_cases(cases);
}

// yearfrac's basis picks how days and years are counted. Leaving it out gives 62 / 360 for
// 2024-01-29 to 2024-03-31, while basis 4 treats the 31st as the 30th and gives 61 / 360. Basis 1
// gives 182 / 366 within 2024, and 366 / 365.5 across 2023 and 2024, using the mean of both year
// lengths. Basis 2 divides 365 days by 360, basis 3 by 365. Swapped dates give the same fraction.
TEST(CalendarModule, YearfracDatedifAndWeeknum) {
    // datedif counts whole units: from 2024-01-31 the month isn't full by 02-29, though 29 days
    // have passed. From 2020-02-29 to 2024-02-28 is one day short of 4 years, hence 3 years and 11
    // months. The order of the dates is checked before the unit, as the reversed row with "days"
    // shows. Week 1 holds 1 January, a Thursday in 2026: Sunday the 4th opens week 2 by default
    // but still ends week 1 when weeks start on Monday.
    const SourceCase cases[] = {
        {"c::yearfrac(2024-05-17, 2024-05-17)", "0.0  (decimal)"},
        {"c::yearfrac(2024-05-17, 2024-05-17, 1)", "0.0  (decimal)"},
        {"c::yearfrac(2024-05-17, 2024-05-17, 4)", "0.0  (decimal)"},
        {"c::yearfrac(2024-01-01, 2024-07-01, 1)", "0.4972677595628415300546448087  (decimal)"},
        {"c::yearfrac(2023-07-01, 2024-07-01, 1)", "1.0013679890560875512995896033  (decimal)"},
        {"c::yearfrac(2024-07-01, 2023-07-01, 1)", "1.0013679890560875512995896033  (decimal)"},
        {"c::yearfrac(2024-01-29, 2024-03-31)", "0.1722222222222222222222222222  (decimal)"},
        {"c::yearfrac(2024-01-29, 2024-03-31, 4)", "0.1694444444444444444444444444  (decimal)"},
        {"c::yearfrac(2024-01-01, 2024-12-31, 2)", "1.0138888888888888888888888889  (decimal)"},
        {"c::yearfrac(2023-01-01, 2024-01-01, 3)", "1.0  (decimal)"},
        {"c::yearfrac(2024-01-01, 2024-07-01, 5)", "! ValueError: calendar::yearfrac's basis must be 0 to 4."},
        {"c::yearfrac(2024-01-01, 2024-07-01, -1)", "! ValueError: calendar::yearfrac's basis must be 0 to 4."},
        {"c::datedif(2024-01-31, 2024-02-29, \"M\")", "0  (int)"},
        {"c::datedif(2024-01-31, 2024-02-29, \"d\")", "29  (int)"},
        {"c::datedif(2020-02-29, 2024-02-28, \"y\")", "3  (int)"},
        {"c::datedif(2020-02-29, 2024-02-28, \"ym\")", "11  (int)"},
        {"c::datedif(2020-02-29, 2024-02-28, \"yd\")", "365  (int)"},  // from 2023-02-28, the month's end
        {"c::datedif(2024-02-29, 2024-03-30, \"MD\")", "-1  (int)"},
        {"c::datedif(2024-03-01, 2024-02-01, \"days\")", "! ValueError: calendar::datedif's start comes after its end."},
        {"c::datedif(2024-01-01, 2024-02-01, \"days\")",
         "! ValueError: calendar::datedif's unit must be Y, M, D, YM, YD or MD, not \"DAYS\"."},
        {"c::weeknum(2026-01-03)", "1  (int)"},
        {"c::weeknum(2026-01-04)", "2  (int)"},
        {"c::weeknum(2026-01-04, \"Monday\")", "1  (int)"},
        {"c::weeknum(2026-01-05, \"monday\")", "2  (int)"},
        {"c::weeknum(2026-12-31)", "53  (int)"},
        {"c::weeknum(2026-12-31, \"monday\")", "53  (int)"},
        {"c::weeknum(2026-12-31, \"Tues\")",
         "! ValueError: calendar::weeknum's week start must be \"sunday\" or \"monday\", not \"tues\"."},
    };
    run_calendar_cases(cases);
}

TEST(CalendarModule, PeriodsSerialsAndEpochs) {
    // A week runs from Monday to Sunday, so Sunday 2026-10-04 belongs to the one that began on
    // 09-28. Serials 59 and 61 are neighbouring days, and 60 is refused, also with a fraction. The
    // fraction is the time of day: .25 is 06:00, and 1.99... rounds up to the next midnight. Epoch
    // seconds may be negative, so -0.5 falls in the last second of 1969. 100000000000000000000 is
    // beyond a signed 64-bit integer and must be refused, not wrapped.
    const SourceCase cases[] = {
        {"c::period_start(2026-10-04, \"week\")", "2026-09-28  (date)"},
        {"c::period_end(2026-10-04, \"week\")", "2026-10-04  (date)"},
        {"c::period_start(2026-05-17, \"Quarter\")", "2026-04-01  (date)"},
        {"c::period_end(2026-05-17, \"YEAR\")", "2026-12-31  (date)"},
        {"c::period_end(2026-05-17, \"days\")",
         "! ValueError: A period is \"week\", \"month\", \"quarter\" or \"year\", not \"days\"."},
        {"c::from_serial(1)", "1900-01-01 00:00:00  (datetime)"},
        {"c::from_serial(59)", "1900-02-28 00:00:00  (datetime)"},
        {"c::from_serial(61)", "1900-03-01 00:00:00  (datetime)"},
        {"c::from_serial(45000.25)", "2023-03-15 06:00:00  (datetime)"},
        {"c::from_serial(1.9999999999999999999999999)", "1900-01-02 00:00:00  (datetime)"},
        {"c::from_serial(60)", "! ValueError: Serial 60 is Excel's 1900-02-29, a date that never existed."},
        {"c::from_serial(60.5)", "! ValueError: Serial 60 is Excel's 1900-02-29, a date that never existed."},
        {"c::from_serial(0.5)", "! ValueError: Excel serial dates start at 1 (1900-01-01)."},
        {"c::from_serial(-3)", "! ValueError: Excel serial dates start at 1 (1900-01-01)."},
        {"c::from_serial(9223372036854775807)", "! ValueError: calendar::from_serial's serial is out of range."},
        {"c::from_serial(100000000000000000000.5)", "! ValueError: calendar::from_serial's serial is out of range."},
        {"c::from_epoch(0)", "1970-01-01 00:00:00  (datetime)"},
        {"c::from_epoch(-0.5)", "1969-12-31 23:59:59.5  (datetime)"},
        {"c::from_epoch(0.9999999999)", "1970-01-01 00:00:01  (datetime)"},
        {"c::from_epoch(1700000000)", "2023-11-14 22:13:20  (datetime)"},
        {"c::from_epoch(100000000000000000000.0)", "! ValueError: calendar::from_epoch's seconds are out of range."},
        {"c::from_epoch(-9223372036854775807)", "! ValueError: calendar::from_epoch's seconds are out of range."},
        {"c::from_epoch(true)", "! TypeError: calendar::from_epoch takes (seconds: number)."},
    };
    run_calendar_cases(cases);
}

TEST(CalendarModule, MonthGrid) {
    // The week start decides the column order and so the table's type. It has to be literal text:
    // a variable holding "sunday" is refused, and a wrong word is a TypeError, unlike a wrong
    // month, which is a ValueError.
    const SourceCase cases[] = {
        {"type_of(c::month_grid(2026, 2))",
         "table{mon: int?, tue: int?, wed: int?, thu: int?, fri: int?, sat: int?, sun: int?}  (type)"},
        {"type_of(c::month_grid(2026, 2, \"SUNDAY\"))",
         "table{sun: int?, mon: int?, tue: int?, wed: int?, thu: int?, fri: int?, sat: int?}  (type)"},
        {"c::month_grid(2026, 13)", "! ValueError: There is no month 13 in year 2026."},
        {"let s = \"sunday\"; c::month_grid(2026, 2, s)",
         "! TypeError: calendar::month_grid's week start must be literal text, \"monday\" or \"sunday\"."},
        {"c::month_grid(2026, 2, \"tuesday\")", "! TypeError: calendar::month_grid's week start must be \"monday\" or \"sunday\"."},
        {"c::month_grid(2026, 2.5)", "! TypeError: calendar::month_grid takes (year: int, month: int[, week_start: text])."},
    };
    run_calendar_cases(cases);
    // February 2026 starts on a Sunday: five weeks from Monday, exactly four from Sunday.
    const std::string monday_weeks = eval_source("import \"calendar\" as c; c::month_grid(2026, 2)");
    // Six blanks fill Monday to Saturday before day 1, and day 2 opens the second row.
    EXPECT_NE(monday_weeks.find("blank | blank | blank | blank | blank | blank | 1    \n2     | 3"), std::string::npos)
        << monday_weeks;
    EXPECT_NE(monday_weeks.find("23    | 24    | 25    | 26    | 27    | 28    | blank  (table"), std::string::npos)
        << monday_weeks;
    const std::string sunday_weeks = eval_source("import \"calendar\" as c; c::month_grid(2026, 2, \"sunday\")");
    EXPECT_NE(sunday_weeks.find("\n1   | 2   | 3   | 4   | 5   | 6   | 7  \n"), std::string::npos) << sunday_weeks;
    EXPECT_NE(sunday_weeks.find("\n22  | 23  | 24  | 25  | 26  | 27  | 28   (table"), std::string::npos) << sunday_weeks;
    // 28 days fill four weeks exactly, so a blank anywhere would mean a shifted start or an extra
    // week.
    EXPECT_EQ(sunday_weeks.find("blank"), std::string::npos);
}

TEST(CalendarModule, FunctionsOfTheModuleSource) {
    // The next_ and previous_ functions move at least one day, so a working day isn't returned for
    // itself: 2026-01-05 gives 01-06. fiscal_quarter's second argument is the month the year
    // starts in: October is 3 months after July, which makes it quarter 2, and December with a
    // December start is quarter 1.
    const SourceCase cases[] = {
        {"c::is_weekend(2026-10-03)", "TRUE  (boolean)"},
        {"c::is_business_day(2026-10-04)", "FALSE  (boolean)"},
        {"c::next_business_day(2026-10-02)", "2026-10-05  (date)"},
        {"c::next_business_day(2026-10-03)", "2026-10-05  (date)"},
        {"c::previous_business_day(2026-10-05)", "2026-10-02  (date)"},
        {"c::previous_business_day(2026-10-04)", "2026-10-02  (date)"},
        {"c::is_working_day(2026-01-01)", "FALSE  (boolean)"},
        {"c::next_working_day(2025-12-31)", "2026-01-05  (date)"},
        {"c::next_working_day(2026-01-05)", "2026-01-06  (date)"},
        {"c::fiscal_quarter(2026-10-15, 7)", "2  (int)"},
        {"c::fiscal_quarter(2026-12-01, 12)", "1  (int)"},
        {"c::fiscal_quarter(2026-05-01, 1)", "2  (int)"},
    };
    run_calendar_cases(cases);
}

TEST(CalendarModule, EntriesAndTheirOrder) {
    const NamespaceEntries entries = module_natives_with_source("calendar");
    std::vector<std::string> members;
    for (const NamespaceEntry& entry : entries) {
        members.push_back(entry.member);
        EXPECT_EQ(entry.builtin.name, entry.member);  // plain names, without the module prefix
    }
    // The list is compared in order, so moving a native breaks the test as much as adding or
    // removing one.
    EXPECT_EQ(members, (std::vector<std::string>{"days_in_month", "month_grid", "edate", "workday", "networkdays",
                                                 "yearfrac", "datedif", "weeknum", "period_start", "period_end",
                                                 "from_serial", "from_epoch"}));
    // The embedded source is kept byte for byte, its CR LF line ends included.
    const std::optional<std::string_view> source = embedded_module_source("calendar");
    // Stops the test here if there is no source, as the lines below dereference it.
    ASSERT_TRUE(source.has_value());
    // The size counts two bytes per line end, so a conversion to LF would make it smaller.
    EXPECT_EQ(source->size(), 2592u);
    EXPECT_TRUE(source->starts_with("//! Business-day and fiscal-period helpers beyond the calendar-quarter\r\n"));
    EXPECT_TRUE(source->ends_with("end\r\n"));
    // A file holding exactly this text runs its tests with the natives under their plain names.
    EXPECT_NE(function_table_for_source(*source, global_function_table()).find("workday"), nullptr);
    std::string with_lf_ends(*source);
    std::erase(with_lf_ends, '\r');
    // Without the carriage returns the words are the same but the bytes differ, and workday is no
    // longer found: the text has to match exactly. It also shows that the global table has no
    // plain workday, so the lookup above got it from the natives.
    EXPECT_EQ(function_table_for_source(with_lf_ends, global_function_table()).find("workday"), nullptr);
}

}  // namespace
}  // namespace yolt::testing
