/*
 * Decides whether a let may reuse a name, whether an expression counts as constant, and which
 * names an expression depends on. Both let checks turn what they know into an existing kind and a
 * new form, then leave the verdict and its wording to rebinding_error. One takes that knowledge
 * from the function table and the caller, the other from a single pass over a statement list. The
 * two expression walks recurse through the tree but step along left-deep operator chains in a
 * loop. Checks return an empty Status on success and stop at the first refusal.
 */
#include "engine/check/binding_rules.hpp"

#include <fmt/format.h>

#include <unordered_map>

#include "engine/ground/stack_room.hpp"
#include "engine/syntax/binary_spine.hpp"
#include "engine/ground/quoting.hpp"

namespace yolt {
namespace {

// Accepts a null entry, so the result of a failed table lookup can be passed straight in. An entry
// without an item counts as not constant.
bool is_constant_entry(const Builtin* entry) {
    return entry && entry->item && std::holds_alternative<DeclaredItem::Constant>(entry->item->node);
}

}  // namespace

LetForm let_form(const LetDecl& let) {
    if (let.is_constant) return LetForm::Constant;
    return let.is_mutable ? LetForm::Mutable : LetForm::Plain;
}

// The one accepted pairing is a mutable variable bound again by a plain `let` or `let mut`; all
// others end in the error at the bottom. The existing binding decides, not the new form: after
// `let x`, a `let mut x` is still refused.
Status rebinding_error(std::string_view name, ExistingBinding existing, LetForm form, size_t position) {
    const std::string quoted = quote_text(name);
    std::string message;
    switch (existing) {
        case ExistingBinding::Constant:
            switch (form) {
                case LetForm::Plain:
                    message = fmt::format("Constant {} cannot be redeclared as a variable.", quoted);
                    break;
                case LetForm::Mutable:
                    message = fmt::format("Constant {} cannot be redeclared as mutable.", quoted);
                    break;
                case LetForm::Constant:
                    message = fmt::format("Constant {} is already defined and cannot be redefined.", quoted);
                    break;
            }
            break;
        case ExistingBinding::MutableVariable:
            // Leaves before error_with, which would otherwise report an empty message for a
            // permitted rebinding.
            if (form != LetForm::Constant) return {};
            message = fmt::format("{} is already a variable and cannot become a constant.", quoted);
            break;
        case ExistingBinding::ImmutableVariable:
            // Plain and mutable forms share a message because the `mut` has to stand on the
            // earlier declaration; adding it to the new one changes nothing.
            message = form == LetForm::Constant
                          ? fmt::format("{} is already a variable and cannot become a constant.", quoted)
                          : fmt::format("{} is immutable. Declare it with \"let mut\" to rebind it.", quoted);
            break;
    }
    return error_with(ErrorCategory::Name, std::move(message), position);
}

Status check_rebinding(const LetDecl& let, const FunctionTable& table, VariableState state,
                       std::optional<size_t> first) {
    // Constant is the starting value and survives when the table holds a constant of this name. In
    // that case `state` is not consulted, so even a caller that reports None gets a refusal.
    ExistingBinding existing = ExistingBinding::Constant;
    if (!is_constant_entry(table.find(let.name))) {
        switch (state) {
            case VariableState::None:
                return {};
            case VariableState::Mutable:
                existing = ExistingBinding::MutableVariable;
                break;
            case VariableState::Immutable:
                existing = ExistingBinding::ImmutableVariable;
                break;
        }
    }
    Status status = rebinding_error(let.name, existing, let_form(let), let.name_pos);
    // The status can still be a success here, for a mutable variable bound again without `const`,
    // so the error may be touched only after this test.
    if (!status.ok()) status.error().first_defined = first;
    return status;
}

// Looks for pairs in which at least one let is constant. For `let a`, `let a`, `let const a`, the
// second is skipped and the third refused, with the first let recorded as the earlier definition.
Status check_let_rebindings(std::span<const Stmt> statements) {
    struct FirstLet {
        LetForm form;
        size_t position;
    };
    // The keys are views rather than copies, which works because the names belong to the
    // statements and outlive this local map.
    std::unordered_map<std::string_view, FirstLet> seen;
    for (const Stmt& statement : statements) {
        const LetDecl* let = statement.as<Stmt::Let>();
        // A let with a pattern is passed over, so names bound by a pattern neither clash here nor
        // count as a first definition.
        if (!let || let->pattern) continue;
        const LetForm form = let_form(*let);
        auto found = seen.find(let->name);
        if (found == seen.end()) {
            seen.emplace(let->name, FirstLet{form, let->pos});
            continue;
        }
        const LetForm earlier = found->second.form;
        // Two variable forms pass whatever their mutability. The stored entry is not replaced, so
        // later lets are still compared with the first one of that name.
        if (earlier != LetForm::Constant && form != LetForm::Constant) continue;
        // When the earlier let is not constant, the new one must be, or the loop would have moved
        // on. The "is immutable" wording therefore cannot arise from this function.
        const ExistingBinding existing = earlier == LetForm::Constant  ? ExistingBinding::Constant
                                         : earlier == LetForm::Mutable ? ExistingBinding::MutableVariable
                                                                       : ExistingBinding::ImmutableVariable;
        Status status = rebinding_error(let->name, existing, form, let->name_pos);
        if (!status.ok()) {
            // The error itself points at the repeated name, while this records the start position
            // stored for the earlier let.
            status.error().first_defined = found->second.position;
            return status;
        }
    }
    return {};
}

Status check_not_declared(std::string_view name, size_t position, const FunctionTable& table) {
    const Builtin* entry = table.find(name);
    if (!entry || entry->is_plain_builtin()) return {};
    return error_new(fmt::format("{} is already declared as {}; it can't also be a variable name.", quote_text(name),
                                 declared_kind_phrase(entry->item)),
                     position);
}

// The counterpart of check_not_declared, for a declaration arriving after a variable. It consults
// the type environment alone, so clashes between two declared items are not noticed here.
Status check_not_variable(std::string_view name, size_t position, const TypeEnv& vars) {
    if (!vars.contains(name)) return {};
    return error_new(fmt::format("{} is already a variable name; it can't also be declared here.", quote_text(name)),
                     position);
}

void insert_declared_name(FunctionTable& table, std::map<std::string, BuiltinPtr>* definitions, std::string name,
                          BuiltinPtr entry) {
    // This copy must come first: the next line moves both `name` and `entry`, and the map would
    // otherwise receive moved-from values.
    if (definitions) (*definitions)[name] = entry;
    table.insert(std::move(name), std::move(entry));
}

ExpressionError constant_expression_error(std::string_view description, std::string_view reason, size_t position) {
    return error_new(fmt::format("{} must be a constant expression: {}", description, reason), position);
}

// `description` is handed down unchanged, so a refusal deep in the tree still names the whole
// construct being checked, while its position is that of the innermost offending part.
Status check_const_expr(const Expr& expr, std::string_view description, const FunctionTable& table) {
    // Unary and member chains recurse once per node: a long chain continues on a fresh segment.
    if (stack_is_low()) return run_with_stack_room([&] { return check_const_expr(expr, description, table); });
    auto refuse = [&](std::string reason) -> Status {
        return constant_expression_error(description, reason, expr.pos);
    };
    switch (expr.kind()) {
        case ExprKind::Literal:
            return {};
        case ExprKind::Identifier: {
            const std::string& name = std::get<Expr::Identifier>(expr.node).name;
            const Builtin* entry = table.find(name);
            // The test is for a declared item, not for a constant in particular. A name missing
            // from the table, or one whose entry has no item, is refused.
            if (entry && entry->item) return {};
            return refuse(fmt::format("{} isn't a constant. Use only literals, other constants and built-in functions.",
                                      quote_text(name)));
        }
        case ExprKind::ColumnRef:
            return refuse(fmt::format("[{}] is a row reference.", std::get<Expr::ColumnRef>(expr.node).name));
        case ExprKind::Unary:
            return check_const_expr(*std::get<Expr::Unary>(expr.node).operand, description, table);
        case ExprKind::Binary: {
            // Left-deep chains in a loop: the lowest left operand, then every right one upwards.
            BinarySpine spine(expr);
            // For 1 + 2 + 3, nested as (1 + 2) + 3, the bottom node is 1 + 2: its two operands are
            // checked here, and the 3 is reached on the way up.
            const auto& bottom = std::get<Expr::Binary>(spine.bottom().node);
            TRY_STATUS(check_const_expr(*bottom.left, description, table));
            Status status = check_const_expr(*bottom.right, description, table);
            spine.for_each_upward([&](const Expr& node) {
                // The callback cannot return from the enclosing function, so the first failure is
                // kept in `status` and the remaining operands are skipped.
                if (status.ok()) status = check_const_expr(*std::get<Expr::Binary>(node.node).right, description, table);
            });
            return status;
        }
        case ExprKind::Call: {
            const auto& call = std::get<Expr::Call>(expr.node);
            const Builtin* entry = table.find(call.name);
            // The specific reasons come before the general one below, so the message tells the
            // user what is wrong with this function. The null test is needed because an unknown
            // name is not refused until the next check.
            if (entry && entry->depends_on_run)
                return refuse(fmt::format("{}() depends on when or where the script runs; bind it with a plain 'let'.",
                                          call.name));
            if (!entry) return refuse(fmt::format("{}() isn't a known function.", call.name));
            if (entry->reads_neighbour_rows)
                return refuse(fmt::format("{}() reads neighbouring rows inside extend().", call.name));
            if (entry->varies_each_run)
                return refuse(
                    fmt::format("{}() gives a different value each run; bind it with a plain 'let'.", call.name));
            // What remains after this is a built-in without an item, a declared type or a generic
            // type. A user's own function is refused even when its arguments are all literals.
            if (entry->item || entry->declared_type || entry->generic_type)
                return refuse(fmt::format("{}() isn't a built-in function.", call.name));
            // Arguments are examined once the function itself has passed, so an unsuitable
            // function is reported before an unsuitable argument.
            return check_const_exprs(call.args, description, table);
        }
        case ExprKind::Member:
            // The target alone decides; the member's name is not looked up.
            return check_const_expr(*std::get<Expr::Member>(expr.node).target, description, table);
        case ExprKind::MethodCall:
            return refuse(
                fmt::format("the method call ::{}() isn't allowed.", std::get<Expr::MethodCall>(expr.node).name));
        case ExprKind::StructLiteral:
            for (const StructLiteralField& field : std::get<Expr::StructLiteral>(expr.node).fields)
                TRY_STATUS(check_const_expr(*field.value, description, table));
            return {};
        case ExprKind::Match: {
            const auto& match = std::get<Expr::Match>(expr.node);
            TRY_STATUS(check_const_expr(*match.subject, description, table));
            for (const MatchArm& arm : match.arms) {
                // An arm may have no pattern. Patterns and bodies of all arms must be constant,
                // because nothing is evaluated here to find out which arm would match.
                if (arm.pattern) TRY_STATUS(check_const_expr(*arm.pattern, description, table));
                TRY_STATUS(check_const_expr(*arm.body, description, table));
            }
            if (match.catch_all) TRY_STATUS(check_const_expr(*match.catch_all, description, table));
            return {};
        }
        case ExprKind::Closure:
            return refuse("a closure isn't a constant.");
        case ExprKind::Block:
            return refuse("a block isn't a constant.");
        case ExprKind::Catch:
            return refuse("a catch isn't a constant.");
    }
    // Each case above returns, so this is reached only if a kind without a case turns up. A new
    // ExprKind needs its own decision in the switch.
    YOLT_FAULT("unknown expression kind");
}

// Stops at the first expression that is not constant; an empty list succeeds. It and
// check_const_expr call each other for nested calls.
Status check_const_exprs(std::span<const ExprPtr> exprs, std::string_view description, const FunctionTable& table) {
    for (const ExprPtr& expr : exprs) TRY_STATUS(check_const_expr(*expr, description, table));
    return {};
}

// Adds to both sets without clearing them, so results can be gathered over several expressions.
// Cases that `return` have dealt with their children themselves; cases that `break` have them
// visited by the loop at the end.
void collect_dependency_names(const Expr& expr, NameSet& names, NameSet& methods) {
    switch (expr.kind()) {
        case ExprKind::Identifier:
            names.insert(std::get<Expr::Identifier>(expr.node).name);
            return;
        case ExprKind::Call:
            names.insert(std::get<Expr::Call>(expr.node).name);
            break;
        case ExprKind::MethodCall:
            methods.insert(std::get<Expr::MethodCall>(expr.node).name);
            break;
        case ExprKind::Closure: {
            const auto& closure = std::get<Expr::Closure>(expr.node);
            // A separate set keeps the erasing local. If the outer expression uses `x` and the
            // closure has a parameter `x`, erasing from `names` directly would lose the outer use.
            // Method names are not scoped, so they go straight to the shared set.
            NameSet inner;
            collect_dependency_names(*closure.body, inner, methods);
            for (const ClosureParam& param : closure.params) inner.erase(param.name);
            names.insert(inner.begin(), inner.end());
            return;
        }
        case ExprKind::Block: {
            const auto& block = std::get<Expr::Block>(expr.node);
            NameSet inner;
            for (const BlockBinding& binding : block.bindings) collect_dependency_names(*binding.value, inner, methods);
            collect_dependency_names(*block.result, inner, methods);
            // Erasing waits until the values and the result are all collected. With a binding a =
            // b and the result a + c, the inner set holds a, b and c, and b and c are passed on.
            for (const BlockBinding& binding : block.bindings) inner.erase(binding.name);
            names.insert(inner.begin(), inner.end());
            return;
        }
        case ExprKind::Catch: {
            const auto& node = std::get<Expr::Catch>(expr.node);
            // The body goes directly into `names` because the error name is bound for the handler
            // alone; a use of the same name in the body still counts.
            collect_dependency_names(*node.body, names, methods);
            NameSet inner;
            collect_dependency_names(*node.handler, inner, methods);
            if (node.error_name) inner.erase(*node.error_name);
            names.insert(inner.begin(), inner.end());
            return;
        }
        case ExprKind::Binary: {
            BinarySpine spine(expr);
            const auto& bottom = std::get<Expr::Binary>(spine.bottom().node);
            collect_dependency_names(*bottom.left, names, methods);
            collect_dependency_names(*bottom.right, names, methods);
            spine.for_each_upward([&](const Expr& node) {
                collect_dependency_names(*std::get<Expr::Binary>(node.node).right, names, methods);
            });
            return;
        }
        // These kinds add no name of their own. Listing them instead of using a default makes the
        // treatment of each kind explicit.
        case ExprKind::Literal:
        case ExprKind::ColumnRef:
        case ExprKind::Unary:
        case ExprKind::Member:
        case ExprKind::StructLiteral:
        case ExprKind::Match:
            break;
    }
    for_each_child(expr, [&](const ExprPtr& child) { collect_dependency_names(*child, names, methods); });
}

}  // namespace yolt
