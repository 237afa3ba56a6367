// The normal and Student-t distributions, the t-test and the margin of error. Unlike the rest
// of the module they compute in doubles: each argument is read as a decimal and converted,
// and the result comes back through `stats_finite_result`, rounded to 15 significant digits.
#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "engine/stdlib/math/module.hpp"
#include "engine/stdlib/stats/kernels.hpp"
#include "engine/stdlib/stats/module.hpp"
#include "engine/values/numbers/decimal_math.hpp"

namespace yolt {
namespace {

double number_argument(const Value& value) { return value_to_decimal(value).to_double(); }
// A value that is not a Bool counts as false, so the caller then answers the density and not the
// cumulative probability.
bool true_argument(const Value& value) { return value.is(ValueKind::Bool) && value.as_bool(); }

// Turns a kernel's double into the decimal result. The kernels answer NaN or an infinity where
// they have no value, and the first test makes that an error under the native's name; the second
// catches finite doubles that Decimal cannot hold. Rounding to 15 digits removes binary noise, so
// 0.30000000000000004 comes back as 0.3, and the unrounded value stands in if the rounding gives
// nothing.
Result<Value> stats_finite_result(double x, std::string_view name) {
    if (!std::isfinite(x)) return stats_error(fmt::format("stats::{} has no finite result here.", name));
    const std::optional<Decimal> value = Decimal::from_double(x);
    if (!value) return stats_error(fmt::format("stats::{}'s result is out of range.", name));
    return normalized_decimal(dmath::round_significant(*value, 15).value_or(*value));
}

// Standardises x and evaluates the standard curve. The density is divided by sd because z changes
// 1/sd as fast as x: x = 12, mean = 10, sd = 2 give z = 1, a cumulative value of about 0.8413 and
// a density of about 0.2420 / 2 = 0.1210.
Result<Value> stats_norm_dist(std::span<Value> args) {
    const double x = number_argument(args[0]);
    const double mean = number_argument(args[1]);
    const double sd = number_argument(args[2]);
    if (sd <= 0) return stats_error("stats::norm_dist's standard deviation must be positive.");
    const double z = (x - mean) / sd;
    return stats_finite_result(true_argument(args[3]) ? normal_cdf(z) : normal_density(z) / sd, "norm_dist");
}

// Scales the standard quantile back to the given curve: p = 0.975 with mean 100 and sd 15 gives
// 100 + 15 * 1.95996, about 129.4.
Result<Value> stats_norm_inv(std::span<Value> args) {
    const double p = number_argument(args[0]);
    const double mean = number_argument(args[1]);
    const double sd = number_argument(args[2]);
    // Both ends are refused because the quantile is infinite at 0 and at 1. The negated form would
    // also refuse a NaN p, which p <= 0 || p >= 1 would let through.
    if (!(p > 0 && p < 1) || sd <= 0) {
        return stats_error("stats::norm_inv needs 0 < p < 1 and a positive standard deviation.");
    }
    return stats_finite_result(mean + sd * normal_inv(p), "norm_inv");
}

// The case of mean 0 and standard deviation 1, so z is used as it comes and the density needs no
// division.
Result<Value> stats_norm_s_dist(std::span<Value> args) {
    const double z = number_argument(args[0]);
    return stats_finite_result(true_argument(args[1]) ? normal_cdf(z) : normal_density(z), "norm_s_dist");
}

Result<Value> stats_norm_s_inv(std::span<Value> args) {
    const double p = number_argument(args[0]);
    if (!(p > 0 && p < 1)) return stats_error("stats::norm_s_inv needs 0 < p < 1.");
    return stats_finite_result(normal_inv(p), "norm_s_inv");
}

// df is read as a number, not as an int, so fractional degrees of freedom from 1 upwards are
// accepted.
Result<Value> stats_t_dist(std::span<Value> args) {
    const double t = number_argument(args[0]);
    const double df = number_argument(args[1]);
    if (df < 1) return stats_error("stats::t_dist needs at least 1 degree of freedom.");
    return stats_finite_result(true_argument(args[2]) ? student_t_cdf(t, df) : student_t_density(t, df), "t_dist");
}

Result<Value> stats_t_inv(std::span<Value> args) {
    const double p = number_argument(args[0]);
    const double df = number_argument(args[1]);
    if (!(p > 0 && p < 1) || df < 1) {
        return stats_error("stats::t_inv needs 0 < p < 1 and at least 1 degree of freedom.");
    }
    return stats_finite_result(student_t_inv(p, df), "t_inv");
}

// The two-sided Student-t margin of error of the mean at the given confidence.
Result<Value> stats_margin_of_error(std::span<Value> args) {
    const double confidence = number_argument(args[1]);
    if (!(confidence > 0 && confidence < 1)) {
        return stats_error("stats::margin_of_error's confidence must be between 0% and 100%, like 95%.");
    }
    const std::vector<Decimal> numbers = collect_numbers(args[0]);
    // One value would leave count - 1 = 0 degrees of freedom for the t quantile below.
    if (numbers.size() < 2) return stats_error("stats::margin_of_error needs at least two values.");
    // The true flag picks the sample variance, whose divisor n - 1 matches the degrees of freedom
    // passed to student_t_inv.
    const Decimal spread = stats_sqrt_or_zero(TRY(stats_variance_of(numbers, true, "margin_of_error")));
    const double count = static_cast<double>(numbers.size());
    // Turns the two-sided confidence into a left-tail probability: 0.95 becomes 0.05 * -0.5 + 1 =
    // 0.975, which leaves 2.5% in each tail.
    const double t = student_t_inv((1 - confidence) * -0.5 + 1, count - 1);
    // For the values 1 to 5 at 95% the spread is about 1.5811 and t with 4 degrees of freedom
    // about 2.7764, so the margin is 1.5811 * 2.7764 / 2.2361, about 1.963.
    return stats_finite_result(spread.to_double() * t / std::sqrt(count), "margin_of_error");
}

// ---- t_test ----

struct Sample {
    // The fields below are derived from these values by sample_of, so changing the values
    // afterwards would leave mean and squares stale.
    std::vector<double> values;
    double mean = 0;
    double squares = 0;  // the sum of squared deviations from the mean
    // A double, so that 1 / count() is not an integer division and count() - 1 cannot wrap around
    // as it would on size_t.
    double count() const { return static_cast<double>(values.size()); }
};

// Goes over the values twice, because the deviations need the finished mean: 2, 4, 6 give mean 4
// and squares 4 + 0 + 4 = 8. The list must not be empty, or the mean is 0 / 0.
Sample sample_of(std::vector<double> values) {
    Sample sample{std::move(values)};
    double sum = 0;
    for (double value : sample.values) sum += value;
    sample.mean = sum / sample.count();
    for (double value : sample.values) sample.squares += (value - sample.mean) * (value - sample.mean);
    return sample;
}

// Blanks are already dropped here, so the length tests in stats_t_test count numbers and not
// elements.
std::vector<double> sample_doubles(const Value& collection) {
    std::vector<double> values;
    for (const Decimal& number : collect_numbers(collection)) values.push_back(number.to_double());
    return values;
}

// What each of the three tests hands to the shared p-value step. df is a double because the
// unequal-variance test gives a fractional one.
struct TStatistic {
    double t;
    double df;
};

// Reduces the two samples to their differences and tests whether the mean difference is 0. With a
// = 5, 7, 9 and b = 4, 5, 6 the differences are 1, 2, 3: mean 2, variance 1, so t = 2 / (1 /
// sqrt(3)), about 3.464, with 2 degrees of freedom.
Result<TStatistic> paired_statistic(const Sample& a, const Sample& b) {
    if (a.values.size() != b.values.size()) {
        return stats_error("stats::t_test's paired test needs samples of the same length.");
    }
    std::vector<double> differences;
    differences.reserve(a.values.size());
    for (size_t index = 0; index < a.values.size(); ++index) differences.push_back(a.values[index] - b.values[index]);
    const Sample d = sample_of(std::move(differences));
    const double variance = d.squares / (d.count() - 1);
    // Without variation the division below would give an infinite or NaN t.
    if (variance == 0) return stats_error("stats::t_test's differences don't vary.");
    return TStatistic{d.mean / (std::sqrt(variance) / std::sqrt(d.count())), d.count() - 1};
}

// Weights each variance by its degrees of freedom to get one pooled estimate. For 1, 2, 3 against
// 4, 5, 6 both variances are 1, pooled is 1, df is 4 and t = -3 / sqrt(2 / 3), about -3.674. Both
// samples need at least two values, which stats_t_test checks first.
TStatistic equal_variance_statistic(const Sample& a, const Sample& b) {
    const double variance_a = a.squares / (a.count() - 1);
    const double variance_b = b.squares / (b.count() - 1);
    const double df = a.count() + b.count() - 2;
    const double pooled = (variance_a * (a.count() - 1) + variance_b * (b.count() - 1)) / df;
    return TStatistic{(a.mean - b.mean) / std::sqrt(pooled * (1 / b.count() + 1 / a.count())), df};
}

// Welch's test: va and vb are the squared standard errors of the two means, and df follows from
// them. For 1, 2, 3 against 2, 4, 6, 8 they are 0.3333 and 1.6667, so t = -3 / sqrt(2), about
// -2.121, and df = 4 / 0.98148, about 4.08.
TStatistic unequal_variance_statistic(const Sample& a, const Sample& b) {
    const double va = a.squares / (a.count() - 1) / a.count();
    const double vb = b.squares / (b.count() - 1) / b.count();
    const double df = (va + vb) * (va + vb) / (va * va / (a.count() - 1) + vb * vb / (b.count() - 1));
    return TStatistic{(a.mean - b.mean) / std::sqrt(va + vb), df};
}

// The p-value of Student's t-test: tails 1 or 2; kind 1 paired, 2 equal and 3 unequal variance.
Result<Value> stats_t_test(std::span<Value> args) {
    // An argument that is not an int reads as 0, which the range test below refuses for tails and
    // kind alike.
    const int64_t tails = args[2].is_int() ? args[2].as_int() : 0;
    const int64_t kind = args[3].is_int() ? args[3].as_int() : 0;
    if ((tails != 1 && tails != 2) || kind < 1 || kind > 3) {
        return stats_error(
            "stats::t_test's tails must be 1 or 2, and its kind 1 (paired), 2 (equal variance) or 3 (unequal "
            "variance).");
    }
    std::vector<double> a_values = sample_doubles(args[0]);
    std::vector<double> b_values = sample_doubles(args[1]);
    if (a_values.size() < 2 || b_values.size() < 2) {
        return stats_error("stats::t_test needs at least 2 values in each sample.");
    }
    const Sample a = sample_of(std::move(a_values));
    const Sample b = sample_of(std::move(b_values));
    TStatistic statistic{};
    // kind is known to be 1, 2 or 3, so exactly one of these lines fills statistic; only the
    // paired test can fail, and TRY passes its error on.
    if (kind == 1) statistic = TRY(paired_statistic(a, b));
    if (kind == 2) statistic = equal_variance_statistic(a, b);
    if (kind == 3) statistic = unequal_variance_statistic(a, b);
    const double t = statistic.t;
    const double df = statistic.df;
    // The probability of a t at least this far from 0 on either side. Squaring t drops its sign,
    // so the order of the samples does not affect the p-value.
    const double tail = regularized_incomplete_beta(df / (t * t + df), df * 0.5, 0.5);
    // w is the probability to the left of |t|, so 1 - w is one tail and is then multiplied by
    // tails. With t = 3.464 and df = 2 the beta value is about 0.0742, giving 0.0371 for one tail
    // and 0.0742 for two. At t = 0 the result is 0.5 or 1. A NaN t carries through and ends as an
    // error.
    const double w = t != 0 && !std::isnan(t) ? 1 - tail * 0.5 : tail * 0.5;
    return stats_finite_result((1 - w) * static_cast<double>(tails), "t_test");
}

}  // namespace

// The push order is the order in which the module lists these entries.
NamespaceEntries stats_distribution_functions() {
    const Type decimal = Type::decimal();
    NamespaceEntries entries;
    entries.push_back(new_stats_function("norm_dist", "(x: number, mean: number, sd: number, cumulative: boolean)",
                                         {is_number_type, is_number_type, is_number_type, is_stats_boolean_type},
                                         decimal, stats_norm_dist));
    entries.push_back(new_stats_function("norm_inv", "(p: number, mean: number, sd: number)",
                                         {is_number_type, is_number_type, is_number_type}, decimal, stats_norm_inv));
    entries.push_back(new_stats_function("norm_s_dist", "(z: number, cumulative: boolean)",
                                         {is_number_type, is_stats_boolean_type}, decimal, stats_norm_s_dist));
    entries.push_back(new_stats_function("norm_s_inv", "(p: number)", {is_number_type}, decimal, stats_norm_s_inv));
    entries.push_back(new_stats_function("margin_of_error", "(values: array of numbers, confidence: percent or number)",
                                         {is_numbers_collection_type, is_stats_number_or_percent_type}, decimal,
                                         stats_margin_of_error));
    entries.push_back(new_stats_function("t_dist", "(t: number, df: number, cumulative: boolean)",
                                         {is_number_type, is_number_type, is_stats_boolean_type}, decimal,
                                         stats_t_dist));
    entries.push_back(
        new_stats_function("t_inv", "(p: number, df: number)", {is_number_type, is_number_type}, decimal, stats_t_inv));
    // The types only promise two ints; stats_t_test itself refuses values outside the ranges named
    // in the signature.
    entries.push_back(new_stats_function(
        "t_test", "(a: array of numbers, b: array of numbers, tails: int 1 or 2, kind: int 1 to 3)",
        {is_numbers_collection_type, is_numbers_collection_type, is_stats_int_type, is_stats_int_type}, decimal,
        stats_t_test));
    return entries;
}

}  // namespace yolt
