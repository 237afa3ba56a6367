// The neighbour services the casts call: integer parsing, characters and white space,
// blob decoding, duration counting and container numbers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/values/blob_ops.hpp"
#include "engine/values/duration_ops.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/values/text_forms/radix_text.hpp"
#include "engine/values/text_forms/container_code.hpp"

namespace yolt {
namespace {

TEST(ParseIntRadix, AcceptsSignAndDigitsOnly) {
    struct Case {
        std::string text;
        unsigned radix;
        // An empty optional stands for a refusal, which keeps a failed parse distinct from a
        // parsed zero such as the one from "-0".
        std::optional<int64_t> expected;
    };
    // The limits are asymmetric: 9223372036854775808 is one past INT64_MAX and refused, yet the
    // same digits with a minus are INT64_MIN and accepted. A parser that read the magnitude into
    // an int64_t and negated it afterwards would fail that row. In radix 36 the letter z is worth
    // 35, while radixes 1 and 37 lie just outside the range 2 to 36. Surrounding space is refused
    // too, so a caller that tolerates it has to trim first.
    const Case cases[] = {
        {"42", 10, 42},
        {"+7", 10, 7},
        {"-0", 10, 0},
        {"9223372036854775807", 10, INT64_MAX},
        {"-9223372036854775808", 10, INT64_MIN},
        {"9223372036854775808", 10, std::nullopt},
        {"-9223372036854775809", 10, std::nullopt},
        {"ff", 16, 255},
        {"FF", 16, 255},
        {"z", 36, 35},
        {"101", 2, 5},
        {"2", 2, std::nullopt},
        {"", 10, std::nullopt},
        {"+", 10, std::nullopt},
        {"-", 10, std::nullopt},
        {"+-1", 10, std::nullopt},
        {"4_2", 10, std::nullopt},
        {"42.0", 10, std::nullopt},
        {" 42", 10, std::nullopt},
        {"1e3", 10, std::nullopt},
        {"a", 10, std::nullopt},
        {"1", 1, std::nullopt},
        {"1", 37, std::nullopt},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ does not leave the test, so one wrong row still lets the later rows run; the
        // streamed text and radix tell which row it was.
        EXPECT_EQ(parse_int_radix(c.text, c.radix), c.expected) << c.text << " radix " << c.radix;
    }
}

TEST(TextHelpers, CollectCharsDecodesScalarValues) {
    EXPECT_EQ(collect_chars(""), std::vector<char32_t>{});
    // The é takes two bytes in UTF-8, so six bytes must come back as five elements.
    EXPECT_EQ(collect_chars("héllo").size(), 5u);
    // Four bytes become one element, not a surrogate pair. The braces hold an element; parentheses
    // would ask for a vector of 0x1F600 zeros.
    EXPECT_EQ(collect_chars("\xF0\x9F\x98\x80"), std::vector<char32_t>{0x1F600});
    // A malformed byte is one replacement character and decoding goes on after it.
    EXPECT_EQ(collect_chars("a\xFF" "b"), (std::vector<char32_t>{'a', 0xFFFD, 'b'}));
    // E2 82 begins a three-byte sequence whose last byte is absent. Each of the two bytes gives
    // its own replacement character, rather than one for the whole truncated sequence. The outer
    // parentheses keep the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(collect_chars("\xE2\x82"), (std::vector<char32_t>{0xFFFD, 0xFFFD}));
}

TEST(TextHelpers, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_white_space("  42\t\n"), "42");
    // No-break space, ideographic space, line separator and next line are all multi-byte in UTF-8,
    // so trimming has to work on decoded characters. The space between x and y stays because only
    // the ends are trimmed.
    EXPECT_EQ(trim_white_space("\u00A0\u3000x y\u2028\u0085"), "x y");
    EXPECT_EQ(trim_white_space("\u200Bx"), "\u200Bx");  // zero-width space is not White_Space
    // Text made up of white space alone trims to empty, so the scans from both ends must not run
    // past each other.
    EXPECT_EQ(trim_white_space(" \u2003 "), "");
    // Only the leading space goes; the trailing one has to survive.
    EXPECT_EQ(trim_white_space_start("  a "), "a ");
}

// The ü shows that letters outside ASCII are mapped as well, and the digit passes through
// unchanged.
TEST(TextHelpers, UpperCaseSimple) { EXPECT_EQ(upper_case_simple("tqnü1"), "TQNÜ1"); }

TEST(BlobToText, DecodesValidUtf8AndReportsTheFirstBadByte) {
    struct Case {
        std::vector<uint8_t> bytes;
        // The offset is where the invalid sequence starts, not where decoding notices it. For E2
        // 28 A1 the byte 28 breaks the sequence, but the expected offset is 0.
        std::optional<size_t> bad_at;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{'h', 0xC3, 0xA9}, std::nullopt},
        {{0xF0, 0x9F, 0x98, 0x80}, std::nullopt},
        {{'a', 'b', 0xFF}, 2},
        {{'a', 0xC3}, 1},               // truncated sequence
        {{0xC0, 0x80}, 0},              // overlong
        {{'x', 0xED, 0xA0, 0x80}, 1},   // surrogate
        {{0xF4, 0x90, 0x80, 0x80}, 0},  // above U+10FFFF
        {{0xE2, 0x28, 0xA1}, 0},
    };
    for (const Case& c : cases) {
        Result<Value> text = blob_to_text(c.bytes);
        if (!c.bad_at) {
            // The value is dereferenced next, so a failed result has to end the test here.
            ASSERT_TRUE(text.ok());
            // Valid bytes must arrive in the text unchanged, with no normalisation.
            EXPECT_EQ(text->as_text(), std::string(c.bytes.begin(), c.bytes.end()));
        } else {
            ASSERT_FALSE(text.ok());
            EXPECT_EQ(text.error().message, "Blob contains invalid UTF-8 at byte " + std::to_string(*c.bad_at) + ".");
            EXPECT_EQ(text.error().category, ErrorCategory::Value);
            EXPECT_FALSE(text.error().position);
        }
    }
}

