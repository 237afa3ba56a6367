// The cast table: every entry's result type, its converter's main path and the message for
// an input of the wrong kind, then the converters' own failures.
#include <gtest/gtest.h>

#include <date/date.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/values/casts.hpp"
#include "engine/values/text_forms/formatting.hpp"

namespace yolt {
namespace {

// Nanoseconds, like the units built on it. They are 128 bits wide to match the duration tests,
// which go up to 2^100, so a Time or DateTime needs a cast down to int64_t. A day is
// 86,400,000,000,000 and fits easily.
constexpr __int128 kSecond = 1'000'000'000;
constexpr __int128 kMinute = 60 * kSecond;
constexpr __int128 kHour = 60 * kMinute;
constexpr __int128 kDay = 24 * kHour;

Decimal dec(const char* text) { return Decimal::parse(text).value(); }
// Days since 1970-01-01, which is 0; the day before is -1. Earlier dates are negative, and the
// year may be too, as in the case for year -44.
int64_t day_number(int y, unsigned m, unsigned d) {
    return date::sys_days{date::year{y} / m / d}.time_since_epoch().count();
}
Value date_value(int y, unsigned m, unsigned d) { return Value::date(Date{day_number(y, m, d)}); }
// Months and nanoseconds are separate amounts, since a month has no fixed length. The unit is what
// the duration is shown and counted in; without one it can't become a number.
Value duration_value(int64_t months, __int128 nanos, std::optional<DurationUnit> unit) {
    return Value::duration(Duration{months, nanos, unit});
}
// A percent's amount is the plain ratio, so "0.125" is shown as 12.5%.
Value quantity_value(const char* amount, QuantityUnit unit) { return Value::quantity(Quantity{dec(amount), unit}); }

// One row per entry of the table: the key, the result type's name, a sample input, the
// display of the converted sample, and the message for an input of the wrong kind (empty
// for the copy and display rows, which accept any value).
struct Row {
    std::string source;
    std::string target;
    std::string result;
    // A function rather than a value, so each test makes its own fresh input.
    std::function<Value()> input;
    std::string shown;
    // Compared in full. Some copy and display rows do check their input and carry a message:
    // duration::duration, and the text rows of bitstring, blob and container.
    std::string wrong_kind;
};

std::vector<Row> all_rows() {
    // A Tuesday in ISO week 10. Weekdays count from Monday as 0, hence the 1 in its row.
    const auto march5 = [] { return date_value(2024, 3, 5); };
    const auto afternoon = [] {
        // The multiplication comes before the division, so the fraction survives integer
        // arithmetic: 30750 * kSecond / 1000 is 30.75 seconds. Dividing 30750 by 1000 first would
        // leave 30.
        return Value::datetime(DateTime{day_number(2024, 3, 5), static_cast<int64_t>(13 * kHour + 45 * kMinute + 30750 * kSecond / 1000)});
    };
    const auto clock = [] { return Value::time(Time{static_cast<int64_t>(13 * kHour + 45 * kMinute + 30500 * kSecond / 1000)}); };
    // The unit decides the count: these 90 minutes give 90.0 as a decimal, while the duration::int
    // row stores the same length in hours and gets 1.
    const auto ninety_minutes = [] { return duration_value(0, 90 * kMinute, DurationUnit::Minute); };
    // Purely months, because the month and year rows refuse a duration that holds nothing but
    // nanoseconds.
    const auto eighteen_months = [] { return duration_value(18, 0, std::nullopt); };
    const auto int65 = [] { return Value::integer(65); };
    const auto seven_nine = [] { return Value::decimal(dec("7.9")); };
    // Chosen to tell truncation from rounding down: -3.5 becomes -3, not -4.
    const auto minus_seven_halves = [] { return Value::fraction(Fraction{-7, 2}); };
    // Makes an input function from a literal. The inner function copies just the pointer, which
    // stays valid because string literals live for the whole program.
    const auto text = [](const char* t) { return [t] { return Value::text(t); }; };
    // The duration rows show how the target unit shapes the display. 90 minutes in days is "0d 1h
    // 30min": the requested unit appears even when its count is zero, and the rest follows in
    // smaller units. In seconds or below the whole length is one count, such as 5400s. A new table
    // entry needs a row here and a new total in the test below.
    std::vector<Row> rows = {
        {"date", "year", "int", march5, "2,024", "Expected date"},
        {"date", "month", "int", march5, "3", "Expected date"},
        {"date", "day", "int", march5, "5", "Expected date"},
        {"date", "weekday", "int", march5, "1", "Expected date"},
        {"date", "week", "int", march5, "10", "Expected date"},
        {"date", "monthname", "text", march5, "March", "Expected date"},
        {"date", "dayname", "text", march5, "Tuesday", "Expected date"},
        {"date", "datetime", "datetime", march5, "2024-03-05 00:00:00", "Expected date"},
        {"date", "date", "date", march5, "2024-03-05", ""},
        {"date", "text", "text", march5, "2024-03-05", ""},

        {"datetime", "year", "int", afternoon, "2,024", "Expected datetime"},
        {"datetime", "month", "int", afternoon, "3", "Expected datetime"},
        {"datetime", "day", "int", afternoon, "5", "Expected datetime"},
        {"datetime", "hour", "int", afternoon, "13", "Expected datetime"},
        {"datetime", "minute", "int", afternoon, "45", "Expected datetime"},
        {"datetime", "second", "int", afternoon, "30", "Expected datetime"},
        {"datetime", "date", "date", afternoon, "2024-03-05", "Expected datetime"},
        {"datetime", "time", "time", afternoon, "13:45:30.75", "Expected datetime"},
        {"datetime", "datetime", "datetime", afternoon, "2024-03-05 13:45:30.75", ""},
        {"datetime", "text", "text", afternoon, "2024-03-05 13:45:30.75", ""},

        {"time", "hour", "int", clock, "13", "Expected time"},
        {"time", "minute", "int", clock, "45", "Expected time"},
        {"time", "second", "int", clock, "30", "Expected time"},
        {"time", "duration", "duration", clock, "13h 45min 30s 500ms", "Expected time"},
        {"time", "time", "time", clock, "13:45:30.5", ""},
        {"time", "text", "text", clock, "13:45:30.5", ""},

        {"int", "decimal", "decimal", int65, "65.0", "Expected integer"},
        {"int", "fraction", "fraction", int65, "65/1", "Expected int"},
        {"int", "percent", "percent", int65, "65%", "Expected integer"},
        {"int", "currency", "currency", int65, "$65.00", "Expected integer"},
        {"int", "tonnage", "tonnage", int65, "65.000 t", "Expected integer"},
        {"int", "char", "char", int65, "A", "Expected integer"},
        {"int", "int", "int", int65, "65", ""},
        {"int", "text", "text", [] { return Value::integer(1234567); }, "1,234,567", ""},

        {"decimal", "int", "int", seven_nine, "7", "Expected decimal"},
        {"decimal", "fraction", "fraction", seven_nine, "79/10", "Expected decimal"},
        {"decimal", "percent", "percent", seven_nine, "7.9%", "Expected decimal"},
        {"decimal", "currency", "currency", seven_nine, "$7.90", "Expected decimal"},
        {"decimal", "tonnage", "tonnage", seven_nine, "7.900 t", "Expected decimal"},
        {"decimal", "decimal", "decimal", seven_nine, "7.9", ""},
        {"decimal", "text", "text", [] { return Value::decimal(dec("1234.50")); }, "1,234.5", ""},

        {"fraction", "decimal", "decimal", minus_seven_halves, "-3.5", "Expected fraction"},
        {"fraction", "int", "int", minus_seven_halves, "-3", "Expected fraction"},
        {"fraction", "fraction", "fraction", minus_seven_halves, "-7/2", ""},
        {"fraction", "text", "text", minus_seven_halves, "-7/2", ""},

        {"char", "int", "int", [] { return Value::character(0x1F600); }, "128,512", "Expected char"},
        {"char", "text", "text", [] { return Value::character('A'); }, "A", ""},

        {"duration", "nanosecond", "duration", ninety_minutes, "5400000000000ns", "Expected duration"},
        {"duration", "microsecond", "duration", ninety_minutes, "5400000000µs", "Expected duration"},
        {"duration", "millisecond", "duration", ninety_minutes, "5400000ms", "Expected duration"},
        {"duration", "second", "duration", ninety_minutes, "5400s", "Expected duration"},
        {"duration", "minute", "duration", ninety_minutes, "90min", "Expected duration"},
        {"duration", "hour", "duration", ninety_minutes, "1h 30min", "Expected duration"},
        {"duration", "day", "duration", ninety_minutes, "0d 1h 30min", "Expected duration"},
        {"duration", "week", "duration", ninety_minutes, "0w 1h 30min", "Expected duration"},
        {"duration", "month", "duration", eighteen_months, "18mo", "Expected duration"},
        {"duration", "year", "duration", eighteen_months, "1y 6mo", "Expected duration"},
        {"duration", "duration", "duration", ninety_minutes, "1h 30min", "Expected duration"},
        {"duration", "decimal", "decimal", ninety_minutes, "90.0", "Expected duration"},
        {"duration", "int", "int", [] { return duration_value(0, 90 * kMinute, DurationUnit::Hour); }, "1",
         "Expected duration"},
        {"duration", "text", "text", ninety_minutes, "90min", ""},

        {"currency", "decimal", "decimal", [] { return quantity_value("12.50", QuantityUnit::currency()); }, "12.5",
         "Expected quantity"},
        {"currency", "text", "text", [] { return quantity_value("1234.5", QuantityUnit::currency()); }, "$1,234.50", ""},
        {"tonnage", "decimal", "decimal", [] { return quantity_value("2.500", QuantityUnit::tonnage()); }, "2.5",
         "Expected quantity"},
        {"tonnage", "text", "text", [] { return quantity_value("2.5", QuantityUnit::tonnage()); }, "2.500 t", ""},
        {"percent", "decimal", "decimal", [] { return quantity_value("0.5", QuantityUnit::percent()); }, "0.5",
         "Expected percent"},
        {"percent", "text", "text", [] { return quantity_value("0.125", QuantityUnit::percent()); }, "12.5%", ""},

        {"bitstring", "bitstring", "bitstring", [] { return Value::bitstring({true, false, true}); }, "b\"101\"", ""},
        {"bitstring", "text", "text", [] { return Value::bitstring({true, false, true}); }, "101", "Expected bitstring"},
        {"color", "color", "color", [] { return Value::color(Color{31, 119, 180, 255}); }, "#1F77B4", ""},
        {"color", "text", "text", [] { return Value::color(Color{31, 119, 180, 128}); }, "#1F77B480", ""},
        {"blob", "blob", "blob", [] { return Value::blob({0x68, 0x69}); }, "x\"6869\"", ""},
        {"blob", "text", "text", [] { return Value::blob({0x68, 0x69}); }, "hi", "Expected blob"},
        {"boolean", "text", "text", [] { return Value::boolean(true); }, "TRUE", ""},
        {"complex", "text", "text", [] { return Value::complex(dec("3"), dec("4")); }, "3+4i", ""},
        {"blank", "text", "text", [] { return Value::blank(); }, "blank", ""},
        {"container", "text", "text", [] { return Value::container("TQN", "U", "123456", 2); }, "TQNU1234562",
         "Expected a container number"},

        {"text", "decimal", "decimal", text(" 1.5 "), "1.5", "Expected text"},
        {"text", "int", "int", text("42"), "42", "Expected text"},
        {"text", "boolean", "boolean", text("true"), "TRUE", "Expected text"},
        {"text", "date", "date", text("2024-03-05"), "2024-03-05", "Expected text"},
        {"text", "datetime", "datetime", text("2024-03-05T13:45:30"), "2024-03-05 13:45:30", "Expected text"},
        {"text", "time", "time", text("13:45"), "13:45", "Expected text"},
        {"text", "currency", "currency", text("$3"), "$3.00", "Expected text"},
        {"text", "bitstring", "bitstring", text("10"), "b\"10\"", "Expected text"},
        {"text", "char", "char", text("a"), "a", "Expected text"},
        {"text", "color", "color", text("teal"), "#008080", "Expected text"},
        {"text", "blob", "blob", text("hi"), "x\"6869\"", "Expected text"},
        {"text", "container", "container", text("TQNU1234562"), "TQNU1234562", "Expected text"},
        {"text", "text", "text", text("héllo"), "héllo", ""},
    };
    return rows;
}

TEST(CastTable, HoldsExactlyTheListedEntries) {
    const std::vector<Row> rows = all_rows();
    std::set<std::pair<std::string, std::string>> keys;
    for (const Row& row : rows) keys.insert({row.source, row.target});
    // A set drops repeats, so equal sizes mean that no key occurs twice.
    EXPECT_EQ(keys.size(), rows.size()) << "a key is listed twice";
    EXPECT_EQ(rows.size(), 90u);
    EXPECT_EQ(cast_table().size(), 90u);
    // Every slot of the flat table is either a listed key or empty.
    size_t found = 0;
    // Walks the whole grid by number, which relies on both enums running from zero up to their
    // counts without gaps. Finding 90 entries, each with a listed key, and having 90 distinct keys
    // together prove that the table and the list agree in both directions.
    for (int source = 0; source < kCastSourceCount; ++source) {
        for (int target = 0; target < kCastTargetCount; ++target) {
            const auto s = static_cast<CastSource>(source);
            const auto t = static_cast<CastTarget>(target);
            if (const CastEntry* entry = cast_table().find(s, t)) {
                ++found;
                // The entry repeats its own key, so one stored in the wrong slot shows up here.
                EXPECT_EQ(entry->source, s);
                EXPECT_EQ(entry->target, t);
                EXPECT_TRUE(keys.count({std::string(cast_source_name(s)), std::string(cast_target_name(t))}))
                    << cast_source_name(s) << "::" << cast_target_name(t);
            }
        }
    }
    EXPECT_EQ(found, 90u);
}

TEST(CastTable, EveryEntryConvertsItsSample) {
    for (const Row& row : all_rows()) {
        SCOPED_TRACE(row.source + "::" + row.target);
        const CastEntry* entry = cast_table().find(row.source, row.target);
        ASSERT_NE(entry, nullptr);
        // The lookup by words and the lookup by enums must reach the same entry, not just equal
        // ones, hence the pointer comparison.
        EXPECT_EQ(entry, cast_table().find(*cast_source_from_name(row.source), *cast_target_from_word(row.target)));
        EXPECT_EQ(entry->result_type, Type::named(row.result));
        // The result is a bare named type. The comparison with static_type_of at the end of the
        // loop depends on that.
        EXPECT_FALSE(entry->result_type.has_fields());
        const Value input = row.input();
        // The source is worked out twice, from the value and from its static type, and both must
        // give the row's name; otherwise checking and running could pick different converters.
        EXPECT_EQ(cast_source_of(input), cast_source_from_name(row.source));
        EXPECT_EQ(cast_source_of(static_type_of(input)), cast_source_from_name(row.source));
        Result<Value> output = entry->convert(input);
        ASSERT_TRUE(output.ok()) << output.error().message;
        EXPECT_EQ(format_value(*output), row.shown);
        // The converted value must really have the type the entry promises.
        EXPECT_EQ(static_type_of(*output), entry->result_type);
    }
}

TEST(CastTable, EveryCheckedConverterRefusesAWrongKind) {
    for (const Row& row : all_rows()) {
        SCOPED_TRACE(row.source + "::" + row.target);
        const CastEntry* entry = cast_table().find(row.source, row.target);
        ASSERT_NE(entry, nullptr);
        // Blank is of the wrong kind for every checked converter; an int stands in for the
        // blank source.
        const Value wrong = row.source == "blank" ? Value::integer(1) : Value::blank();
        Result<Value> output = entry->convert(wrong);
        // Rows without a message must accept even this input. The rest of the loop body reads an
        // error, so they have to leave here.
        if (row.wrong_kind.empty()) {
            ASSERT_TRUE(output.ok()) << output.error().message;
            continue;
        }
        ASSERT_FALSE(output.ok());
        EXPECT_EQ(output.error().message, row.wrong_kind);
        // A wrong kind is reported with neither a category nor a position.
        EXPECT_FALSE(output.error().category);
        EXPECT_FALSE(output.error().position);
    }
}

// The input already has the target's type, yet the int converter must refuse it: converters check
// for their source kind and don't pass a finished value through.
TEST(CastTable, IntConvertersRefuseADecimal) {
    const CastEntry* to_decimal = cast_table().find(CastSource::Int, CastTarget::Decimal);
    Result<Value> output = to_decimal->convert(Value::decimal(dec("1.5")));
    ASSERT_FALSE(output.ok());
    EXPECT_EQ(output.error().message, "Expected integer");
}

TEST(CastTable, MissingKeysAnswerNothing) {
    // Names match exactly, so INT, DECIMAL, hours, int? and an empty target all find nothing.
    // Others are well-formed pairs with no entry, such as int::boolean, and some are one-way:
    // date::text exists but date::int doesn't.
    const std::pair<const char*, const char*> missing[] = {
        {"int", "boolean"}, {"int", "DECIMAL"}, {"INT", "decimal"}, {"date", "int"},      {"boolean", "int"},
        {"text", "fraction"}, {"text", "duration"}, {"text", "percent"}, {"text", "tonnage"}, {"array", "text"},
        {"int?", "text"},   {"int", ""},        {"int", "hours"},
    };
    for (const auto& [source, target] : missing) {
        EXPECT_EQ(cast_table().find(source, target), nullptr) << source << "::" << target;
    }
    EXPECT_EQ(cast_table().find(CastSource::Boolean, CastTarget::Int), nullptr);
    // An optional type has no source of its own, even though int does. The general number type and
    // arrays have none either.
    EXPECT_FALSE(cast_source_of(make_optional(Type::int_())));
    EXPECT_FALSE(cast_source_of(Type::number()));
    EXPECT_FALSE(cast_source_of(Value::array({}, Type::int_())));
    // A quantity in euros has the same source as one in the default currency, so a single set of
    // converters serves both.
    EXPECT_EQ(cast_source_of(quantity_value("1", QuantityUnit::money(CurrencyCode{{'E', 'U', 'R'}}))),
              CastSource::Currency);
}

TEST(CastTable, IsBuiltOnceAndShared) {
    // Sized before the threads start, so each writes its own element, nothing moves, and no lock
    // is needed. The joins must come before the comparison, which reads what the threads wrote.
    std::vector<const CastTable*> seen(8);
    std::vector<std::thread> threads;
    for (size_t index = 0; index < seen.size(); ++index) {
        threads.emplace_back([&seen, index] { seen[index] = &cast_table(); });
    }
    for (std::thread& thread : threads) thread.join();
    for (const CastTable* table : seen) EXPECT_EQ(table, &cast_table());
}

// A converter's own failures: messages, categories, no position.
struct Failing {
    CastSource source;
    CastTarget target;
    Value input;
    std::string message;
    // Empty means that the error must carry no category, not that the category goes unchecked.
    std::optional<ErrorCategory> category;
};

TEST(CastTable, ConverterFailures) {
    // The limits are picked on purpose. 55296 and 57343 are the ends of the surrogate range, and
    // 1114112 is one past the last codepoint. 4294967361 is 2^32 + 65, which would pass as the
    // letter A if it were cut to 32 bits before the check. The long decimal ends in 9, so its
    // fraction over 10^19 can't be reduced, and that denominator is past the 64-bit range. In the
    // blob, 0xC3 opens a two-byte sequence that never ends; the byte number counts from zero.
    const Failing cases[] = {
        {CastSource::Decimal, CastTarget::Int, Value::decimal(Decimal::infinity(false)), "∞ has no int value.",
         ErrorCategory::Cast},
        {CastSource::Decimal, CastTarget::Int, Value::decimal(Decimal::infinity(true)), "∞ has no int value.",
         ErrorCategory::Cast},
        {CastSource::Decimal, CastTarget::Int, Value::decimal(dec("100000000000000000000")),
         "100,000,000,000,000,000,000.0 is outside the int range.", ErrorCategory::Cast},
        {CastSource::Decimal, CastTarget::Fraction, Value::decimal(dec("0.1234567890123456789")),
         "The result is too large to represent.", ErrorCategory::Overflow},
        {CastSource::Decimal, CastTarget::Currency, Value::decimal(Decimal::infinity(false)),
         "currency can't be infinite.", std::nullopt},
        {CastSource::Int, CastTarget::Char, Value::integer(55296), "55296 is not a valid Unicode codepoint.",
         std::nullopt},
        {CastSource::Int, CastTarget::Char, Value::integer(57343), "57343 is not a valid Unicode codepoint.",
         std::nullopt},
        {CastSource::Int, CastTarget::Char, Value::integer(1114112), "1114112 is not a valid Unicode codepoint.",
         std::nullopt},
        {CastSource::Int, CastTarget::Char, Value::integer(4294967361), "4294967361 is not a valid Unicode codepoint.",
         std::nullopt},
        {CastSource::Int, CastTarget::Char, Value::integer(-1), "-1 is not a valid Unicode codepoint.", std::nullopt},
        {CastSource::Duration, CastTarget::Day, duration_value(1, 0, std::nullopt),
         "Cannot convert months to days without a calendar reference.", ErrorCategory::Cast},
        {CastSource::Duration, CastTarget::Hour, duration_value(24, 0, std::nullopt),
         "Cannot convert years to hours without a calendar reference.", ErrorCategory::Cast},
        {CastSource::Duration, CastTarget::Month, duration_value(0, 36 * kHour, std::nullopt),
         "Cannot convert days to months without a calendar reference.", ErrorCategory::Cast},
        {CastSource::Duration, CastTarget::Year, duration_value(0, 500'000'000, std::nullopt),
         "Cannot convert nanoseconds to years without a calendar reference.", ErrorCategory::Cast},
        {CastSource::Duration, CastTarget::Year, duration_value(0, -90 * kMinute, std::nullopt),
         "Cannot convert hours to years without a calendar reference.", ErrorCategory::Cast},
        {CastSource::Duration, CastTarget::Week, duration_value(-3, 0, DurationUnit::Day),
         "Cannot convert months to weeks without a calendar reference.", ErrorCategory::Cast},
        {CastSource::Duration, CastTarget::Decimal, duration_value(1, 2 * kDay, DurationUnit::Hour),
         "Cannot count a duration containing months in hours.", ErrorCategory::Cast},
        {CastSource::Duration, CastTarget::Int, duration_value(0, kHour, std::nullopt),
         "A duration needs a unit before numeric conversion, e.g. ::HOUR::DECIMAL.", ErrorCategory::Cast},
        {CastSource::Duration, CastTarget::Int,
         duration_value(0, static_cast<__int128>(1) << 95, DurationUnit::Nanosecond),
         "The count is outside the int range.", ErrorCategory::Cast},
        {CastSource::Duration, CastTarget::Decimal,
         duration_value(0, static_cast<__int128>(1) << 100, DurationUnit::Nanosecond),
         "The result is too large to represent.", ErrorCategory::Overflow},
        {CastSource::Blob, CastTarget::Text, Value::blob({'a', 0xC3}), "Blob contains invalid UTF-8 at byte 1.",
         ErrorCategory::Value},
    };
    // For durations the message names the unit that the length suggests, not the stored one: 24
    // months are "years", 36 hours "days", half a second "nanoseconds", and -3 months "months"
    // although the unit is Day. The sign plays no part. The counts fail at two limits: 2^95
    // nanoseconds is past the int range, and 2^100 is too large even for a decimal.
    for (const Failing& c : cases) {
        SCOPED_TRACE(c.message);
        const CastEntry* entry = cast_table().find(c.source, c.target);
        ASSERT_NE(entry, nullptr);
        Result<Value> output = entry->convert(c.input);
        // If the conversion succeeds after all, the value it produced is printed.
        ASSERT_FALSE(output.ok()) << format_value(*output);
        EXPECT_EQ(output.error().message, c.message);
        EXPECT_EQ(output.error().category, c.category);
        EXPECT_FALSE(output.error().position);
    }
}

// Converts with a key that must exist; a missing one stops at the check, since that is a mistake
// in the test. A failed conversion is recorded and a default Value returned, because a function
// with a result can't use the ASSERT macros. The calling test therefore goes on after the failure.
Value convert(CastSource source, CastTarget target, const Value& input) {
    const CastEntry* entry = cast_table().find(source, target);
    YOLT_CHECK(entry != nullptr);
    Result<Value> output = entry->convert(input);
    EXPECT_TRUE(output.ok()) << output.error().message;
    return output.ok() ? *output : Value();
}

TEST(CastTable, ConversionRules) {
    struct Case {
        CastSource source;
        CastTarget target;
        Value input;
        std::string shown;
    };
    // Date cases sit on boundaries. 2024-03-10 is a Sunday, 6, and the next day starts again at 0.
    // 2021-01-03 still belongs to ISO week 53 of the year before, and week 1 starts a day later.
    // 1969-12-31 has day number -1, which catches division that rounds toward zero.
    const Case cases[] = {
        {CastSource::Date, CastTarget::Weekday, date_value(2024, 3, 10), "6"},
        {CastSource::Date, CastTarget::Weekday, date_value(2024, 3, 11), "0"},
        {CastSource::Date, CastTarget::Week, date_value(2021, 1, 3), "53"},
        {CastSource::Date, CastTarget::Week, date_value(2021, 1, 4), "1"},
        {CastSource::Date, CastTarget::Week, date_value(2020, 12, 31), "53"},
        {CastSource::Date, CastTarget::MonthName, date_value(1969, 12, 31), "December"},
        {CastSource::Date, CastTarget::DayName, date_value(1970, 1, 1), "Thursday"},
        {CastSource::Date, CastTarget::Year, date_value(-44, 3, 15), "-44"},
        {CastSource::Decimal, CastTarget::Int, Value::decimal(dec("-7.9")), "-7"},
        {CastSource::Decimal, CastTarget::Int, Value::decimal(dec("-9223372036854775808.9")),
         "-9,223,372,036,854,775,808"},
        {CastSource::Decimal, CastTarget::Fraction, Value::decimal(dec("-1.25")), "-5/4"},
        {CastSource::Decimal, CastTarget::Percent, Value::decimal(dec("12.5")), "12.5%"},
        {CastSource::Int, CastTarget::Percent, Value::integer(50), "50%"},
        {CastSource::Decimal, CastTarget::Tonnage, Value::decimal(dec("2.0005")), "2.001 t"},
        {CastSource::Decimal, CastTarget::Currency, Value::decimal(dec("-2.675")), "-$2.68"},
        {CastSource::Int, CastTarget::Currency, Value::integer(3), "$3.00"},
        {CastSource::Fraction, CastTarget::Decimal, Value::fraction(Fraction{1, 3}), "0.3333333333333333333333333333"},
        {CastSource::Fraction, CastTarget::Int, Value::fraction(Fraction{7, 2}), "3"},
        {CastSource::Currency, CastTarget::Decimal,
         quantity_value("3.10", QuantityUnit::money(CurrencyCode{{'E', 'U', 'R'}})), "3.1"},
        {CastSource::Duration, CastTarget::Hour, duration_value(1, 2 * kDay, std::nullopt), "1mo 48h"},
        {CastSource::Duration, CastTarget::Month, duration_value(2, kDay, DurationUnit::Hour), "2mo 1d"},
        {CastSource::Duration, CastTarget::Day, duration_value(0, 0, std::nullopt), "0d"},
        {CastSource::Duration, CastTarget::Year, duration_value(0, 0, DurationUnit::Hour), "0y"},
        {CastSource::Duration, CastTarget::Decimal, duration_value(0, 90 * kMinute, DurationUnit::Hour), "1.5"},
        {CastSource::Duration, CastTarget::Int, duration_value(0, -90 * kMinute, DurationUnit::Hour), "-1"},
        {CastSource::Duration, CastTarget::Int, duration_value(30, 0, DurationUnit::Year), "2"},
        {CastSource::Time, CastTarget::Hour, Value::time(Time{static_cast<int64_t>(86'399 * kSecond + 999)}), "23"},
        {CastSource::Time, CastTarget::Second, Value::time(Time{static_cast<int64_t>(86'399 * kSecond + 999)}), "59"},
        {CastSource::Bitstring, CastTarget::Text, Value::bitstring({}), ""},
    };
    // Numbers drop their fraction when they become int, so -7.9 gives -7 and 30 months in years,
    // 2.5, give 2. That also lets -9223372036854775808.9 fit, as the smallest int. Currency and
    // tonnage round halves away from zero: 2.0005 shows 2.001 and -2.675 shows -2.68.
    for (const Case& c : cases) {
        // Mixed durations keep the part that can't be converted: a month and two days in hours is
        // "1mo 48h". A zero duration converts to days and to years alike, since it holds nothing
        // that would need a calendar.
        EXPECT_EQ(format_value(convert(c.source, c.target, c.input)), c.shown)
            << cast_source_name(c.source) << "::" << cast_target_name(c.target);
    }
}

TEST(CastTable, ChainsKeepTheirMeaning) {
    // 90 minutes shown in hours counts 1.5; the unit-less copy counts nothing.
    const Value hours = convert(CastSource::Duration, CastTarget::Hour, duration_value(0, 90 * kMinute, std::nullopt));
    // The conversion attaches the unit to the result, and the two counts that follow depend on it.
    EXPECT_EQ(hours.as_duration().unit, DurationUnit::Hour);
    EXPECT_EQ(format_value(convert(CastSource::Duration, CastTarget::Decimal, hours)), "1.5");
    EXPECT_EQ(format_value(convert(CastSource::Duration, CastTarget::Int, hours)), "1");
    const Value bare = convert(CastSource::Duration, CastTarget::Duration, hours);
    // Copying a duration drops its unit but keeps its length, so this cast is not a plain copy.
    EXPECT_FALSE(bare.as_duration().unit);
    EXPECT_EQ(bare.as_duration().nanos, 90 * kMinute);
    // The missing unit is an error rather than a count in some default unit.
    Result<Value> count = cast_table().find(CastSource::Duration, CastTarget::Int)->convert(bare);
    ASSERT_FALSE(count.ok());
    EXPECT_EQ(count.error().message, "A duration needs a unit before numeric conversion, e.g. ::HOUR::DECIMAL.");

    // Going through percent divides by a hundred: 50 becomes 50%, stored as 0.5, and comes back as
    // the decimal 0.5 rather than 50.
    const Value percent = convert(CastSource::Int, CastTarget::Percent, Value::integer(50));
    EXPECT_EQ(format_value(convert(CastSource::Percent, CastTarget::Decimal, percent)), "0.5");

    // Spaces around the word and capital letters are accepted when reading a boolean; writing it
    // back gives the plain TRUE.
    const Value truth = convert(CastSource::Text, CastTarget::Boolean, Value::text(" TRUE "));
    EXPECT_EQ(convert(CastSource::Boolean, CastTarget::Text, truth).as_text(), "TRUE");

    const Value text = Value::text("abc");
    const Value copy = convert(CastSource::Text, CastTarget::Text, text);
    EXPECT_TRUE(value_eq(copy, text));
}

}  // namespace
}  // namespace yolt
