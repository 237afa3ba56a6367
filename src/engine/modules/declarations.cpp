/*
 * Takes a parsed statement list and makes its declarations before anything else in it runs. The
 * statements are sorted by kind, then imports, types, constants and functions are declared in that
 * order into the context's function table, so each group can use the names of the groups before
 * it. Constants need an order among themselves as well: their references to one another become a
 * dependency list, `dependency_order` sorts it, and each value is evaluated and entered at once.
 * What remains, expressions and plain lets, is moved into the result, or refused when the text is
 * a module.
 */
#include "engine/modules/declarations.hpp"

#include <fmt/format.h>

#include "engine/check/binding_rules.hpp"
#include "engine/modules/module_import.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/modules/type_declarations.hpp"
#include "engine/modules/user_functions.hpp"

namespace yolt {
namespace {

// Runs in two steps: first the references between the constants of this list are collected and
// sorted, then each constant is checked, evaluated and entered in that order. With `a = b + 1` and
// `b = 2` the dependencies are {{1}, {}}, so `b` is evaluated first although it is written second.
Status declare_constants(const std::vector<const LetDecl*>& constants, DeclarationContext& context,
                         DeclarationResult& result) {
    FunctionTable& functions = *context.functions;
    std::vector<std::vector<size_t>> dependencies(constants.size());
    for (size_t index = 0; index < constants.size(); ++index) {
        const LetDecl& constant = *constants[index];
        NameSet names;
        NameSet methods;
        collect_dependency_names(*constant.value, names, methods);
        // The loop below skips a constant's own index, so a self-reference has to be caught here
        // or it would pass the ordering unnoticed.
        if (names.contains(constant.name))
            return error_new(fmt::format("Constant {} refers to itself.", quote_text(constant.name)), constant.pos);
        for (size_t other = 0; other < constants.size(); ++other) {
            if (other != index && names.contains(constants[other]->name)) dependencies[index].push_back(other);
        }
    }
    DependencyOrder ordered = dependency_order(dependencies);
    if (!ordered.unplaced.empty()) {
        std::string names;
        for (size_t index : ordered.unplaced) {
            if (!names.empty()) names += ", ";
            names += constants[index]->name;
        }
        return error_new(fmt::format("Constants {} refer to each other.", names), constants[ordered.unplaced[0]]->pos);
    }
    // Types are checked and values computed without any variables, so a constant can build only on
    // what the function table holds.
    const TypeEnv no_variables;
    for (size_t index : ordered.order) {
        const LetDecl& constant = *constants[index];
        const VariableState state =
            context.variable_types->contains(constant.name) ? VariableState::Immutable : VariableState::None;
        TRY_STATUS(check_rebinding(constant, functions, state, std::nullopt));
        TRY_STATUS(check_not_declared(constant.name, constant.pos, functions));
        TRY_STATUS(check_not_variable(constant.name, constant.pos, *context.variable_types));
        TRY_STATUS(check_const_expr(*constant.value, fmt::format("Constant {}", quote_text(constant.name)), functions));
        TRY(check_types(*constant.value, no_variables, functions, nullptr));
        Result<Value> value = eval(*constant.value, Environment(Variables(), functions), nullptr);
        if (!value.ok()) {
            // An evaluation error that carries no place of its own is reported at the constant's
            // value; a more exact position is kept.
            if (!value.error().position) value.error().position = constant.value->pos;
            return value.take_failure();
        }
        auto entry = std::make_shared<const Builtin>(
            declared_item_entry(constant.name, DeclaredItem{DeclaredItem::Constant{std::move(value).value()}}, "a constant"));
        // The entry must be in the table before the next round, because a later constant in the
        // order may read it while it is evaluated.
        insert_declared_name(functions, context.definitions, constant.name, entry);
        result.declared.emplace_back(constant.name, entry);
    }
    return {};
}

}  // namespace

// Every number in `dependencies` must be a valid index into it, since it is used on `placed`
// unchecked. The scan starts again at 0 after each placement, which makes the result depend on the
// input alone.
DependencyOrder dependency_order(const std::vector<std::vector<size_t>>& dependencies) {
    DependencyOrder result;
    std::vector<bool> placed(dependencies.size(), false);
    while (result.order.size() < dependencies.size()) {
        bool progress = false;
        for (size_t index = 0; index < dependencies.size(); ++index) {
            if (placed[index]) continue;
            bool ready = true;
            for (size_t dependency : dependencies[index]) ready = ready && placed[dependency];
            if (!ready) continue;
            placed[index] = true;
            result.order.push_back(index);
            progress = true;
            // Without this break a later item would overtake an earlier one that has just become
            // ready: {{1}, {}, {}} gives 1, 0, 2, but would give 1, 2, 0.
            break;
        }
        // A full scan that places nothing can't succeed next time either. The items left are those
        // on a cycle and those that wait for one.
        if (!progress) {
            for (size_t index = 0; index < dependencies.size(); ++index)
                if (!placed[index]) result.unplaced.push_back(index);
            return result;
        }
    }
    return result;
}

Result<DeclarationResult> declare_all(std::vector<Stmt> statements, DeclarationContext& context) {
    TRY_STATUS(check_let_rebindings(statements));
    DeclarationResult result;
    if (!statements.empty()) {
        const Stmt& last = statements.back();
        const LetDecl* let = last.as<Stmt::Let>();
        // Stays false for an empty list, and for a list that ends in an expression or a
        // non-constant let.
        result.ends_with_declaration = !last.as<Stmt::Expression>() && !(let && !let->is_constant);
    }
    // These lists point into `statements`, so the vector must not be changed or moved from until
    // all four passes below are done.
    std::vector<const LetDecl*> constants;
    std::vector<const Stmt::Import*> imports;
    std::vector<const Stmt*> types;
    std::vector<const Stmt*> functions;
    for (const Stmt& statement : statements) {
        switch (statement.kind()) {
            case StmtKind::Expression:
                break;
            case StmtKind::Let:
                if (statement.as<Stmt::Let>()->is_constant) constants.push_back(statement.as<Stmt::Let>());
                break;
            case StmtKind::Import:
                imports.push_back(statement.as<Stmt::Import>());
                break;
            case StmtKind::Struct:
            case StmtKind::Enum:
            case StmtKind::TypeAlias:
                types.push_back(&statement);
                break;
            case StmtKind::Fn:
            case StmtKind::Impl:
                functions.push_back(&statement);
                break;
        }
    }
    // Checked before the first declaration, so a module text refused here has not yet put anything
    // in the table.
    if (context.module_name) {
        std::vector<const Stmt*> left;
        for (const Stmt& statement : statements) {
            const LetDecl* let = statement.as<Stmt::Let>();
            if (statement.as<Stmt::Expression>() || (let && !let->is_constant)) left.push_back(&statement);
        }
        // A single literal with a blank value is let through as the only leftover; it is dropped
        // again at the end.
        const bool only_blank = left.size() == 1 && left[0]->as<Stmt::Expression>() &&
                                left[0]->as<Stmt::Expression>()->expr->as<Expr::Literal>() &&
                                left[0]->as<Stmt::Expression>()->expr->as<Expr::Literal>()->value.is_blank();
        if (!left.empty() && !only_blank) {
            if (const LetDecl* let = left[0]->as<Stmt::Let>())
                return error_new("A module may only declare functions, types, constants and imports, not a `let` (use "
                                 "`let const` for a constant).",
                                 let->pos);
            return error_new("A module may only declare functions, types, constants and imports, not a bare expression.");
        }
    }
    // The order matters: types can name imported ones, and constants are evaluated before the
    // function statements of the same list are declared.
    TRY_STATUS(declare_imports(imports, context, result));
    TRY_STATUS(declare_type_statements(types, context, result));
    TRY_STATUS(declare_constants(constants, context, result));
    TRY_STATUS(declare_function_statements(functions, context, result));
    // The statements can be moved out only now, as the passes above read them through pointers.
    for (Stmt& statement : statements) {
        const LetDecl* let = statement.as<Stmt::Let>();
        if (statement.as<Stmt::Expression>() || (let && !let->is_constant)) result.statements.push_back(std::move(statement));
    }
    if (context.module_name) result.statements.clear();
    return result;
}

}  // namespace yolt
