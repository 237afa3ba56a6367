#pragma once
// Elementary functions of the decimal type: square root, exponential, natural logarithm, sine,
// cosine, tangent and powers. Each answers nothing where the decimal type cannot hold the
// result (or the argument is outside the function's domain); callers word the error.
//
// Results are rounded half to even to the largest scale (at most 28) that fits the mantissa,
// as decimal division rounds, and carry no trailing zeros. They are computed in 113-bit binary
// floating point (about 34 digits), so their error stays far below the decimal's last place and
// exact cases come out exact (sqrt(2.25) is 1.5, exp(0) is 1).
#include <cstdint>
#include <optional>

#include "engine/values/numbers/decimal.hpp"

namespace yolt {

namespace decimal_constants {
// pi and pi/2 rounded to 28 places.
inline constexpr Decimal kPi =
    Decimal::from_parts(static_cast<unsigned __int128>(3141592653589793238ULL) * 10000000000ULL + 4626433833ULL, 28,
                        false);
inline constexpr Decimal kHalfPi =
    Decimal::from_parts(static_cast<unsigned __int128>(1570796326794896619ULL) * 10000000000ULL + 2313216916ULL, 28,
                        false);
}  // namespace decimal_constants

namespace dmath {

// Nothing for a negative argument (a zero with a minus sign gives 0).
std::optional<Decimal> sqrt(const Decimal& x);
// Nothing when e^x reaches the decimal range (x above about 66.54) or is too small to tell
// from zero at any scale the type has (x below about -66.54).
std::optional<Decimal> exp(const Decimal& x);
// Nothing for x <= 0.
std::optional<Decimal> ln(const Decimal& x);
// x in radians, reduced exactly against pi/2, so large arguments keep their precision.
std::optional<Decimal> sin(const Decimal& x);
std::optional<Decimal> cos(const Decimal& x);
// Both at once, sharing the argument reduction.
struct SineCosine {
    Decimal sine;
    Decimal cosine;
};
std::optional<SineCosine> sin_cos(const Decimal& x);
// Nothing where the decimal cosine of x is zero.
std::optional<Decimal> tan(const Decimal& x);

// base ** exponent for a 64-bit exponent by repeated squaring; a negative exponent gives the
// reciprocal. Nothing on overflow (also 0 to a negative power).
std::optional<Decimal> powi(const Decimal& base, int64_t exponent);
// The power with a decimal exponent: y = 0 gives 1 (also for x = 0); x = 0 gives 0; x = 1 gives
// 1; y = 1 gives x; an integral exponent (trailing zeros aside) multiplies x by itself, one
// checked step at a time, and a negative one takes the reciprocal; any other exponent gives
// e^(y ln |x|) with the sign of x. Nothing when a step overflows or the result reaches the
// magnitude of infinity.
std::optional<Decimal> pow(const Decimal& base, const Decimal& exponent);

// Rounded half to even to `digits` significant digits (1-29); the value itself when it
// already has no more; nothing when the rounding needs a scale the type lacks.
std::optional<Decimal> round_significant(const Decimal& x, int digits);

}  // namespace dmath
}  // namespace yolt
