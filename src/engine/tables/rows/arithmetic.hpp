#pragma once
// Row expressions of number arithmetic computed over whole columns: `+`, `-`, `*` and `/` of
// int and decimal columns without blanks and constants, in typed loops with the number
// operators' own checked arithmetic (ints stay ints where both sides are ints; otherwise
// decimals, an int taken as the decimal it equals; `/` always gives a decimal).
#include <optional>

#include "engine/run/environment.hpp"
#include "engine/syntax/ast.hpp"
#include "engine/values/elements.hpp"

namespace yolt {

// The expression's value for every row of the indexed table; none when the expression has
// another shape, or when some row fails (evaluating row by row then reports that row's error).
std::optional<Elements> column_arithmetic(const Expr& expression, const TableRowIndex& index, const Environment& env);

}  // namespace yolt
