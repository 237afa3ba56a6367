#pragma once
// Function-table entries (`Builtin`), the process-wide registry and per-run function tables.
// Every callable or declared name is one `Builtin`: global builtins, module members, user
// functions, closures, struct and enum types, module aliases, constants, type aliases and
// type variables.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "engine/syntax/ast.hpp"
#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

class Environment;
class RowScope;
class TypeEnv;
class FunctionTable;
struct UserFnDefinition;  // modules/user_functions.hpp
struct DefinitionSlot;    // run/definition_slots.hpp

// What a declared name stands for when it is not an ordinary callable.
struct DeclaredItem {
    struct Struct {
        std::vector<std::pair<std::string, Type>> fields;
    };
    struct Enum {
        std::vector<std::string> variants;
        bool error_set = false;
    };
    struct Module {
        std::string module_name;
        std::vector<std::string> members;  // sorted, distinct
    };
    struct Constant {
        Value value;
    };
    struct TypeAlias {
        Type target;
    };
    struct TypeVariable {
        Type type;
    };
    std::variant<Struct, Enum, Module, Constant, TypeAlias, TypeVariable> node;
};

// "a struct type", "an enum type", "an error set", "a module", "a constant", "a type alias",
// "a type variable"; "a function" for an entry without an item.
std::string_view declared_kind_phrase(const std::optional<DeclaredItem>& item);

struct ClosureParamSpec {
    uint32_t arg_index = 0;
    std::vector<Type> param_types;
};

// The result-type check: the argument types in order and the call node (its arguments and
// position). Literal-only arguments are read from the call node.
using CheckFn = std::function<Result<Type>(std::span<const Type> arg_types, const Expr& call)>;
// Constant arguments at check time (nullopt where an argument is not constant).
using LiteralCheckFn = std::function<Status(std::span<const std::optional<Value>> constants, const Expr& call)>;
// An eager evaluation receives the argument values (it may move out of them).
using EagerFn = std::function<Result<Value>(std::span<Value> args)>;
// An eager evaluation that is a plain function.
using EagerPointer = Result<Value> (*)(std::span<Value> args);
// A lazy evaluation receives the argument expressions and decides what to evaluate, calling
// `eval_at` (evaluator.hpp) with the environment and row scope of its choice.
using LazyFn = std::function<Result<Value>(std::span<const ExprPtr> args, const Environment& env, const RowScope* row)>;

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
// Lower-cased column name (and "_" / "acc") -> type, inside row and element expressions.
using RowTypes = std::unordered_map<std::string, Type, StringHash, std::equal_to<>>;
// A call that the checker hands whole, with its typing context, to a rule of the entry's own
// (after the arity test) instead of typing the arguments and calling `check`.
using OwnTypingFn = std::function<Result<Type>(const Expr& call, const TypeEnv& vars, const FunctionTable& table,
                                               const RowTypes* row)>;
// Replaces a call of the entry before it is checked and run: the replacement call, or null to
// keep the call as written (an argument that names something rather than being a value).
using CallRewriteFn = std::function<Result<ExprPtr>(const Expr& call, const FunctionTable& table)>;

// What `x in NAME(low, high)` tests without building the range.
enum class RangeBounds : uint8_t { None, Exclusive, Inclusive };

// A lazy builtin whose evaluation is a fixed control form, which compiled function bodies
// (scalar_kernel.hpp) run as a node of their own.
enum class ControlForm : uint8_t { None, If, And, Or, Not };

struct Builtin {
    std::string name;
    uint32_t min_args = 0;
    std::optional<uint32_t> max_args;
    // The per-element argument: typed and run once per element (or row) with `[_]` in scope.
    std::optional<uint32_t> element_arg;
    // The argument before the per-element one is an accumulator, in scope as `[acc]`.
    bool element_accumulator = false;
    // The per-element argument ranges over arrays, columns and lazy sequences, not only tables.
    bool element_over_sequences = false;
    // The per-element argument is one only when it mentions `[_]` (else it is a value), and the
    // collection's optional elements are seen without blank.
    bool element_needs_placeholder = false;
    // Over a table, every argument after the per-element one is a row expression too.
    bool element_keys_follow = false;
    // A first argument that is not a table is the entry's check to report (in its own words):
    // the arguments from the per-element one on are then left untyped.
    bool table_first_checked_by_entry = false;
    // Called with one array or column of `T?`: typed as over T, and its blanks removed before
    // the evaluation runs.
    bool drops_blank_elements = false;
    // `NAME(x is T, a, b)` types `a` with x narrowed to T and `b` with the rest.
    bool narrows_type_tests = false;
    RangeBounds range_bounds = RangeBounds::None;
    ControlForm control_form = ControlForm::None;
    // The value depends on when or where the script runs (never a constant).
    bool depends_on_run = false;
    // The value differs from run to run (never a constant).
    bool varies_each_run = false;
    // A window function: its value is the row's within the table extend runs over (never a
    // constant, and never evaluated on its own).
    bool reads_neighbour_rows = false;
    // A test assertion that expects its argument to fail; its argument is not folded at check time.
    bool expects_error = false;
    CallRewriteFn rewrite;
    // The first argument is a file path, which a declared constant holding a text may stand for.
    bool path_from_constant = false;
    // The check reads a data file for the result's type, recorded on the call node; the
    // evaluation gets it as `checked_result_type()` (checked_result.hpp).
    bool types_result_from_file = false;
    // The argument that holds a schema text, which a declared struct or table alias may stand for.
    std::optional<uint32_t> schema_arg;
    // The schema's columns may be declared enums or library types (loaded as text or their column
    // type, then converted).
    bool schema_names_types = false;
    std::optional<DeclaredItem> item;
    CheckFn check;
    // Set for the calls typed by a rule of their own (their row expressions are typed in a
    // scope the rule builds); `check` is then never called for a plain builtin.
    OwnTypingFn own_typing;
    LiteralCheckFn literal_check;
    EagerFn eager;  // exactly one of `eager` and `lazy` is set
    // `eager`'s function when it is a plain function (set with it by `builtin_new`), called
    // without the std::function hop.
    EagerPointer eager_pointer = nullptr;
    LazyFn lazy;
    std::vector<std::pair<std::string, Value>> field_defaults;
    std::vector<ClosureParamSpec> closure_params;
    std::optional<Type> declared_type;
    std::optional<Type> generic_type;
    // The declaration a user function was made from (null for builtins and closures).
    FnDeclPtr user_decl;
    // A user function's definition: call nodes call it directly (`eager` does the same through
    // a std::function). Null for every other entry.
    std::shared_ptr<const UserFnDefinition> user_definition;
    // The slot a declaration's signature-only entry forwards its calls to, once filled.
    std::shared_ptr<const DefinitionSlot> forward_slot;

