#pragma once
// Closures: `|x: int, y: int| body` typed by the checker and turned into a `Function` value by
// the evaluator. The value shares one `Builtin` named "<closure>" whose check compares the
// argument types with the parameter types and whose evaluation runs the body over the
// variables it names, captured at creation.
#include "engine/syntax/ast.hpp"
#include "engine/run/environment.hpp"
#include "engine/ground/error.hpp"
#include "engine/check/type_checker.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The `Closure` case of `check_types`.
Result<Type> check_closure(const Expr& expr, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row);
// The `Closure` case of `eval`.
Result<Value> eval_closure(const Expr& expr, const Environment& env, const RowScope* row);

}  // namespace yolt
