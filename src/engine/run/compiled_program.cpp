#include "engine/run/compiled_program.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "engine/check/binding_rules.hpp"
#include "engine/modules/declarations.hpp"
#include "engine/syntax/parser.hpp"

namespace yolt {
namespace {

Failure with_default_category(Failure failure, ErrorCategory category) {
    if (!failure.error->category) failure.error->category = category;
    return failure;
}

#define TRY_AS(category, ...)                                                                         \
    ({                                                                                                \
        auto&& yolt_try_as = (__VA_ARGS__);                                                           \
        if (!yolt_try_as.ok()) return with_default_category(yolt_try_as.take_failure(), (category)); \
        std::move(yolt_try_as).value();                                                               \
    })
#define TRY_STATUS_AS(category, ...)                                                                  \
    do {                                                                                              \
        auto&& yolt_try_as = (__VA_ARGS__);                                                           \
        if (!yolt_try_as.ok()) return with_default_category(yolt_try_as.take_failure(), (category)); \
    } while (0)

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A session's rules for one let: rebinding against earlier entries and earlier lets of this
// entry, and no silent change of a variable's type. The entry's own flags lie over the
// session's, which are never copied, so an entry costs the same however many names exist.
class SessionRules {
public:
    explicit SessionRules(const MutabilityFlags& flags) : m_session_flags(flags) {}

    Status check_before(const LetDecl& let, const FunctionTable& table) {
        const std::optional<bool> flag = mutable_flag(let.name);
        const VariableState previous = !flag ? VariableState::None
                                       : *flag ? VariableState::Mutable
                                               : VariableState::Immutable;
        auto earlier = m_bound_here.find(let.name);
        std::optional<size_t> first;
        if (earlier != m_bound_here.end()) first = earlier->second;
        TRY_STATUS(check_rebinding(let, table, previous, first));
        m_bound_here.emplace(let.name, let.pos);
        return {};
    }

    Status check_after(const LetDecl& let, Type type, const TypeEnv& types) {
        const bool bound_before = mutable_flag(let.name).has_value();
        if (bound_before && !let.value->is<Expr::Member>()) {
            std::optional<Type> old = types.find(let.name);
            if (old && *old != type)
                return error_new(fmt::format("{} is {}; changing it to {} needs an explicit cast, e.g. 'let {} = {}::{}'.",
                                             let.name, fmt_type(*old), fmt_type(type), let.name, let.name,
                                             upper_ascii(type.name())),
                                 let.pos);
        }
        if (let.is_mutable)
            m_entry_flags[let.name] = true;
        else if (!bound_before)
            m_entry_flags.emplace(let.name, false);
        return {};
    }

private:
    std::optional<bool> mutable_flag(const std::string& name) const {
        if (auto here = m_entry_flags.find(name); here != m_entry_flags.end()) return here->second;
        if (auto earlier = m_session_flags.find(name); earlier != m_session_flags.end()) return earlier->second;
        return std::nullopt;
    }

