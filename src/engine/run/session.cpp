// Sessions: the engine's memory across entries. An entry is checked against the session,
// run on copies of its variables and table, and merged back only when all of it succeeded.
#include <fmt/format.h>

#include <cctype>

#include "engine/check/binding_rules.hpp"
#include "engine/modules/declarations.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/syntax/parser.hpp"

namespace yolt {
namespace {

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

Status session_check_unguarded(const Session& session, std::string_view text) {
    if (text.size() > kMaxSourceBytes) return error_new(std::string(kSourceTooLongMessage));
    TypeEnv types = TypeEnv::of_variables(session.variables);
    std::unordered_map<std::string, bool> flags = session.mutability;
    FunctionTable functions = session.functions;
    std::unordered_map<std::string, size_t> bound_here;
    std::vector<Stmt> statements = TRY(parse_repl_input(text));
    DeclarationState state;
    state.loader = session.loader;
    DeclarationContext context{std::nullopt, &functions, &types, &state, nullptr};
    DeclarationResult declared = TRY(declare_all(std::move(statements), context));
    for (const Stmt& statement : declared.statements) {
        const LetDecl* let = statement.as<Stmt::Let>();
        if (!let) continue;
        auto flag = flags.find(let->name);
        const VariableState previous = flag == flags.end() ? VariableState::None
                                       : flag->second      ? VariableState::Mutable
                                                           : VariableState::Immutable;
        auto earlier = bound_here.find(let->name);
        std::optional<size_t> first;
        if (earlier != bound_here.end()) first = earlier->second;
        TRY_STATUS(check_rebinding(*let, functions, previous, first));
        bound_here.emplace(let->name, let->pos);
        TRY_STATUS(check_not_declared(let->name, let->pos, functions));
        const Type type = TRY(check_types(*let->value, types, functions, nullptr));
        TRY_STATUS(check_let_pattern(*let, type));
        if (flag != flags.end() && !let->value->is<Expr::Member>()) {
            std::optional<Type> old = types.find(let->name);
            if (old && *old != type)
                return error_new(fmt::format("{} is {}; changing it to {} needs an explicit cast, e.g. 'let {} = {}::{}'.",
                                             let->name, fmt_type(*old), fmt_type(type), let->name, let->name,
                                             upper_ascii(type.name())),
                                 let->pos);
        }
        if (let->is_mutable)
            flags[let->name] = true;
        else
            flags.try_emplace(let->name, false);
        types.set(let->name, type);
    }
    return {};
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

Status session_check(const Session& session, std::string_view text) { return session_check_unguarded(session, text); }

Status guarded_session_check(const Session& session, std::string_view text) {
    return run_guarded<void>([&] { return session_check_unguarded(session, text); });
}

Result<RunResult> session_eval(Session& session, std::string_view text) {
    // The size limit comes before any lexing or parsing.
    if (text.size() > kMaxSourceBytes) return error_new(std::string(kSourceTooLongMessage));
    Status checked = guarded_session_check(session, text);
    if (!checked.ok()) {
        if (!checked.error().category) checked.error().category = ErrorCategory::Type;
        return checked.take_failure();
    }
    RunResult result = TRY(guarded_run_source(text, session.variables, session.functions, session.loader));
    Variables merged = session.variables;
    for (const auto& [name, value] : result.bindings) merged.set(name, value);
    for (const auto& [name, entry] : result.definitions) session.functions.insert(name, entry);
    if (Result<std::vector<Stmt>> statements = parse_repl_input(text); statements.ok()) {
        for (const Stmt& statement : *statements) {
            const LetDecl* let = statement.as<Stmt::Let>();
            if (!let || let->is_constant) continue;
            if (let->is_mutable)
                session.mutability[let->name] = true;
            else
                session.mutability.try_emplace(let->name, false);
        }
    }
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
