/*
 * Evaluates the normal and Student-t curves on doubles, without state beyond constants. The
 * cumulative functions rest on the erf series, the erfc tail and the incomplete beta function, and
 * the inverses run Newton steps over their cumulative function and density. student_t_inv starts
 * from normal_inv, so a change there also moves its starting point. Arguments are not
 * range-checked here; callers keep p inside (0, 1) and df at 1 or more.
 */
#include "engine/stdlib/stats/kernels.hpp"

#include <algorithm>
#include <cmath>

#include "engine/values/numbers/special_functions.hpp"

namespace yolt {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSqrtTwoPi = 2.5066282746310002;
// The smallest size allowed for a denominator in the continued fraction; kHuge is in effect its
// reciprocal.
constexpr double kTiny = 1e-300;
constexpr double kHuge = 9.999999999999999e299;

// Acklam's coefficients: central numerator a1-a6 and denominator b1-b5, tail numerator c1-c6
// and denominator d1-d4.
constexpr double kA[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                         1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
constexpr double kB[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                         6.680131188771972e+01, -1.328068155288572e+01};
constexpr double kC[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                         -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
constexpr double kD[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                         3.754408661907416e+00};
// The two breaks add up to 1, so the upper tail can reuse the lower-tail formula by symmetry.
constexpr double kLowBreak = 0.02425;
constexpr double kHighBreak = 0.97575;

// Takes q = sqrt(-2 ln p), not the probability itself.
double lower_tail_quantile(double q) {
    const double numerator = ((((kC[0] * q + kC[1]) * q + kC[2]) * q + kC[3]) * q + kC[4]) * q + kC[5];
    const double denominator = (((kD[0] * q + kD[1]) * q + kD[2]) * q + kD[3]) * q + 1;
    return numerator / denominator;
}

// 1 / value, or the huge guard when the value is too close to zero.
double guarded_reciprocal(double value) { return std::fabs(value) < kTiny ? kHuge : 1 / value; }
double guarded(double value) { return std::fabs(value) < kTiny ? kTiny : value; }

}  // namespace

double normal_cdf(double x) {
    // The bound is -3 * sqrt(2), so a is above 3. Taking the tail directly keeps tiny
    // probabilities that 1 + erf would cancel away.
    if (x < -4.242640687119286) {
        const double a = x / -kSqrt2;
        return erfc_tail(a) * 0.5;
    }
    const double u = x / kSqrt2;
    if (std::fabs(u) < 3) return (erf_series(u) + 1) * 0.5;
    // A NaN becomes its own sign and so reaches the result.
    const double sign = std::isnan(u) ? u : (u < 0 ? -1.0 : 1.0);
    const double tail = erfc_tail(std::fabs(u));
    return (sign * (1 - tail) + 1) * 0.5;
}

double normal_density(double x) { return std::exp(-0.5 * x * x) / kSqrtTwoPi; }

double normal_inv(double p) {
    double x = 0;
    if (p < kLowBreak) {
        x = lower_tail_quantile(std::sqrt(-2 * std::log(p)));
    } else if (p <= kHighBreak) {
        const double q = p - 0.5;
        const double r = q * q;
        const double numerator = (((((kA[0] * r + kA[1]) * r + kA[2]) * r + kA[3]) * r + kA[4]) * r + kA[5]) * q;
        const double denominator = ((((kB[0] * r + kB[1]) * r + kB[2]) * r + kB[3]) * r + kB[4]) * r + 1;
        x = numerator / denominator;
    } else {
        x = -lower_tail_quantile(std::sqrt(-2 * std::log(1 - p)));
    }
    for (int step = 0; step < 3; ++step) {
        const double density = normal_density(x);
        // Far out the density underflows to 0, and the Newton step would divide by it.
        if (density == 0) break;
        x = x - (normal_cdf(x) - p) / density;
    }
    return x;
}

double regularized_incomplete_beta(double x, double a, double b) {
    // Both ends are answered first, as the logarithms below would meet log(0) there.
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    // Swaps to the side where the fraction converges fast. One swap is enough, since 1 - x then
    // lies below (b + 1) / (a + b + 2).
    if (x > (a + 1) / (a + b + 2)) return 1 - regularized_incomplete_beta(1 - x, b, a);
    // Summed as logarithms, so large gamma values do not overflow before they cancel.
    const double front = std::exp(ln_gamma(a + b) - ln_gamma(a) - ln_gamma(b) + a * std::log(x) + b * std::log(1 - x));
    double c = 1;
    double d = guarded_reciprocal(1 - (a + b) * x / (a + 1));
    double h = d;
    // Each round applies one even and one odd coefficient and stops once the last factor is within
    // 1e-15 of 1.
    for (int m = 1; m <= 499; ++m) {
        const double two_m = 2.0 * m;
        const double even = m * (b - m) * x / ((a + two_m - 1) * (a + two_m));
        d = guarded_reciprocal(even * d + 1);
        c = guarded(even / c + 1);
        h = h * (d * c);
        const double odd = -(a + m) * (a + b + m) * x / ((a + two_m) * (a + two_m + 1));
        d = guarded_reciprocal(odd * d + 1);
        c = guarded(odd / c + 1);
        const double delta = d * c;
        h = h * delta;
        if (std::fabs(delta - 1) < 1e-15) break;
    }
    return front * h / a;
}

double student_t_density(double t, double df) {
    const double gamma_ratio = std::exp(ln_gamma((df + 1) * 0.5) - ln_gamma(0.5 * df));
    return std::pow(t * t / df + 1, (df + 1) * -0.5) * gamma_ratio / std::sqrt(kPi * df);
}

double student_t_cdf(double t, double df) {
    const double tail = regularized_incomplete_beta(df / (t * t + df), 0.5 * df, 0.5);
    // t enters the beta function squared, so its sign picks the side here; t = 0 gives tail 1 and
    // the result 0.5.
    return t > 0 ? 1 - tail * 0.5 : tail * 0.5;
}

double student_t_inv(double p, double df) {
    double t = normal_inv(p);
    for (int round = 0; round < 100; ++round) {
        const double step = (student_t_cdf(t, df) - p) / student_t_density(t, df);
        t = t - step;
        // The tolerance is relative for |t| above 1 and absolute below, so a t near 0 can still
        // finish early.
        if (std::max(std::fabs(t), 1.0) * 1e-14 > std::fabs(step)) break;
    }
    return t;
}

}  // namespace yolt
