#pragma once
// Two forms evaluated by rules of their own: `cast(x, T)` (a cast target written in upper case,
// or a type variable of the running generic function) and `x in y` (a range tested with two
// comparisons and never built, an array or a column).
#include <string_view>

#include "engine/syntax/ast.hpp"
#include "engine/run/environment.hpp"
#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The variable that binds a type variable T while a generic function runs: "%T".
std::string type_var_binding_name(std::string_view type_var);

// The `cast` form of a `Call` node.
Result<Value> eval_cast_form(const Expr& call, const Environment& env, const RowScope* row);
// The postfix cast `x::T` that stands for `cast(x, T)`, kept in the call node's cache.
ExprPtr resolve_cast_target(const Expr& call, std::string_view target);
// `cast(x, T)` with T bound to `bound` in this call.
Result<Value> cast_by_type_variable(const Expr& value_expr, Type bound, const Expr& call, const Environment& env,
                                    const RowScope* row);
// A `Binary` node with the operator "in"; a `Bool` on success.
Result<Value> eval_in(const Expr& binary, const Environment& env, const RowScope* row);

inline constexpr std::string_view kCastFormUsage =
    "cast() takes a value and a type, e.g. cast(x, DECIMAL) or cast(1, T).";

}  // namespace yolt
