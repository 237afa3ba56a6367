#pragma once
// User-defined functions: turning a parsed `fn` declaration into a function-table entry (its
// static check, its evaluation and the check-time test of its requires clauses), the call
// itself with argument binding, requires clauses, the call stack and the stack-growth rule,
// and the function steps of the declaration pass.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/syntax/ast.hpp"
#include "engine/run/builtin.hpp"
#include "engine/run/definition_slots.hpp"
#include "engine/run/environment.hpp"
#include "engine/ground/error.hpp"
#include "engine/ground/stack_room.hpp"
#include "engine/run/interned_names.hpp"
#include "engine/run/scalar_kernel.hpp"
#include "engine/values/value.hpp"
#include "engine/check/type_checker.hpp"

namespace yolt {

struct DeclarationContext;
struct DeclarationResult;

enum class DeclareMode : uint8_t { Method, Signature, Full };


struct ResolvedParam {
    std::optional<Value> default_value;  // computed once, at declaration
    std::string name;
    Type type;
    bool many = false;
};

struct UserFnSignature {
    std::vector<ResolvedParam> params;
    std::string name;
    Type return_type;
    std::vector<Type> type_vars;
    size_t fixed_count = 0;
    bool generic = false;
};

struct UserFnDefinition {
    std::vector<ResolvedParam> params;
    std::string name;
    std::vector<RequiresClause> requires_clauses;
    FunctionTable captured;
    ExprPtr body;  // null for the copy used by the check-time requires test
    bool generic = false;
    ErrorSourcePtr source = nullptr;  // the module text of the body, which run-time errors point into
    std::vector<Name> param_names;  // the parameters' names, interned
    bool plain_params = false;      // no parameter is generic or collects the rest
    Type return_type;
    mutable ScalarKernelCache kernel;  // the body compiled for int and boolean calls
};

// `own`: the slot in `Signature` mode; this declaration's `Signature` entry in `Full` mode.
struct DeclareOwn {
    DefinitionSlotPtr slot;
    const Builtin* signature_entry = nullptr;
    ErrorSourcePtr source = nullptr;  // the module text the declaration comes from (null for the program)
};

// Checks a declaration completely and builds its entry; never changes `table`.
Result<Builtin> declare_user_function(const FnDeclPtr& decl, const FunctionTable& table, const TypeEnv& variable_types,
                                      DeclareMode mode, const DeclareOwn& own);

// A call named `name`, or a method call `x::m()` when `name` ends with "::m", anywhere in `expr`.
bool calls_function_named(const Expr& expr, std::string_view name);

// The callbacks of a user function's entry.
Result<Type> user_fn_check(const UserFnSignature& signature, std::span<const Type> arg_types, const Expr& call);
Result<Value> user_fn_call(const UserFnDefinition& definition, std::span<Value> args);
Status user_fn_requires_precheck(const UserFnDefinition& definition, std::span<const std::optional<Value>> constants);

// The body's variables: parameters, the many parameter's array and the "%T" type bindings.
std::vector<std::pair<std::string, Value>> bind_call_arguments(std::span<const ResolvedParam> params,
                                                               std::span<const Value> args, bool generic);
Value promote_argument(Value value, Type target);

// Success, the failure message of the first false clause, or an evaluation error.
using RequiresOutcome = std::variant<std::monostate, std::string>;
Result<RequiresOutcome> check_requires(std::string_view function_name, std::span<const RequiresClause> clauses,
                                       std::span<const ResolvedParam> params, std::span<const Value> args,
                                       const Environment& env);

// ---- Declaration pass: function signatures, their order, bodies and impl blocks ----

Status declare_function_statements(const std::vector<const Stmt*>& items, DeclarationContext& context,
                                   DeclarationResult& result);

}  // namespace yolt