    bool is_lazy() const { return static_cast<bool>(lazy); }
    // Calls of the entry may be rewritten by the path and schema rules.
    bool has_schema_rewrites() const { return path_from_constant || schema_arg || schema_names_types; }
    // A global builtin a variable may hide or a user function may replace.
    bool is_plain_builtin() const {
        return !item && !declared_type && !generic_type && name.find("::") == std::string::npos;
    }
};
using BuiltinPtr = std::shared_ptr<const Builtin>;

Builtin builtin_new(std::string name, uint32_t min_args, std::optional<uint32_t> max_args, CheckFn check, EagerFn eval);
Builtin builtin_lazy(std::string name, uint32_t min_args, std::optional<uint32_t> max_args, CheckFn check, LazyFn eval);
Builtin builtin_with_type(Builtin builtin, Type type);
Builtin builtin_with_literal_check(Builtin builtin, LiteralCheckFn check);
Builtin builtin_dropping_blank_elements(Builtin builtin);
Builtin builtin_narrowing_type_tests(Builtin builtin);
Builtin builtin_with_range_bounds(Builtin builtin, RangeBounds bounds);
Builtin builtin_depending_on_run(Builtin builtin);
Builtin builtin_as_control_form(Builtin builtin, ControlForm form);
Builtin builtin_typed_by_own_rule(Builtin builtin, OwnTypingFn typing);
// A declared struct or table alias written as argument `index` stands for its schema text.
Builtin builtin_with_schema_arg(Builtin builtin, uint32_t index);
Builtin struct_type_entry(std::string name, std::vector<std::pair<std::string, Type>> fields);
Builtin enum_type_entry(std::string name, std::vector<std::string> variants, bool error_set);
Builtin declared_item_entry(std::string name, DeclaredItem item, std::string_view kind_phrase);
Builtin module_entry(std::string alias, std::string module_name, std::vector<std::string> members);

// The static type of a module alias: "module" with one field named after the module (the bare
// "module" for an entry that is not a module).
Type module_binding_type(const Builtin& entry);
Type module_type_named(std::string_view module_name);
// The result type of a module function that may fail: the union of the named type and error.
Type fallible_type(std::string_view name);

// A check that ignores the argument types and answers the plain type of that name.
CheckFn fixed_result_type(std::string_view type_name);

using BuiltinMap = std::unordered_map<std::string, BuiltinPtr, StringHash, std::equal_to<>>;

// The process-wide name -> Builtin map, built once and read-only afterwards.
class BuiltinRegistry {
public:
    // A name is registered once: a second entry under it is refused (false) and the name is
    // kept in `refused()`, so a start-up check finds it.
    bool insert(Builtin builtin);
    bool insert_as(std::string name, Builtin builtin);
    const BuiltinMap& entries() const { return m_entries; }
    const std::vector<std::string>& refused() const { return m_refused; }

private:
    BuiltinMap m_entries;
    std::vector<std::string> m_refused;
};
// The registry is filled on first use by the function the standard library installs at
// start-up (`install_standard_library`), so the core names no builtin itself.
using RegistryFiller = void (*)(BuiltinRegistry&);
void install_registry_filler(RegistryFiller fill);
const BuiltinRegistry& builtin_registry();

// A session's or run's table: the shared registry plus a small copy-on-write overlay, so that
// copying a table is O(1) and lookups allocate nothing.
class FunctionTable {
public:
    FunctionTable();  // empty
    const Builtin* find(std::string_view name) const;
    BuiltinPtr find_shared(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    // Inserts or replaces.
    void insert(std::string name, BuiltinPtr entry);
    void insert(std::string name, Builtin entry) { insert(std::move(name), std::make_shared<const Builtin>(std::move(entry))); }
    // Calls `visit(name, entry)` for every entry (overlay entries hide base ones).
    void for_each(const std::function<void(const std::string&, const Builtin&)>& visit) const;
    // Two tables of one generation hold the same entries: copies share it, every insert makes
    // a new one. Syntax nodes key their cached lookups on it.
    uint64_t generation() const { return m_generation; }

private:
    friend FunctionTable global_function_table();
    std::shared_ptr<const BuiltinMap> m_base;
    std::shared_ptr<BuiltinMap> m_overlay;
    uint64_t m_generation = 0;
};
// A fresh table over the registry (forces its one-time build).
FunctionTable global_function_table();

// The bounds of `NAME(low, high)` when NAME is a range builtin (`x in range(a, b)` tests
// without building the range); `None` for every other expression.
RangeBounds range_form_bounds(const Expr& expr, const FunctionTable& table);

}  // namespace yolt
