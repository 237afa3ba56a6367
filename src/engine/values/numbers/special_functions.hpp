#pragma once
// The error function and the gamma function: binary floating-point kernels shared with the
// statistics module, and the math module's decimal forms of erf, erfc, gamma and lgamma.
#include <string_view>

#include "engine/ground/error.hpp"
#include "engine/values/numbers/decimal.hpp"

namespace yolt {

// ln Γ(x): the Lanczos approximation (g = 7, nine coefficients), by reflection below 0.5.
double ln_gamma(double x);
// K(a) for a > 0 by the modified Lentz method, with erfc(a) = e^(-a²) / √π / K(a).
double erfc_continued_fraction(double a);
// e^(-a²) / √π / K(a): erfc for a >= 3.
double erfc_tail(double a);
// The Maclaurin series of erf, for |v| < 3.
double erf_series(double v);

// A binary result as a decimal rounded to 15 significant digits; Overflow
// "math::NAME's result is too large to represent." when it is not finite or out of range.
Result<Decimal> math_float_result(std::string_view name, double x);

namespace special {
Result<Decimal> erf(const Decimal& x);
Result<Decimal> erfc(const Decimal& x);
// Exact factorials for whole x from 1 to 28; "gamma() is undefined at 0 and the negative
// integers." at the poles.
Result<Decimal> gamma(const Decimal& x);
// "lgamma() is undefined at 0 and the negative integers." at the poles (tested in binary).
Result<Decimal> lgamma(const Decimal& x);
}  // namespace special

}  // namespace yolt
