#pragma once
// The one compile step of a source: text → tokens → tree → declarations → checked program.
// It runs once per source; a program run, a session entry, the test runner and doc examples
// consume the program it gives, so each source is lexed, parsed and declared (and each import
// loaded) once. The default error categories of the static stages are set here.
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
    std::vector<Type> statement_types;              // the static type of each statement
    FunctionTable table;                            // the caller's table plus the declarations
    std::map<std::string, BuiltinPtr> definitions;  // every entry the declarations added
    bool ends_with_declaration = false;
    std::vector<std::string> warnings;  // of the declaration pass (imports)
    DefinitionSlotsPtr slots;           // keeps `definitions` callable
};

// The rebinding rules of a session: which names earlier entries bound, and whether `let mut`.
using MutabilityFlags = std::unordered_map<std::string, bool>;

// Declares and checks parsed statements over `variables` and `table`. With `session_flags`
// the session's rebinding rules apply too, and every static error without a category is a
// Type error.
Result<CompiledProgram> compile_statements(std::vector<Stmt> statements, const Variables& variables,
                                           FunctionTable table, ModuleLoaderPtr loader,
                                           const MutabilityFlags* session_flags = nullptr);
// Lexes and parses `text` (at most `kMaxSourceBytes` bytes; Syntax errors), then compiles it.
Result<CompiledProgram> compile_source(std::string_view text, const Variables& variables, FunctionTable table,
                                       ModuleLoaderPtr loader, const MutabilityFlags* session_flags = nullptr);
// Evaluates a compiled program; its lets bind into a frame of its own over `variables`.
Result<RunResult> run_compiled(const CompiledProgram& program, Variables variables);

// The session's flags after an entry's lets (a constant binds no flag).
void record_mutability(const CompiledProgram& program, MutabilityFlags& flags);

}  // namespace yolt
