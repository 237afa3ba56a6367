/*
 * Exact arithmetic on fractions with 64-bit parts. Sums, products, quotients and decimal
 * conversions form their parts in 128 bits and hand them to `make_fraction`, which divides out the
 * gcd before the 64-bit range is checked, so a large intermediate is no error if the reduced
 * result fits. Results built there have a positive denominator, the sign on the numerator, and
 * zero as 0/1. `fraction_pow` multiplies in 64 bits instead and relies on its base being reduced
 * already.
 */
#include "engine/values/numbers/fraction.hpp"

namespace yolt {

namespace {

using u128 = unsigned __int128;

// Adding 1 before negating keeps the most negative value in range: -5 becomes 4, then 5.
u128 magnitude(__int128 v) { return v < 0 ? static_cast<u128>(-(v + 1)) + 1 : static_cast<u128>(v); }

// Euclid's algorithm; gcd(0, d) is d, which turns 0/d into 0/1.
u128 gcd(u128 a, u128 b) {
    while (b != 0) {
        u128 r = a % b;
        a = b;
        b = r;
    }
    return a;
}

constexpr u128 kInt64Max = static_cast<u128>(INT64_MAX);

// Builds the reduced fraction of a signed magnitude pair, checking the 64-bit range.
Result<Fraction> from_magnitudes(bool negative, u128 numerator, u128 denominator) {
    if (numerator == 0) return Fraction{0, 1};
    if (denominator > kInt64Max) return overflow_error();
    if (negative) {
        // The negative side reaches one further, to 2^63, a magnitude that cannot be cast to int64
        // and then negated.
        if (numerator > kInt64Max + 1) return overflow_error();
        int64_t n = numerator == kInt64Max + 1 ? INT64_MIN : -static_cast<int64_t>(numerator);
        return Fraction{n, static_cast<int64_t>(denominator)};
    }
    if (numerator > kInt64Max) return overflow_error();
    return Fraction{static_cast<int64_t>(numerator), static_cast<int64_t>(denominator)};
}

// Cross-multiplies without seeking a common denominator: 1/6 + 1/3 gives 9/18, reduced to 1/2.
Result<Fraction> cross_sum(Fraction a, Fraction b, bool subtract) {
    __int128 left = static_cast<__int128>(a.numerator) * b.denominator;
    __int128 right = static_cast<__int128>(b.numerator) * a.denominator;
    __int128 numerator = 0;
    bool overflow = subtract ? __builtin_sub_overflow(left, right, &numerator)
                             : __builtin_add_overflow(left, right, &numerator);
    if (overflow) return overflow_error();
    return make_fraction(numerator, static_cast<__int128>(a.denominator) * b.denominator);
}

}  // namespace

Result<Fraction> make_fraction(__int128 numerator, __int128 denominator) {
    if (denominator == 0) return division_by_zero_error();
    u128 n = magnitude(numerator);
    u128 d = magnitude(denominator);
    u128 g = gcd(n, d);
    if (g > 1) {
        n /= g;
        d /= g;
    }
    // Unequal signs make the result negative, so 3/-6 becomes -1/2.
    return from_magnitudes((numerator < 0) != (denominator < 0), n, d);
}

Result<Fraction> fraction_add(Fraction a, Fraction b) { return cross_sum(a, b, false); }
Result<Fraction> fraction_sub(Fraction a, Fraction b) { return cross_sum(a, b, true); }

Result<Fraction> fraction_mul(Fraction a, Fraction b) {
    return make_fraction(static_cast<__int128>(a.numerator) * b.numerator,
                         static_cast<__int128>(a.denominator) * b.denominator);
}

Result<Fraction> fraction_div(Fraction a, Fraction b) {
    if (b.numerator == 0) return division_by_zero_error();
    // A negative divisor makes this denominator negative; `make_fraction` moves the sign up.
    return make_fraction(static_cast<__int128>(a.numerator) * b.denominator,
                         static_cast<__int128>(a.denominator) * b.numerator);
}

Result<Fraction> fraction_pow(Fraction base, int64_t exponent) {
    if (exponent == 0) return Fraction{1, 1};
    if (exponent < 0) {
        if (base.numerator == 0) return division_by_zero_error();
        // Inverting first leaves a positive power: (-2/3)^-3 becomes (-3/2)^3 = -27/8. A numerator
        // of INT64_MIN overflows here, as 2^63 is no valid denominator.
        base = TRY(make_fraction(base.denominator, base.numerator));
    }
    uint64_t count = exponent < 0 ? static_cast<uint64_t>(-(exponent + 1)) + 1 : static_cast<uint64_t>(exponent);
    // Bases 0, 1 and -1 never overflow, so the loop would run all `count` steps; they are answered
    // directly, with parity giving the sign for -1.
    if (base.numerator == 0) return Fraction{0, 1};
    if (base.denominator == 1 && (base.numerator == 1 || base.numerator == -1))
        return Fraction{base.numerator == -1 && (count & 1) ? -1 : 1, 1};
    // The parts are coprime, so their powers are too: the result is reduced without a gcd, and
    // since one part has magnitude 2 or more the loop overflows within 64 steps.
    int64_t numerator = 1;
    int64_t denominator = 1;
    for (uint64_t step = 0; step < count; ++step) {
        if (__builtin_mul_overflow(numerator, base.numerator, &numerator)) return overflow_error();
        if (__builtin_mul_overflow(denominator, base.denominator, &denominator)) return overflow_error();
    }
    return Fraction{numerator, denominator};
}

// Reads the decimal as mantissa over 10^scale: 2.50 is 250/100, reduced to 5/2.
Result<Fraction> fraction_from_decimal(const Decimal& value) {
    __int128 denominator = 1;
    for (int place = 0; place < value.scale(); ++place) denominator *= 10;
    __int128 numerator = static_cast<__int128>(value.mantissa());
    return make_fraction(value.negative() ? -numerator : numerator, denominator);
}

// The exact branch does not reduce: only a denominator of 1 yields an integer.
Result<Value> rational_to_value(int64_t numerator, int64_t denominator, bool exact) {
    if (exact) {
        if (denominator == 1) return Value::integer(numerator);
        return Value::fraction(Fraction{numerator, denominator});
    }
    std::optional<Decimal> quotient = Decimal::div(Decimal::from_int(numerator), Decimal::from_int(denominator));
    if (!quotient) return denominator == 0 ? division_by_zero_error() : overflow_error();
    return Value::decimal(quotient->normalized());
}

}  // namespace yolt
