#include "engine/values/numbers/decimal_math.hpp"

#include <quadmath.h>

#include <array>

namespace yolt::dmath {
namespace {

using u128 = unsigned __int128;
using Quad = __float128;

constexpr const std::array<u128, 39>& kPow10 = kPow10U128;

// pi/2 as the sum of two binary values (113 bits each), for the exact reduction of sine and
// cosine arguments with fma.
const Quad kHalfPiHi = 0x1.921fb54442d18469898cc51701b8p+0Q;
const Quad kHalfPiLo = 0x1.cd129024e088a67cc74020bbea64p-115Q;
// pi/2 again as a 97-bit head, exact when multiplied by up to 2^16 quarter turns, and its tail:
// the reduction of moderate arguments needs no fma (which is slow in software).
const Quad kHalfPiHead = 0x1.921fb54442d18469898cc5170000p+0Q;
const Quad kHalfPiTail = 0x1.b839a252049c1114cf98e804177dp-104Q;
// Below this magnitude the once-rounded argument is exact to about 4e-31.
const Quad kModerateArgument = 4096;
// ln(2^96 - 1): e^x reaches the decimal range above it; below its negative e^x is too small.
const Quad kExpLimit = 66.542129333754749704054283659972009Q;

Quad quad_of(u128 value) { return static_cast<Quad>(value); }
Quad quad_of_signed(__int128 value) { return static_cast<Quad>(value); }

// The decimal rounded once to binary: mantissa and 10^scale are both exact, so the error is
// at most half a unit in the 113th bit, far below the decimal's last place for every function
// here but the reduction of large sine and cosine arguments.
Quad quad_of(const Decimal& x) {
    const Quad value = quad_of(x.mantissa()) / quad_of(kPow10[x.scale()]);
    return x.negative() ? -value : value;
}

// A decimal as the unevaluated sum hi + lo of two binary values: hi is `quad_of` and lo the
// rounding error it left.
struct Split {
    Quad hi = 0;
    Quad lo = 0;
};

Split split(const Decimal& x) {
    const Quad mantissa = quad_of(x.mantissa());  // exact: at most 96 bits
    const Quad divisor = quad_of(kPow10[x.scale()]);  // exact: 10^28 needs 66 bits after its twos
    Split s;
    s.hi = mantissa / divisor;
    // The remainder of a correctly rounded quotient is exact, and so is fma's computation of it.
    s.lo = fmaq(-s.hi, divisor, mantissa) / divisor;
    if (x.negative()) {
        s.hi = -s.hi;
        s.lo = -s.lo;
    }
    return s;
}

// Half to even at the largest scale whose mantissa fits, trailing zeros removed; nothing for a
// value that is not finite or reaches the magnitude of infinity.
std::optional<Decimal> decimal_of(Quad value) {
    if (!finiteq(value)) return std::nullopt;
    const bool negative = value < 0;
    const Quad magnitude = fabsq(value);
    const Quad limit = quad_of(Decimal::kMaxMantissa);
    if (magnitude >= limit) return std::nullopt;
    // Digits before the point decide the first scale to try (a 29-digit mantissa may fit); the
    // estimate in doubles may be one too high, so one scale more is tried first.
    const double approximate = static_cast<double>(magnitude);
    int whole_digits = 0;
    for (double power = 1; whole_digits < 29 && approximate >= power; power *= 10) ++whole_digits;
    for (int scale = std::min(Decimal::kMaxScale, 30 - whole_digits); scale >= 0; --scale) {
        const Quad scaled = magnitude * quad_of(kPow10[scale]);
        if (scaled > limit) continue;
        u128 mantissa = static_cast<u128>(scaled);  // truncated, then rounded half to even
        const Quad fraction = scaled - quad_of(mantissa);
        if (fraction > 0.5Q || (fraction == 0.5Q && (mantissa & 1) != 0)) ++mantissa;
        if (mantissa > Decimal::kMaxMantissa || (scale == 0 && mantissa == Decimal::kMaxMantissa)) continue;
        if (mantissa == 0) return Decimal();
        return Decimal::from_parts(mantissa, scale, negative).normalized();
    }
    return std::nullopt;
}

bool is_one(const Decimal& x) { return Decimal::compare(x, Decimal::from_int(1)) == 0; }

// The argument reduced to r in [-pi/4, pi/4] with x = r + quadrant × pi/2.
struct Reduced {
    Quad r = 0;
    int quadrant = 0;  // 0-3
};

Reduced reduce_half_pi(const Decimal& x) {
    Reduced reduced;
    const Quad hi = quad_of(x);
    if (fabsq(hi) < kModerateArgument) {
        // Few quarter turns: k × head is exact and close to hi, so their difference is too.
        const int k = static_cast<int>(hi < 0 ? hi / kHalfPiHi - 0.5Q : hi / kHalfPiHi + 0.5Q);
        reduced.r = (hi - k * kHalfPiHead) - k * kHalfPiTail;
        reduced.quadrant = k & 3;
        return reduced;
    }
    // Any number of them (|k| < 2^97, exact as an integer): the argument's own rounding error
    // and fma's exact difference keep the remainder precise.
    const Split s = split(x);
    const Quad turns = s.hi / kHalfPiHi;
    const __int128 whole = static_cast<__int128>(turns < 0 ? turns - 0.5Q : turns + 0.5Q);
    const Quad k = quad_of_signed(whole);
    reduced.r = fmaq(-k, kHalfPiHi, s.hi) + (s.lo - k * kHalfPiLo);
    reduced.quadrant = static_cast<int>(whole & 3);
    return reduced;
}

Quad sin_reduced(const Reduced& reduced) {
    switch (reduced.quadrant) {
        case 0: return sinq(reduced.r);
        case 1: return cosq(reduced.r);
        case 2: return -sinq(reduced.r);
        default: return -cosq(reduced.r);
    }
}

Quad cos_reduced(const Reduced& reduced) {
    switch (reduced.quadrant) {
        case 0: return cosq(reduced.r);
        case 1: return -sinq(reduced.r);
        case 2: return -cosq(reduced.r);
        default: return sinq(reduced.r);
    }
}

// Repeated checked multiplication, then the reciprocal for a negative exponent.
std::optional<Decimal> repeated_power(const Decimal& base, int64_t exponent) {
    const int64_t count = exponent < 0 ? -exponent : exponent;
    Decimal result = base;
    for (int64_t step = 1; step < count; ++step) {
        const std::optional<Decimal> product = Decimal::mul(result, base);
        if (!product) return std::nullopt;
        result = *product;
        if (result.is_zero()) break;
    }
    if (exponent < 0) {
        if (result.is_zero()) return std::nullopt;
        return Decimal::div(Decimal::from_int(1), result);
    }
    return result;
}

std::optional<Decimal> finite(std::optional<Decimal> value) {
    if (!value || value->is_infinite()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Decimal> sqrt(const Decimal& x) {
    if (x.is_zero()) return Decimal();
    if (x.negative()) return std::nullopt;
    return decimal_of(sqrtq(quad_of(x)));
}

std::optional<Decimal> exp(const Decimal& x) {
    if (x.is_zero()) return Decimal::from_int(1);
    const Quad value = quad_of(x);
    if (value > kExpLimit || value < -kExpLimit) return std::nullopt;
    return finite(decimal_of(expq(value)));
}

std::optional<Decimal> ln(const Decimal& x) {
    if (x.is_zero() || x.negative()) return std::nullopt;
    if (is_one(x)) return Decimal();
    return decimal_of(logq(quad_of(x)));
}

std::optional<Decimal> sin(const Decimal& x) {
    if (x.is_zero()) return Decimal();
    return decimal_of(sin_reduced(reduce_half_pi(x)));
}

std::optional<Decimal> cos(const Decimal& x) {
    if (x.is_zero()) return Decimal::from_int(1);
    return decimal_of(cos_reduced(reduce_half_pi(x)));
}

std::optional<SineCosine> sin_cos(const Decimal& x) {
    if (x.is_zero()) return SineCosine{Decimal(), Decimal::from_int(1)};
    const Reduced reduced = reduce_half_pi(x);
    Quad s = 0;
    Quad c = 0;
    sincosq(reduced.r, &s, &c);
    // Rotate by the quadrant: (s, c) -> (c, -s) per quarter turn.
    for (int turn = 0; turn < reduced.quadrant; ++turn) {
        const Quad rotated = c;
        c = -s;
        s = rotated;
    }
    const std::optional<Decimal> sine = decimal_of(s);
    const std::optional<Decimal> cosine = decimal_of(c);
    if (!sine || !cosine) return std::nullopt;
    return SineCosine{*sine, *cosine};
}

std::optional<Decimal> tan(const Decimal& x) {
    if (x.is_zero()) return Decimal();
    const Reduced reduced = reduce_half_pi(x);
    const std::optional<Decimal> cosine = decimal_of(cos_reduced(reduced));
    if (!cosine || cosine->is_zero()) return std::nullopt;
    const Quad t = tanq(reduced.r);
    return finite(decimal_of(reduced.quadrant % 2 == 0 ? t : -1 / t));
}

std::optional<Decimal> powi(const Decimal& base, int64_t exponent) {
    if (exponent == 0) return Decimal::from_int(1);
    // The magnitude of the most negative exponent is 2^63, beyond int64.
    uint64_t remaining = exponent < 0 ? static_cast<uint64_t>(-(exponent + 1)) + 1 : static_cast<uint64_t>(exponent);
    Decimal result = Decimal::from_int(1);
    Decimal square = base;
    while (true) {
        if (remaining & 1) {
            const std::optional<Decimal> product = Decimal::mul(result, square);
            if (!product) return std::nullopt;
            result = *product;
        }
        remaining >>= 1;
        if (remaining == 0 || result.is_zero()) break;
        const std::optional<Decimal> next = Decimal::mul(square, square);
        if (!next) return std::nullopt;
        square = *next;
    }
    if (exponent < 0) {
        if (result.is_zero()) return std::nullopt;
        return finite(Decimal::div(Decimal::from_int(1), result));
    }
    return finite(result);
}

std::optional<Decimal> pow(const Decimal& base, const Decimal& exponent) {
    if (exponent.is_zero()) return Decimal::from_int(1);
    if (base.is_zero()) return Decimal();
    if (is_one(base)) return Decimal::from_int(1);
    if (is_one(exponent)) return finite(base);
    if (exponent.is_integer()) {
        const std::optional<int64_t> whole = exponent.to_int64();
        if (!whole) return std::nullopt;
        if (*whole >= -100 && *whole <= 100) return finite(repeated_power(base, *whole));
        return powi(base, *whole);
    }
    // e^(y ln |x|) with the sign of x.
    const Quad x = quad_of(base.abs());
    const Quad y = quad_of(exponent);
    const Quad power_log = y * logq(x);
    if (power_log > kExpLimit || power_log < -kExpLimit) return std::nullopt;
    std::optional<Decimal> result = finite(decimal_of(expq(power_log)));
    if (result && base.negative() && !result->is_zero()) result = result->negated();
    return result;
}

std::optional<Decimal> round_significant(const Decimal& x, int digits) {
    if (x.is_zero()) return x;
    int present = 0;
    for (u128 mantissa = x.mantissa(); mantissa != 0; mantissa /= 10) ++present;
    const int excess = present - digits;
    if (excess <= 0) return x;
    if (excess <= x.scale()) return x.round(x.scale() - excess, RoundingMode::HalfEven);
    // Whole digits to round away: the mantissa read at scale `excess` (at most 28), rounded to
    // a whole number and scaled back.
    const Decimal shifted = Decimal::from_parts(x.mantissa(), excess, x.negative());
    const Decimal unit = Decimal::from_parts(kPow10[excess - x.scale()], 0, false);
    return finite(Decimal::mul(shifted.round(0, RoundingMode::HalfEven), unit));
}

}  // namespace yolt::dmath
