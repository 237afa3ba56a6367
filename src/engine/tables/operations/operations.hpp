#pragma once
// The registrar of the table operations. It inserts the operations' entries in one fixed
// order (count_distinct; first, last; summarize; the four joins; concat_rows, concat_cols;
// union, intersect, except, same_rows; pull, relocate, near, index_of, sort_by, zip; take,
// take_last, skip; fill_down, fill_up; cross_join, pivot, unpivot, split_column, transpose,
// column_names, profile, distinct). `take` is registered by the lazy-sequence registrar,
// which runs last and hands every input that is not a lazy sequence to `table_take_entry`.
//
// Shared machinery for the operations (and for the table verbs and window functions):
//   value_keys.hpp     the key of one value (hash + equality with the key rules)
//   row_keys.hpp       row keys, grouping, de-duplication and matching of rows
//   key_index.hpp      the insertion-ordered hash index under both
//   table_args.hpp     the checks' argument rules (literal names, join keys, type helpers)
//   table_blocks.hpp   evaluation building blocks (column positions, picking rows and cells)
//   sort_orders.hpp    the stable orders of rows and values
//   summarize_exprs.hpp  named-expression arguments, the aggregate rule, `count()` rewriting
//   table_cells.hpp    copying, repeating and counting cells for the reshaping operations
#include "engine/run/builtin.hpp"

namespace yolt {

void register_table_ops(BuiltinRegistry& registry);
// `take` of a table, array or column (the check and evaluation shared with take_last and skip).
Builtin table_take_entry();

}  // namespace yolt
