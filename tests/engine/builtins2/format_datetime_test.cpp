// `format` and the date and time builtins through whole expressions; values without literal
// syntax go through the registry entry directly.
#include "../functions/function_test_support.hpp"
#include "engine/holidays/holiday_calendar.hpp"

namespace yolt::testing {
namespace {

// Feeds source expressions to the engine and compares the shown result, which is the value
// followed by its type in brackets, or \"! \" and the error. Most tests fill a SourceCase table
// and hand it to run_cases. Values that have no literal form, such as fractions and month
// durations, are built in C++ and passed to the registry entry through run, while check looks at
// argument types alone. The last tests use a session to see warnings and call the Easter
// calculation directly.
TEST(FormatBuiltin, NumberPatterns) {
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. A zero in the pattern forces a
    // digit, so 5 under 0,000 becomes 0,005, while # drops one that isn't needed. A percent sign
    // right after the digits multiplies by 100, but after a space it is plain text. The minus sign
    // goes in front of the digits, behind any leading text, and stays even when the value rounds
    // to zero. A pattern without a digit place is an error.
    const SourceCase cases[] = {
        {"format(1234567.891, \"#,##0.00\")", "1,234,567.89  (text)"},
        {"format(5, \"000\")", "005  (text)"},
        {"format(5, \"0,000\")", "0,005  (text)"},
        {"format(2.5, \"0\")", "3  (text)"},
        {"format(-2.5, \"0\")", "-3  (text)"},
        {"format(0.256, \"0.0%\")", "25.6%  (text)"},
        {"format(0.5, \"0.0 %\")", "0.5 %  (text)"},
        {"format(-1234.5, \"$#,##0.00\")", "$-1,234.50  (text)"},
        {"format(-0.001, \"0.00\")", "-0.00  (text)"},
        {"format(1.50, \"0.0#\")", "1.5  (text)"},
        {"format(1.5, \"0.0#\")", "1.5  (text)"},
        {"format(0.5, \"#.##\")", "0.5  (text)"},
        {"format(1.5, \"Total: 0.00 USD\")", "Total: 1.50 USD  (text)"},
        {"format(12, \"#.\")", "12.  (text)"},
        {"format(1, \"abc\")", "! ValueError: Invalid number format abc."},
        {"format(1, \",\")", "! ValueError: Invalid number format ,."},
        {"format(1, \"a\n0\")", "! ValueError: Invalid number format a\n0."},
        {"format(infinity(), \"0%\")", "! OverflowError: The result is too large to represent."},
        {"format(true, \"0\")", "! TypeError: text() cannot format boolean."},
        {"format(1, 2)", "! TypeError: text()'s format must be text."},
    };
    run_cases(cases);
}

TEST(FormatBuiltin, CalendarPatterns) {
    // A directive must fit the value: %d fails on a time and %H on a date, as do an unknown letter
    // and a lone % at the end. 3 January 2021 is a Sunday, so it lies in ISO week 53 of 2020, in
    // week 01 counted from Sundays and in week 00 counted from Mondays. At 00:05, %l gives 12, %k
    // gives a space and 0, and %.f gives nothing because there is no fraction. %s reads the
    // datetime as UTC.
    const SourceCase cases[] = {
        {"format(date(2024, 1, 5), \"%Y-%m-%d %A %a %B %b %e|%j|%u %w\")",
         "2024-01-05 Friday Fri January Jan  5|005|5 5  (text)"},
        {"format(date(2024, 1, 5), \"%-d/%-m/%y %D %F\")", "5/1/24 01/05/24 2024-01-05  (text)"},
        {"format(date(2021, 1, 3), \"%G-W%V %U %W\")", "2020-W53 01 00  (text)"},
        {"format(date(12345, 1, 1), \"%Y\")", "+12345  (text)"},
        {"format(datetime(2024, 5, 17, 13, 45, 9), \"%H:%M:%S %I %p %P %T %R %%\")",
         "13:45:09 01 PM pm 13:45:09 13:45 %  (text)"},
        {"format(datetime(2024, 5, 17, 0, 5), \"%c|%l|%k|%.f|%s\")", "Fri May 17 00:05:00 2024|12| 0||1715904300  (text)"},
        {"format(time(9, 30), \"%H.%M\")", "09.30  (text)"},
        {"format(time(9, 30), \"%d\")", "! ValueError: Invalid time format %d."},
        {"format(date(2024, 1, 1), \"%H\")", "! ValueError: Invalid date format %H."},
        {"format(datetime(2024, 1, 1, 0, 0), \"%Z\")", "! ValueError: Invalid datetime format %Z."},
        {"format(date(2024, 1, 1), \"%Q\")", "! ValueError: Invalid date format %Q."},
        {"format(date(2024, 1, 1), \"100%\")", "! ValueError: Invalid date format 100%."},
    };
    run_cases(cases);
}

TEST(FormatBuiltin, DurationsFractionsAndQuantities) {
    const Value pattern = text("{days}d {hours:02d}:{minutes:02d}:{seconds:02d}");
    // Months are held apart from the exact time, which is counted in nanoseconds. The 128-bit type
    // keeps the multiplication by a billion from overflowing.
    const auto duration = [](int64_t months, __int128 seconds) {
        return Value::duration(Duration{months, seconds * 1'000'000'000, std::nullopt});
    };
    struct Case {
        Value value;
        Value pattern;
        const char* expected;
    };
    // The sign of a duration is written once, before the days: minus 25 hours gives -1d 01:00:00.
    // Zero padding works on the finished number text, so -5 at width 3 becomes 0-5. Braces that
    // don't have the expected form, like {hours:2d}, stay as text, but a well-formed unknown name
    // such as {weeks} is an error, as are a width of 65536 and a non-ASCII digit. For fractions, #
    // takes the whole part: 7/2 becomes 3 1/2, and 4/1 is just 4.
    const Case cases[] = {
        {duration(0, 86'400 + 2 * 3600 + 3 * 60 + 4), pattern, "1d 02:03:04  (text)"},
        {duration(0, -(86'400 + 3600)), pattern, "-1d 01:00:00  (text)"},
        {duration(0, -5 * 86'400), text("{days:03d}"), "0-5  (text)"},
        {duration(14, 0), text("{months} months {hours:2d} {} {-x}"), "14 months {hours:2d} {} {-x}  (text)"},
        {duration(0, 0), text("{weeks}"), "! Invalid duration format {weeks}."},
        {duration(0, 0), text("{days:065536d}"), "! Invalid duration format {days:065536d}."},
        {duration(0, 0), text("{days:0\u0663d}"), "! Invalid duration format {days:0\u0663d}."},
        {Value::fraction({3, 4}), text("?/?"), "3/4  (text)"},
        {Value::fraction({7, 2}), text("# ?/?"), "3 1/2  (text)"},
        {Value::fraction({-7, 2}), text(" # ?/? "), "-3 1/2  (text)"},
        {Value::fraction({-1, 2}), text("# ?/?"), "-1/2  (text)"},
        {Value::fraction({4, 1}), text("# ?/?"), "4  (text)"},
        {Value::fraction({1, 3}), text("0.00"), "0.33  (text)"},
        {Value::fraction({1, 3}), text("abc"), "1/3  (text)"},
        {Value::quantity(Quantity{*Decimal::parse("1234.5"), QuantityUnit::currency()}), text("#,##0.00"),
         "1,234.50  (text)"},
        {Value::boolean(true), text("0"), "! text() cannot format boolean."},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(run("format", {c.value, c.pattern})), c.expected) << c.expected;
    // Only types are given here, so this covers the answer that comes before any value exists.
    EXPECT_EQ(shown(check("format", {Type::currency(), Type::text()})), "text");
    // An optional int is refused even though a plain int can be formatted.
    EXPECT_EQ(shown(check("format", {make_optional(Type::int_()), Type::text()})), "! text() cannot format int?.");
}

TEST(DatetimeBuiltins, BuildingValues) {
    // Parts must be whole numbers by type, so 1.0 is refused as well as 9.5. Leap years count: 29
    // February exists in 2024 and not in 2023. The date is examined before the time, which is why
    // datetime(2023, 2, 29, 25, 0) complains about the date although hour 25 is wrong too.
    const SourceCase cases[] = {
        {"time(9, 30)", "09:30  (time)"},
        {"time(23, 59, 59)", "23:59:59  (time)"},
        {"time(24, 0)", "! ValueError: Invalid time: 24:0:0."},
        {"time(-1, 0)", "! ValueError: Invalid time: -1:0:0."},
        {"time(9.5, 0)", "! TypeError: time() arguments must be whole numbers."},
        {"date(2024, 2, 29)", "2024-02-29  (date)"},
        {"date(2023, 2, 29)", "! ValueError: There is no date 2023-02-29."},
        {"date(2024, 13, 1)", "! ValueError: There is no date 2024-13-01."},
        {"date(2024, 1, 0)", "! ValueError: There is no date 2024-01-00."},
        {"date(262143, 1, 1)", "! ValueError: There is no date 262143-01-01."},
        {"date(1, 1, 1.0)", "! TypeError: date() arguments must be whole numbers."},
        {"datetime(2024, 1, 1, 9, 5, 7)", "2024-01-01 09:05:07  (datetime)"},
        {"datetime(2023, 2, 29, 25, 0)", "! ValueError: There is no date 2023-02-29."},
        {"datetime(2024, 1, 1, 25, 0)", "! ValueError: Invalid time: 25:0:0."},
    };
    run_cases(cases);
    // The time's message has no category of its own; the date-time's is a Value error.
    EXPECT_EQ(shown(run("time", {Value::integer(24), Value::integer(0)})), "! Invalid time: 24:0:0.");
    // The category appears in square brackets here because the entry is called directly and not
    // through a whole expression.
    EXPECT_EQ(shown(run("datetime", {Value::integer(2024), Value::integer(1), Value::integer(1), Value::integer(24),
                                     Value::integer(0)})),
              "! [ValueError] Invalid time: 24:0:0.");
}

TEST(DatetimeBuiltins, Spans) {
    // days_between rounds down, not toward zero: a day and a half forward gives 1, the same span
    // backward gives -2, and half a day backward gives -1. hours_between rounds to two places, so
    // 20 minutes is 0.33. Mixing a date with a datetime is a type error in both.
    const SourceCase cases[] = {
        {"days_between(date(2024, 1, 1), date(2024, 3, 1))", "60  (int)"},
        {"days_between(date(2024, 3, 1), date(2024, 1, 1))", "-60  (int)"},
        {"days_between(datetime(2024, 1, 1, 0, 0), datetime(2024, 1, 2, 12, 0))", "1  (int)"},
        {"days_between(datetime(2024, 1, 2, 12, 0), datetime(2024, 1, 1, 0, 0))", "-2  (int)"},
        {"days_between(datetime(2024, 1, 1, 12, 0), datetime(2024, 1, 1, 0, 0))", "-1  (int)"},
        {"days_between(date(2024, 1, 1), datetime(2024, 1, 1, 0, 0))",
         "! TypeError: days_between() requires two dates/datetimes."},
        {"hours_between(time(9, 0), time(17, 30))", "8.5  (decimal)"},
        {"hours_between(time(9, 0), time(9, 0))", "0.0  (decimal)"},
        {"hours_between(datetime(2024, 1, 1, 9, 0), datetime(2024, 1, 1, 9, 20))", "0.33  (decimal)"},
        {"hours_between(datetime(2024, 1, 1, 10, 30), datetime(2024, 1, 1, 9, 0))", "-1.5  (decimal)"},
        {"hours_between(date(2024, 1, 1), datetime(2024, 1, 1, 0, 0))",
         "! TypeError: hours_between() requires two datetimes, or two times."},
    };
    run_cases(cases);
    // Two bare times in falling order could mean a span past midnight or a negative one, so this
    // is an error. Datetimes have no such doubt, and the table above gets -1.5 from them.
    const std::string backward = eval_source("hours_between(time(17, 30), time(9, 0))");
    // Only the start of the message is compared, leaving the rest free to change.
    EXPECT_TRUE(backward.starts_with("! ValueError: hours_between() can't tell whether this pair of times")) << backward;
}

TEST(DatetimeBuiltins, WeekdaysHolidaysAndPeriods) {
    // The style and the holiday flag must be literals; a variable holding \"full\" is refused, and
    // so is \"Full\". A holiday on a Sunday is also observed on the Monday: 25 December 2022 gives
    // the 26th. One on a Saturday isn't moved, so in 2028 the observed 3 January comes from Sunday
    // the 2nd, and the 4th is a working day. The list depends on the year, as 1 February shows
    // with a name in 2026 and blank in 2025. Period functions keep the argument's type, and
    // datetimes land on midnight.
    const SourceCase cases[] = {
        {"dayname(date(2024, 1, 1))", "Monday  (text)"},
        {"dayname(datetime(2024, 1, 1, 23, 0), \"abbreviated\")", "Mon  (text)"},
        {"dayname(date(2024, 12, 25), \"abbreviated\", true)", "PH  (text)"},
        {"dayname(date(2024, 12, 25), \"abbreviated\", false)", "Wed  (text)"},
        {"dayname(date(2024, 1, 1), \"%A\")", "Monday  (text)"},
        {"let s = \"full\"; dayname(date(2024, 1, 1), s)",
         "! TypeError: dayname() style must be \"full\" or \"abbreviated\"."},
        {"dayname(date(2024, 1, 1), \"Full\")", "! TypeError: dayname() style must be \"full\" or \"abbreviated\"."},
        {"let b = true; dayname(date(2024, 1, 1), \"full\", b)",
         "! TypeError: dayname()'s holiday flag must be a literal true or false."},
        {"dayname(1)", "! TypeError: dayname() requires a date or datetime."},
        {"dayname_ph(date(2024, 12, 25))", "PH  (text)"},
        {"is_public_holiday(datetime(2024, 12, 25, 18, 0))", "TRUE  (boolean)"},
        {"is_public_holiday(date(2024, 12, 27))", "FALSE  (boolean)"},
        {"holiday_name(date(2024, 12, 27))", "blank  (text?)"},
        {"holiday_name(date(2024, 3, 29))", "Good Friday  (text?)"},
        {"holiday_name(date(2022, 12, 26))", "Christmas Day (observed)  (text?)"},
        {"is_public_holiday(date(2023, 1, 3))", "FALSE  (boolean)"},
        {"holiday_name(date(2028, 1, 3))", "New Year Holiday (observed)  (text?)"},
        {"is_public_holiday(date(2028, 1, 1)) and not is_public_holiday(date(2028, 1, 4))", "TRUE  (boolean)"},
        {"holiday_name(date(2026, 11, 2))", "All Saints' Day (observed)  (text?)"},
        {"holiday_name(date(2026, 2, 1))", "End of Slavery Day  (text?)"},
        {"holiday_name(date(2025, 2, 1))", "blank  (text?)"},
        {"holiday_name(date(2025, 10, 13))", "Election holiday  (text?)"},
        {"holiday_name(date(2024, 5, 30))", "Corpus Christi  (text?)"},
        {"somonth(datetime(2024, 5, 17, 13, 45))", "2024-05-01 00:00:00  (datetime)"},
        {"eomonth(date(2024, 2, 10))", "2024-02-29  (date)"},
        {"eomonth(date(2023, 2, 10))", "2023-02-28  (date)"},
        {"eoquarter(date(2024, 5, 17))", "2024-06-30  (date)"},
        {"soquarter(date(2024, 12, 31))", "2024-10-01  (date)"},
        {"soyear(date(2024, 5, 17))", "2024-01-01  (date)"},
        {"eoyear(datetime(2024, 5, 17, 1, 0))", "2024-12-31 00:00:00  (datetime)"},
        {"eomonth(1)", "! TypeError: eomonth() requires a date or datetime."},
    };
    run_cases(cases);
}

TEST(DatetimeBuiltins, DeprecatedStylesWarn) {
    // A session is used because its result carries the warnings next to the value.
    Session session = session_new(global_function_table());
    auto result = session_eval(session, "dayname(date(2024, 1, 1), \"%a\")");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(format_value(result->value), "Mon");
    ASSERT_EQ(result->warnings.size(), 1u);
    EXPECT_EQ(result->warnings[0], "dayname()'s \"%a\" pattern is deprecated and will be removed; write \"abbreviated\".");
    // The same session runs again and still reports one warning, so warnings belong to a single
    // evaluation and don't pile up. 3 January 2024 is no holiday, hence the plain weekday name.
    result = session_eval(session, "dayname_ph(date(2024, 1, 3))");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(format_value(result->value), "Wed");
    ASSERT_EQ(result->warnings.size(), 1u);
    EXPECT_EQ(result->warnings[0], "dayname_ph() is deprecated and will be removed; write dayname(d, \"abbreviated\", true).");
}

TEST(DefaultCalendar, EasterSundays) {
    // 2038 has Easter on 25 April, the latest day it can fall on. Good Friday and Corpus Christi
    // in the holiday cases lie 2 days before and 60 days after the 2024 date.
    const std::pair<int64_t, const char*> easters[] = {{2024, "2024-03-31"}, {2025, "2025-04-20"}, {2038, "2038-04-25"}};
    for (const auto& [year, expected] : easters) EXPECT_EQ(format_date(Date{easter_sunday(year)}), expected) << year;
}

}  // namespace
}  // namespace yolt::testing
