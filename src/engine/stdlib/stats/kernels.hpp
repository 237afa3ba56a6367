#pragma once
// The binary floating-point kernels of the stats distributions. Pure functions of doubles:
// a domain they do not cover gives NaN or an infinity, never a failure, and every loop is
// bounded, so NaN input ends too. ln Γ and the erfc continued fraction come from
// values/special_functions.hpp.

namespace yolt {

// Φ(x), the standard normal distribution function.
double normal_cdf(double x);
// φ(x), the standard normal density.
double normal_density(double x);
// Φ⁻¹(p) for p in (0, 1): Acklam's rational approximation, then up to three Newton steps.
double normal_inv(double p);
// I_x(a, b), the regularised incomplete beta function (continued fraction, modified Lentz).
double regularized_incomplete_beta(double x, double a, double b);
// The t with left-tail probability p for df degrees of freedom (Newton from the normal quantile).
double student_t_inv(double p, double df);
// The Student-t density at t.
double student_t_density(double t, double df);
// The Student-t distribution function at t (left tail).
double student_t_cdf(double t, double df);

}  // namespace yolt
