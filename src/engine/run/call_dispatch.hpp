#pragma once
// What a call's name denotes, decided once for the checker and the evaluator alike, so that
// a program that checks runs through the same branch. The checker answers the variable
// question with static types, the evaluator with values; everything else is shared.
#include <optional>
#include <span>
#include <string_view>

#include "engine/syntax/ast.hpp"
#include "engine/run/builtin.hpp"
#include "engine/run/element_rewrites.hpp"
#include "engine/run/environment.hpp"
#include "engine/ground/error.hpp"
#include "engine/check/type_checker.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// A variable of the call's name, as the caller sees it.
enum class CallVariable : uint8_t {
    None,      // no variable (nor row-scope entry) of that name
    Function,  // a function value (or, statically, a function-like type)
    Other,     // a variable holding anything else
};

enum class CallRoute : uint8_t {
    Introspection,  // `type_of(M)` / `members(M)` of a module alias
    CastForm,       // `cast(x, T)` without an entry named "cast"
    Entry,          // the function-table entry runs (after the rewrites)
    Qualified,      // a name with "::" that no entry has
    Variable,       // no entry, or a function variable that hides a plain builtin
};

struct CallResolution {
    CallRoute route = CallRoute::Variable;
    const Builtin* entry = nullptr;   // for `Entry`
    std::optional<Value> introspected;  // for `Introspection`
};

// The steps shared by `check_types` and `eval` for a `Call` node, in their order.
CallResolution resolve_call(const Expr::Call& call, const FunctionTable& table, CallVariable variable);

// `type_of(M)` and `members(M)` for a module alias M; none for every other call.
std::optional<Value> module_introspection(const Expr::Call& call, const FunctionTable& table);

// The rewrites that may replace a call of an entry before it runs: a replacement call, a
// null pointer for none, or an error. Checker and evaluator apply the same ones.
// `element_name` says what the name written as the entry's per-element argument denotes.
Result<ExprPtr> rewrite_call(const Expr& call, const Builtin& entry, const FunctionTable& table,
                             ElementName element_name);

// "{}() requires {}." when `count` is outside the entry's arity.
Status check_call_arity(const Builtin& entry, size_t count, size_t position);

// The error for a name with "::" that no entry has.
ExpressionError resolve_qualified_call(std::string_view name, const FunctionTable& table, size_t position);
// "Module {} (imported as {}) has no member {}. Available: {}."
ExpressionError module_member_error(std::string_view alias, std::string_view member, const FunctionTable& table,
                                    size_t position);
// "Unknown function: {}()." (Name).
ExpressionError unknown_function_error(std::string_view name, size_t position);

// The replacement call `name(args)` at `position`.
ExprPtr make_call_expr(std::string name, std::vector<ExprPtr> args, size_t position);

// How a call of a variable's function reference re-dispatches: to the referenced entry by
// name, never to a variable again (a variable may hold a reference to the builtin it hides).
enum class CallLookup : uint8_t { WithVariables, EntryOnly };

// The `Call` and `MethodCall` cases of `eval`.
Result<Value> eval_call(const Expr& expr, const Environment& env, const RowScope* row,
                        CallLookup lookup = CallLookup::WithVariables);
Result<Value> eval_method_call(const Expr& expr, const Environment& env, const RowScope* row);
// The `Call` and `MethodCall` cases of `check_types`.
Result<Type> check_call(const Expr& expr, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row,
                        CallLookup lookup = CallLookup::WithVariables);
Result<Type> check_method_call(const Expr& expr, const TypeEnv& vars, const FunctionTable& table,
                               const RowTypes* row);

}  // namespace yolt