    const MutabilityFlags& m_session_flags;
    MutabilityFlags m_entry_flags;
    std::unordered_map<std::string, size_t> m_bound_here;
};

Result<CompiledProgram> compile_unlabelled(std::vector<Stmt> statements, const Variables& variables,
                                           FunctionTable table, ModuleLoaderPtr loader,
                                           const MutabilityFlags* session_flags) {
    CompiledProgram program;
    program.table = std::move(table);
    TypeEnv types = TypeEnv::of_variables(variables);
    DeclarationState state;
    state.loader = std::move(loader);
    DeclarationContext context{std::nullopt, &program.table, &types, &state, &program.definitions};
    DeclarationResult declared = TRY_AS(ErrorCategory::Type, declare_all(std::move(statements), context));
    std::optional<SessionRules> rules;
    if (session_flags) rules.emplace(*session_flags);
    program.statement_types.reserve(declared.statements.size());
    for (const Stmt& statement : declared.statements) {
        if (const auto* expression = statement.as<Stmt::Expression>()) {
            program.statement_types.push_back(
                TRY_AS(ErrorCategory::Type, check_types(*expression->expr, types, program.table, nullptr)));
            continue;
        }
        const LetDecl& let = *statement.as<Stmt::Let>();
        if (rules) TRY_STATUS(rules->check_before(let, program.table));
        // A let over a declared name is a Name error in a program, a Type error in a session.
        if (rules)
            TRY_STATUS(check_not_declared(let.name, let.pos, program.table));
        else
            TRY_STATUS_AS(ErrorCategory::Name, check_not_declared(let.name, let.pos, program.table));
        const Type type = TRY_AS(ErrorCategory::Type, check_types(*let.value, types, program.table, nullptr));
        TRY_STATUS(check_let_pattern(let, type));
        if (rules) TRY_STATUS(rules->check_after(let, type, types));
        types.set(let.name, type);
        program.statement_types.push_back(type);
    }
    program.statements = std::move(declared.statements);
    program.ends_with_declaration = declared.ends_with_declaration;
    program.warnings = std::move(state.warnings);
    program.slots = std::move(state.slots);
    return program;
}

Result<std::vector<Stmt>> parse_statements(std::string_view text) {
    Result<Parser> parser = new_parser(text);
    if (!parser.ok()) return with_default_category(parser.take_failure(), ErrorCategory::Syntax);
    Result<std::vector<Stmt>> statements = parse_program(*parser);
    if (!statements.ok()) return with_default_category(statements.take_failure(), ErrorCategory::Syntax);
    return statements;
}

// An evaluation failure of a statement: positioned at its expression, category Value.
Result<Value> eval_statement(const Expr& expr, const Environment& env) {
    Result<Value> value = eval(expr, env, nullptr);
    if (!value.ok()) {
        if (!value.error().position) value.error().position = expr.pos;
        if (!value.error().category) value.error().category = ErrorCategory::Value;
    }
    return value;
}

void add_used_names(const Expr& expr, const RunResult& result, const FunctionTable& table,
                    std::set<std::string>& used) {
    for (std::string& name : referenced_names(expr)) {
        if (result.bindings.contains(name) || table.contains(name)) continue;
        used.insert(std::move(name));
    }
}

Status check_destructured_count(const LetDecl& let, const Value& value) {
    if (!let.pattern) return {};
    const auto* array = std::get_if<DestructurePattern::Array>(&let.pattern->node);
    if (!array || !value.is(ValueKind::Array) || value.as_array().elements.size() >= array->count) return {};
    return error_with(ErrorCategory::Index,
                      fmt::format("This pattern needs {} values, but the array has {}.", array->count,
                                  value.as_array().elements.size()),
                      let.pos);
}

}  // namespace

Result<CompiledProgram> compile_statements(std::vector<Stmt> statements, const Variables& variables,
                                           FunctionTable table, ModuleLoaderPtr loader,
                                           const MutabilityFlags* session_flags) {
    Result<CompiledProgram> program =
        compile_unlabelled(std::move(statements), variables, std::move(table), std::move(loader), session_flags);
    // A session reports every static failure of an entry as a type error unless it has a category.
    if (!program.ok() && session_flags) return with_default_category(program.take_failure(), ErrorCategory::Type);
    return program;
}

Result<CompiledProgram> compile_source(std::string_view text, const Variables& variables, FunctionTable table,
                                       ModuleLoaderPtr loader, const MutabilityFlags* session_flags) {
    if (text.size() > kMaxSourceBytes) return error_new(std::string(kSourceTooLongMessage));
    (void)take_warnings();
    std::vector<Stmt> statements = TRY(parse_statements(text));
    return compile_statements(std::move(statements), variables, std::move(table), std::move(loader), session_flags);
}

Result<RunResult> run_compiled(const CompiledProgram& program, Variables variables) {
    // The run binds into a frame of its own over the caller's variables.
    variables = variables.with(std::vector<std::pair<std::string, Value>>{});
    RunResult result;
    result.definitions = program.definitions;
    result.slots = program.slots;
    const FunctionTable& table = program.table;
    std::set<std::string> used;
    for (size_t index = 0; index < program.statements.size(); ++index) {
        const Stmt& statement = program.statements[index];
        result.value_type = program.statement_types[index];
        if (const auto* expression = statement.as<Stmt::Expression>()) {
            const Expr& expr = *expression->expr;
            result.value = TRY(eval_statement(expr, Environment(variables, table)));
            result.bound_name.reset();
            add_used_names(expr, result, table, used);
            continue;
        }
        const LetDecl& let = *statement.as<Stmt::Let>();
        Value value = TRY(eval_statement(*let.value, Environment(variables, table)));
        TRY_STATUS(check_destructured_count(let, value));
        result.value = value;
        variables.set(let.name, value);
        result.bindings[let.name] = std::move(value);
        result.bound_name = let.name;
        add_used_names(*let.value, result, table, used);
    }
    if (program.ends_with_declaration) {
        result.value = Value::blank();
        result.value_type = Type::blank();
        result.bound_name.reset();
    }
    result.used_names.assign(used.begin(), used.end());
    result.warnings = program.warnings;
    for (std::string& warning : take_warnings()) {
        if (std::find(result.warnings.begin(), result.warnings.end(), warning) == result.warnings.end())
            result.warnings.push_back(std::move(warning));
    }
    return result;
}

void record_mutability(const CompiledProgram& program, MutabilityFlags& flags) {
    for (const Stmt& statement : program.statements) {
        const LetDecl* let = statement.as<Stmt::Let>();
        if (!let || let->is_constant) continue;
        if (let->is_mutable)
            flags[let->name] = true;
        else
            flags.try_emplace(let->name, false);
    }
}

}  // namespace yolt
