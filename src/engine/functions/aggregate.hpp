#pragma once
// sum, avg and count. `eval_sum` and `eval_avg` are also called by pivot and groupby with one
// array or column holding the values of a group; `count_takes_predicate` tells the type
// checker whether count's second argument is a per-element expression.
#include <cstdint>
#include <span>

#include "engine/syntax/ast.hpp"
#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

Result<Value> eval_sum(std::span<const Value> values);
Result<Value> eval_avg(std::span<const Value> values);
// The same over a run of elements (a group's column slice, say).
Result<Value> sum_elements(const Elements& values);
Result<Value> avg_elements(const Elements& values);

// 0 for a blank, the element counts of an array or column (nested ones element by element),
// 1 for any other value.
int64_t count_non_blank(const Value& value);
// Whether `expr` reads `[_]` outside nested closures.
bool mentions_element_placeholder(const Expr& expr);
// Two arguments whose second mentions `[_]`.
bool count_takes_predicate(std::span<const ExprPtr> args);

}  // namespace yolt
