/*
 * Pins down the arithmetic of Decimal, a 96-bit mantissa with a scale of 0 to 28 and a separate
 * sign, by running tables of literals through its operations. dec() parses the operands and
 * text_of() prints the result without normalising it, so the tables fix the scale and trailing
 * zeros as well as the value. Parsing and printing carry the arithmetic tables, so a fault in
 * either shows up far from its cause. The tables keep returning to the same edges: ties to even,
 * the largest mantissa and the 28th decimal place.
 */
#include "engine/values/numbers/decimal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace yolt {
namespace {

// 2^96 - 1, the largest mantissa at scale 0. A result that still rounds to anything larger has no
// representation.
constexpr const char* kMaxText = "79228162514264337593543950335";

// The literal goes through parse's own rounding, so one with too many digits doesn't arrive as
// written: 9999999999999999999999999999.9 becomes 1e28.
Decimal dec(const char* text) {
    std::optional<Decimal> value = Decimal::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(Decimal());
}

// Plain text of an optional result, or "none".
std::string text_of(const std::optional<Decimal>& value) {
    return value ? value->to_plain_string() : std::string("none");
}

struct BinaryCase {
    const char* a;
    const char* b;
    const char* expected;  // plain text, or "none" for no result
};

// An exact quotient keeps the scale left over from the operands: 1.000 / 4 is 250 at scale 3, so
// 0.250. Otherwise more digits are produced, as many as fit, and zeros at the end are dropped, so
// 1 / 4 is 0.25.
TEST(Decimal, Division) {
    // 7.9228162514264337593543950335 / 0.9999999999999999999999999999 comes to
    // 7.9228162514264337593543950343, whose mantissa is over the limit, so one place is given up.
    // The same divisor under 79228162514264337593543950334 adds about 8 to a number with no places
    // to give up, so there is no result.
    const BinaryCase cases[] = {
        {"1", "3", "0.3333333333333333333333333333"},
        {"2", "3", "0.6666666666666666666666666667"},
        {"10", "3", "3.3333333333333333333333333333"},
        {"100000000", "3", "33333333.333333333333333333333"},
        {"1.00", "3", "0.3333333333333333333333333333"},
        {"1", "4", "0.25"},
        {"10", "2", "5"},
        {"1.0", "2", "0.5"},
        {"6", "3", "2"},
        {"1.50", "1", "1.50"},
        {"1.5", "0.5", "3"},
        {"1.000", "4", "0.250"},
        {"1", "0.5", "2"},
        {"1", "0.3", "3.3333333333333333333333333333"},
        {"-7", "2", "-3.5"},
        {"7", "-0.25", "-28"},
        {"0.00", "5", "0.00"},
        {"0", "0.5", "0"},
        {"1", "8", "0.125"},
        {"1", "1024", "0.0009765625"},
        {"1", "7", "0.1428571428571428571428571429"},
        {"0.0000000000000000000000000001", "2", "0"},  // an extended quotient drops its zeros
        {"0.0000000000000000000000000003", "2", "0.0000000000000000000000000002"},
        {kMaxText, "1", kMaxText},
        {kMaxText, "0.1", "none"},
        {kMaxText, "10", "7922816251426433759354395033.5"},
        {kMaxText, "3", "26409387504754779197847983445"},
        {"79228162514264337593543950334", "79228162514264337593543950335", "1"},
        {"79228162514264337593543950334", "0.9999999999999999999999999999", "none"},
        {"7.9228162514264337593543950335", "0.9999999999999999999999999999", "7.922816251426433759354395034"},
        // Truncated to the maximum mantissa, then rounded up: one digit fewer.
        {"55.459713759985036315480765235", "7", "7.922816251426433759354395034"},
        {"1", "0", "none"},
        {"0", "0", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(Decimal::div(dec(c.a), dec(c.b))), c.expected) << c.a << " / " << c.b;
    }
}

// A sum takes the larger scale of its operands, then gives up places until the mantissa fits. 10 +
// 1e-28 would need the mantissa 1e29 + 1, so it is rounded to 27 places and the small operand
// disappears.
TEST(Decimal, AdditionAndSubtraction) {
    // Rounding comes before the overflow check: the largest value plus 0.4 rounds back to itself,
    // while plus 0.5 is a tie that goes to the even neighbour, 2^96, and doesn't fit.
    const BinaryCase adds[] = {
        {"1.5", "2.25", "3.75"},
        {"1.50", "1.5", "3.00"},
        {"-1", "1", "0"},
        {"0.1", "-0.3", "-0.2"},
        {kMaxText, "1", "none"},
        {kMaxText, "0", kMaxText},
        {kMaxText, "0.4", kMaxText},
        {kMaxText, "0.5", "none"},
        {kMaxText, "-0.5", "79228162514264337593543950334"},  // 334.5 ties to even
        {"-79228162514264337593543950335", "-1", "none"},
        {"7922816251426433759354395033.5", "0.05", "7922816251426433759354395034"},  // 33.6 needs 97 bits
        {"7922816251426433759354395033.4", "0.05", "7922816251426433759354395033.4"},
        {"1", "0.0000000000000000000000000001", "1.0000000000000000000000000001"},
        {"10", "0.0000000000000000000000000001", "10.000000000000000000000000000"},
        {"10", "0.0000000000000000000000000005", "10.000000000000000000000000000"},
        {"10", "0.0000000000000000000000000015", "10.000000000000000000000000002"},
    };
    for (const auto& c : adds) {
        EXPECT_EQ(text_of(Decimal::add(dec(c.a), dec(c.b))), c.expected) << c.a << " + " << c.b;
    }
    // 2 - 1e-28 keeps its 28 places because a mantissa just under 2e28 fits. 10 - 1e-28 would need
    // one just under 1e29, so it rounds back to 10.
    const BinaryCase subs[] = {
        {"3", "1.25", "1.75"},
        {"1.25", "3", "-1.75"},
        {"-1", "-1", "0"},
        {"-1", "2", "-3"},
        {kMaxText, "-1", "none"},
        {"0", kMaxText, "-79228162514264337593543950335"},
        {kMaxText, "0.1", kMaxText},
        {"10", "0.0000000000000000000000000001", "10.000000000000000000000000000"},
        {"2", "0.0000000000000000000000000001", "1.9999999999999999999999999999"},
    };
    for (const auto& c : subs) {
        EXPECT_EQ(text_of(Decimal::sub(dec(c.a), dec(c.b))), c.expected) << c.a << " - " << c.b;
    }
    // x - x is a positive zero.
    std::optional<Decimal> zero = Decimal::sub(dec("-2.5"), dec("-2.5"));
    // ASSERT ends the test on an empty optional, which the next lines would otherwise dereference.
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->is_zero());
    EXPECT_FALSE(zero->negative());
}