// Durations hold their exact part in nanoseconds, and these constants build on one another: a day
// is 86,400,000,000,000. The 128-bit type matches the wide counts used in the overflow rows below.
constexpr __int128 kSecond = 1'000'000'000;
constexpr __int128 kMinute = 60 * kSecond;
constexpr __int128 kHour = 60 * kMinute;
constexpr __int128 kDay = 24 * kHour;

TEST(CountDuration, CountsInTheDisplayUnit) {
    struct Case {
        // The initialisers give months, then nanoseconds, then the optional display unit. Months
        // stay separate because they have no fixed length in nanoseconds.
        Duration duration;
        std::string shown;
    };
    // Each count is one part divided by the size of the display unit: 90 minutes is 1.5 hours, and
    // 18 months is 1.5 years. A day in weeks is one seventh, which does not end, so it is rounded
    // to 28 significant digits and the last 8 becomes 9. A duration of zero can be counted in
    // years because no nanosecond part is left over.
    const Case cases[] = {
        {{0, 90 * kMinute, DurationUnit::Hour}, "1.5"},
        {{0, 90 * kMinute, DurationUnit::Minute}, "90.0"},
        {{0, -36 * kHour, DurationUnit::Day}, "-1.5"},
        {{0, kDay, DurationUnit::Week}, "0.1428571428571428571428571429"},
        {{0, 1500, DurationUnit::Microsecond}, "1.5"},
        {{0, 7, DurationUnit::Nanosecond}, "7.0"},
        {{18, 0, DurationUnit::Year}, "1.5"},
        {{18, 0, DurationUnit::Month}, "18.0"},
        {{0, 0, DurationUnit::Year}, "0.0"},
    };
    for (const Case& c : cases) {
        Result<Value> count = count_duration(c.duration);
        // The streamed operands are evaluated only when the assertion fails, so error() is not
        // called on a successful result.
        ASSERT_TRUE(count.ok()) << c.shown << ": " << count.error().message;
        // Whole counts are decimals too, which is why 90 minutes shows as "90.0".
        ASSERT_TRUE(count->is_decimal());
        EXPECT_EQ(format_value(*count), c.shown);
    }
}

