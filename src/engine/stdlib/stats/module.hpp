#pragma once
// The `stats` module's natives: descriptive statistics, order statistics, correlation and
// least squares in decimal arithmetic, and the normal and Student-t distributions in binary
// floating point. Its source text (stats.yolt) adds mean, median and zscore. Each group of
// natives sits in its own stats_*.cpp as one table; this header holds what they share.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/modules/namespaces.hpp"

namespace yolt {

// The 26 native entries of `import "stats"`, in the module's fixed order; built afresh per call.
NamespaceEntries stats_functions();

// An `array` or `column` type whose element type, blank members of a union left out, is
// exactly int or decimal (`array{int?}` passes, `array{text}` does not).
bool is_numbers_collection_type(Type type);

// The numbers of an array or column: blanks skipped, ints widened, quantities by their amount,
// anything else 0. Empty for any other value.
std::vector<Decimal> collect_numbers(const Value& collection);

// A decimal operation that overflowed (no result, or one that reaches infinity).
Result<Decimal> stats_checked(std::optional<Decimal> value);
// The sum in list order from 0, and that sum divided by the count (the list is not empty).
Result<Decimal> stats_sum(std::span<const Decimal> numbers);
Result<Decimal> stats_mean(std::span<const Decimal> numbers);
// The sum of (x - mean) * (y - mean) over the pairs, in order (one list twice for squares).
Result<Decimal> stats_sum_of_products(std::span<const Decimal> xs, const Decimal& x_mean,
                                      std::span<const Decimal> ys, const Decimal& y_mean);
// The population (divides by n, at least 1 value) or sample (n - 1, at least 2) variance;
// "stats::NAME needs at least N values." with fewer.
Result<Decimal> stats_variance_of(std::span<const Decimal> numbers, bool sample, std::string_view name);
// The decimal square root, 0 where the type cannot give one.
Decimal stats_sqrt_or_zero(const Decimal& value);
// An evaluation failure of a stats native: category Value, no position of its own.
ExpressionError stats_error(std::string message);

// One test per argument type, in order.
using StatsArgumentTest = bool (*)(Type type);
// An entry of fixed arity whose check applies `tests` and answers `result`, or the Type error
// "stats::NAME takes SIGNATURE." at the call.
NamespaceEntry new_stats_function(std::string name, std::string signature, std::vector<StatsArgumentTest> tests,
                                  Type result, EagerFn evaluate);

// Exactly int; exactly boolean; int, decimal or exactly percent.
bool is_stats_int_type(Type type);
bool is_stats_boolean_type(Type type);
bool is_stats_number_or_percent_type(Type type);

// The groups, in the order `stats_functions` lists them.
NamespaceEntries stats_descriptive_functions();    // variance, stdev, variance_sample, stdev_sample, mode
NamespaceEntries stats_order_functions();          // percentile, quartile, large, small, rank
NamespaceEntries stats_regression_functions();     // correl ... linest (8)
NamespaceEntries stats_distribution_functions();   // norm_dist ... t_test (8)

}  // namespace yolt
