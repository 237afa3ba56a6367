// The conversions out of text: accepted forms with their results, refused forms with their
// messages.
#include <gtest/gtest.h>

#include <date/date.h>

#include <string>

#include "engine/values/text_forms/formatting.hpp"
#include "engine/values/text_forms/text_conversions.hpp"

namespace yolt {
namespace {

using Converter = Result<Value> (*)(const Value&);

// Pairs a converter with an input and the display form of its result. The display form is
// normalised, so it often differs from the input: "+7" shows as "7".
struct Accepted {
    Converter convert;
    std::string text;
    std::string shown;  // format_value of the result
};

struct Refused {
    Converter convert;
    std::string text;
    std::string message;
    // An empty value is itself an expectation: the converter must leave the category unset.
    std::optional<ErrorCategory> category;
};

// ASSERT_TRUE returns from this helper only, so a failing row does not stop the caller's loop, and
// the result is not dereferenced when it holds no value.
void expect_accepted(const Accepted& c) {
    Result<Value> result = c.convert(Value::text(c.text));
    ASSERT_TRUE(result.ok()) << "'" << c.text << "': " << result.error().message;
    EXPECT_EQ(format_value(*result), c.shown) << "'" << c.text << "'";
}

void expect_refused(const Refused& c) {
    Result<Value> result = c.convert(Value::text(c.text));
    // format_value runs only if the conversion unexpectedly succeeded, which is exactly when there
    // is a value to show.
    ASSERT_FALSE(result.ok()) << "'" << c.text << "' gave " << format_value(*result);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().category, c.category) << c.message;
    EXPECT_FALSE(result.error().position);
}

TEST(TextConversions, Numbers) {
    const Accepted accepted[] = {
        {cast_text_to_int, " 42 ", "42"},
        {cast_text_to_int, "+7", "7"},
        {cast_text_to_int, "-9223372036854775808", "-9,223,372,036,854,775,808"},
        {cast_text_to_int, "\u00A042\u3000", "42"},
        {cast_text_to_decimal, "1_000.5", "1,000.5"},
        {cast_text_to_decimal, "1.5e3", "1,500.0"},
        {cast_text_to_decimal, "2E-2", "0.02"},
        {cast_text_to_decimal, " -3.25 ", "-3.25"},
        {cast_text_to_decimal, "+4", "4.0"},
        {cast_text_to_decimal, "1_000_", "1,000.0"},
    };
    for (const Accepted& c : accepted) expect_accepted(c);
    // Messages quote the text as given, untrimmed, hence the two spaces after 4_2. Commas are
    // refused although the display form of large numbers contains them, so displayed text such as
    // "1,000" cannot be read back by these converters. An underscore may follow digits in a
    // decimal but not lead, and an exponent needs digits after the e.
    const Refused refused[] = {
        {cast_text_to_int, " 4_2 ", " 4_2  is not a valid integer.", std::nullopt},
        {cast_text_to_int, "42.0", "42.0 is not a valid integer.", std::nullopt},
        {cast_text_to_int, "1e3", "1e3 is not a valid integer.", std::nullopt},
        {cast_text_to_int, "", " is not a valid integer.", std::nullopt},
        {cast_text_to_int, "9223372036854775808", "9223372036854775808 is not a valid integer.", std::nullopt},
        {cast_text_to_int, "1,000", "1,000 is not a valid integer.", std::nullopt},
        {cast_text_to_decimal, "1,000", "1,000 is not a valid decimal number.", std::nullopt},
        {cast_text_to_decimal, "", " is not a valid decimal number.", std::nullopt},
        {cast_text_to_decimal, "_1", "_1 is not a valid decimal number.", std::nullopt},
        {cast_text_to_decimal, "1 000", "1 000 is not a valid decimal number.", std::nullopt},
        {cast_text_to_decimal, "1.2.3", "1.2.3 is not a valid decimal number.", std::nullopt},
        {cast_text_to_decimal, "abc", "abc is not a valid decimal number.", std::nullopt},
        {cast_text_to_decimal, "1e", "1e is not a valid decimal number.", std::nullopt},
    };
    for (const Refused& c : refused) expect_refused(c);
}

TEST(TextConversions, Booleans) {
    // Case is ignored and the ends are trimmed.
    const Accepted accepted[] = {
        {cast_text_to_boolean, " TRUE ", "TRUE"},
        {cast_text_to_boolean, "\tFalse\n", "FALSE"},
        {cast_text_to_boolean, "tRuE", "TRUE"},
    };
    for (const Accepted& c : accepted) expect_accepted(c);
    // Abbreviations and numbers are not taken as booleans, and white space inside the word is not
    // removed.
    for (std::string text : {"yes", "1", "t", "", "truee", "tru e"}) {
        expect_refused({cast_text_to_boolean, text, text + " is not a valid boolean (use 'true' or 'false').",
                        std::nullopt});
    }
}

TEST(TextConversions, DatesAndTimes) {
    // A year of more than four digits needs a sign, while a sign on a four-digit year is accepted
    // and dropped in display. Month and day may be single digits and are padded when shown. A
    // datetime takes either T or a space as its separator, and twelve fractional digits come back
    // as nine, the nanosecond limit. A time may omit its seconds, and zero seconds are not
    // displayed, so "00:00:00" shows as "00:00".
    const Accepted accepted[] = {
        {cast_text_to_date, "2024-03-05", "2024-03-05"},
        {cast_text_to_date, " 2024-02-29 ", "2024-02-29"},
        {cast_text_to_date, "2024-3-5", "2024-03-05"},
        {cast_text_to_date, "1969-12-31", "1969-12-31"},
        // A year outside 0 to 9999, as dates display it, and the first and last supported days.
        {cast_text_to_date, "+10000-01-01", "+10000-01-01"},
        {cast_text_to_date, "-0001-12-31", "-0001-12-31"},
        {cast_text_to_date, "+262142-12-31", "+262142-12-31"},
        {cast_text_to_date, "-262143-01-01", "-262143-01-01"},
        {cast_text_to_date, "+2024-03-05", "2024-03-05"},
        {cast_text_to_datetime, "+10000-01-01 00:00:00", "+10000-01-01 00:00:00"},
        {cast_text_to_datetime, "-0001-12-31T23:59:59.5", "-0001-12-31 23:59:59.5"},
        {cast_text_to_datetime, "2024-03-05T13:45:30", "2024-03-05 13:45:30"},
        {cast_text_to_datetime, "2024-03-05 13:45:30.25", "2024-03-05 13:45:30.25"},
        {cast_text_to_datetime, "2024-03-05T00:00:00.123456789123", "2024-03-05 00:00:00.123456789"},
        {cast_text_to_time, "13:45", "13:45"},
        {cast_text_to_time, "13:45:30", "13:45:30"},
        {cast_text_to_time, " 13:45:30.5 ", "13:45:30.5"},
        {cast_text_to_time, "00:00:00", "00:00"},
    };
    for (const Accepted& c : accepted) expect_accepted(c);
    // +262143-01-01 and -262144-12-31 are the days just outside the supported range, next to the
    // last and first accepted ones. The year 9999999999 does not fit in 32 bits, so it must be
    // refused rather than wrap into a valid year. Unlike a time, a datetime must include seconds,
    // and a decimal point needs digits after it. Hour 24 is refused, and 29 February depends on
    // the leap year: 2024 has one, 2023 does not.
    const Refused refused[] = {
        {cast_text_to_date, "2024-02-30", "2024-02-30 is not a valid date.", std::nullopt},
        {cast_text_to_date, "2023-02-29", "2023-02-29 is not a valid date.", std::nullopt},
        {cast_text_to_date, "2024-13-01", "2024-13-01 is not a valid date.", std::nullopt},
        {cast_text_to_date, "2024-03-05T00:00:00", "2024-03-05T00:00:00 is not a valid date.", std::nullopt},
        {cast_text_to_date, "05/03/2024", "05/03/2024 is not a valid date.", std::nullopt},
        {cast_text_to_date, "", " is not a valid date.", std::nullopt},
        {cast_text_to_date, "10000-01-01", "10000-01-01 is not a valid date.", std::nullopt},
        {cast_text_to_date, "+262143-01-01", "+262143-01-01 is not a valid date.", std::nullopt},
        {cast_text_to_date, "-262144-12-31", "-262144-12-31 is not a valid date.", std::nullopt},
        {cast_text_to_date, "+9999999999-01-01", "+9999999999-01-01 is not a valid date.", std::nullopt},
        {cast_text_to_datetime, "2024-03-05", "2024-03-05 is not a valid datetime.", std::nullopt},
        {cast_text_to_datetime, "2024-03-05 13:45", "2024-03-05 13:45 is not a valid datetime.", std::nullopt},
        {cast_text_to_datetime, "2024-03-05 13:45:30.", "2024-03-05 13:45:30. is not a valid datetime.",
         std::nullopt},
        {cast_text_to_datetime, "2024-03-05 24:00:00", "2024-03-05 24:00:00 is not a valid datetime.", std::nullopt},
        {cast_text_to_time, "13", "13 is not a valid time.", std::nullopt},
        {cast_text_to_time, "13:60", "13:60 is not a valid time.", std::nullopt},
        {cast_text_to_time, "13:45:61", "13:45:61 is not a valid time.", std::nullopt},
        {cast_text_to_time, "1:2:3:4", "1:2:3:4 is not a valid time.", std::nullopt},
    };
    for (const Refused& c : refused) expect_refused(c);
}

TEST(TextConversions, ParsedDatesAreDaysSinceTheEpoch) {
    EXPECT_EQ(parse_date_text("1970-01-01")->days, 0);
    // The expected count comes from the date library's own calendar arithmetic, so it does not
    // depend on the parser under test.
    EXPECT_EQ(parse_date_text("2024-03-05")->days,
              date::sys_days{date::year{2024} / 3 / 5}.time_since_epoch().count());
    // The date is one day after the epoch but does not show up in nanos, which holds only the 1.5
    // seconds since midnight.
    EXPECT_EQ(parse_datetime_text("1970-01-02T00:00:01.5")->nanos, 1'500'000'000);
    // The last nanosecond of a day is 86,400 seconds in nanoseconds, less one.
    EXPECT_EQ(parse_time_text("23:59:59.999999999")->nanos, 86'399'999'999'999);
}

TEST(TextConversions, Currency) {
    // A minus may stand before the dollar sign, after it or in both places, and two of them
    // cancel: "-$-12.50" is positive. Display puts the minus before "$" but after a currency code.
    // Amounts are shown with the currency's number of decimals, and halves round up rather than to
    // even: 1,234.5 JPY gives 1,235. KWD keeps three decimals, so 0.1255 becomes 0.126.
    const Accepted accepted[] = {
        {cast_text_to_currency, "$12.50", "$12.50"},
        {cast_text_to_currency, "-$12.50", "-$12.50"},
        {cast_text_to_currency, "$-12.50", "-$12.50"},
        {cast_text_to_currency, "- $12.50", "-$12.50"},
        {cast_text_to_currency, "-$-12.50", "$12.50"},
        {cast_text_to_currency, "12.50 USD", "$12.50"},
        {cast_text_to_currency, "USD 12.50", "$12.50"},
        {cast_text_to_currency, "250.00 AED", "AED 250.00"},
        {cast_text_to_currency, "AED -250.00", "AED -250.00"},
        {cast_text_to_currency, "  $1,234.567 ", "$1,234.57"},
        {cast_text_to_currency, "1,234.5 JPY", "JPY 1,235"},
        {cast_text_to_currency, "1_000 EUR", "EUR 1,000.00"},
        {cast_text_to_currency, "KWD\t0.1255", "KWD 0.126"},
        {cast_text_to_currency, "$1.5e2", "$150.00"},
    };
    for (const Accepted& c : accepted) expect_accepted(c);
    // A space may follow the leading minus but not the dollar sign. Codes must be upper case and
    // known, and exactly one currency must be given, so a dollar sign together with USD is
    // refused. The euro sign is not recognised, although the code EUR is.
    for (std::string text : {"$ 12.50", "12.50 usd", "12.50 XYZ", "12.50", "12.50 EUR extra", "", "$", "EUR",
                             "USD EUR", "$12.50 USD", "€12.50"}) {
        // The message repeats the text in full and ends with the same two examples whichever rule
        // was broken.
        expect_refused({cast_text_to_currency, text,
                        text + " isn't an amount like \"$12.50\" or \"250.00 AED\".", ErrorCategory::Cast});
    }
}

// A comma in an amount only separates thousands of its integer part; any other comma makes
// the text no amount, never a number 10, 100 or 1000 times the written one.
TEST(TextConversions, AmountCommasOnlySeparateThousands) {
    // Grouping combines with signs, a bare trailing point and an exponent: 1,234e3 is 1234 times
    // 1000. Underscores may still appear after the decimal point, so 1,000.000_5 is 1000.0005,
    // which rounds to 1,000.001 in the three decimals of KWD.
    const Accepted accepted[] = {
        {cast_text_to_currency, "1,234.50 EUR", "EUR 1,234.50"},
        {cast_text_to_currency, "12,345,678 JPY", "JPY 12,345,678"},
        {cast_text_to_currency, "-1,000 EUR", "EUR -1,000.00"},
        {cast_text_to_currency, "EUR -999,999.99", "EUR -999,999.99"},
        {cast_text_to_currency, "$-1,000", "-$1,000.00"},
        {cast_text_to_currency, "$+1,000", "$1,000.00"},
        {cast_text_to_currency, "$1,234,567.89", "$1,234,567.89"},
        {cast_text_to_currency, "$1,234.", "$1,234.00"},
        {cast_text_to_currency, "1,234e3 EUR", "EUR 1,234,000.00"},
        {cast_text_to_currency, "1,000.000_5 KWD", "KWD 1,000.001"},
    };
    for (const Accepted& c : accepted) expect_accepted(c);
    // Each comma needs exactly three digits after it, and the first group must have one to three
    // digits without a leading zero. That is why "0,500 KWD" is refused: dropping its comma would
    // turn a half into 500. Commas after the decimal point or in the exponent are refused, and so
    // are underscores in an integer part that has commas, because the two groupings could
    // contradict each other.
    for (std::string text : {"12,50 EUR", "EUR 12,50", "1,5 EUR", "-12,5 EUR", "$1,5", "$12,50", "1,23 EUR",
                             "1,2345 EUR", "1234,567 EUR", ",500 EUR", "$,5", "1, EUR", "$1,", "1,,000 EUR",
                             "1,000,00 EUR", "1,234.5,6 EUR", "1.234,50 EUR", "1,234e1,0 EUR", "0,500 KWD",
                             "00,100 EUR", "-0,5 EUR", "1_000,000 EUR", "1,000_000 EUR", "1,0_00 EUR"}) {
        expect_refused({cast_text_to_currency, text,
                        text + " isn't an amount like \"$12.50\" or \"250.00 AED\".", ErrorCategory::Cast});
    }
}

TEST(TextConversions, BitstringsCharsBlobs) {
    // None of these three converters trims. The spaces around " a " become the bytes 20, and an
    // empty text is a valid bitstring and a valid blob. The blob holds the UTF-8 bytes, so é
    // appears as c3a9.
    const Accepted accepted[] = {
        {cast_text_to_bitstring, "", "b\"\""},
        {cast_text_to_bitstring, "1010", "b\"1010\""},
        {cast_text_to_char, "a", "a"},
        {cast_text_to_char, "😀", "😀"},
        {cast_text_to_blob, "héllo", "x\"68c3a96c6c6f\""},
        {cast_text_to_blob, "", "x\"\""},
        {cast_text_to_blob, " a ", "x\"206120\""},
    };
    for (const Accepted& c : accepted) expect_accepted(c);
    // A character means one Unicode scalar value, not one visible glyph: e followed by the
    // combining accent U+0301 looks like one letter but counts as two, whereas the four-byte emoji
    // above counts as one. Bitstring refusals carry the Cast category, while the character ones
    // leave it unset.
    const Refused refused[] = {
        {cast_text_to_bitstring, "10 10", "A bitstring may contain only 0 and 1.", ErrorCategory::Cast},
        {cast_text_to_bitstring, "1_0", "A bitstring may contain only 0 and 1.", ErrorCategory::Cast},
        {cast_text_to_bitstring, " 1", "A bitstring may contain only 0 and 1.", ErrorCategory::Cast},
        {cast_text_to_char, "ab", "ab is not a single character (has 2).", std::nullopt},
        {cast_text_to_char, " a", " a is not a single character (has 2).", std::nullopt},
        {cast_text_to_char, "", " is not a single character (has 0).", std::nullopt},
        {cast_text_to_char, "e\u0301", "e\u0301 is not a single character (has 2).", std::nullopt},
    };
    for (const Refused& c : refused) expect_refused(c);
}

TEST(TextConversions, ColoursAndContainers) {
    // A colour name may contain a space and capitals, and both notations are shown as hex. The
    // container converter trims and upper-cases its input.
    const Accepted accepted[] = {
        {cast_text_to_color, "#1F77B4", "#1F77B4"},
        {cast_text_to_color, "Sea Green", "#2E8B57"},
        {cast_text_to_container, " tqnu1234562 ", "TQNU1234562"},
    };
    for (const Accepted& c : accepted) expect_accepted(c);
    // "#12345" has five hex digits, one short of the six in the accepted code. The container
    // message names the computed digit first and the given one second.
    const Refused refused[] = {
        {cast_text_to_color, "#12345",
         "\"#12345\" isn't a color: use a hex code like \"#1F77B4\" or a CSS name like \"teal\".",
         ErrorCategory::Value},
        {cast_text_to_container, "TQNU1234563", "Invalid container check digit: expected 2, got 3.", std::nullopt},
    };
    for (const Refused& c : refused) expect_refused(c);
}

TEST(TextConversions, EveryConverterRefusesANonText) {
    // This list is kept by hand, so a new converter is covered only once it is added here.
    const Converter converters[] = {
        cast_text_to_decimal,   cast_text_to_int,     cast_text_to_boolean, cast_text_to_date,
        cast_text_to_datetime,  cast_text_to_time,    cast_text_to_currency, cast_text_to_bitstring,
        cast_text_to_char,      cast_text_to_color,   cast_text_to_blob,    cast_text_to_container,
    };
    for (Converter convert : converters) {
        // A blank is not treated as empty text, although the bitstring and blob converters accept
        // empty text. A character value is refused as well, even by cast_text_to_char, which
        // produces one.
        for (const Value& input : {Value::integer(1), Value::blank(), Value::character('a')}) {
            Result<Value> result = convert(input);
            ASSERT_FALSE(result.ok());
            // The type check must come before any parsing, since the same message is expected from
            // every converter in the list, without the input quoted in it.
            EXPECT_EQ(result.error().message, "Expected text");
            EXPECT_FALSE(result.error().category);
        }
    }
}

}  // namespace
}  // namespace yolt
