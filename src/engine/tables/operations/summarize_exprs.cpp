/*
 * Turns the raw argument expressions of a table builtin into group names and name-expression
 * pairs, then prepares and checks those expressions. Parsing looks only at the shape of the
 * arguments and evaluates nothing. Collecting builds a second list with `count()` turned into a
 * hidden column reference, which the aggregate check lets through outside an aggregate. Failures
 * come back as error values, and the first one found ends the work.
 */
#include "engine/tables/operations/summarize_exprs.hpp"

#include <fmt/format.h>

#include "engine/run/element_rewrites.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/values/constructors.hpp"

namespace yolt {
namespace {

// The pointer refers into the expression's own literal, so it is valid only while that node lives;
// null covers a null expression, a non-literal and a literal of another kind.
const std::string* literal_text(const ExprPtr& expr) {
    const auto* literal = expr ? expr->as<Expr::Literal>() : nullptr;
    if (!literal || !literal->value.is(ValueKind::Text)) return nullptr;
    return &literal->value.as_text();
}

std::string pairs_example(std::string_view builtin) {
    const std::string_view example = builtin == "summarize" ? "\"total\", sum([tons])" : "\"total\", [qty] * [price]";
    return fmt::format("{}(t, {})", builtin, example);
}

}  // namespace

Result<NamedExpressionArgs> parse_named_expression_args(std::span<const ExprPtr> arguments, std::string_view builtin,
                                                        std::optional<size_t> position) {
    NamedExpressionArgs parsed;
    size_t next = 1;
    if (arguments.size() >= 2) {
        // Only a call named exactly `array` in second place is read as groups; even an empty one
        // moves the pairs' start to index 2.
        if (const auto* array = arguments[1]->as<Expr::Call>(); array && array->name == "array") {
            for (const ExprPtr& element : array->args) {
                const std::string* text = literal_text(element);
                if (!text)
                    return error_new(fmt::format("{}()'s group columns must be literal text, as in array(\"customer\").",
                                                 builtin),
                                     position);
                parsed.groups.push_back(*text);
            }
            next = 2;
        }
    }
    // The comparison keeps the unsigned subtraction from wrapping when there are no arguments.
    // With `t, array("g"), "total", sum([x])`, 4 - 2 leaves 2, one pair.
    const size_t left = arguments.size() > next ? arguments.size() - next : 0;
    if (left == 0 || left % 2 != 0)
        return error_new(fmt::format("{}() takes name and expression pairs after the table, as in {}.", builtin,
                                     pairs_example(builtin)),
                         position);
    for (size_t index = next; index + 1 < arguments.size(); index += 2) {
        const std::string* name = literal_text(arguments[index]);
        if (!name) return error_new(fmt::format("{}()'s column names must be literal text.", builtin), position);
        parsed.pairs.emplace_back(*name, arguments[index + 1]);
    }
    return parsed;
}

ExprPtr rewrite_group_count(const Expr& call) {
    const auto* node = call.as<Expr::Call>();
    // `count([c])` has an argument, so it gets null here and remains an ordinary aggregate.
    if (!node || node->name != "count" || !node->args.empty()) return nullptr;
    return make_expr(Expr::ColumnRef{std::string(kGroupRowsColumn)}, call.pos);
}

std::vector<std::pair<std::string, ExprPtr>> collect_named_exprs(const std::vector<std::pair<std::string, ExprPtr>>& pairs) {
    std::vector<std::pair<std::string, ExprPtr>> collected;
    collected.reserve(pairs.size());
    for (const auto& [name, expression] : pairs)
        collected.emplace_back(normalize_column_name(name), copy_expr_replacing_calls(expression, rewrite_group_count));
    return collected;
}

bool is_summarize_aggregate(std::string_view name) {
    return name == "sum" || name == "avg" || name == "min" || name == "max" || name == "last" || name == "count" ||
           name == "first" || name == "count_distinct";
}

Status check_summarize_aggregates(const Expr& expression, bool inside, std::string_view name) {
    // Depth first, left to right, with an explicit stack (children pushed in reverse).
    std::vector<std::pair<const Expr*, bool>> pending{{&expression, inside}};
    while (!pending.empty()) {
        // Copied by value, because `pop_back` destroys the stack entry.
        const auto [expr, within] = pending.back();
        pending.pop_back();
        if (const auto* column = expr->as<Expr::ColumnRef>()) {
            if (!within && column->name != kGroupRowsColumn)
                return error_new(fmt::format("summarize()'s {} must aggregate [{}], as in sum([{}]); on its own it is the "
                                             "whole group's column.",
                                             quote_text(name), column->name, column->name),
                                 expr->pos);
            continue;
        }
        // Once true, the flag holds for the whole subtree. In `sum([a] * 2) + [b]`, `[a]` inherits
        // true from `sum`, while `[b]` keeps the caller's `inside` and is refused if that is
        // false.
        bool below = within;
        if (const auto* call = expr->as<Expr::Call>()) below = within || is_summarize_aggregate(call->name);
        const std::vector<const Expr*> children = expr_children(*expr);
        for (auto child = children.rbegin(); child != children.rend(); ++child) pending.emplace_back(*child, below);
    }
    return Status();
}

}  // namespace yolt
