#pragma once
// The numerical methods of the calculus members that take a function: Richardson-extrapolated
// central differences, adaptive 15-point Gauss-Kronrod quadrature, Brent's root finder and
// Brent's minimiser. They run in binary floating point and call the function only through
// `calculus_call_f`, in a fixed order that the results depend on.
#include <span>
#include <string_view>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The eager evaluations of `derivative`, `integral`, `root`, `minimize` and `maximize`.
Result<Value> calculus_derivative(std::span<Value> args);
Result<Value> calculus_integral(std::span<Value> args);
Result<Value> calculus_root(std::span<Value> args);
Result<Value> calculus_minimize(std::span<Value> args);
Result<Value> calculus_maximize(std::span<Value> args);

struct QuadratureEstimate {
    double estimate = 0;
    double error = 0;
};
// The integral of f over [a, b] with the 15-point Kronrod rule and its embedded 7-point Gauss
// rule; the error estimate is their difference.
Result<QuadratureEstimate> gauss_kronrod_15(const Value& f, double a, double b);

// The position of the minimum of sign × f on [lo, hi] (sign +1 to minimise, -1 to maximise).
Result<double> golden_section_search(const Value& f, double lo, double hi, double tolerance, double sign,
                                     std::string_view member);

}  // namespace yolt
