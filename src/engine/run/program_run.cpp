// The front door of the engine: source text or parsed statements to a checked and evaluated
// run, the static pass of the language server, and their fault guards.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "engine/syntax/binary_spine.hpp"
#include "engine/check/binding_rules.hpp"
#include "engine/modules/declarations.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/syntax/parser.hpp"

namespace yolt {
namespace {

Failure with_default_category(Failure failure, ErrorCategory category) {
    if (!failure.error->category) failure.error->category = category;
    return failure;
}

#define TRY_AS(category, ...)                                                                              \
    ({                                                                                                     \
        auto&& yolt_try_as = (__VA_ARGS__);                                                                \
        if (!yolt_try_as.ok()) return with_default_category(yolt_try_as.take_failure(), (category));      \
        std::move(yolt_try_as).value();                                                                    \
    })
#define TRY_STATUS_AS(category, ...)                                                                       \
    do {                                                                                                   \
        auto&& yolt_try_as = (__VA_ARGS__);                                                                \
        if (!yolt_try_as.ok()) return with_default_category(yolt_try_as.take_failure(), (category));      \
    } while (0)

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

}  // namespace

Result<RunResult> run_source(std::string_view text, Variables variables, FunctionTable table, ModuleLoaderPtr loader) {
    if (text.size() > kMaxSourceBytes) return error_new(std::string(kSourceTooLongMessage));
    (void)take_warnings();
    std::vector<Stmt> statements = TRY(parse_statements(text));
    return run_program(std::move(statements), std::move(variables), std::move(table), std::move(loader));
}

Result<RunResult> run_program(std::vector<Stmt> statements, Variables variables, FunctionTable table,
                              ModuleLoaderPtr loader) {
    // The run binds into a frame of its own over the caller's variables.
    variables = variables.with(std::vector<std::pair<std::string, Value>>{});
    TypeEnv types = TypeEnv::of_variables(variables);
    RunResult result;
    DeclarationState state;
    state.loader = std::move(loader);
    DeclarationContext context{std::nullopt, &table, &types, &state, &result.definitions};
    DeclarationResult declared = TRY_AS(ErrorCategory::Type, declare_all(std::move(statements), context));
    std::set<std::string> used;
    for (const Stmt& statement : declared.statements) {
        if (const auto* expression = statement.as<Stmt::Expression>()) {
            const Expr& expr = *expression->expr;
            result.value_type = TRY_AS(ErrorCategory::Type, check_types(expr, types, table, nullptr));
            result.value = TRY(eval_statement(expr, Environment(variables, table)));
            result.bound_name.reset();
            add_used_names(expr, result, table, used);
            continue;
        }
        const LetDecl& let = *statement.as<Stmt::Let>();
        const Expr& expr = *let.value;
        TRY_STATUS_AS(ErrorCategory::Name, check_not_declared(let.name, let.pos, table));
        const Type type = TRY_AS(ErrorCategory::Type, check_types(expr, types, table, nullptr));
        result.value_type = type;
        TRY_STATUS(check_let_pattern(let, type));
        Value value = TRY(eval_statement(expr, Environment(variables, table)));
        if (let.pattern) {
            if (const auto* array = std::get_if<DestructurePattern::Array>(&let.pattern->node)) {
                if (value.is(ValueKind::Array) && value.as_array().list().size() < array->count)
                    return error_with(ErrorCategory::Index,
                                      fmt::format("This pattern needs {} values, but the array has {}.", array->count,
                                                  value.as_array().list().size()),
                                      let.pos);
            }
        }
        result.value = value;
        types.set(let.name, type);
        variables.set(let.name, value);
        result.bindings[let.name] = std::move(value);
        result.bound_name = let.name;
        add_used_names(expr, result, table, used);
    }
    if (declared.ends_with_declaration) {
        result.value = Value::blank();
        result.value_type = Type::blank();
        result.bound_name.reset();
    }
    result.used_names.assign(used.begin(), used.end());
    result.warnings = std::move(state.warnings);
    for (std::string& warning : take_warnings()) {
        if (std::find(result.warnings.begin(), result.warnings.end(), warning) == result.warnings.end())
            result.warnings.push_back(std::move(warning));
    }
    return result;
}

Result<Type> check_source(std::string_view text, const Variables& variables, const FunctionTable& table,
                          ModuleLoaderPtr loader) {
    if (text.size() > kMaxSourceBytes) return error_new(std::string(kSourceTooLongMessage));
    TypeEnv types = TypeEnv::of_variables(variables);
    FunctionTable functions = table;
    Type answer = Type::blank();
    std::vector<Stmt> statements = TRY(parse_statements(text));
    DeclarationState state;
    state.loader = std::move(loader);
    DeclarationContext context{std::nullopt, &functions, &types, &state, nullptr};
    DeclarationResult declared = TRY_AS(ErrorCategory::Type, declare_all(std::move(statements), context));
    for (const Stmt& statement : declared.statements) {
        if (const auto* expression = statement.as<Stmt::Expression>()) {
            answer = TRY_AS(ErrorCategory::Type, check_types(*expression->expr, types, functions, nullptr));
            TRY_STATUS(surface_constant_errors(*expression->expr, functions));
            continue;
        }
        const LetDecl& let = *statement.as<Stmt::Let>();
        TRY_STATUS_AS(ErrorCategory::Name, check_not_declared(let.name, let.pos, functions));
        const Type type = TRY_AS(ErrorCategory::Type, check_types(*let.value, types, functions, nullptr));
        TRY_STATUS(check_let_pattern(let, type));
        TRY_STATUS(surface_constant_errors(*let.value, functions));
        types.set(let.name, type);
        answer = type;
    }
    if (declared.ends_with_declaration) return Type::blank();
    return answer;
}

namespace {

// Evaluates a constant node once; a failure that carries a propagated error value is none.
Status evaluate_constant_node(const Expr& expr, const FunctionTable& table) {
    Result<Value> value = eval(expr, Environment(Variables(), table), nullptr);
    if (value.ok() || value.error().propagated) return {};
    if (!value.error().position) value.error().position = expr.pos;
    return value.take_failure();
}

bool is_expect_error_node(const Expr& expr, const FunctionTable& table) {
    auto is_expect_error = [&table](const Builtin* entry) { return entry && entry->expects_error; };
    if (const auto* call = expr.as<Expr::Call>()) return is_expect_error(table.find(call->name));
    if (const auto* method = expr.as<Expr::MethodCall>()) {
        const auto* receiver = method->receiver->as<Expr::Identifier>();
        return receiver && is_expect_error(table.find(receiver->name + "::" + method->name));
    }
    return false;
}

bool is_constant_part(const Expr& expr, const FunctionTable& table) {
    return check_const_expr(expr, "", table).ok();
}

// A left-deep chain: the constant nodes form a prefix from the bottom, so the highest of
// them is evaluated (covering all below) and the right operands above it are walked.
Status surface_binary_chain(const Expr& top, const FunctionTable& table) {
    BinarySpine spine(top);
    std::vector<const Expr*> nodes{&spine.bottom()};
    spine.for_each_upward([&](const Expr& node) { nodes.push_back(&node); });
    const auto& bottom = std::get<Expr::Binary>(nodes[0]->node);
    bool constant = !contains_try(*nodes[0]) && is_constant_part(*nodes[0], table);
    size_t highest_constant = constant ? 1 : 0;  // count of constant nodes from the bottom
    for (size_t index = 1; constant && index < nodes.size(); ++index) {
        const Expr& right = *std::get<Expr::Binary>(nodes[index]->node).right;
        constant = !contains_try(right) && is_constant_part(right, table);
        if (constant) highest_constant = index + 1;
    }
    if (highest_constant > 0) {
        TRY_STATUS(evaluate_constant_node(*nodes[highest_constant - 1], table));
    } else {
        TRY_STATUS(surface_constant_errors(*bottom.left, table));
        TRY_STATUS(surface_constant_errors(*bottom.right, table));
    }
    for (size_t index = std::max<size_t>(highest_constant, 1); index < nodes.size(); ++index)
        TRY_STATUS(surface_constant_errors(*std::get<Expr::Binary>(nodes[index]->node).right, table));
    return {};
}

}  // namespace

Status surface_constant_errors(const Expr& expr, const FunctionTable& table) {
    if (is_expect_error_node(expr, table)) return {};
    if (is_plain_binary(expr)) return surface_binary_chain(expr, table);
    const bool leaf_or_closure = expr.is<Expr::Literal>() || expr.is<Expr::Identifier>() || expr.is<Expr::Closure>();
    if (!leaf_or_closure && !contains_try(expr) && is_constant_part(expr, table)) return evaluate_constant_node(expr, table);
    Status status;
    for_each_child(expr, [&](const ExprPtr& child) {
        if (status.ok()) status = surface_constant_errors(*child, table);
    });
    return status;
}

Status check_let_pattern(const LetDecl& let, Type value_type) {
    if (!let.pattern) return {};
    if (std::holds_alternative<DestructurePattern::Array>(let.pattern->node)) {
        if (value_type.kind() == TypeKind::Array) return {};
        return error_with(ErrorCategory::Type,
                          fmt::format("This pattern takes apart an array, but the value is {}.", fmt_type(value_type)),
                          let.pos);
    }
    const auto& pattern = std::get<DestructurePattern::Struct>(let.pattern->node);
    const std::string& name = value_type.name();
    const bool matches = name == pattern.type_name ||
                         (name.size() > pattern.type_name.size() + 2 && name.ends_with(pattern.type_name) &&
                          name.substr(name.size() - pattern.type_name.size() - 2, 2) == "::");
    if (!value_type.has_fields() || !matches)
        return error_with(ErrorCategory::Type,
                          fmt::format("This pattern takes apart a {} struct, but the value is {}.", pattern.type_name,
                                      fmt_type(value_type)),
                          let.pos);
    for (const std::string& field : pattern.names) {
        if (field == "_") continue;
        bool found = false;
        for (const TypeField& declared : value_type.fields()) found = found || (declared.label && *declared.label == field);
        if (!found)
            return error_with(ErrorCategory::Type, fmt::format("{} has no field {}.", pattern.type_name, field), let.pos);
    }
    return {};
}

Result<RunResult> guarded_run_source(std::string_view text, Variables variables, FunctionTable table,
                                     ModuleLoaderPtr loader) {
    return run_guarded<RunResult>(
        [&] { return run_source(text, std::move(variables), std::move(table), std::move(loader)); });
}

Result<RunResult> guarded_run_program(std::vector<Stmt> statements, const FunctionTable& table, ModuleLoaderPtr loader) {
    return run_guarded<RunResult>(
        [&] { return run_program(std::move(statements), Variables(), table, std::move(loader)); });
}

Result<Type> guarded_check_source(std::string_view text, const Variables& variables, const FunctionTable& table,
                                  ModuleLoaderPtr loader) {
    return run_guarded<Type>([&] { return check_source(text, variables, table, std::move(loader)); });
}

}  // namespace yolt
