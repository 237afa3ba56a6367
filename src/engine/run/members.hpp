#pragma once
// The member node `target::NAME`: a module member, an enum variant, text converted to an
// enum, a struct, fraction or error field, a table column, an enum's INT and TEXT, a
// column's ARRAY, and last a cast or unit conversion. The checker and the evaluator try the
// roles in the same order.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/syntax/ast.hpp"
#include "engine/run/builtin.hpp"
#include "engine/run/environment.hpp"
#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"
#include "engine/check/type_checker.hpp"

namespace yolt {

// The `Member` cases of `check_types` and `eval`.
Result<Type> check_member_expr(const Expr& expr, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row);
Result<Value> eval_member_expr(const Expr& expr, const Environment& env, const RowScope* row);

// The alias when `expr` is an identifier bound to an imported module.
std::optional<std::string> module_alias_name(const Expr& expr, const FunctionTable& table);
// The written name and entry when `expr` names a struct or an enum (also `alias::Name`).
std::optional<std::pair<std::string, const Builtin*>> lookup_declared_type(const Expr& expr, const FunctionTable& table);
// The enum declared under `name`, when it is not an error set.
const DeclaredItem::Enum* find_enum_type(std::string_view name, const FunctionTable& table);
// True when the text differs from its full upper-case form.
bool is_not_uppercase(std::string_view text);

}  // namespace yolt
