#pragma once
// The calculus module computes in binary floating point: numbers enter through one reader, the
// function argument is called through one routine that hands it decimals, and results leave
// through one rounding to a fixed number of significant digits. Errors carry no position.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The number of steps after which every iterative method gives up.
inline constexpr int kCalculusMaxSteps = 200;
inline constexpr double kDefaultTolerance = 1e-12;

// An int or a decimal as a float; "The function gave blank, not a number." for blank and
// "Expected a number." for anything else.
Result<double> calculus_expect_number(const Value& value);

// Calls the function value `f` with x as a decimal and reads its result as a float; f's own
// errors come back unchanged.
Result<double> calculus_call_f(const Value& f, std::string_view member, double x);

// x rounded to `digits` significant digits as a normalised decimal number value.
Result<Value> round_f64_to_decimal(double x, int digits);
// Each float rounded to 12 significant digits, as an array of decimals.
Result<Value> calculus_decimal_array(std::span<const double> values);

// The elements of an array or column (none for any other value), each read as a number.
Result<std::vector<double>> calculus_read_numbers(const Value& values);
// Two equally long lists of at least two points.
Result<std::pair<std::vector<double>, std::vector<double>>> calculus_read_points(const Value& xs, const Value& ys,
                                                                                 std::string_view member);

// The shortest text that reads back as the same float, without an exponent ("inf" for infinity).
std::string shortest_float_text(double x);

// "calculus::{} did not converge in 200 steps.".
ExpressionError calculus_no_convergence_error(std::string_view member);

// The argument rules of the closure operations: argument 0 must be a function value, and an
// optional tolerance must lie strictly between 0 and 1 (default 1e-12).
Status calculus_require_function(const Value& f, std::string_view member);
Result<double> calculus_tolerance(std::span<const Value> args, size_t index);

}  // namespace yolt
