#pragma once
// The static typing of `match`: each arm typed in its own scope, the arm types joined, and the
// match proven exhaustive (every variant of an enum, every member of a union, or a catch-all),
// with a warning for a catch-all that can never be reached.
#include "engine/syntax/ast.hpp"
#include "engine/run/builtin.hpp"
#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"
#include "engine/check/type_checker.hpp"

namespace yolt {

// The `Match` case of `check_types`.
Result<Type> check_match_expr(const Expr& expr, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row);

}  // namespace yolt