// The product's scale is the sum of the operands' scales, so -1.5 * 2 prints -3.0, cut back where
// needed to 28 places or to what fits. Unlike an extended quotient, a product that rounds to zero
// keeps its places.
TEST(Decimal, Multiplication) {
    // 18446744073709551616 is 2^64; times 2^32 - 1 it gives 2^96 - 2^64, which fits. The largest
    // value times 1.0 first has a mantissa ten times too big, but that is no overflow, as the
    // extra zero can be dropped again.
    const BinaryCase cases[] = {
        {"1.5", "2.5", "3.75"},
        {"-1.5", "2", "-3.0"},
        {"0.1", "0.1", "0.01"},
        {kMaxText, "1", kMaxText},
        {kMaxText, "1.0", kMaxText},
        {kMaxText, "2", "none"},
        {kMaxText, "-1", "-79228162514264337593543950335"},
        {"0.0000000000000000000000000001", "0.1", "0.0000000000000000000000000000"},
        {"0.0000000000000000000000000001", "0.5", "0.0000000000000000000000000000"},
        {"0.0000000000000000000000000003", "0.5", "0.0000000000000000000000000002"},
        {"0.3333333333333333333333333333", "3", "0.9999999999999999999999999999"},
        {"0.3333333333333333333333333333", "0.3333333333333333333333333333",
         "0.1111111111111111111111111111"},
        {"18446744073709551616", "4294967296", "none"},  // 2^96
        {"18446744073709551616", "4294967295", "79228162495817593519834398720"},
        {"3.3333333333333333333333333333", "3.3333333333333333333333333333",
         "11.111111111111111111111111111"},
        {"1000000000000000", "1000000000000000", "none"},
        {"100000000000000", "100000000000000", "10000000000000000000000000000"},
        {"0.00000000000001", "0.000000000000001", "0.0000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(Decimal::mul(dec(c.a), dec(c.b))), c.expected) << c.a << " * " << c.b;
    }
}

// The remainder takes the sign of the dividend, whatever the divisor's sign, and the larger of the
// two scales, so 7 % 2.5 is 2.0.
TEST(Decimal, Remainder) {
    // The quotient can be far too large for a Decimal, about 7e55 for the largest value over
    // 11e-28, so a - trunc(a / b) * b wouldn't work on Decimals. That row follows from modular
    // arithmetic: 2^96 - 1 leaves 8 on division by 11 and 10^28 leaves 1, so the remainder is 8
    // units of the 28th place.
    const BinaryCase cases[] = {
        {"7", "3", "1"},
        {"-7", "3", "-1"},
        {"7", "-3", "1"},
        {"-7", "-3", "-1"},
        {"7.5", "2", "1.5"},
        {"7", "2.5", "2.0"},
        {"1", "0.0000000000000000000000000003", "0.0000000000000000000000000001"},
        {"0.0000000000000000000000000007", "5", "0.0000000000000000000000000007"},
        {kMaxText, "0.0000000000000000000000000007", "0.0000000000000000000000000000"},
        {kMaxText, "0.0000000000000000000000000011", "0.0000000000000000000000000008"},
        {"-7922816251426433759354395033.5", "0.0000000000000000000000000011", "-0.0000000000000000000000000003"},
        {"6", "3", "0"},
        {"1", "0", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(Decimal::rem(dec(c.a), dec(c.b))), c.expected) << c.a << " % " << c.b;
    }
}

// The largest value and 7922816251426433759354395033.5 share a mantissa and differ only in scale.
// Comparing mantissas alone would call them equal, and bringing both to scale 1 takes a number
// wider than 96 bits.
TEST(Decimal, ComparisonIgnoresScale) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"1.50", "1.5", 0},
        {"0", "-0.000", 0},
        {"-0", "0", 0},
        {"1", "1.0000000000000000000000000001", -1},
        {"-1", "-1.0000000000000000000000000001", 1},
        {kMaxText, "7922816251426433759354395033.5", 1},
        {"0.0000000000000000000000000001", "0", 1},
        {"-0.0000000000000000000000000001", "0", -1},
        {"-5", "3", -1},
        {"79228162514264337593543950335", "-79228162514264337593543950335", 1},
        {"2", "1.9999999999999999999999999999", 1},
        {"9999999999999999999999999999", "999999999999999999999999999.9", 1},
        {"10000000000000000000000000000", "9999999999999999999999999999.9", 0},  // the latter rounds up
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decimal::compare(dec(c.a), dec(c.b)), c.expected) << c.a << " <=> " << c.b;
        // Swapped operands must give the opposite sign, which catches a path that aligns the
        // scales correctly for one side only.
        EXPECT_EQ(Decimal::compare(dec(c.b), dec(c.a)), -c.expected) << c.b << " <=> " << c.a;
    }
    EXPECT_TRUE(dec("1.50") == dec("1.5"));
    EXPECT_TRUE(dec("-2") < dec("-1.99"));
}

