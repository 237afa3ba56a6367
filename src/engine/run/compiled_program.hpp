#pragma once
// The one compile step of a source: text → tokens → tree → declarations, once per source; a
// program run, a session entry, the test runner and doc examples consume the program it gives,
// so each source is lexed, parsed and declared (and each import loaded) once. The statements
// are checked one at a time: a run checks each against what the statements before it left
// (a file an earlier statement saved is there to be read), the static pass checks them in a
// row without running any. The default error categories of the static stages are set here.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/run/evaluator.hpp"

namespace yolt {

struct CompiledProgram {
    std::vector<Stmt> statements;                   // after the declaration pass
    FunctionTable table;                            // the caller's table plus the declarations
    std::map<std::string, BuiltinPtr> definitions;  // every entry the declarations added
    bool ends_with_declaration = false;
    std::vector<std::string> warnings;  // of the declaration pass (imports)
    DefinitionSlotsPtr slots;           // keeps `definitions` callable
};

// The rebinding rules of a session: which names earlier entries bound, and whether `let mut`.
using MutabilityFlags = std::unordered_map<std::string, bool>;

// Declares parsed statements over `variables` and `table`. With `session_flags` the session's
// rebinding rules are applied to every let of the entry before any statement is checked, and
// every static error without a category is a Type error (in the checks and runs below too,
// given the same flags).
Result<CompiledProgram> compile_statements(std::vector<Stmt> statements, const Variables& variables,
                                           FunctionTable table, ModuleLoaderPtr loader,
                                           const MutabilityFlags* session_flags = nullptr);
// Lexes and parses `text` (at most `kMaxSourceBytes` bytes; Syntax errors), then compiles it.
Result<CompiledProgram> compile_source(std::string_view text, const Variables& variables, FunctionTable table,
                                       ModuleLoaderPtr loader, const MutabilityFlags* session_flags = nullptr);

// Checks and evaluates the statements one by one; its lets bind into a frame of its own over
// `variables`.
Result<RunResult> run_compiled(const CompiledProgram& program, Variables variables,
                               const MutabilityFlags* session_flags = nullptr);

enum class ConstantParts : uint8_t { Skip, Surface };
// The static pass: checks every statement in order, running nothing but, with `Surface`, the
// constant parts of each (`surface_constant_errors`). Answers the type of the last statement,
// blank when the program ends with a declaration.
Result<Type> check_compiled(const CompiledProgram& program, const Variables& variables,
                            const MutabilityFlags* session_flags, ConstantParts constants);

// The session's flags after an entry's lets (a constant binds no flag).
void record_mutability(const CompiledProgram& program, MutabilityFlags& flags);

}  // namespace yolt
