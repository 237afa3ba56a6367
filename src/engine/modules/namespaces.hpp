#pragma once
// The sixteen built-in modules: their names, the dispatch from a name to the module's
// native-function builder and embedded source, and the shared constructors the builders use
// to make their `NamespaceEntry` records.
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/ast.hpp"
#include "engine/run/builtin.hpp"
#include "engine/run/environment.hpp"
#include "engine/ground/error.hpp"
#include "engine/values/styles.hpp"
#include "engine/values/type.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// One native function of a module: its plain member name and its entry.
struct NamespaceEntry {
    std::string member;
    Builtin builtin;
};
using NamespaceEntries = std::vector<NamespaceEntry>;

// In this fixed order, which is also the order in which messages list them.
inline constexpr std::array<std::string_view, 16> kBuiltinModuleNames = {
    "math",   "stats",       "finance", "fx",    "calendar", "linalg",    "calculus", "random",
    "text",   "engineering", "color",   "regex", "shipping", "bitstring", "blob",     "testing",
};

// One built-in module as the standard library carries it. `natives` is the module's builder
// (null while the module is not in this build); the four modules written partly in the
// language also carry their embedded source.
struct BuiltinModuleSpec {
    std::string_view name;
    NamespaceEntries (*natives)() = nullptr;
    bool has_source = false;
    std::optional<std::string_view> source;
};
// In the order of `kBuiltinModuleNames`.
using BuiltinModuleCatalog = std::array<BuiltinModuleSpec, 16>;
// Called once at start-up by the standard library (above the engine core); the catalog lives
// for the whole process.
void install_builtin_modules(const BuiltinModuleCatalog& catalog);

// Exact, case-sensitive.
bool is_builtin_module(std::string_view name);
// The names above joined with ", ".
const std::string& builtin_module_list();
// Whether this build carries the module's natives (and its embedded source, for the four
// modules that have one). A module whose builder has not landed is refused at import.
bool builtin_module_available(std::string_view name);
// The message for a built-in module this build lacks.
std::string unavailable_module_message(std::string_view name);

// The natives of the twelve native-only modules; absent for every other name (math, stats,
// finance and calendar included). Builds a fresh list on every call.
std::optional<NamespaceEntries> module_natives(std::string_view name);
// The native part of math, stats, finance and calendar; empty for any other name.
NamespaceEntries module_natives_with_source(std::string_view name);
// The embedded language source of math, stats, finance or calendar, when this build has it.
std::optional<std::string_view> embedded_module_source(std::string_view name);
// A copy of `table`; when `source` is exactly one of the embedded sources, that module's
// natives are added under their plain names.
FunctionTable function_table_for_source(std::string_view source, const FunctionTable& table);

// ---- The predicate family (text, fx and color) ----

using ArgPredicate = bool (*)(std::span<const Type> arg_types);
using NamespaceEval = Result<Value> (*)(std::span<Value> args);

// "text::{} takes {}." when the predicate refuses the argument types (category Type).
CheckFn namespace_predicate_check(std::string_view prefix, std::string member, std::string signature,
                                  ArgPredicate predicate, Type result);
NamespaceEntry text_namespace_fn(std::string member, uint32_t min_args, uint32_t max_args, std::string signature,
                                 ArgPredicate predicate, Type result, NamespaceEval evaluate);
NamespaceEntry fx_namespace_fn(std::string member, uint32_t min_args, uint32_t max_args, std::string signature,
                               ArgPredicate predicate, Type result, NamespaceEval evaluate);
NamespaceEntry color_namespace_fn(std::string member, uint32_t min_args, uint32_t max_args, std::string signature,
                                  ArgPredicate predicate, Type result, NamespaceEval evaluate);

// ---- The signature family (blob, calendar::days_in_month) ----

struct ParamTypeSpec {
    enum class Kind : uint8_t { Plain, ArrayOrColumnOf };
    Kind kind = Kind::Plain;
    std::string type_name;
};

// Argument i against parameter i; a variadic list matches every argument from the last
// parameter on against the last one. "{}::{} takes {}, not ({})." otherwise (category Type).
CheckFn namespace_signature_check(std::string module, std::string member, std::string signature,
                                  std::vector<ParamTypeSpec> params, bool variadic, Type result);
NamespaceEntry namespace_builtin(std::string module, std::string member, std::string signature,
                                 std::vector<ParamTypeSpec> params, uint32_t min_args, bool variadic, Type result,
                                 NamespaceEval evaluate);

// ---- Helpers of the colour and text modules ----

// A highlight's row test over `expr`, evaluated in `env`: the environment is an immutable
// snapshot shared with the scope it came from (its frames are never changed while shared).
std::shared_ptr<const RowPredicate> row_predicate(ExprPtr expr, Environment env);

// At least 2 bytes, every character alphabetic.
bool is_alphabetic_word(std::string_view text);

}  // namespace yolt
