// Sessions: the engine's memory across entries. An entry is checked against the session,
// run on copies of its variables and table, and merged back only when all of it succeeded.
#include <fmt/format.h>

#include <cctype>

#include "engine/check/binding_rules.hpp"
#include "engine/ground/interrupt.hpp"
#include "engine/modules/declarations.hpp"
#include "engine/run/compiled_program.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/syntax/parser.hpp"

namespace yolt {
namespace {

Result<CompiledProgram> compile_entry(const Session& session, std::string_view text) {
    return compile_source(text, session.variables, session.functions, session.loader, &session.mutability);
}

}  // namespace

Session session_new(FunctionTable table) {
    Session session;
    session.functions = std::move(table);
    return session;
}

Session with_module_loader(Session session, ModuleLoaderPtr loader) {
    session.loader = std::move(loader);
    return session;
}

void session_clear(Session& session) {
    session.variables = Variables();
    session.mutability.clear();
}

Status session_check(const Session& session, std::string_view text) {
    CompiledProgram program = TRY(compile_entry(session, text));
    Result<Type> checked = check_compiled(program, session.variables, &session.mutability, ConstantParts::Skip);
    if (!checked.ok()) return checked.take_failure();
    return {};
}

Status guarded_session_check(const Session& session, std::string_view text) {
    return run_guarded<void>([&] { return session_check(session, text); });
}

Result<RunResult> session_eval(Session& session, std::string_view text) {
    // The entry is compiled once; the run (which checks each statement after the ones before
    // it ran) and the merge consume that one program.
    CompiledProgram program = TRY(run_guarded<CompiledProgram>([&] { return compile_entry(session, text); }));
    RunResult result = TRY(run_guarded<RunResult>(
        [&] { return run_compiled(program, session.variables, &session.mutability); }));
    TRY_STATUS(check_interrupt());  // an interrupted entry merges nothing, whatever caught its error
    Variables merged = session.variables;
    for (const auto& [name, value] : result.bindings) merged.set(name, value);
    for (const auto& [name, entry] : result.definitions) session.functions.insert(name, entry);
    if (!result.definitions.empty()) session.definition_slots.push_back(result.slots);
    record_mutability(program, session.mutability);
    if (!result.bound_name && !result.value_type.is(TypeKind::Blank))
        merged.set("_", result.value);
    else
        merged.erase("_");
    session.variables = std::move(merged);
    return result;
}

Result<std::vector<Stmt>> parse_repl_input(std::string_view text) {
    Result<Parser> parser = new_parser(text);
    if (!parser.ok()) {
        if (!parser.error().category) parser.error().category = ErrorCategory::Syntax;
        return parser.take_failure();
    }
    Result<std::vector<Stmt>> statements = parse_program(*parser);
    if (!statements.ok() && !statements.error().category) statements.error().category = ErrorCategory::Syntax;
    return statements;
}

}  // namespace yolt
