/*
 * Converts single tokens with literal_token_value() and checks the value or the error that comes
 * back. Tokens are built by hand from a kind and a text, so the scanner takes no part and texts it
 * would not produce can be tried too. Values are turned into a short description and compared as
 * text; errors are compared by message, position and category. Container literals also add to a
 * list of warnings that outlives a call, so the test for them empties that list before it counts.
 * The last test calls the bit digit reader directly.
 */
#include "engine/syntax/literal_tokens.hpp"

#include <date/date.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ground/quoting.hpp"

namespace yolt {
namespace {

using K = TokenKind;

// Builds the decimal text digit by digit, taking the lowest digit with % 10 and putting it in
// front. For -120 the digits arrive as 0, 2, 1 and give "120", and the sign is added last.
std::string int128_text(__int128 value) {
    // The loop below does not run for zero and would leave an empty text.
    if (value == 0) return "0";
    const bool negative = value < 0;
    // The negation is done on the unsigned type because the smallest __int128 has no positive
    // counterpart; unsigned arithmetic wraps to the right magnitude, 2^127.
    unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
    std::string digits;
    while (magnitude > 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    }
    return negative ? "-" + digits : digits;
}

// Counts from 1970-01-01, so 0 gives that date and negative counts give earlier ones. This lets
// the table state dates in readable form, back to "0000-01-01".
std::string day_text(int64_t days) {
    return date::format("%F", date::sys_days{date::days{days}});
}

// A structural description of the values literals produce.
std::string describe(const Value& value) {
    // Every description starts with a word for the kind, so values with equal numbers but
    // different kinds do not compare equal.
    switch (value.kind()) {
        case ValueKind::Number:
            // Keeps integers and decimals apart: "1_000" gives "int 1000", but "1e3" gives
            // "decimal 1000".
            return value.is_int() ? fmt::format("int {}", value.as_int()) : "decimal " + value.as_decimal().to_plain_string();
        case ValueKind::Date: return "date " + day_text(value.as_date().days);
        case ValueKind::Time: return fmt::format("time {}", value.as_time().nanos);
        case ValueKind::DateTime:
            return fmt::format("datetime {} {}", day_text(value.as_datetime().days), value.as_datetime().nanos);
        case ValueKind::Duration: {
            // Months are shown apart from nanoseconds because a month has no fixed length. The
            // unit is printed as its enum number, or -1 when there is none: "2mo" has a unit, "1y
            // 6mo" has none. Reordering that enum would change the expected texts.
            const Duration d = value.as_duration();
            return fmt::format("duration {}mo {}ns unit {}", d.months, int128_text(d.nanos),
                               d.unit ? static_cast<int>(*d.unit) : -1);
        }
        case ValueKind::Quantity: {
            const Quantity q = value.as_quantity();
            // The unit kind is used as an index, so the names must follow the order of
            // QuantityUnitKind, and a further kind needs a name here.
            const char* kinds[] = {"currency", "money", "tonnage", "percent"};
            std::string unit = kinds[static_cast<int>(q.unit.kind)];
            // Only money shows its code. "100 EUR" gives "money EUR 100", while "5 USD" gives
            // "currency 5", the same kind as a `$` amount.
            if (q.unit.kind == QuantityUnitKind::Money) unit += " " + std::string(q.unit.code.text());
            return unit + " " + q.value.to_plain_string();
        }
        case ValueKind::Complex:
            return "complex " + value.as_complex().real.to_plain_string() + " " + value.as_complex().imag.to_plain_string();
        case ValueKind::Bitstring: {
            // The blank belongs to the prefix, so an empty bitstring gives "bits " with a trailing
            // blank. A blob puts its blank before each byte instead, and an empty one gives plain
            // "blob".
            std::string bits = "bits ";
            for (bool bit : value.as_bitstring()) bits += bit ? '1' : '0';
            return bits;
        }
        case ValueKind::Blob: {
            std::string out = "blob";
            for (uint8_t byte : value.as_blob()) out += fmt::format(" {:02x}", byte);
            return out;
        }
        case ValueKind::ContainerNumber: {
            const ContainerPayload& c = value.as_container();
            return fmt::format("container {} {} {} {}", c.owner_code, c.equipment_category, c.serial_number, c.check_digit);
        }
        // No row expects this text, so a literal that yields an unlisted kind fails its
        // comparison.
        default: return "other";
    }
}

// One token, by kind and text, with the description its value must have.
struct ValueCase {
    K kind;
    std::string text;
    std::string expected;
};

TEST(LiteralTokens, Values) {
    // Times are nanoseconds since midnight: 10:30:15.25 is 37815.25 seconds, so 37815250000000.
    // Rounding depends on the kind: "1.5\t JPY" becomes 2, "1.23456 KWD" keeps three decimals as
    // 1.235, and "33.333333%" is divided by 100 and kept to six decimals as 0.333333. Durations
    // with several groups are summed, so "2w\t1d" is 15 days or 1296000000000000 ns, and "1.5y" is
    // accepted because it makes 18 whole months.
    const std::vector<ValueCase> cases = {
        {K::Number, "1_000", "int 1000"},
        {K::Number, "9223372036854775807", "int 9223372036854775807"},
        {K::Number, "1_000.5", "decimal 1000.5"},
        {K::Number, "3.0", "decimal 3.0"},
        {K::Number, "1e3", "decimal 1000"},
        {K::Number, "2.5E-2", "decimal 0.025"},
        {K::Number, "5.", "decimal 5"},
        {K::Number, ".5", "decimal 0.5"},
        {K::RadixInt, "0xFF", "int 255"},
        {K::RadixInt, "0b1010_1010", "int 170"},
        {K::RadixInt, "0o17", "int 15"},
        {K::RadixInt, "0x7FFF_FFFF_FFFF_FFFF", "int 9223372036854775807"},
        {K::Currency, "$1_000", "currency 1000"},
        {K::Currency, "$2.675", "currency 2.68"},
        {K::Currency, "5 USD", "currency 5"},
        {K::Currency, "100 EUR", "money EUR 100"},
        {K::Currency, "1.5\t JPY", "money JPY 2"},
        {K::Currency, "1.23456 KWD", "money KWD 1.235"},
        {K::Currency, ".5 GBP", "money GBP 0.5"},
        {K::PercentLiteral, "12.5%", "percent 0.125"},
        {K::PercentLiteral, "33.333333%", "percent 0.333333"},
        {K::Tonnage, "3t", "tonnage 3"},
        {K::Tonnage, "5.t", "tonnage 5"},
        {K::Tonnage, "1.23456t", "tonnage 1.235"},
        {K::Imaginary, "2i", "complex 0 2"},
        {K::Imaginary, "1.5i", "complex 0 1.5"},
        {K::Infinity, "\xE2\x88\x9E", "decimal 79228162514264337593543950335"},
        {K::Date, "2024-02-29", "date 2024-02-29"},
        {K::Date, "0000-01-01", "date 0000-01-01"},
        {K::DateTime, "2024-02-29 10:30", "datetime 2024-02-29 37800000000000"},
        {K::DateTime, "2024-02-29 10:30:15.25", "datetime 2024-02-29 37815250000000"},
        {K::DateTime, "2024-01-01 23:59:59.999999999", "datetime 2024-01-01 86399999999999"},
        {K::Time, "10:30", "time 37800000000000"},
        {K::Time, "10:30:15", "time 37815000000000"},
        {K::Time, "00:00:00.000000001", "time 1"},
        {K::Duration, "1h 30min", "duration 0mo 5400000000000ns unit -1"},
        {K::Duration, "2mo", "duration 2mo 0ns unit 8"},
        {K::Duration, "1.5y", "duration 18mo 0ns unit 9"},
        {K::Duration, "1y 6mo", "duration 18mo 0ns unit -1"},
        {K::Duration, "1_000ms", "duration 0mo 1000000000ns unit 2"},
        {K::Duration, "3\xC2\xB5s", "duration 0mo 3000ns unit 1"},
        {K::Duration, "1.5us", "duration 0mo 1500ns unit 1"},
        {K::Duration, "2w\t1d", "duration 0mo 1296000000000000ns unit -1"},
        {K::Duration, ".5s", "duration 0mo 500000000ns unit 3"},
        {K::Bytes, "b\"0101\"", "bits 0101"},
        {K::Bytes, "b\"\"", "bits "},
        {K::HexBytes, "x\"00FF\"", "blob 00 ff"},
        {K::HexBytes, "x\"\"", "blob"},
        {K::Container, "tqnu1234562", "container TQN U 123456 2"},
    };
    for (const ValueCase& c : cases) {
        auto value = literal_token_value(Token{c.text, 7, c.kind});
        // Fatal, because the value is read on the next line.
        ASSERT_TRUE(value.ok()) << quote_text(c.text) << ": " << value.error().message;
        EXPECT_EQ(describe(*value), c.expected) << quote_text(c.text);
    }
}

// An empty category means that the error must have none; it does not mean that the category is
// ignored.
struct ErrorCase {
    K kind;
    std::string text;
    std::string message;
    std::optional<ErrorCategory> category;
};

TEST(LiteralTokens, Errors) {
    // Several texts do not fit their kind, such as "5" as Currency or "5m" as Duration, so the
    // conversion has to report them itself. Limits are tried just past the edge:
    // 9223372036854775808 is one more than an int64 holds, and "9223372036854775807mo 1mo" has two
    // groups that fit but a sum that does not. For "1h 0.5mo" the message names only the group at
    // fault. Among the durations, fractions of the smallest unit and overflow carry a category,
    // while malformed texts carry none.
    const std::vector<ErrorCase> cases = {
        {K::Number, "9223372036854775808", "Integer literal 9223372036854775808 is out of range.", {}},
        {K::Number, "1_0000_0000_0000_0000_0000", "Integer literal 1_0000_0000_0000_0000_0000 is out of range.", {}},
        {K::Number, "1e99", "Invalid decimal literal: \"1e99\"", {}},
        {K::Number, "79228162514264337593543950336.5", "Invalid decimal literal: \"79228162514264337593543950336.5\"", {}},
        {K::RadixInt, "0x8000000000000000", "Integer literal 0x8000000000000000 is out of range.", {}},
        {K::RadixInt, "0b1_0000000000000000000000000000000000000000000000000000000000000000",
         "Integer literal 0b1_0000000000000000000000000000000000000000000000000000000000000000 is out of range.", {}},
        {K::Date, "2023-02-30", "\"2023-02-30\" is not a valid date.", {}},
        {K::Date, "2024-13-01", "\"2024-13-01\" is not a valid date.", {}},
        {K::DateTime, "2023-02-29 10:30", "\"2023-02-29 10:30\" is not a valid datetime.", {}},
        {K::Time, "24:00", "\"24:00\" is not a valid time.", {}},
        {K::Time, "10:60", "\"10:60\" is not a valid time.", {}},
        // A leap second is no time of day.
        {K::Time, "23:59:60", "\"23:59:60\" is not a valid time.", {}},
        {K::Time, "23:59:60.5", "\"23:59:60.5\" is not a valid time.", {}},
        {K::Currency, "5 ABC", "\"ABC\" isn't an ISO 4217 currency code.", {}},
        {K::Currency, "5", "\"\" isn't an ISO 4217 currency code.", {}},
        {K::Currency, "$79228162514264337593543950335", "currency can't be infinite.", {}},
        {K::Currency, "$99999999999999999999999999999999", "Invalid currency amount.", {}},
        {K::Tonnage, "99999999999999999999999999999999t", "Invalid tonnage amount.", {}},
        {K::Tonnage, "79228162514264337593543950335t", "tonnage can't be infinite.", {}},
        {K::PercentLiteral, "99999999999999999999999999999999%", "Invalid percentage.", {}},
        {K::Imaginary, "99999999999999999999999999999999i", "Invalid imaginary literal.", {}},
        {K::Duration, "0.5mo", "0.5mo is not a whole number of months.", ErrorCategory::Type},
        {K::Duration, "1.5ns", "1.5ns is not a whole number of nanoseconds.", ErrorCategory::Type},
        {K::Duration, "1h 0.5mo", "0.5mo is not a whole number of months.", ErrorCategory::Type},
        {K::Duration, "100000000000000000000w", "The result is too large to represent.", ErrorCategory::Overflow},
        {K::Duration, "10000000000000000000mo", "The result is too large to represent.", ErrorCategory::Overflow},
        {K::Duration, "9223372036854775807mo 1mo", "The result is too large to represent.", ErrorCategory::Overflow},
        {K::Duration, "5", "Invalid duration: \"5\".", {}},
        {K::Duration, "5m", "Unknown duration unit \"m\".", {}},
        {K::Duration, "1..5s", "Invalid duration amount: \"1..5\".", {}},
        {K::Bytes, "b\"012\"", "A bitstring may contain only 0 and 1.", {}},
        {K::Container, "TQNU1234565", "Invalid container check digit: expected 2, got 5.", {}},
    };
    for (const ErrorCase& c : cases) {
        // The offset 7 is arbitrary but not zero, so a position left at 0 cannot pass the check
        // below.
        auto value = literal_token_value(Token{c.text, 7, c.kind});
        ASSERT_FALSE(value.ok()) << quote_text(c.text) << " gave " << describe(*value);
        EXPECT_EQ(value.error().message, c.message) << quote_text(c.text);
        // The position is the start of the token, even when the trouble lies further inside its
        // text, as in "1h 0.5mo".
        EXPECT_EQ(value.error().position, std::optional<size_t>(7)) << quote_text(c.text);
        EXPECT_EQ(value.error().category, c.category) << quote_text(c.text);
    }
}

// The wording of this message is left open and only has to be present. The position must be the
// token's offset, and category, detail and trace must all stay empty.
TEST(LiteralTokens, BlobErrorKeepsOnlyTheMessage) {
    auto value = literal_token_value(Token{"x\"0G\"", 3, K::HexBytes});
    ASSERT_FALSE(value.ok());
    EXPECT_FALSE(value.error().message.empty());
    EXPECT_EQ(value.error().position, std::optional<size_t>(3));
    EXPECT_FALSE(value.error().category.has_value());
    EXPECT_FALSE(value.error().detail.has_value());
    EXPECT_TRUE(value.error().trace.empty());
}

TEST(LiteralTokens, ContainerLiteralWarnsOncePerText) {
    // Container literals converted by earlier tests in the same process may have left warnings,
    // which would spoil the count below.
    clear_warnings();
    // The same text is converted twice and may warn only once. Together with the different text on
    // the following line, three conversions give two warnings.
    for (int k = 0; k < 2; ++k) ASSERT_TRUE(literal_token_value(Token{"TQNU1234562", 0, K::Container}).ok());
    ASSERT_TRUE(literal_token_value(Token{"ABCU1234560", 0, K::Container}).ok());
    const std::vector<std::string> warnings = take_warnings();
    // Fatal, because the first element is read next.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0],
              "The container literal TQNU1234562 is deprecated; write shipping::container(\"TQNU1234562\") after "
              "'import \"shipping\" as shipping' (or \"TQNU1234562\"::CONTAINER).");
    // A failed literal warns about nothing.
    ASSERT_FALSE(literal_token_value(Token{"TQNU1234565", 0, K::Container}).ok());
    // This holds only because take_warnings() above has already emptied the list of the two
    // earlier warnings.
    EXPECT_TRUE(take_warnings().empty());
}

TEST(LiteralTokens, BitDigitsStopAtTheFirstOtherCharacter) {
    // The flag is passed to both calls and starts as false, so the call that must leave it alone
    // comes before the one that sets it.
    bool bad = false;
    EXPECT_EQ(collect_bit_digits("", bad), std::vector<bool>{});
    EXPECT_FALSE(bad);
    // The bits before the "x" are kept and the "1" after it is dropped. The extra parentheses are
    // needed because the macro would otherwise split its arguments at the comma inside the braces.
    EXPECT_EQ(collect_bit_digits("10x1", bad), (std::vector<bool>{true, false}));
    EXPECT_TRUE(bad);
}

}  // namespace
}  // namespace yolt
