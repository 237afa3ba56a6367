#pragma once
// The row-expression builtins `filter`, `set_column` and `extend`, and what they share: a
// row expression runs once per row, in row order, in a scope made only from that row (a view
// over the table's name -> column index, built once per table), never in the caller's row
// scope; the environment's variables are visible. The first error ends the call.
//
// `extend` on a table adds one column per (name, expression) pair and rewrites window calls
// into hidden columns (window_specs.hpp) computed per partition (window_compute.hpp); its
// static type comes from its own typing rule rather than a check of the argument types.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/run/builtin.hpp"
#include "engine/run/environment.hpp"
#include "engine/syntax/ast.hpp"
#include "engine/values/value.hpp"

namespace yolt {

class TypeEnv;

// The table-form arguments of one extend call: group names as written, then the pairs with
// their names normalised.
struct ExtendArgs {
    std::vector<std::string> groups;
    std::vector<std::pair<std::string, ExprPtr>> pairs;
};
// `arguments` are the call's, the table first; every error carries `position`.
Result<ExtendArgs> parse_extend_args(std::span<const ExprPtr> arguments, std::optional<size_t> position);

// The expression's value for every row of the indexed table, in row order. A bare reference
// to a column of the table shares that column; number arithmetic over whole columns runs in
// typed loops (table_rows_arithmetic.hpp). On a failure `failed_row` (when given)
// receives the row.
Result<Elements> evaluate_per_row(const Expr& expression, const std::shared_ptr<const TableRowIndex>& index,
                                  const Environment& env, size_t* failed_row = nullptr);

// The element type of a new column, as `infer_element_type` gives it for the elements' values
// (typed layouts are answered from the layout).
Type infer_elements_type(const Elements& elements);

// The type the check proved for a row expression over a table of type `table`, kept on the
// expression's node (in its per-element slot) for an evaluation over a table without rows,
// which has no values to type a new column by. The same expression may be checked again over
// another type of table, hence the key.
void record_row_expression_type(const Expr& expression, Type table, Type type);
std::optional<Type> recorded_row_expression_type(const Expr& expression, Type table);

// The entries of extend (table_rows_extend.cpp).
Builtin extend_entry();

// Registers `filter`, `set_column` and `extend`, in that order.
void register_table_functions(BuiltinRegistry& registry);

}  // namespace yolt
