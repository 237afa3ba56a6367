/*
 * Evaluates erf, erfc, gamma and lgamma in double precision and returns decimals. The functions in
 * `special` choose a formula by the range of the argument, call the kernels above them, and pass
 * the double to math_float_result, which reports overflow or rounds. Whole arguments of gamma up
 * to 28 skip the doubles and are multiplied exactly.
 */
#include "engine/values/numbers/special_functions.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <optional>

#include "engine/values/numbers/decimal_math.hpp"

namespace yolt {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSqrtPi = 1.7724538509055159;
constexpr double kTwoOverSqrtPi = 1.1283791670955126;
constexpr double kLnSqrtTwoPi = 0.9189385332046727;
// Replaces a near-zero term in the continued fraction so that no division by zero follows; kHuge
// is roughly its reciprocal.
constexpr double kTiny = 1e-300;
constexpr double kHuge = 9.999999999999999e299;

// The first entry is the constant term and the others are divided by y + 1 to y + 8. They fit only
// the 7.5 shift used in ln_gamma.
constexpr std::array<double, 9> kLanczos = {
    0.99999999999980993, 676.5203681218851,    -1259.1392167224028,  771.32342877765313,   -176.61502916214059,
    12.507343278686905,  -0.13857109526572012, 9.9843695780195716e-6, 1.5056327351493116e-7,
};

bool is_whole(double v) { return std::floor(v) == v; }

}  // namespace

double ln_gamma(double x) {
    // The recursion goes one level deep, since 1 - x is above 0.5. The logarithm needs a positive
    // sine, which x between -1 and 0 does not give; gamma and lgamma reflect such arguments
    // themselves.
    if (x < 0.5) return std::log(kPi / std::sin(kPi * x)) - ln_gamma(1 - x);
    const double y = x - 1;
    double s = kLanczos[0];
    for (int k = 1; k <= 8; ++k) s += kLanczos[static_cast<size_t>(k)] / (y + k);
    const double t = y + 7.5;
    return ((y + 0.5) * std::log(t) + kLnSqrtTwoPi - t) + std::log(s);
}

double erfc_continued_fraction(double a) {
    double f = a;
    double c_term = a;
    double d_term = 0;
    for (int n = 1; n <= 299; ++n) {
        const double c = n * 0.5;
        const double c_next = c / c_term + a;
        const double d_next = c * d_term + a;
        c_term = std::fabs(c_next) < kTiny ? kTiny : c_next;
        d_term = std::fabs(d_next) < kTiny ? kHuge : 1 / d_next;
        const double delta = c_term * d_term;
        f *= delta;
        // Doubles next to 1 differ from it by more than 1e-16, so this stops once a factor no
        // longer changes the product.
        if (std::fabs(delta - 1) < 1e-16) break;
    }
    return f;
}

double erfc_tail(double a) { return std::exp(-a * a) / kSqrtPi / erfc_continued_fraction(a); }

double erf_series(double v) {
    double sum = v;
    double term = v;
    double d = 3;
    for (int i = 1; i <= 199; ++i) {
        // The term holds the power over the factorial, and d supplies the odd divisor: for v = 1
        // the sum runs 1 - 1/3 + 1/10.
        term = ((-v * v) / i) * term;
        const double t = term / d;
        sum += t;
        if (std::fabs(sum) * 1e-17 > std::fabs(t)) break;
        d += 2;
    }
    return sum * kTwoOverSqrtPi;
}

Result<Decimal> math_float_result(std::string_view name, double x) {
    const std::optional<Decimal> value = std::isfinite(x) ? Decimal::from_double(x) : std::nullopt;
    if (!value) {
        return error_with(ErrorCategory::Overflow, fmt::format("math::{}'s result is too large to represent.", name));
    }
    // If the rounding yields nothing, the unrounded decimal is returned instead of an error.
    return dmath::round_significant(*value, 15).value_or(*value);
}

namespace special {

Result<Decimal> erf(const Decimal& x) {
    const double v = x.to_double();
    if (std::fabs(v) < 3) return math_float_result("erf", erf_series(v));
    const double s = v < 0 ? -1.0 : 1.0;
    return math_float_result("erf", s * (1 - erfc_tail(std::fabs(v))));
}

Result<Decimal> erfc(const Decimal& x) {
    const double v = x.to_double();
    // Far out, 1 - erf would cancel nearly all digits, so the small tail is computed directly. For
    // negative arguments the identity erfc(-a) = 2 - erfc(a) applies.
    if (v >= 3) return math_float_result("erfc", erfc_tail(v));
    if (v <= -3) return math_float_result("erfc", 2 - erfc_tail(-v));
    return math_float_result("erfc", 1 - erf_series(v));
}

Result<Decimal> gamma(const Decimal& x) {
    if (x.is_integer() && (x.is_zero() || x.negative())) {
        return error_with(ErrorCategory::Value, "gamma() is undefined at 0 and the negative integers.");
    }
    if (x.is_integer() && Decimal::compare(x, Decimal::from_int(28)) <= 0) {
        // (n - 1)!, exact: 27! still fits the decimal range.
        const int64_t n = *x.to_int64();
        Decimal product = Decimal::from_int(1);
        // gamma(5) multiplies 2, 3 and 4 to 24; for n of 1 or 2 the loop does not run and the
        // result is 1.
        for (int64_t factor = 2; factor < n; ++factor) {
            const std::optional<Decimal> next = Decimal::mul(product, Decimal::from_int(factor));
            // An infinite argument makes math_float_result produce its overflow error.
            if (!next) return math_float_result("gamma", HUGE_VAL);
            product = *next;
        }
        return product;
    }
    const double v = x.to_double();
    // The sine keeps its sign, which gives gamma its negative values: gamma(-0.5) is about -3.545.
    if (v < 0.5) return math_float_result("gamma", kPi / (std::sin(kPi * v) * std::exp(ln_gamma(1 - v))));
    return math_float_result("gamma", std::exp(ln_gamma(v)));
}

Result<Decimal> lgamma(const Decimal& x) {
    const double v = x.to_double();
    if (v <= 0 && is_whole(v)) {
        return error_with(ErrorCategory::Value, "lgamma() is undefined at 0 and the negative integers.");
    }
    // The absolute value makes this the logarithm of |Γ(x)|, defined also where gamma is negative.
    if (v < 0.5) return math_float_result("lgamma", std::log(kPi / std::fabs(std::sin(kPi * v))) - ln_gamma(1 - v));
    return math_float_result("lgamma", ln_gamma(v));
}

}  // namespace special
}  // namespace yolt
