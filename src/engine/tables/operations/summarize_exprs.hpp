#pragma once
// The arguments of summarize (and of extend, which shares their layout): the table, then
// optionally `array("g1", ...)` of literal group-column names, then pairs of a literal name
// and an expression. Inside a summarize expression `[c]` is the whole group's part of column
// c, so every column reference must sit inside an aggregate call; `count()` without
// arguments is the group's row count, read from the hidden column "__group_rows".
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/syntax/ast.hpp"
#include "engine/ground/error.hpp"

namespace yolt {

inline constexpr std::string_view kGroupRowsColumn = "__group_rows";

struct NamedExpressionArgs {
    std::vector<std::string> groups;                       // as written
    std::vector<std::pair<std::string, ExprPtr>> pairs;  // name as written, expression
};

// `arguments` are the call's argument expressions, the table first; every error carries
// `position` (the call's) and no category.
Result<NamedExpressionArgs> parse_named_expression_args(std::span<const ExprPtr> arguments, std::string_view builtin,
                                                        std::optional<size_t> position);

// `[__group_rows]` at the call's position for a call `count()` without arguments; null for
// every other call.
ExprPtr rewrite_group_count(const Expr& call);

// The pairs with normalised names and every `count()` replaced by `[__group_rows]`.
std::vector<std::pair<std::string, ExprPtr>> collect_named_exprs(const std::vector<std::pair<std::string, ExprPtr>>& pairs);

// Whether the callee name is one of the aggregates summarize accepts around `[c]`.
bool is_summarize_aggregate(std::string_view name);

// Refuses a column reference (other than the hidden row count) outside every aggregate call,
// positioned at the reference; `name` is the output column's normalised name.
Status check_summarize_aggregates(const Expr& expression, bool inside, std::string_view name);

}  // namespace yolt
