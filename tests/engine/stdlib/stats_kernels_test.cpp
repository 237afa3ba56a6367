// The floating-point kernels of the stats distributions: known values, their symmetries, the
// edges of their domains, and that NaN input ends (every loop is bounded).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/stdlib/stats/kernels.hpp"

namespace yolt {
namespace {

// The tolerance is absolute, so each case sets its own to suit the size of its expected value, and
// 0 asks for an exact result.
struct KernelCase {
    const char* what;
    double actual;
    double expected;
    double tolerance;
};

// Far tails have to be computed directly: in doubles, normal_cdf(10) rounds to 1, so subtracting
// it from 1 would give 0 and not 7.6e-24. I_0.3(2, 3) can be checked by hand as the chance of at
// least 2 successes in 4 tries at 0.3: 0.2646 + 0.0756 + 0.0081 = 0.3483.
TEST(StatsKernels, KnownValues) {
    const KernelCase cases[] = {
        {"Phi(0)", normal_cdf(0), 0.5, 0},
        {"Phi(1.96)", normal_cdf(1.96), 0.9750021048517795, 1e-15},
        {"Phi(-1.96)", normal_cdf(-1.96), 0.024997895148220435, 1e-15},
        {"Phi(-5), the far tail", normal_cdf(-5), 2.866515718791939e-07, 1e-20},
        {"Phi(-10), past the series", normal_cdf(-10), 7.619853024160527e-24, 1e-36},
        {"Phi(8)", normal_cdf(8), 1.0, 1e-15},
        {"phi(0)", normal_density(0), 0.3989422804014327, 1e-16},
        {"Phi^-1(0.5)", normal_inv(0.5), 0, 1e-15},
        {"Phi^-1(0.975)", normal_inv(0.975), 1.959963984540054, 1e-13},
        {"Phi^-1(0.01), lower tail", normal_inv(0.01), -2.3263478740408408, 1e-13},
        {"Phi^-1(0.995), upper tail", normal_inv(0.995), 2.5758293035489004, 1e-12},
        {"I_0.5(1, 1)", regularized_incomplete_beta(0.5, 1, 1), 0.5, 1e-15},
        {"I_0.3(2, 3)", regularized_incomplete_beta(0.3, 2, 3), 0.3483, 1e-14},
        {"I_0.9(2, 3), by symmetry", regularized_incomplete_beta(0.9, 2, 3), 0.9963, 1e-14},
        {"I_0(2, 3)", regularized_incomplete_beta(0, 2, 3), 0, 0},
        {"I_1(2, 3)", regularized_incomplete_beta(1, 2, 3), 1, 0},
        {"t cdf(2, 10)", student_t_cdf(2, 10), 0.9633059826146297, 1e-14},
        {"t density(0, 1)", student_t_density(0, 1), 0.3183098861837907, 1e-15},
        {"t^-1(0.975, 10)", student_t_inv(0.975, 10), 2.22813885198628, 1e-13},
        {"t^-1(0.5, 4)", student_t_inv(0.5, 4), 0, 1e-15},
        {"t^-1(0.05, 3)", student_t_inv(0.05, 3), -2.3533634348018233, 1e-12},
    };
    for (const KernelCase& c : cases) EXPECT_NEAR(c.actual, c.expected, c.tolerance) << c.what;
}

TEST(StatsKernels, Symmetries) {
    for (double x : {0.1, 0.7, 1.3, 2.9, 3.4, 4.5}) {
        EXPECT_NEAR(normal_cdf(x) + normal_cdf(-x), 1.0, 1e-15) << x;
        // The tolerance is wider here because the curve is nearly flat at 4.5, where a rounding
        // error in the probability grows by a factor of about 60,000 on the way back.
        EXPECT_NEAR(normal_inv(normal_cdf(x)), x, 1e-9) << x;
        EXPECT_NEAR(student_t_cdf(x, 7) + student_t_cdf(-x, 7), 1.0, 1e-14) << x;
    }
    for (double p : {0.01, 0.2, 0.6, 0.93}) {
        // Mirroring x also swaps the two shape parameters, and unequal ones are used so that a
        // missed swap shows up.
        EXPECT_NEAR(regularized_incomplete_beta(p, 2.5, 4) + regularized_incomplete_beta(1 - p, 4, 2.5), 1.0, 1e-14)
            << p;
        EXPECT_NEAR(student_t_cdf(student_t_inv(p, 5), 5), p, 1e-13) << p;
    }
}

TEST(StatsKernels, NanInputEnds) {
    // Comparisons with NaN are false, so a loop that waits for its error to drop below a limit
    // would never stop without a cap on its steps.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(normal_cdf(nan)));
    EXPECT_TRUE(std::isnan(normal_inv(nan)));
    EXPECT_TRUE(std::isnan(regularized_incomplete_beta(nan, 2, 3)));
    // Here the NaN is the degrees of freedom and the probability is an ordinary one.
    EXPECT_TRUE(std::isnan(student_t_inv(0.5, nan)));
}

}  // namespace
}  // namespace yolt
