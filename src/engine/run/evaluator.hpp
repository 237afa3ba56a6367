#pragma once
// The evaluator and its front doors: `eval` walks a checked syntax tree, `check_types` (in
// type_checker.hpp) proves it first, `run_source` / `run_program` / `check_source` run whole
// texts, and a `Session` keeps variables and declarations across entries.
//
// Every failure is an `ExpressionError`; positions are byte offsets into the source. The four
// guarded entry points turn internal faults into the Internal error.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/syntax/ast.hpp"
#include "engine/run/builtin.hpp"
#include "engine/run/environment.hpp"
#include "engine/ground/error.hpp"
#include "engine/check/type_checker.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// ---- Expression evaluation ----

// Evaluates a checked expression. `row` is the current row or element (null outside row and
// element expressions). Reads `env` only.
Result<Value> eval(const Expr& expr, const Environment& env, const RowScope* row);
// `eval`, then an error without a position gets `expr`'s offset: errors end up positioned at
// the innermost node that raised them. Lazy builtins evaluate their arguments through it.
Result<Value> eval_at(const Expr& expr, const Environment& env, const RowScope* row);
// The value of a literal or of a variable, read in place without evaluating anything; null
// for every other node (and for a name that no variable binds).
inline const Value* value_in_place(const Expr& expr, const Environment& env) {
    if (const auto* literal = expr.as<Expr::Literal>()) return &literal->value;
    if (const auto* identifier = expr.as<Expr::Identifier>())
        return env.find_variable(cached_name(identifier->name, expr.cache.name_key));
    return nullptr;
}
// Whether a row reference's name is already in lower case (read once into the node).
bool row_name_is_lower(const Expr& column_ref);
// `value_in_place`, and row references to names of the row's overlay (`[_]`, `[acc]`).
inline const Value* value_in_place(const Expr& expr, const Environment& env, const RowScope* row) {
    if (const auto* column = expr.as<Expr::ColumnRef>()) {
        if (!row || !row_name_is_lower(expr)) return nullptr;
        return row->find_in_overlay(column->name);
    }
    return value_in_place(expr, env);
}
// Evaluates argument expressions left to right; the first failure stops, positioned at the
// failing argument when it had no position.
Result<ValueList> evaluate_arguments(std::span<const ExprPtr> args, const Environment& env, const RowScope* row);

// The `Type` a declared name (struct, enum, module, constant, alias, type variable) stands for.
Type declared_type_value(std::string_view entry_name, const DeclaredItem& item);

// ---- Project modules ----

struct ModuleSource {
    enum class Kind { Found, NotFound, Failed };
    Kind kind = Kind::NotFound;
    std::string text;  // the source when found, the message when loading failed
};

// Answers imports of project modules; a session holds one and hands it to every run.
class ModuleLoader {
public:
    virtual ~ModuleLoader() = default;
    virtual ModuleSource load_module_source(std::string_view name) = 0;
};
using ModuleLoaderPtr = std::shared_ptr<ModuleLoader>;

// ---- Program runs ----

inline constexpr size_t kMaxSourceBytes = 65536;
inline constexpr std::string_view kSourceTooLongMessage = "The expression is too long.";

// The definition slots of one compile (modules/user_functions.hpp). Declared functions reach
// each other through them, which makes reference cycles; whoever keeps a program's entries
// keeps its slots, and the last owner empties them all, breaking the cycles.
class DefinitionSlots;
using DefinitionSlotsPtr = std::shared_ptr<const DefinitionSlots>;

struct RunResult {
    Value value;                                    // the last statement's value
    Type value_type = Type::blank();                // its static type
    std::map<std::string, Value> bindings;          // every name a let of the run bound, last value
    std::map<std::string, BuiltinPtr> definitions;  // every entry the declarations added
    std::vector<std::string> used_names;            // free names read, sorted
    std::vector<std::string> warnings;              // each text once
    std::optional<std::string> bound_name;          // set when the last statement was a let
    DefinitionSlotsPtr slots;                       // keeps `definitions` callable
};

// Lexes, parses and runs `text` (at most `kMaxSourceBytes` bytes). The variables and the
// table are the run's own: lets bind into them, declarations add to them.
Result<RunResult> run_source(std::string_view text, Variables variables, FunctionTable table, ModuleLoaderPtr loader);
Result<RunResult> run_program(std::vector<Stmt> statements, Variables variables, FunctionTable table,
                              ModuleLoaderPtr loader);
// The static type of the last statement, without running anything but constant parts.
Result<Type> check_source(std::string_view text, const Variables& variables, const FunctionTable& table,
                          ModuleLoaderPtr loader);
// Evaluates the outermost constant parts of `expr` once, so that an unavoidable failure (a
// division by zero between literals) is reported at check time.
Status surface_constant_errors(const Expr& expr, const FunctionTable& table);
// The static check of a destructuring let against its value's type.
Status check_let_pattern(const LetDecl& let, Type value_type);

// ---- Sessions ----

struct Session {
    Variables variables;
    FunctionTable functions;
    // Every name a non-constant let of a successful entry bound: true when `let mut`.
    std::unordered_map<std::string, bool> mutability;
    ModuleLoaderPtr loader;
    // The slots of every entry whose declarations the session holds.
    std::vector<DefinitionSlotsPtr> definition_slots;
};

Session session_new(FunctionTable table);
Session with_module_loader(Session session, ModuleLoaderPtr loader);
// Removes every variable (with `_`) and every mutability flag; declarations stay.
void session_clear(Session& session);
// The static pass over an entry; changes nothing.
Status session_check(const Session& session, std::string_view text);
// One entry, all or nothing: checked and run on copies, merged back only on success.
Result<RunResult> session_eval(Session& session, std::string_view text);
// The statements of `text`, parsed but neither checked nor run.
Result<std::vector<Stmt>> parse_repl_input(std::string_view text);

// ---- Guarded entry points ----

Result<RunResult> guarded_run_source(std::string_view text, Variables variables, FunctionTable table,
                                     ModuleLoaderPtr loader);
// An empty variable map and a copy of `table`.
Result<RunResult> guarded_run_program(std::vector<Stmt> statements, const FunctionTable& table, ModuleLoaderPtr loader);
Result<Type> guarded_check_source(std::string_view text, const Variables& variables, const FunctionTable& table,
                                  ModuleLoaderPtr loader);
Status guarded_session_check(const Session& session, std::string_view text);

// ---- Per-thread run state ----

inline constexpr size_t kMaxCallDepth = 1000;

// Pushes a user function's name (kept by reference: it must outlive the call); the 1,001st
// nested call is refused with RecursionLimit.
Status enter_function_call(std::string_view name);
void leave_function_call();
// The names being called, outermost first.
std::vector<std::string> current_call_trace();
size_t call_depth();

// The error types `try` may pass on out of the function body being checked.
void push_try_type_frame();
void record_try_types(Type type);
std::vector<Type> pop_try_type_frame();

}  // namespace yolt