TEST(CountDuration, RefusesPartsTheUnitCannotCount) {
    struct Case {
        Duration duration;
        std::string message;
        ErrorCategory category;
    };
    // The message names the part that does not fit, in a unit suited to its size: 24 months are
    // reported as years, 1 month as months, and -5 nanoseconds as nanoseconds despite the sign. In
    // the overflow rows, 2 to the power 96 nanoseconds is only about 7.9e19 seconds, so it is the
    // nanosecond count that is too large, not the quotient. The cast comes before the shift
    // because shifting a plain int by 96 is undefined.
    const Case cases[] = {
        {{0, kHour, std::nullopt}, "A duration needs a unit before numeric conversion, e.g. ::HOUR::DECIMAL.",
         ErrorCategory::Cast},
        {{1, 2 * kDay, DurationUnit::Hour}, "Cannot count a duration containing months in hours.", ErrorCategory::Cast},
        {{24, 0, DurationUnit::Day}, "Cannot count a duration containing years in days.", ErrorCategory::Cast},
        {{1, kDay, DurationUnit::Month}, "Cannot count a duration containing days in months.", ErrorCategory::Cast},
        {{0, 2 * kHour, DurationUnit::Year}, "Cannot count a duration containing hours in years.", ErrorCategory::Cast},
        {{0, kMinute, DurationUnit::Year}, "Cannot count a duration containing minutes in years.", ErrorCategory::Cast},
        {{0, kSecond, DurationUnit::Month}, "Cannot count a duration containing seconds in months.",
         ErrorCategory::Cast},
        {{0, -5, DurationUnit::Month}, "Cannot count a duration containing nanoseconds in months.",
         ErrorCategory::Cast},
        {{0, static_cast<__int128>(1) << 96, DurationUnit::Second}, "The result is too large to represent.",
         ErrorCategory::Overflow},
        {{0, -(static_cast<__int128>(1) << 96), DurationUnit::Second}, "The result is too large to represent.",
         ErrorCategory::Overflow},
    };
    for (const Case& c : cases) {
        Result<Value> count = count_duration(c.duration);
        ASSERT_FALSE(count.ok()) << c.message;
        EXPECT_EQ(count.error().message, c.message);
        EXPECT_EQ(count.error().category, c.category);
        EXPECT_FALSE(count.error().position);
    }
}

TEST(Containers, CheckDigitFollowsIso6346) {
    // Letters count from A = 10 upwards, skipping multiples of 11, and each position weighs twice
    // the one before. T, Q, N and U give 31 + 56 + 100 + 256 = 443, the digits add 5136, and 5579
    // divided by 11 leaves 2.
    EXPECT_EQ(*container_check_digit("TQNU123456"), 2u);
    EXPECT_EQ(*container_check_digit("CSQU305438"), 3u);
    EXPECT_EQ(*container_check_digit("MSKU907032"), 3u);
    EXPECT_EQ(*container_check_digit("tqnu123456"), 2u);
    // The letters give 443 and the final 3 adds 3 × 512, so 1979 divided by 11 leaves 10, which is
    // written as 0.
    EXPECT_EQ(*container_check_digit("TQNU000003"), 0u);  // remainder 10
    // An empty sum is 0, so this function does not enforce a length; check_digit_source_error
    // does.
    EXPECT_EQ(*container_check_digit(""), 0u);
    EXPECT_EQ(container_check_digit("TQNU12345+").error().message, "Invalid character in container code: +");
    // The é is two bytes long and must be quoted whole, in the case it was given.
    EXPECT_EQ(container_check_digit("TQNU1234é").error().message, "Invalid character in container code: é");
    // On success this returns the computed digit itself, not an error.
    EXPECT_EQ(*check_digit_source_error("tqnu123456"), 2u);
    for (const char* wrong_length : {"TQNU12345", "TQNU1234562"}) {
        Result<uint32_t> refused = check_digit_source_error(wrong_length);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message,
                  "A check digit is computed from 10 characters: owner code, category, and serial.");
        EXPECT_FALSE(refused.error().category);
    }
    // The code is upper-cased before its characters are read.
    EXPECT_EQ(check_digit_source_error("TQNU1234é").error().message, "Invalid character in container code: É");
}

