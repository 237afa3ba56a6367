/*
 * Checks exact fraction arithmetic, the currency table, rounding of amounts by unit, duration unit
 * names and the conversion of values to doubles. The fraction tests write each expected outcome
 * with ok, overflow or div_zero and hand it, with the actual result, to expect_outcome, which
 * compares either the reduced fraction or the error. Most cases sit at the edges of the 64-bit
 * range, where a result that just fits stands next to one that just doesn't. The tests pass no
 * state to each other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/values/numbers/fraction.hpp"
#include "engine/values/numbers/quantity.hpp"

namespace yolt {
namespace {

// The range is lopsided: kMin is -2^63 but kMax is 2^63 - 1, so negating kMin gives a number that
// doesn't fit. Many cases below turn on this.
constexpr int64_t kMin = INT64_MIN;
constexpr int64_t kMax = INT64_MAX;

// Expected outcome of a fraction operation: a value, or an error category.
struct FractionOutcome {
    // Both numbers are ignored when error is set.
    int64_t numerator = 0;
    int64_t denominator = 1;
    std::optional<ErrorCategory> error;
};
FractionOutcome ok(int64_t n, int64_t d) { return {n, d, std::nullopt}; }
FractionOutcome overflow() { return {0, 1, ErrorCategory::Overflow}; }
FractionOutcome div_zero() { return {0, 1, ErrorCategory::DivisionByZero}; }

// A failed ASSERT returns from this helper only, so a caller's loop still goes on to its remaining
// cases. Any expected error other than Overflow is held to the division-by-zero message, so a
// further category would need its own branch here.
void expect_outcome(const Result<Fraction>& r, const FractionOutcome& expected) {
    if (expected.error) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().category, expected.error);
        EXPECT_FALSE(r.error().position.has_value());
        EXPECT_EQ(r.error().message, *expected.error == ErrorCategory::Overflow ? kOverflowMessage
                                                                               : kDivisionByZeroMessage);
    } else {
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(r->numerator, expected.numerator);
        EXPECT_EQ(r->denominator, expected.denominator);
    }
}

TEST(FractionArithmetic, MakeFraction) {
    struct Case {
        __int128 n;
        __int128 d;
        FractionOutcome expected;
    };
    const __int128 two_to_100 = static_cast<__int128>(1) << 100;
    // The sign ends up on the numerator, and the range is judged after reducing. 2/kMin becomes
    // -1/2^62 and fits, while 1/kMin can't be reduced and would need the denominator 2^63. In the
    // same way 2^100 over 3 * 2^100 is 1/3, but 2^100 over 3 overflows.
    const std::vector<Case> cases = {
        {6, -4, ok(-3, 2)},
        {0, -5, ok(0, 1)},
        {-6, -4, ok(3, 2)},
        {1, 0, div_zero()},
        {kMin, 1, ok(kMin, 1)},
        {kMin, -1, overflow()},
        {1, kMin, overflow()},
        {2, kMin, ok(-1, static_cast<int64_t>(1) << 62)},
        {two_to_100, two_to_100 * 3, ok(1, 3)},
        {two_to_100, 3, overflow()},
    };
    for (const Case& c : cases) expect_outcome(make_fraction(c.n, c.d), c.expected);
}

TEST(FractionArithmetic, Operations) {
    const int64_t two62 = static_cast<int64_t>(1) << 62;
    expect_outcome(fraction_add({1, 3}, {1, 6}), ok(1, 2));
    // 2^62 + 2^62 is 2^63, one more than kMax.
    expect_outcome(fraction_add({two62, 1}, {two62, 1}), overflow());
    expect_outcome(fraction_sub({1, 2}, {1, 2}), ok(0, 1));
    // -1 - kMin is 2^63 - 1, exactly kMax, although -kMin alone doesn't fit. Subtracting by first
    // negating the right side in 64 bits would break this case.
    expect_outcome(fraction_sub({-1, 1}, {kMin, 1}), ok(kMax, 1));
    expect_outcome(fraction_sub({0, 1}, {kMin, 1}), overflow());
    // The sum reduces to -2^64 / kMax, whose numerator is out of range. On the way, the
    // cross-multiplied numerator 2 * kMin * kMax still just fits in 128 bits.
    expect_outcome(fraction_add({kMin, kMax}, {kMin, kMax}), overflow());
    expect_outcome(fraction_mul({2, 3}, {3, 4}), ok(1, 2));
    expect_outcome(fraction_mul({kMin, 1}, {kMin, 1}), overflow());
    expect_outcome(fraction_div({1, 2}, {-1, 4}), ok(-2, 1));
    expect_outcome(fraction_div({1, 2}, {0, 1}), div_zero());
}

TEST(FractionArithmetic, Power) {
    struct Case {
        Fraction base;
        int64_t exponent;
        FractionOutcome expected;
    };
    // Bases 0, 1 and -1 must give an answer for huge exponents, where only the parity matters for
    // -1: 10^18 + 1 is odd and gives -1, kMin is even and gives 1. An exponent of kMin can't be
    // negated in 64 bits. (-2)^63 is exactly kMin and fits, while 2^63 overflows.
    const std::vector<Case> cases = {
        {{2, 3}, -2, ok(9, 4)},
        {{0, 1}, -1, div_zero()},
        {{0, 1}, 0, ok(1, 1)},
        {{7, 5}, 0, ok(1, 1)},
        {{0, 1}, 5, ok(0, 1)},
        {{1, 1}, 1'000'000'000'000'000'000, ok(1, 1)},
        {{-1, 1}, 1'000'000'000'000'000'001, ok(-1, 1)},
        {{-1, 1}, kMin, ok(1, 1)},
        {{2, 1}, 63, overflow()},
        {{2, 1}, 62, ok(static_cast<int64_t>(1) << 62, 1)},
        {{-2, 1}, 63, ok(kMin, 1)},
        {{1, 2}, -62, ok(static_cast<int64_t>(1) << 62, 1)},
        {{2, 1}, kMin, overflow()},
        {{kMin, 1}, -1, overflow()},
        {{-2, 3}, 3, ok(-8, 27)},
    };
    // The trace names the exponent, since failures are reported at lines inside expect_outcome.
    // Rows that share an exponent, such as the two with -1, print the same trace.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exponent);
        expect_outcome(fraction_pow(c.base, c.exponent), c.expected);
    }
}

TEST(FractionArithmetic, FromDecimalAndBack) {
    expect_outcome(fraction_from_decimal(Decimal::from_parts(5, 1, false)), ok(1, 2));
    expect_outcome(fraction_from_decimal(Decimal::from_parts(125, 2, true)), ok(-5, 4));
    expect_outcome(fraction_from_decimal(Decimal::from_parts(2, 0, false)), ok(2, 1));
    // The digits share no factor with 10, so the denominator stays 10^19, which is above kMax.
    expect_outcome(fraction_from_decimal(Decimal::from_parts(1234567890123456789ULL, 19, false)), overflow());

    // With true as the last argument, a whole result becomes an int and any other stays a
    // fraction. With false the result is a decimal even when it is whole, as 6/1 shows below.
    Result<Value> whole = rational_to_value(7, 1, true);
    ASSERT_TRUE(whole.ok());
    EXPECT_TRUE(whole->is_int());
    EXPECT_EQ(whole->as_int(), 7);
    Result<Value> exact = rational_to_value(1, 3, true);
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(exact->as_fraction().denominator, 3);
    Result<Value> inexact = rational_to_value(1, 4, false);
    ASSERT_TRUE(inexact.ok());
    ASSERT_TRUE(inexact->is_decimal());
    EXPECT_EQ(inexact->as_decimal().to_plain_string(), "0.25");
    Result<Value> whole_inexact = rational_to_value(6, 1, false);
    ASSERT_TRUE(whole_inexact.ok());
    EXPECT_TRUE(whole_inexact->is_decimal());
    EXPECT_EQ(whole_inexact->as_decimal().scale(), 0);
}

// Reads the first three characters without checking the length, so pass a three-letter code.
CurrencyCode code(const char* text) { return CurrencyCode{{text[0], text[1], text[2]}}; }

TEST(Currency, Table) {
    EXPECT_EQ(currency_table().size(), 157u);
    EXPECT_TRUE(is_currency_code("EUR"));
    EXPECT_TRUE(is_currency_code("ZWG"));
    EXPECT_FALSE(is_currency_code("eur"));
    EXPECT_FALSE(is_currency_code("XAU"));
    EXPECT_FALSE(is_currency_code("EU"));
    EXPECT_EQ(currency_minor_units("JPY"), 0);
    EXPECT_EQ(currency_minor_units("KWD"), 3);
    EXPECT_EQ(currency_minor_units("CLF"), 4);
    EXPECT_EQ(currency_minor_units("EUR"), 2);
    EXPECT_EQ(currency_minor_units("QQQ"), 2);
    // Each comparison adds 1 when it holds. These counts and the table size above are fixed
    // numbers, so adding or removing a currency means updating them as well.
    int zero = 0, three = 0, four = 0;
    for (const CurrencyInfo& info : currency_table()) {
        zero += info.minor_units == 0;
        three += info.minor_units == 3;
        four += info.minor_units == 4;
    }
    EXPECT_EQ(zero, 16);
    EXPECT_EQ(three, 7);
    EXPECT_EQ(four, 1);
    // US dollars map to the plain currency unit, not to money with the code USD; the two must not
    // be mixed up when units are compared.
    EXPECT_EQ(quantity_unit_for_code(code("USD")), QuantityUnit::currency());
    EXPECT_EQ(quantity_unit_for_code(code("EUR")), QuantityUnit::money(code("EUR")));
}

TEST(Quantity, RoundingPerUnit) {
    struct Case {
        Decimal value;
        QuantityUnit unit;
        const char* expected;
    };
    // Ties round away from zero: 1.2345 KWD gives 1.235 and 1.0005 tonnage gives 1.001, where
    // rounding to even would give 1.234 and 1.000. The negative row shows that the sign doesn't
    // change the size of the result. Percent keeps six places.
    const std::vector<Case> cases = {
        {Decimal::from_parts(2675, 3, false), QuantityUnit::currency(), "2.68"},
        {Decimal::from_parts(2675, 3, true), QuantityUnit::currency(), "-2.68"},
        {Decimal::from_parts(25, 1, false), QuantityUnit::currency(), "2.5"},  // no zeros added
        {Decimal::from_parts(1235, 1, false), QuantityUnit::money(code("JPY")), "124"},
        {Decimal::from_parts(12345, 4, false), QuantityUnit::money(code("KWD")), "1.235"},
        {Decimal::from_parts(12345, 4, false), QuantityUnit::money(code("QQQ")), "1.23"},
        {Decimal::from_parts(12345, 4, false), QuantityUnit::money(code("EUR")), "1.23"},
        {Decimal::from_parts(10000005, 7, false), QuantityUnit::tonnage(), "1.000"},
        {Decimal::from_parts(10005, 4, false), QuantityUnit::tonnage(), "1.001"},
        {Decimal::from_parts(123456785, 9, false), QuantityUnit::percent(), "0.123457"},
    };
    for (const Case& c : cases) {
        Result<Quantity> q = make_quantity(c.value, c.unit);
        ASSERT_TRUE(q.ok());
        EXPECT_EQ(q->value.to_plain_string(), c.expected);
        EXPECT_EQ(q->unit, c.unit);
    }
}

TEST(Quantity, InfiniteAmountsFail) {
    // Money in a given currency shares the wording of the plain currency unit, and both signs of
    // infinity give the same message.
    const std::vector<std::pair<QuantityUnit, const char*>> cases = {
        {QuantityUnit::currency(), "currency can't be infinite."},
        {QuantityUnit::money(code("EUR")), "currency can't be infinite."},
        {QuantityUnit::tonnage(), "tonnage can't be infinite."},
        {QuantityUnit::percent(), "percent can't be infinite."},
    };
    for (const auto& [unit, message] : cases) {
        for (bool negative : {false, true}) {
            Result<Quantity> q = make_quantity(Decimal::infinity(negative), unit);
            ASSERT_FALSE(q.ok());
            EXPECT_EQ(q.error().message, message);
            EXPECT_FALSE(q.error().category.has_value());
            EXPECT_FALSE(q.error().position.has_value());
        }
    }
}

TEST(DurationUnits, SuffixesAndWords) {
    // The bytes C2 B5 are the micro sign in UTF-8; the escape ends before the s because s is no
    // hex digit. A lone m matches neither min nor mo, and case matters.
    const std::vector<std::pair<const char*, std::optional<DurationUnit>>> suffixes = {
        {"ns", DurationUnit::Nanosecond}, {"us", DurationUnit::Microsecond}, {"\xC2\xB5s", DurationUnit::Microsecond},
        {"ms", DurationUnit::Millisecond}, {"s", DurationUnit::Second},      {"min", DurationUnit::Minute},
        {"h", DurationUnit::Hour},         {"d", DurationUnit::Day},         {"w", DurationUnit::Week},
        {"mo", DurationUnit::Month},       {"y", DurationUnit::Year},        {"m", std::nullopt},
        {"H", std::nullopt},               {"", std::nullopt},
    };
    for (const auto& [text, unit] : suffixes) EXPECT_EQ(duration_unit_from_suffix(text), unit) << text;
    EXPECT_EQ(duration_unit_from_word("hour"), DurationUnit::Hour);
    EXPECT_EQ(duration_unit_from_word("year"), DurationUnit::Year);
    EXPECT_EQ(duration_unit_from_word("nanosecond"), DurationUnit::Nanosecond);
    // Only the singular, lower-case word is accepted.
    EXPECT_EQ(duration_unit_from_word("hours"), std::nullopt);
    EXPECT_EQ(duration_unit_from_word("HOUR"), std::nullopt);
}

TEST(NumericTriple, AsDoubles) {
    // The duration is one month plus 1.5 billion nanoseconds, given in seconds. A month counts as
    // 30.436875 days, a twelfth of 365.2425, so z is 2629746 + 1.5.
    auto [x, y, z] = numeric_triple_as_f64(Value::integer(3), Value::fraction({1, 4}),
                                           Value::duration(Duration{1, 1'500'000'000, std::nullopt}));
    EXPECT_DOUBLE_EQ(x, 3.0);
    EXPECT_DOUBLE_EQ(y, 0.25);
    EXPECT_DOUBLE_EQ(z, 1.5 + 30.436875 * 86400);
    // Text has no number to give and yields 0.0 instead of an error; a quantity yields its amount
    // without the unit.
    auto [a, b, c] = numeric_triple_as_f64(Value::decimal(Decimal::from_parts(25, 1, true)), Value::text("x"),
                                           Value::quantity(Quantity{Decimal::from_int(2), QuantityUnit::tonnage()}));
    EXPECT_DOUBLE_EQ(a, -2.5);
    EXPECT_DOUBLE_EQ(b, 0.0);
    EXPECT_DOUBLE_EQ(c, 2.0);
}

}  // namespace
}  // namespace yolt