// Parsing keeps a minus sign on zero, and negative() shows it, but sign() and the printed text
// don't. normalized() clears the sign together with the scale. A value that becomes zero by
// rounding, such as -0.001 to 2 places, also prints without the sign.
TEST(Decimal, NegativeZero) {
    Decimal zero = dec("-0.00");
    EXPECT_TRUE(zero.is_zero());
    EXPECT_TRUE(zero.negative());
    EXPECT_EQ(zero.sign(), 0);
    EXPECT_EQ(zero.to_plain_string(), "0.00");
    EXPECT_EQ(zero.to_fixed_string(1), "0.0");
    EXPECT_EQ(dec("-0.001").to_fixed_string(2), "0.00");
    Decimal normal = zero.normalized();
    EXPECT_FALSE(normal.negative());
    EXPECT_EQ(normal.scale(), 0);
    EXPECT_EQ(Decimal::from_int(0).negated().to_plain_string(), "0");
}

// Surplus digits are rounded half to even on everything that follows the last kept place: a lone 5
// is a tie, but 1.000000000000000000000000000050001 has a 1 further on and rounds up.
TEST(Decimal, Parse) {
    struct Case {
        const char* text;
        const char* expected;  // plain text or "none"
    };
    // 7922816251426433759354395033.55 can't keep one place, because the tie goes to .6 and that
    // mantissa is one above the limit, so it falls back to a whole number. A point may lead or
    // trail, but at least one digit is needed.
    const Case cases[] = {
        {"0", "0"},
        {"+1", "1"},
        {"-12.50", "-12.50"},
        {"-.5", "-0.5"},
        {"3.", "3"},
        {"007.10", "7.10"},
        {kMaxText, kMaxText},
        {"79228162514264337593543950336", "none"},
        {"79228162514264337593543950335.4", kMaxText},
        {"79228162514264337593543950335.5", "none"},
        {"79228162514264337593543950334.5", "79228162514264337593543950334"},
        {"7922816251426433759354395033.55", "7922816251426433759354395034"},
        {"7922816251426433759354395033.45", "7922816251426433759354395033.4"},
        {"12345678901234567890123456789.5", "12345678901234567890123456790"},
        {"100000000000000000000000000000", "none"},
        {"0.33333333333333333333333333333333", "0.3333333333333333333333333333"},
        {"0.66666666666666666666666666666666", "0.6666666666666666666666666667"},
        {"1.00000000000000000000000000005", "1.0000000000000000000000000000"},
        {"1.00000000000000000000000000015", "1.0000000000000000000000000002"},
        {"1.000000000000000000000000000050001", "1.0000000000000000000000000001"},
        {"3.33333333333333333333333333335", "3.3333333333333333333333333334"},
        {"0.00000000000000000000000000005", "0.0000000000000000000000000000"},
        {"0.00000000000000000000000000015", "0.0000000000000000000000000002"},
        {"0.00000000000000000000000000000009", "0.0000000000000000000000000000"},
        {"0.0000000000000000000000000000000", "0.0000000000000000000000000000"},
        {"", "none"},
        {".", "none"},
        {"-", "none"},
        {"+", "none"},
        {"+-1", "none"},
        {"1.2.3", "none"},
        {" 1", "none"},
        {"1 ", "none"},
        {"1e5", "none"},
        {"1,000", "none"},
        {"0x10", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(Decimal::parse(c.text)), c.expected) << '"' << c.text << '"';
    }
}

