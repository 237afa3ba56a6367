#pragma once
// The registrar of the table operations. It inserts the operations' entries in one fixed
// order (count_distinct; first, last; summarize; the four joins; concat_rows, concat_cols;
// union, intersect, except, same_rows; pull, relocate, near, index_of, sort_by, zip; take,
// take_last, skip; fill_down, fill_up; cross_join, pivot, unpivot, split_column, transpose,
// column_names, profile, distinct). An operation that is not built yet keeps its place in
// that order in table_ops.cpp: its builder joins there. `take` is registered by the
// lazy-sequence registrar, which runs last and takes over an earlier `take` entry.
//
// Shared machinery for the operations (and for the table verbs and window functions):
//   value_keys.hpp     the key of one value (hash + equality with the key rules)
//   row_keys.hpp       row keys, grouping, de-duplication and matching of rows
//   key_index.hpp      the insertion-ordered hash index under both
//   table_args.hpp     the checks' argument rules (literal names, join keys, type helpers)
//   table_blocks.hpp   evaluation building blocks (column positions, picking rows and cells)
//   sort_orders.hpp    the stable orders of rows and values
//   summarize_exprs.hpp  named-expression arguments, the aggregate rule, `count()` rewriting
#include "engine/run/builtin.hpp"

namespace yolt {

void register_table_ops(BuiltinRegistry& registry);

}  // namespace yolt