TEST(Containers, ParseContainerAcceptsTrimmedAnyCase) {
    for (std::string text : {"TQNU1234562", "  tqnu1234562\t", "TqNu1234562"}) {
        Result<Value> number = parse_container(text);
        ASSERT_TRUE(number.ok()) << text << ": " << number.error().message;
        const ContainerPayload& parts = number->as_container();
        EXPECT_EQ(parts.owner_code, "TQN");
        EXPECT_EQ(parts.equipment_category, "U");
        EXPECT_EQ(parts.serial_number, "123456");
        // The digit is stored as a number, not as the character '2'.
        EXPECT_EQ(parts.check_digit, 2u);
    }
}

TEST(Containers, ParseContainerRefusals) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Length is checked first, and its message quotes the trimmed, upper-cased text. It counts
    // characters: TQNÜ123456 fills 11 bytes but has only 10. The parts are checked before the
    // arithmetic: TQ1U123456 would compute 5 instead of the given 2, yet the owner code is what
    // gets reported. A last character that is no digit gives the shorter check digit message, as
    // there is no number to compare.
    const Case cases[] = {
        {"TQNU123456", "\"TQNU123456\" isn't a container number: expected 11 characters, like TQNU1234562."},
        {" tqnu12345622 ", "\"TQNU12345622\" isn't a container number: expected 11 characters, like TQNU1234562."},
        {"TQNÜ123456", "\"TQNÜ123456\" isn't a container number: expected 11 characters, like TQNU1234562."},
        {"", "\"\" isn't a container number: expected 11 characters, like TQNU1234562."},
        {"TQNU123456X", "Invalid container check digit."},
        {"TQNU1234563", "Invalid container check digit: expected 2, got 3."},
        {"TQ1U1234562", "A container owner code must contain exactly three letters."},
        {"TQNX1234562", "A container equipment category must be U, J, or Z."},
        {"TQNU12A4562", "A container serial number must contain exactly six digits."},
    };
    for (const Case& c : cases) {
        Result<Value> number = parse_container(c.text);
        ASSERT_FALSE(number.ok()) << c.text;
        EXPECT_EQ(number.error().message, c.message);
        EXPECT_FALSE(number.error().category);
        EXPECT_FALSE(number.error().position);
    }
}

TEST(Containers, ParseContainerNumberChecksEachPart) {
    struct Case {
        std::string owner, category, serial;
        // Being a number, this can exceed 9, which the row with 10 relies on.
        uint32_t check;
        std::string message;  // empty: accepted
    };
    // Parts arrive already separated, so each length is checked on its own. The full-width １ makes
    // six characters but is refused, so only ASCII digits count. Changing U to J lowers the fourth
    // term from 256 to 160; the sum falls to 5483, which leaves 5.
    const Case cases[] = {
        {"tqn", "u", "123456", 2, ""},
        {"CSQ", "U", "305438", 3, ""},
        {"TQ", "U", "123456", 2, "A container owner code must contain exactly three letters."},
        {"TQNN", "U", "123456", 2, "A container owner code must contain exactly three letters."},
        {"TQN", "UJ", "123456", 2, "A container equipment category must be U, J, or Z."},
        {"TQN", "", "123456", 2, "A container equipment category must be U, J, or Z."},
        {"TQN", "U", "12345", 2, "A container serial number must contain exactly six digits."},
        {"TQN", "U", "１23456", 2, "A container serial number must contain exactly six digits."},
        {"TQN", "U", "123456", 10, "A container check digit must be a single digit."},
        {"TQN", "J", "123456", 2, "Invalid container check digit: expected 5, got 2."},
    };
    for (const Case& c : cases) {
        Result<Value> number = parse_container_number(c.owner, c.category, c.serial, c.check);
        if (c.message.empty()) {
            ASSERT_TRUE(number.ok()) << c.owner << ": " << number.error().message;
            EXPECT_EQ(number->as_container().owner_code, std::string(c.owner == "tqn" ? "TQN" : c.owner));
            // Both accepted rows have category U, so an accepted row with J or Z would need its
            // own expected value here.
            EXPECT_EQ(number->as_container().equipment_category, "U");
        } else {
            ASSERT_FALSE(number.ok()) << c.message;
            EXPECT_EQ(number.error().message, c.message);
        }
    }
}

}  // namespace
}  // namespace yolt
