/*
 * Pins the exact text shown for values, from plain numbers to tables and matrices. Small builders
 * turn short literals into values, and most tests pass a list of value and text pairs to
 * expect_cases, which sends each through format_value. Some helpers that format one kind of value
 * are also called directly. Nested values are formatted by the same rules as outer ones, so a
 * change to number or money text also shows up in the array, struct and table cases.
 */
#include "engine/values/text_forms/formatting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/type.hpp"
#include "engine/values/value.hpp"
#include "engine/values/error_value.hpp"

namespace yolt {
namespace {

// A decimal from a plain text such as "-12.50", keeping every written place.
Decimal dec(std::string_view text) {
    bool negative = false;
    // The sign is taken off first and handed over separately, because a zero mantissa can't carry
    // it. That is how "-0.00" reaches the formatter as a negative zero.
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    // Some literals below have 29 digits, far beyond what 64 bits can hold.
    unsigned __int128 mantissa = 0;
    int scale = 0;
    bool after_point = false;
    for (char c : text) {
        if (c == '.') {
            after_point = true;
            continue;
        }
        // The point is skipped and only counted, so "-12.50" becomes mantissa 1250 with scale 2
        // and the negative flag. The text must hold nothing but digits, a point and a leading
        // minus: another character would be taken as a digit here.
        mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
        if (after_point) ++scale;
    }
    return Decimal::from_parts(mantissa, scale, negative);
}

constexpr unsigned __int128 kMax = Decimal::kMaxMantissa;
// Times are counted in nanoseconds, so this is one second.
constexpr int64_t kSecond = 1'000'000'000;
// The larger units are 128 bits wide, because a product such as 100,000,000,000 days is about
// 8.6e24 nanoseconds, while 64 bits end near 9.2e18.
constexpr __int128 kMinute = 60 * static_cast<__int128>(kSecond);
constexpr __int128 kHour = 60 * kMinute;
constexpr __int128 kDay = 24 * kHour;

Value quantity(std::string_view amount, QuantityUnit unit) { return Value::quantity(Quantity{dec(amount), unit}); }
// Exactly three bytes of the code are read, so it must have at least three. They are passed on
// unchecked, which lets a case below use bytes that aren't letters.
Value money(const char* code, std::string_view amount) {
    return quantity(amount, QuantityUnit::money(CurrencyCode{{code[0], code[1], code[2]}}));
}
Value ints(std::vector<int64_t> numbers) {
    ValueList values;
    for (int64_t n : numbers) values.push_back(Value::integer(n));
    return Value::array(std::move(values), Type::int_());
}

// The value to show and the exact text expected for it.
struct Case {
    Value value;
    std::string text;
};

void expect_cases(const std::vector<Case>& cases) {
    for (size_t index = 0; index < cases.size(); ++index) {
        // The index is printed on failure because different rows can expect the same text, such as
        // the several zeros.
        EXPECT_EQ(format_value(cases[index].value), cases[index].text) << "case " << index;
    }
}

// Thousands are grouped in the whole part only. Decimals lose trailing zeros but keep one place,
// so 2.00 shows as 2.0 and can be told from the int 2, and a negative zero shows no sign.
// INT64_MIN is included because its positive counterpart doesn't fit in 64 bits, so simply
// negating it would overflow.
TEST(FormatValue, Numbers) {
    expect_cases({
        {Value::integer(0), "0"},
        {Value::integer(1), "1"},
        {Value::integer(999), "999"},
        {Value::integer(1000), "1,000"},
        {Value::integer(1000000), "1,000,000"},
        {Value::integer(1234567), "1,234,567"},
        {Value::integer(-999), "-999"},
        {Value::integer(-1234), "-1,234"},
        {Value::integer(INT64_MIN), "-9,223,372,036,854,775,808"},
        {Value::integer(INT64_MAX), "9,223,372,036,854,775,807"},
        {Value::decimal(dec("1")), "1.0"},
        {Value::decimal(dec("2.00")), "2.0"},
        {Value::decimal(dec("1.50")), "1.5"},
        {Value::decimal(dec("1234.5")), "1,234.5"},
        {Value::decimal(dec("0")), "0.0"},
        {Value::decimal(dec("0.000")), "0.0"},
        {Value::decimal(dec("-0.000")), "0.0"},
        {Value::decimal(dec("-0.5")), "-0.5"},
        {Value::decimal(dec("0.05")), "0.05"},
        {Value::decimal(dec("-1234567.8910")), "-1,234,567.891"},
        {Value::decimal(dec("1000.0001")), "1,000.0001"},
        {Value::decimal(dec("0.0000000000000000000000000001")), "0.0000000000000000000000000001"},
        {Value::decimal(dec("1.2345678901234567890123456789")), "1.2345678901234567890123456789"},
        {Value::decimal(Decimal::infinity(false)), "∞"},
        {Value::decimal(Decimal::infinity(true)), "-∞"},
        {Value::decimal(Decimal::from_parts(kMax, 1, false)), "7,922,816,251,426,433,759,354,395,033.5"},
        {Value::decimal(Decimal::from_parts(kMax - 1, 0, true)), "-79,228,162,514,264,337,593,543,950,334.0"},
        {Value::decimal(Decimal::from_parts(kMax, 28, false)), "7.9228162514264337593543950335"},
    });
}

TEST(FormatValue, NumberHelpers) {
    // decimal_text drops the point when nothing follows it, giving 2, whereas format_decimal keeps
    // a place and gives 2.0.
    EXPECT_EQ(decimal_text(dec("2.000")), "2");
    EXPECT_EQ(decimal_text(dec("1234.50")), "1,234.5");
    EXPECT_EQ(format_decimal(dec("2.000")), "2.0");
    EXPECT_EQ(format_int(-1234567), "-1,234,567");
    // Grouping works on text and leaves what it can't group alone: an empty string, a lone minus,
    // a trailing point. The minus isn't counted as a digit, so -123456 gets one comma and not one
    // right after the sign.
    const std::pair<std::string, std::string> grouping[] = {
        {"", ""},           {"-", "-"},         {"1", "1"},           {"123", "123"},
        {"1234", "1,234"},  {"-123456", "-123,456"}, {"1234567.891234", "1,234,567.891234"},
        {"12.", "12."},     {"-1234.5", "-1,234.5"},
    };
    for (const auto& [text, grouped] : grouping) EXPECT_EQ(group_thousands(text), grouped) << text;
}

TEST(FormatValue, Scalars) {
    // A color shows alpha only when it isn't 255, so alpha 128 adds 80 at the end. Surrogates
    // (D800 to DFFF) and code points above 10FFFF have no UTF-8 form, so they are written as
    // escapes. Fractions aren't grouped: 12345/1 has no comma.
    expect_cases({
        {Value::boolean(true), "TRUE"},
        {Value::boolean(false), "FALSE"},
        {Value::text("héllo \"x\""), "héllo \"x\""},
        {Value::text(""), ""},
        {Value::blank(), "blank"},
        {Value::bitstring({true, false, true, true}), "b\"1011\""},
        {Value::bitstring({}), "b\"\""},
        {Value::blob({0x00, 0xff, 0x1a}), "x\"00ff1a\""},
        {Value::blob({}), "x\"\""},
        {Value::fraction({-3, 4}), "-3/4"},
        {Value::fraction({12345, 1}), "12345/1"},
        {Value::color({31, 119, 180, 255}), "#1F77B4"},
        {Value::color({0, 0, 0, 128}), "#00000080"},
        {Value::color({255, 255, 255, 0}), "#FFFFFF00"},
        {Value::character('A'), "A"},
        {Value::character(0xE9), "é"},
        {Value::character(0x1F600), "😀"},
        {Value::character(0xD800), "\\u{d800}"},
        {Value::character(0xDFFF), "\\u{dfff}"},
        {Value::character(0x110000), "\\u{110000}"},
        {Value::container("TQN", "U", "123456", 2), "TQNU1234562"},
        {Value::enum_value("Shade", "Dark", 1, false), "Shade::Dark"},
    });
}

TEST(FormatValue, DatesAndTimes) {
    // Dates count days from 1970-01-01, so -1 is the day before. Years above 9999 get a plus sign
    // and years below zero a minus; the year 0000 exists, so the day before it starts falls in
    // -0001. A time leaves out its seconds when they and the fraction are zero, but a datetime
    // shows them even then.
    expect_cases({
        {Value::date({0}), "1970-01-01"},
        {Value::date({-1}), "1969-12-31"},
        {Value::date({19782}), "2024-02-29"},
        {Value::date({-719162}), "0001-01-01"},
        {Value::date({-354588}), "0999-03-04"},
        {Value::date({2932896}), "9999-12-31"},
        {Value::date({2932897}), "+10000-01-01"},
        {Value::date({-719163}), "0000-12-31"},
        {Value::date({-719529}), "-0001-12-31"},
        // Beyond the calendar library's year range.
        {Value::date({13890172}), "+40000-01-01"},
        {Value::date({-15329228}), "-40000-01-01"},
        {Value::time({0}), "00:00"},
        {Value::time({13 * 3600 * kSecond + 45 * 60 * kSecond}), "13:45"},
        {Value::time({13 * 3600 * kSecond + 45 * 60 * kSecond + 30 * kSecond}), "13:45:30"},
        {Value::time({123000}), "00:00:00.000123"},
        {Value::time({23 * 3600 * kSecond + 59 * 60 * kSecond + 59 * kSecond + 999999999}), "23:59:59.999999999"},
        {Value::time({60 * kSecond + kSecond / 2}), "00:01:00.5"},
        {Value::datetime({0, 0}), "1970-01-01 00:00:00"},
        {Value::datetime({19782, 3661 * kSecond + 500000000}), "2024-02-29 01:01:01.5"},
        {Value::datetime({-1, 12 * 3600 * kSecond}), "1969-12-31 12:00:00"},
    });
    // The argument is a count of nanoseconds, padded to nine digits before trailing zeros are cut.
    // So 123000 becomes 000123000 and then .000123; without the padding it would read as .123.
    EXPECT_EQ(subsecond_text(0), "");
    EXPECT_EQ(subsecond_text(500000000), ".5");
    EXPECT_EQ(subsecond_text(123000), ".000123");
    EXPECT_EQ(subsecond_text(1), ".000000001");
}

TEST(FormatValue, Quantities) {
    // The number of places depends on the unit: none for JPY, three for KWD and tonnes, four for
    // CLF, and two for a code that isn't known. The minus goes before a dollar sign but after a
    // currency code. Percent amounts are stored as fractions, so 0.125 shows as 12.5%. Code bytes
    // that can't be shown become question marks.
    expect_cases({
        {quantity("1234.5", QuantityUnit::currency()), "$1,234.50"},
        {quantity("-5", QuantityUnit::currency()), "-$5.00"},
        {quantity("0", QuantityUnit::currency()), "$0.00"},
        {quantity("-0.00", QuantityUnit::currency()), "$0.00"},
        {quantity("1234567.89", QuantityUnit::currency()), "$1,234,567.89"},
        // More places than the unit keeps: rounded half away from zero, and a value that
        // rounds to zero shows no sign.
        {quantity("2.675", QuantityUnit::currency()), "$2.68"},
        {quantity("-2.675", QuantityUnit::currency()), "-$2.68"},
        {quantity("-0.004", QuantityUnit::currency()), "$0.00"},
        {money("EUR", "1234.56"), "EUR 1,234.56"},
        {money("EUR", "-3.1"), "EUR -3.10"},
        {money("JPY", "1235"), "JPY 1,235"},
        {money("KWD", "0.125"), "KWD 0.125"},
        {money("CLF", "-1.5"), "CLF -1.5000"},
        {money("ZZZ", "5"), "ZZZ 5.00"},
        {money("\xff\xfe\xfd", "5"), "??? 5.00"},
        {quantity("1234.5", QuantityUnit::tonnage()), "1,234.500 t"},
        {quantity("-0.25", QuantityUnit::tonnage()), "-0.250 t"},
        {quantity("0", QuantityUnit::tonnage()), "0.000 t"},
        {quantity("-0.0004", QuantityUnit::tonnage()), "0.000 t"},
        {quantity("0.125", QuantityUnit::percent()), "12.5%"},
        {quantity("1", QuantityUnit::percent()), "100%"},
        {quantity("0", QuantityUnit::percent()), "0%"},
        {quantity("0.10", QuantityUnit::percent()), "10%"},
        {quantity("0.000001", QuantityUnit::percent()), "0.0001%"},
        {quantity("-0.5", QuantityUnit::percent()), "-50%"},
        {quantity("12345.678901", QuantityUnit::percent()), "1,234,567.8901%"},
    });
}

// Percent display moves the point in the text: multiplying the largest amounts by 100
// would leave the decimal range.
TEST(FormatValue, PercentNeverOverflows) {
    // The amount ends in 334 with no places, so moving the point two to the right appends two
    // zeros.
    EXPECT_EQ(format_quantity(Decimal::from_parts(kMax - 1, 0, false), QuantityUnit::percent()),
              "7,922,816,251,426,433,759,354,395,033,400%");
    // With one place, the final 3.5 uses that digit and then needs a single zero, which gives 350
    // at the end.
    EXPECT_EQ(format_quantity(Decimal::from_parts(kMax, 1, true), QuantityUnit::percent()),
              "-792,281,625,142,643,375,935,439,503,350%");
    EXPECT_EQ(format_quantity(Decimal::from_parts(kMax, 28, false), QuantityUnit::percent()),
              "792.28162514264337593543950335%");
    // Infinity has no digits to move, so it has to be handled apart from the text shifting.
    EXPECT_EQ(format_quantity(Decimal::infinity(false), QuantityUnit::percent()), "∞%");
}

TEST(FormatValue, Complex) {
    // A zero part is left out, whatever its sign: 0+4i shows as 4i and 2-0i as 2. Unlike plain
    // decimals, the parts don't keep a .0, and a negative imaginary part brings its own minus in
    // place of the plus.
    expect_cases({
        {Value::complex(dec("3"), dec("4")), "3+4i"},
        {Value::complex(dec("1.5"), dec("-2")), "1.5-2i"},
        {Value::complex(dec("1000"), dec("1")), "1,000+1i"},
        {Value::complex(dec("0"), dec("4")), "4i"},
        {Value::complex(dec("-0"), dec("-0.50")), "-0.5i"},
        {Value::complex(dec("2.0"), dec("0")), "2"},
        {Value::complex(dec("2"), dec("-0.0")), "2"},
        {Value::complex(dec("-2.5"), dec("1.0")), "-2.5+1i"},
    });
}

// Months are kept apart from nanoseconds because a month has no fixed length, so neither can be
// turned into the other. The optional unit is the one the duration is meant to be shown in.
struct DurationCase {
    int64_t months;
    __int128 nanos;
    std::optional<DurationUnit> unit;
    std::string text;
};

TEST(FormatValue, Durations) {
    using U = DurationUnit;
    // The unit sets where splitting starts: 90 minutes show as 1h 30min without one but as 90min
    // with Minute. Weeks appear only when asked for, so 8 days stay 8d unless the unit is Week,
    // which gives 1w 1d. Each part carries the sign, as in -1y -2mo. A zero duration is shown in
    // its unit, or in seconds without one. The last rows go beyond 64 bits, both as a printed
    // number and as a count of nanoseconds.
    const DurationCase cases[] = {
        {0, 0, std::nullopt, "0s"},
        {0, 0, U::Week, "0w"},
        {0, 0, U::Day, "0d"},
        {0, 0, U::Month, "0mo"},
        {0, 0, U::Year, "0y"},
        {14, 0, std::nullopt, "1y 2mo"},
        {-14, 0, std::nullopt, "-1y -2mo"},
        {5, 0, std::nullopt, "5mo"},
        {-12, 0, std::nullopt, "-1y"},
        {14, 0, U::Month, "14mo"},
        {24, 0, U::Year, "2y"},
        {90, 0, std::nullopt, "7y 6mo"},
        {0, 90 * kMinute, std::nullopt, "1h 30min"},
        {0, -90 * kMinute, std::nullopt, "-1h -30min"},
        {0, 90 * kMinute, U::Minute, "90min"},
        {0, 90 * kMinute + 30 * kSecond, U::Minute, "90min 30s"},
        {3, 0, U::Day, "3mo"},
        {1, 0, U::Week, "1mo"},
        {1, kDay, U::Day, "1mo 1d"},
        {1, kHour, U::Day, "1mo 0d 1h"},
        {0, kDay, U::Hour, "24h"},
        {0, 8 * kDay, std::nullopt, "8d"},
        {0, 8 * kDay, U::Week, "1w 1d"},
        {0, 1, std::nullopt, "1ns"},
        {0, 1500, std::nullopt, "1µs 500ns"},
        {0, 2'000'000, std::nullopt, "2ms"},
        {0, kSecond + 500'000'000, U::Second, "1s 500ms"},
        {0, 1'500'000, U::Millisecond, "1ms 500µs"},
        {0, 2'500, U::Microsecond, "2µs 500ns"},
        {0, 2'500, U::Nanosecond, "2500ns"},
        {12, kDay + 1, U::Year, "1y 1d 1ns"},
        {2, kDay + 2 * kHour + 3 * kMinute + 4 * kSecond + 5'006'007, std::nullopt, "2mo 1d 2h 3min 4s 5ms 6µs 7ns"},
        {0, static_cast<__int128>(100'000'000'000) * 1'000'000'000, U::Nanosecond, "100000000000000000000ns"},
        {0, -static_cast<__int128>(100'000'000'000) * kDay, std::nullopt, "-100000000000d"},
    };
    for (const DurationCase& c : cases) {
        // The direct call and the path through a Value must agree, which also shows that a
        // duration value keeps its months, nanoseconds and unit intact.
        EXPECT_EQ(format_duration(c.months, c.nanos, c.unit), c.text) << c.text;
        EXPECT_EQ(format_value(Value::duration(Duration{c.months, c.nanos, c.unit})), c.text) << c.text;
    }
}

TEST(FormatValue, ArraysAndColumns) {
    // The outer array holds an int array, an empty one and one of text with a blank, so the
    // elements are formatted by their own kind and not by the element type the outer array
    // declares.
    ValueList nested{ints({1, 2}), ints({}), Value::array({Value::text("a"), Value::blank()}, Type::text())};
    expect_cases({
        {ints({}), "[]"},
        {ints({1, 2000, -3}), "[1, 2,000, -3]"},
        {Value::array(nested, Type::blank()), "[[1, 2], [], [a, blank]]"},
        {Value::array({Value::decimal(dec("1")), Value::decimal(dec("2.50"))}, Type::decimal()), "[1.0, 2.5]"},
        {Value::column("qty", {Value::integer(1), Value::integer(20)}, Type::int_()), "qty: [1, 20]"},
        {Value::column("empty", {}, Type::int_()), "empty: []"},
    });
    EXPECT_EQ(format_array(ValueList{Value::integer(1)}), "[1]");
    EXPECT_EQ(format_column("c", ValueList{Value::boolean(true)}), "c: [TRUE]");
}

TEST(FormatValue, Structs) {
    // A struct named error is shown as a message and not as fields. If the message is missing or
    // isn't text, the prefix stands alone. The name is compared with its case, so Error is shown
    // like other structs.
    expect_cases({
        {Value::struct_value("Point", {{"x", Value::integer(1)}, {"y", Value::decimal(dec("2"))}}), "Point { x: 1, y: 2.0 }"},
        {Value::struct_value("Empty", {}), "Empty {  }"},
        {Value::struct_value("Outer", {{"p", Value::struct_value("P", {{"v", ints({1})}})}}), "Outer { p: P { v: [1] } }"},
        {make_error_value("Stock is empty."), "error: Stock is empty."},
        {Value::struct_value("error", {{"message", Value::integer(5)}}), "error: "},
        {Value::struct_value("error", {}), "error: "},
        {Value::struct_value("Error", {{"message", Value::text("m")}}), "Error { message: m }"},
    });
}

TEST(FormatValue, TypesFunctionsAndLazySequences) {
    EXPECT_EQ(format_value(Value::type(Type::int_())), fmt_type(Type::int_()));
    const Type function_type = make_function_type({Type::int_()}, Type::text());
    // The function has no body behind it, so the text can depend only on its type.
    EXPECT_EQ(format_value(Value::function(function_type, nullptr)), "<closure " + fmt_type(function_type) + ">");

    LazyPayload bounded;
    bounded.start = -5;
    bounded.step = 2;
    bounded.end = 10000;
    bounded.element_type = Type::int_();
    // The transform has no function attached: formatting only counts the pending steps and doesn't
    // run them. One and two steps are both checked because the word changes to the plural. The
    // bounds are shown without grouping, as in 10000.
    bounded.transforms.push_back({LazyTransformKind::Map, nullptr});
    EXPECT_EQ(format_value(make_lazy(bounded)), "<lazy -5..10000, 1 pending transform>");
    bounded.transforms.push_back({LazyTransformKind::Filter, nullptr});
    EXPECT_EQ(format_value(make_lazy(bounded)), "<lazy -5..10000, 2 pending transforms>");
    // With no end set, the sequence is shown as running to infinity; the start falls back to 0.
    LazyPayload endless;
    endless.element_type = Type::int_();
    EXPECT_EQ(format_value(make_lazy(endless)), "<lazy 0..∞, 0 pending transforms>");
}

// Builds a table from named columns. The names and the cells go into two separate lists that must
// stay in the same order, since position is what links a name to its data.
Value table(std::vector<std::pair<std::string, ValueList>> columns) {
    std::vector<std::pair<std::string, Type>> schema;
    std::vector<Elements> data;
    for (auto& [name, values] : columns) {
        // The declared type is blank for each column, which is enough here because cells are
        // displayed by their own values.
        schema.emplace_back(name, Type::blank());
        // The columns were passed by value, so their cells can be moved out without touching the
        // caller's data.
        data.push_back(std::move(values));
    }
    return Value::table(std::move(schema), std::move(data));
}

// Each column is as wide as its widest cell or its name, and cells are padded on the right,
// including those in the last column. The rule has dashes under the padding too, with a plus sign
// at each column border.
TEST(FormatValue, TablesArePlainGrids) {
    EXPECT_EQ(format_value(table({})), "(empty table)");
    EXPECT_EQ(format_value(table({{"name", {Value::text("ab"), Value::text("c")}},
                                  {"qty", {Value::integer(1), Value::integer(20)}}})),
              "name | qty\n"
              "-----+----\n"
              "ab   | 1  \n"
              "c    | 20 ");
    // Columns without rows still show their names and the rule; only a table without columns is
    // called empty.
    EXPECT_EQ(format_value(table({{"a", {}}, {"long name", {}}})), "a | long name\n--+----------");
    // Widths count bytes, padding counts characters: aligned but wider than needed.
    EXPECT_EQ(format_value(table({{"x", {Value::text("é"), Value::text("ab")}}, {"y", {Value::integer(1), Value::integer(2)}}})),
              "x  | y\n"
              "---+--\n"
              "é  | 1\n"
              "ab | 2");
    // Cells show their nested display.
    EXPECT_EQ(format_value(table({{"amount", {quantity("-5", QuantityUnit::currency()), Value::decimal(dec("1234"))}},
                                  {"tags", {ints({1, 2}), Value::blank()}}})),
              "amount  | tags  \n"
              "--------+-------\n"
              "-$5.00  | [1, 2]\n"
              "1,234.0 | blank ");
    // Names come back in column order, not sorted: b stays before a.
    EXPECT_EQ(collect_column_names(table({{"b", {}}, {"a", {}}}).as_table().schema), (std::vector<std::string>{"b", "a"}));
}

// Each inner list is a row, so matrix({{1, 2}, {3, 40}}) has 1 and 2 side by side.
Value matrix(std::vector<std::vector<int64_t>> rows) {
    std::vector<ValueList> data;
    for (const auto& row : rows) {
        ValueList values;
        for (int64_t n : row) values.push_back(Value::integer(n));
        data.push_back(std::move(values));
    }
    return Value::matrix(Type::int_(), std::move(data));
}

TEST(FormatValue, Matrices) {
    const std::string int_name = fmt_type(Type::int_());
    // Numbers are aligned to the right, with a width for each column and two spaces between
    // columns. The second column is two wide because of 40, so the 2 gets one more space before
    // it. The brackets open on the first row and close on the last, and the element type follows
    // on its own line.
    EXPECT_EQ(format_value(matrix({{1, 2}, {3, 40}})), "[1   2\n3  40]\n" + int_name);
    EXPECT_EQ(format_value(matrix({{1, -2000, 3}})), "[1  -2,000  3]\n" + int_name);
    EXPECT_EQ(format_value(matrix({{1}, {22}, {333}})), "[  1\n 22\n333]\n" + int_name);
    EXPECT_EQ(format_value(matrix({})), "[]\n" + int_name);
    EXPECT_EQ(format_matrix(Type::decimal(), {{Value::decimal(dec("1.5")), Value::decimal(dec("2"))}}),
              "[1.5  2.0]\n" + fmt_type(Type::decimal()));
}

TEST(FormatValue, HexBytesAppend) {
    // The string starts out non-empty to show that bytes are appended and the old content stays.
    // Each byte gives two lowercase digits, so 0x01 becomes 01 and not 1.
    std::string out = "x";
    const uint8_t bytes[] = {0xde, 0xad, 0x01};
    append_hex_bytes(bytes, out);
    EXPECT_EQ(out, "xdead01");
}

}  // namespace
}  // namespace yolt
