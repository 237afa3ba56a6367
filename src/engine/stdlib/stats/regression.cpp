// Two sequences paired position by position: covariance, correlation and the least-squares
// line y = intercept + slope * x, in decimal arithmetic.
#include <fmt/format.h>

#include <utility>

#include "engine/stdlib/math/module.hpp"
#include "engine/stdlib/stats/module.hpp"

namespace yolt {
namespace {

// Blanks leave each sequence on its own, so a blank in one shifts the pairing after it.
struct PairedValues {
    // Both vectors hold the numbers left after blanks are dropped, and index i of one is read with
    // index i of the other.
    std::vector<Decimal> a;
    std::vector<Decimal> b;
    // Reads one side only, so it gives the number of pairs only once stats_paired_values has found
    // the lengths equal.
    size_t size() const { return a.size(); }
};

// The lengths are compared after the blanks are gone. [1, blank, 3] against [4, 5, 6] fails as 2
// vs 3, while [1, blank, 3] against [4, 5, blank] passes and pairs 1 with 4 and 3 with 5.
Result<PairedValues> stats_paired_values(const Value& a, const Value& b, std::string_view name) {
    PairedValues pairs{collect_numbers(a), collect_numbers(b)};
    if (pairs.a.size() != pairs.b.size()) {
        return stats_error(fmt::format("stats::{} needs two sequences of the same length ({} vs {}).", name,
                                       pairs.a.size(), pairs.b.size()));
    }
    // Two pairs is the floor the callers rely on: it keeps the count above zero for the population
    // formulas and count - 1 above zero for the sample covariance.
    if (pairs.size() < 2) return stats_error(fmt::format("stats::{} needs at least 2 pairs.", name));
    return pairs;
}

// Means, the sums of squares of each side and the sum of products.
struct PairedSums {
    // For the functions that take ys and xs, side a is the ys and side b the xs, following
    // argument order.
    Decimal mean_a;
    Decimal mean_b;
    Decimal squares_a;
    Decimal squares_b;
    Decimal products;
    Decimal count;
};

// The means must come first, because each sum is taken over deviations from them. For a = 1, 2, 3
// and b = 3, 5, 7 the means are 2 and 5, the squares 2 and 8, and the products 2 + 0 + 2 = 4.
Result<PairedSums> paired_sums(const PairedValues& pairs) {
    PairedSums sums;
    sums.mean_a = TRY(stats_mean(pairs.a));
    sums.mean_b = TRY(stats_mean(pairs.b));
    sums.squares_a = TRY(stats_sum_of_products(pairs.a, sums.mean_a, pairs.a, sums.mean_a));
    sums.squares_b = TRY(stats_sum_of_products(pairs.b, sums.mean_b, pairs.b, sums.mean_b));
    sums.products = TRY(stats_sum_of_products(pairs.a, sums.mean_a, pairs.b, sums.mean_b));
    sums.count = Decimal::from_int(static_cast<int64_t>(pairs.size()));
    return sums;
}

// Decimal division and multiplication can fail, so both helpers return a Result that callers
// unwrap with TRY; the first failing step ends the whole calculation.
Result<Decimal> divided(const Decimal& a, const Decimal& b) { return stats_checked(Decimal::div(a, b)); }
Result<Decimal> times(const Decimal& a, const Decimal& b) { return stats_checked(Decimal::mul(a, b)); }

struct Line {
    Decimal slope;
    Decimal intercept;
};

// `pairs.a` holds the ys, `pairs.b` the xs.
Result<Line> stats_least_squares(const PairedValues& pairs, std::string_view name) {
    const Decimal mean_x = TRY(stats_mean(pairs.b));
    const Decimal mean_y = TRY(stats_mean(pairs.a));
    const Decimal sxx = TRY(stats_sum_of_products(pairs.b, mean_x, pairs.b, mean_x));
    // Equal xs leave no spread to divide by, so this test has to stand before the slope division.
    if (sxx.is_zero()) return stats_error(fmt::format("stats::{} needs x values that aren't all the same.", name));
    const Decimal sxy = TRY(stats_sum_of_products(pairs.b, mean_x, pairs.a, mean_y));
    // With xs 1, 2, 3 and ys 3, 5, 7, sxx is 2 and sxy is 4, so the slope is 2 and the intercept 5
    // - 2 * 2 = 1. The line passes through the point of the two means, which is why the intercept
    // needs nothing but those and the slope.
    const Decimal slope = TRY(divided(sxy, sxx));
    const Decimal intercept = TRY(stats_checked(Decimal::sub(mean_y, TRY(times(slope, mean_x)))));
    return Line{slope, intercept};
}

// Population form: the sum of products over the number of pairs. A sum of 4 over 3 pairs gives
// 1.333…
Result<Value> stats_covariance(std::span<Value> args) {
    const PairedValues pairs = TRY(stats_paired_values(args[0], args[1], "covariance"));
    const PairedSums sums = TRY(paired_sums(pairs));
    return normalized_decimal(TRY(divided(sums.products, sums.count)));
}

Result<Value> stats_covariance_sample(std::span<Value> args) {
    const PairedValues pairs = TRY(stats_paired_values(args[0], args[1], "covariance_sample"));
    const PairedSums sums = TRY(paired_sums(pairs));
    // The sample form divides by one less than the number of pairs, so the same sum of 4 over 3
    // pairs gives 4 / 2 = 2.
    const Decimal divisor = Decimal::from_int(static_cast<int64_t>(pairs.size()) - 1);
    return normalized_decimal(TRY(divided(sums.products, divisor)));
}

Result<Value> stats_correl(std::span<Value> args) {
    const PairedValues pairs = TRY(stats_paired_values(args[0], args[1], "correl"));
    const PairedSums sums = TRY(paired_sums(pairs));
    // Both deviations and the covariance below use the same divisor, the pair count, which
    // therefore cancels out of the ratio; mixing in count - 1 for one of them would skew the
    // result.
    const Decimal sd_a = stats_sqrt_or_zero(TRY(divided(sums.squares_a, sums.count)));
    const Decimal sd_b = stats_sqrt_or_zero(TRY(divided(sums.squares_b, sums.count)));
    const Decimal spread = TRY(times(sd_a, sd_b));
    // The spread is the divisor of the next step, and it is zero when either side is constant.
    if (spread.is_zero()) return stats_error("stats::correl needs values that vary.");
    const Decimal r = TRY(divided(TRY(divided(sums.products, sums.count)), spread));
    // The roots and divisions can leave error in the last digits, and rounding trims it before the
    // value is returned.
    return normalized_decimal(r.round(27, RoundingMode::HalfEven));
}

Result<Value> stats_rsq(std::span<Value> args) {
    const PairedValues pairs = TRY(stats_paired_values(args[0], args[1], "rsq"));
    const PairedSums sums = TRY(paired_sums(pairs));
    // Squares the covariance and divides by the product of the variances, which equals the squared
    // correlation without taking a root. For ys 3, 5, 7 and xs 1, 2, 3 that is (4/3)² / (8/3 *
    // 2/3) = 1, up to rounding.
    const Decimal covariance = TRY(divided(sums.products, sums.count));
    const Decimal variance_y = TRY(divided(sums.squares_a, sums.count));
    const Decimal variance_x = TRY(divided(sums.squares_b, sums.count));
    if (variance_y.is_zero() || variance_x.is_zero()) return stats_error("stats::rsq needs values that vary.");
    const Decimal r2 = TRY(divided(TRY(times(covariance, covariance)), TRY(times(variance_y, variance_x))));
    return normalized_decimal(r2.round(27, RoundingMode::HalfEven));
}

// The first argument becomes pairs.a, which stats_least_squares reads as the ys; swapping the
// arguments would fit x on y instead.
Result<Value> stats_slope(std::span<Value> args) {
    const PairedValues pairs = TRY(stats_paired_values(args[0], args[1], "slope"));
    return normalized_decimal(TRY(stats_least_squares(pairs, "slope")).slope);
}

Result<Value> stats_intercept(std::span<Value> args) {
    const PairedValues pairs = TRY(stats_paired_values(args[0], args[1], "intercept"));
    return normalized_decimal(TRY(stats_least_squares(pairs, "intercept")).intercept);
}

Result<Value> stats_forecast_linear(std::span<Value> args) {
    const PairedValues pairs = TRY(stats_paired_values(args[1], args[2], "forecast_linear"));
    const Line line = TRY(stats_least_squares(pairs, "forecast_linear"));
    const Decimal x = value_to_decimal(args[0]);
    return normalized_decimal(TRY(stats_checked(Decimal::add(line.intercept, TRY(times(line.slope, x))))));
}

Result<Value> stats_linest(std::span<Value> args) {
    const PairedValues pairs = TRY(stats_paired_values(args[0], args[1], "linest"));
    const Line line = TRY(stats_least_squares(pairs, "linest"));
    // Slope first, then intercept; callers can tell the two apart only by position.
    return Value::array(Elements::from_decimals({line.slope.normalized(), line.intercept.normalized()}),
                        Type::decimal());
}

// Serves the functions that take exactly two number collections and return one decimal.
// forecast_linear takes an extra argument and linest returns an array, so they are registered
// without it.
NamespaceEntry two_sequence_entry(std::string name, std::string signature, EagerFn evaluate) {
    return new_stats_function(std::move(name), std::move(signature),
                              {is_numbers_collection_type, is_numbers_collection_type}, Type::decimal(),
                              std::move(evaluate));
}

}  // namespace

NamespaceEntries stats_regression_functions() {
    constexpr const char* kAB = "(a: array of numbers, b: array of numbers)";
    // The ys come before the xs in the signature, matching the order in which the evaluators read
    // their arguments; the two must change together.
    constexpr const char* kYX = "(ys: array of numbers, xs: array of numbers)";
    NamespaceEntries entries;
    entries.push_back(two_sequence_entry("correl", kAB, stats_correl));
    entries.push_back(two_sequence_entry("covariance", kAB, stats_covariance));
    entries.push_back(two_sequence_entry("covariance_sample", kAB, stats_covariance_sample));
    entries.push_back(two_sequence_entry("slope", kYX, stats_slope));
    entries.push_back(two_sequence_entry("intercept", kYX, stats_intercept));
    entries.push_back(two_sequence_entry("rsq", kYX, stats_rsq));
    entries.push_back(new_stats_function(
        "forecast_linear", "(x: number, ys: array of numbers, xs: array of numbers)",
        {is_number_type, is_numbers_collection_type, is_numbers_collection_type}, Type::decimal(),
        stats_forecast_linear));
    entries.push_back(new_stats_function("linest", kYX, {is_numbers_collection_type, is_numbers_collection_type},
                                         Type::with_fields("array", {TypeField{std::nullopt, Type::decimal()}}),
                                         stats_linest));
    return entries;
}

}  // namespace yolt
