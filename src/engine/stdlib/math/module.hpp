#pragma once
// The math module's natives: the builder of its 42 entries, the constructors and checks its
// number, int and ratio functions share, and the readers of their arguments. Each group of
// natives sits in its own math_*.cpp as one table.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/modules/namespaces.hpp"

namespace yolt {

// The 42 native entries of `import "math"`, in the module's fixed order; built afresh per call.
NamespaceEntries math_functions();

// Exactly `int` or exactly `decimal` (not an optional, a union or a quantity).
bool is_number_type(Type type);
// An `array` or `column` type whose one element type satisfies `element`.
bool is_collection_of(Type type, bool (*element)(Type));
// An int as the equal decimal, a decimal as it is, a quantity's amount; anything else 0.
Decimal value_to_decimal(const Value& value);
std::vector<Decimal> values_to_decimals(std::span<const Value> values);
// The elements of an array or column read as decimals, or as ints (a non-int counts as 0);
// empty for any other value.
std::vector<Decimal> collection_decimals(const Value& collection);
std::vector<int64_t> collection_ints(const Value& collection);
// |value| as unsigned (2^63 for the most negative int) and Euclid's algorithm on magnitudes.
uint64_t int_magnitude(int64_t value);
uint64_t gcd_of_magnitudes(uint64_t a, uint64_t b);
// A decimal step that fails with the overflow error when it has no result or reaches infinity.
Result<Decimal> checked_decimal(std::optional<Decimal> value);
// A decimal result without trailing zeros.
Value normalized_decimal(const Decimal& value);
// A check failure of a math native: a Type error at the call.
ExpressionError math_check_error(const Expr& call, std::string message);

using MathNumberKernel = Result<Decimal> (*)(std::span<const Decimal> args);
using MathIntKernel = Result<int64_t> (*)(std::span<const int64_t> args);
using MathTypePredicate = bool (*)(Type type);

// Arguments int or decimal ("math::NAME takes (x: number)." or "(a: number, b: number)."),
// result decimal; the kernel gets the arguments as decimals and its result is normalised.
NamespaceEntry new_math_number_function(std::string name, uint32_t arity, MathNumberKernel kernel);
// Arguments exactly int ("math::NAME takes whole numbers (int)."), result int.
NamespaceEntry new_math_int_function(std::string name, uint32_t arity, MathIntKernel kernel);
// One argument accepted by `predicate` ("math::NAME takes SIGNATURE."), result `result`.
NamespaceEntry new_math_ratio_function(std::string name, MathTypePredicate predicate, std::string signature,
                                       Type result, EagerFn evaluate);

// The groups, in the order `math_functions` lists them.
NamespaceEntries math_number_functions();    // sin ... log (26)
NamespaceEntries math_int_functions();       // gcd, lcm, isqrt, comb, perm
NamespaceEntries math_rounding_functions();  // floor, trunc, divide, round_to
NamespaceEntry math_approximate_function();
NamespaceEntries math_ratio_functions();  // simplify_ratio, ratio_text, parse_ratio, shares
NamespaceEntry math_allocate_function();
NamespaceEntry math_prod_function();

}  // namespace yolt