// The exponent is required here, so 1.5 is refused, just as parse() refuses 1e5.
TEST(Decimal, ParseScientific) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // The exponent moves the point and the scale follows, so 1.50e1 is 15.0. Huge exponents must
    // not upset the count: 0e999999999999 is still 0, although that exponent is wider than 32
    // bits, and 1e-400 fades to a zero with 28 places.
    const Case cases[] = {
        {"1.5e3", "1500"},
        {"2E-4", "0.0002"},
        {"1.50e1", "15.0"},
        {"-1.5e+2", "-150"},
        {"1e28", "10000000000000000000000000000"},
        {"7.9228162514264337593543950335e28", kMaxText},
        {"7.9228162514264337593543950336e28", "none"},
        {"1e29", "none"},
        {"0e999999999999", "0"},
        {"1e-28", "0.0000000000000000000000000001"},
        {"5e-29", "0.0000000000000000000000000000"},
        {"1.5e-28", "0.0000000000000000000000000002"},
        {"1e-400", "0.0000000000000000000000000000"},
        {"123456789e-5", "1234.56789"},
        {"1.2345678901234567890123456789e0", "1.2345678901234567890123456789"},
        {".5e1", "5"},
        {"1.5", "none"},
        {"1e", "none"},
        {"1e+", "none"},
        {"e5", "none"},
        {"1e5.0", "none"},
        {"1e5e5", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(Decimal::parse_scientific(c.text)), c.expected) << '"' << c.text << '"';
    }
}

