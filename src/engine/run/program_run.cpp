// The front door of the engine: source text or parsed statements to a checked and evaluated
// run, the static pass of the language server, and their fault guards.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "engine/syntax/binary_spine.hpp"
#include "engine/ground/stack_room.hpp"
#include "engine/check/binding_rules.hpp"
#include "engine/modules/declarations.hpp"
#include "engine/run/compiled_program.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/syntax/parser.hpp"

namespace yolt {

// The variables are needed twice: compiling only reads them, then the run takes them over. They
// may therefore be moved only in the second call. A failure to compile returns before anything is
// run.
Result<RunResult> run_source(std::string_view text, Variables variables, FunctionTable table, ModuleLoaderPtr loader) {
    CompiledProgram program = TRY(compile_source(text, variables, std::move(table), std::move(loader)));
    return run_compiled(program, std::move(variables));
}

Result<RunResult> run_program(std::vector<Stmt> statements, Variables variables, FunctionTable table,
                              ModuleLoaderPtr loader) {
    CompiledProgram program = TRY(compile_statements(std::move(statements), variables, std::move(table), std::move(loader)));
    return run_compiled(program, std::move(variables));
}

Result<Type> check_source(std::string_view text, const Variables& variables, const FunctionTable& table,
                          ModuleLoaderPtr loader) {
    CompiledProgram program = TRY(compile_source(text, variables, table, std::move(loader)));
    return check_compiled(program, variables, nullptr, ConstantParts::Surface);
}

namespace {

// Evaluates a constant node once; a failure that carries a propagated error value is none.
Status evaluate_constant_node(const Expr& expr, const FunctionTable& table) {
    // The environment has no variables, which is enough because callers pass only nodes that
    // passed is_constant_part. An error without a position gets that of the node.
    Result<Value> value = eval(expr, Environment(Variables(), table), nullptr);
    if (value.ok() || value.error().propagated) return {};
    if (!value.error().position) value.error().position = expr.pos;
    return value.take_failure();
}

// An entry that expects an error may be called directly or through an alias. For the second form,
// the receiver and the method are joined to the key under which the table holds it, such as
// "alias::name".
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
    // Walking the spine in a loop keeps a long chain such as 1 + 1 + 1 from taking one level of
    // recursion per operator. `nodes` runs from the bottom up, so the node at an index has the one
    // before it as its left side.
    BinarySpine spine(top);
    std::vector<const Expr*> nodes{&spine.bottom()};
    spine.for_each_upward([&](const Expr& node) { nodes.push_back(&node); });
    const auto& bottom = std::get<Expr::Binary>(nodes[0]->node);
    bool constant = !contains_try(*nodes[0]) && is_constant_part(*nodes[0], table);
    size_t highest_constant = constant ? 1 : 0;  // count of constant nodes from the bottom
    // A node is constant only if everything below it is, so its right operand alone is left to
    // test, and the first that isn't constant ends the loop. For 1 + 2 + x + 4 / 0 with a variable
    // x, the bottom 1 + 2 counts, x stops the loop and the count stays 1.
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
    // Starts above the nodes already dealt with; the bottom is covered in both cases, hence at
    // least 1. In the example, 1 + 2 was evaluated above, then x is visited without effect, and 4
    // / 0 is evaluated as a constant of its own.
    for (size_t index = std::max<size_t>(highest_constant, 1); index < nodes.size(); ++index)
        TRY_STATUS(surface_constant_errors(*std::get<Expr::Binary>(nodes[index]->node).right, table));
    return {};
}

}  // namespace

// Looks for the largest constant parts of an expression and evaluates them, so that their errors
// show without running the program. A part that is constant as a whole isn't walked further;
// otherwise the search goes on in its children.
Status surface_constant_errors(const Expr& expr, const FunctionTable& table) {
    if (stack_is_low()) return run_with_stack_room([&] { return surface_constant_errors(expr, table); });
    // Such a call is meant to contain a failing expression, so neither it nor its arguments are
    // searched.
    if (is_expect_error_node(expr, table)) return {};
    if (is_plain_binary(expr)) return surface_binary_chain(expr, table);
    // A literal or a name alone isn't evaluated here. A closure isn't evaluated as a value either,
    // but goes on to the walk over its children.
    const bool leaf_or_closure = expr.is<Expr::Literal>() || expr.is<Expr::Identifier>() || expr.is<Expr::Closure>();
    if (!leaf_or_closure && !contains_try(expr) && is_constant_part(expr, table)) return evaluate_constant_node(expr, table);
    Status status;
    for_each_child(expr, [&](const ExprPtr& child) {
        // The walk can't be stopped early, so the test keeps the first failure and leaves the
        // remaining children unvisited.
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
    // A struct from a module matches by its last part: for the type shop::Point and the pattern
    // Point, 11 is more than 5 + 2 and the two characters at 4 are "::". The size test comes
    // first, so the subtraction can't go below zero, and the "::" test keeps a name like MyPoint
    // from matching.
    const bool matches = name == pattern.type_name ||
                         (name.size() > pattern.type_name.size() + 2 && name.ends_with(pattern.type_name) &&
                          name.substr(name.size() - pattern.type_name.size() - 2, 2) == "::");
    if (!value_type.has_fields() || !matches)
        return error_with(ErrorCategory::Type,
                          fmt::format("This pattern takes apart a {} struct, but the value is {}.", pattern.type_name,
                                      fmt_type(value_type)),
                          let.pos);
    for (const std::string& field : pattern.names) {
        // An underscore skips a value and names no field, so it isn't looked up.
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
    // The lambda moves the parameters out, so it can do its work only once.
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
