#pragma once
// The decimal functions of the math module (trigonometric, inverse, hyperbolic, exponential,
// logarithmic and roots) with their domain errors, built on the decimal type's elementary
// functions. Errors carry no position: Value for an argument outside the domain, Overflow
// ("math::NAME's result is too large to represent.") where the decimal type has no result.
#include <string_view>

#include "engine/ground/error.hpp"
#include "engine/values/numbers/decimal.hpp"

namespace yolt {

// Arctangent by argument halving and a power series.
Decimal decimal_atan_series(const Decimal& x);
// The series refined by three Newton steps on sin t - x cos t = 0.
Decimal decimal_atan(const Decimal& x);
// "asin() and acos() need -1 ≤ x ≤ 1." outside [-1, 1].
Result<Decimal> decimal_asin(const Decimal& x);
// The angle of the point (x, y) in (-pi, pi]; "atan2(0, 0) has no angle." at the origin.
Result<Decimal> decimal_atan2(const Decimal& y, const Decimal& x);
// `decimal_atan2` with 0 in place of any error.
Decimal math_atan2_or_zero(const Decimal& y, const Decimal& x);
// Natural logarithm; "NAME() needs a positive number." for x <= 0.
Result<Decimal> decimal_ln(const Decimal& x, std::string_view name);
// Logarithm of x in `base`, snapped to a whole number when the base raised to it gives x.
Result<Decimal> decimal_log(const Decimal& x, const Decimal& base);

// One evaluation per math function, argument order as in the call (`atan2(y, x)`,
// `log(x, base)`).
namespace elementary {
Result<Decimal> sin(const Decimal& x);
Result<Decimal> cos(const Decimal& x);
Result<Decimal> tan(const Decimal& x);
Result<Decimal> asin(const Decimal& x);
Result<Decimal> acos(const Decimal& x);
Result<Decimal> atan(const Decimal& x);
Result<Decimal> atan2(const Decimal& y, const Decimal& x);
Result<Decimal> radians(const Decimal& x);
Result<Decimal> degrees(const Decimal& x);
Result<Decimal> sinh(const Decimal& x);
Result<Decimal> cosh(const Decimal& x);
Result<Decimal> tanh(const Decimal& x);
Result<Decimal> asinh(const Decimal& x);
Result<Decimal> acosh(const Decimal& x);
Result<Decimal> atanh(const Decimal& x);
Result<Decimal> sqrt(const Decimal& x);
Result<Decimal> cbrt(const Decimal& x);
Result<Decimal> exp(const Decimal& x);
Result<Decimal> ln(const Decimal& x);
Result<Decimal> log2(const Decimal& x);
Result<Decimal> log10(const Decimal& x);
Result<Decimal> log(const Decimal& x, const Decimal& base);
}  // namespace elementary

}  // namespace yolt