// The sign matters to the directed modes: Floor takes -2.1 to -3 and Ceiling takes it to -2.
// Asking for more places than the value has changes nothing, so 1.5 to 3 places stays 1.5.
TEST(Decimal, Rounding) {
    struct Case {
        const char* value;
        int places;
        RoundingMode mode;
        const char* expected;
    };
    using M = RoundingMode;
    // Rounding can't overflow, because dropping a digit divides the mantissa by at least ten and
    // leaves room for the carry: 0.9999999999999999999999999999 to 27 places becomes 1 with 27
    // zeros.
    const Case cases[] = {
        {"2.5", 0, M::HalfEven, "2"},         {"3.5", 0, M::HalfEven, "4"},
        {"-2.5", 0, M::HalfEven, "-2"},       {"2.5", 0, M::HalfAwayFromZero, "3"},
        {"-2.5", 0, M::HalfAwayFromZero, "-3"}, {"0.125", 2, M::HalfEven, "0.12"},
        {"0.135", 2, M::HalfEven, "0.14"},    {"0.125", 2, M::HalfAwayFromZero, "0.13"},
        {"0.1251", 2, M::HalfEven, "0.13"},   {"2.7", 0, M::TowardZero, "2"},
        {"-2.7", 0, M::TowardZero, "-2"},     {"-2.1", 0, M::Floor, "-3"},
        {"2.1", 0, M::Floor, "2"},            {"2.1", 0, M::Ceiling, "3"},
        {"-2.1", 0, M::Ceiling, "-2"},        {"-2.0", 0, M::Floor, "-2"},
        {"1.5", 3, M::HalfEven, "1.5"},       {"1.50", 2, M::Ceiling, "1.50"},
        {"0.9999999999999999999999999999", 27, M::HalfEven, "1.000000000000000000000000000"},
        {"7922816251426433759354395033.5", 0, M::HalfAwayFromZero, "7922816251426433759354395034"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dec(c.value).round(c.places, c.mode).to_plain_string(), c.expected)
            << c.value << " to " << c.places;
    }
    EXPECT_EQ(dec("-2.7").trunc().to_plain_string(), "-2");
    EXPECT_EQ(dec("-2.2").floor().to_plain_string(), "-3");
    EXPECT_EQ(dec("2.2").ceil().to_plain_string(), "3");
}

// Ties go away from zero here, unlike the half-even rule of the arithmetic, so 2.5 to 0 places
// prints 3.
TEST(Decimal, FixedText) {
    struct Case {
        const char* value;
        int places;
        const char* expected;
    };
    // Padding has to happen in the text: 79228162514264337593543950335.00 has 31 digits, more than
    // a mantissa can hold, so rescaling the value first would fail.
    const Case cases[] = {
        {"1.5", 3, "1.500"},
        {"12", 2, "12.00"},
        {"12", 0, "12"},
        {"2.5", 0, "3"},
        {"-2.5", 0, "-3"},
        {"0.125", 2, "0.13"},
        {"-0.125", 2, "-0.13"},
        {"0.005", 2, "0.01"},
        {"0.004", 2, "0.00"},
        {"9.995", 2, "10.00"},
        {"0.5", 28, "0.5000000000000000000000000000"},
        {kMaxText, 2, "79228162514264337593543950335.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dec(c.value).to_fixed_string(c.places), c.expected) << c.value << " to " << c.places;
    }
}

TEST(Decimal, PlainText) {
    EXPECT_EQ(Decimal::from_parts(1250, 2, true).to_plain_string(), "-12.50");
    EXPECT_EQ(Decimal::from_parts(5, 1, false).to_plain_string(), "0.5");
    EXPECT_EQ(Decimal::from_parts(1, 28, false).to_plain_string(), "0.0000000000000000000000000001");
    EXPECT_EQ(Decimal::from_parts(Decimal::kMaxMantissa, 28, true).to_plain_string(),
              "-7.9228162514264337593543950335");
    // Infinity isn't a separate state but the largest magnitude with either sign, so it prints as
    // an ordinary number.
    EXPECT_EQ(Decimal::infinity(true).to_plain_string(), "-79228162514264337593543950335");
    EXPECT_EQ(Decimal::from_int(INT64_MIN).to_plain_string(), "-9223372036854775808");
}

// The conversion takes the shortest digits that lead back to the same double, so 0.1 gives 0.1 and
// not the 0.1000000000000000055 that the double holds. Infinities, NaN and values beyond the limit
// give no result.
TEST(Decimal, DoubleConversions) {
    struct Case {
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {123.0, "123"},
        {1e20, "100000000000000000000"},
        {1.5e-7, "0.00000015"},
        {0.30000000000000004, "0.30000000000000004"},
        {1e-30, "0.0000000000000000000000000000"},
        {7.9e28, "79000000000000000000000000000"},
        {8e28, "none"},
        {std::numeric_limits<double>::infinity(), "none"},
        {-std::numeric_limits<double>::infinity(), "none"},
        {std::numeric_limits<double>::quiet_NaN(), "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(Decimal::from_double(c.value)), c.expected) << c.value;
    }
    // 9007199254740993 is 2^53 + 1, which a double can't hold. The literal is already
    // 9007199254740992 before the conversion, so the round trip still compares equal.
    const double round_trips[] = {0.1, 0.2, 0.3, 1.0 / 3.0, -123.456, 1e-10, 4.35, 9007199254740993.0, 1e28};
    for (double value : round_trips) {
        std::optional<Decimal> d = Decimal::from_double(value);
        ASSERT_TRUE(d) << value;
        EXPECT_EQ(d->to_double(), value) << value;
    }
    // The result must be the nearest double. Rounding the mantissa and then dividing by 1e28,
    // which a double can't hold exactly either, rounds more than once and can miss by a step.
    EXPECT_EQ(dec("0.1").to_double(), 0.1);
    EXPECT_EQ(dec("-0.3333333333333333333333333333").to_double(), -1.0 / 3.0);
    EXPECT_EQ(dec(kMaxText).to_double(), 79228162514264337593543950335.0);
    EXPECT_EQ(dec("0.0000000000000000000000000001").to_double(), 1e-28);
    EXPECT_EQ(dec("123456789012345678.9").to_double(), 123456789012345678.9);
    // -0.0 == 0.0 is true for doubles, so only the sign bit shows that the sign survived.
    EXPECT_TRUE(std::signbit(dec("-0").to_double()));
}

// The fraction is cut off before the range is checked: 9223372036854775807.9 still gives
// INT64_MAX, while 9223372036854775808 gives nothing.
TEST(Decimal, IntegerConversions) {
    struct Case {
        const char* value;
        std::optional<int64_t> expected;
    };
    const Case cases[] = {
        {"2.9", 2},
        {"-2.9", -2},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775807.9", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775808.9", INT64_MIN},
        {"-9223372036854775809", std::nullopt},
        {kMaxText, std::nullopt},
        {"-0.5", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dec(c.value).to_int64(), c.expected) << c.value;
    }
    EXPECT_EQ(Decimal::from_int(INT64_MIN).to_int64(), INT64_MIN);
}

// rescaled() refuses what it can't do exactly: 1.55 to 1 place would lose a digit, and 8 to 28
// places would need the mantissa 8e28, above the limit. A scale of 29 is refused even for 1.
TEST(Decimal, RescaleAndNormalize) {
    EXPECT_EQ(text_of(dec("1.5").rescaled(4)), "1.5000");
    EXPECT_EQ(text_of(dec("1.500").rescaled(1)), "1.5");
    EXPECT_EQ(text_of(dec("1.55").rescaled(1)), "none");
    EXPECT_EQ(text_of(dec("1").rescaled(29)), "none");
    EXPECT_EQ(text_of(dec("7.9228162514264337593543950335").rescaled(28)), "7.9228162514264337593543950335");
    EXPECT_EQ(text_of(dec("8").rescaled(28)), "none");
    EXPECT_EQ(text_of(dec(kMaxText).rescaled(1)), "none");
    EXPECT_EQ(dec("12.3400").normalized().to_plain_string(), "12.34");
    // Normalising stops at scale 0, so the zeros of 1200 stay.
    EXPECT_EQ(dec("1200").normalized().to_plain_string(), "1200");
    EXPECT_TRUE(dec("3.000").is_integer());
    EXPECT_FALSE(dec("3.001").is_integer());
    EXPECT_TRUE(Decimal::infinity(false).is_infinite());
    // These are the digits of the largest value at scale 3, so the mantissa alone doesn't make a
    // value infinite.
    EXPECT_FALSE(dec("79228162514264337593543950.335").is_infinite());
}

}  // namespace
}  // namespace yolt
