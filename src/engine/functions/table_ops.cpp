#include "engine/functions/table_ops.hpp"

#include "engine/functions/table_ops_entries.hpp"
#include "engine/functions/value_ordering.hpp"

namespace yolt {

void register_table_ops(BuiltinRegistry& registry) {
    registry.insert(count_distinct_entry());
    for (const char* name : {"first", "last"}) registry.insert(first_last_entry(name));
    registry.insert(summarize_entry());
    for (JoinKind kind : {JoinKind::Inner, JoinKind::Left, JoinKind::Semi, JoinKind::Anti}) registry.insert(join_entry(kind));
    // concat_rows, concat_cols join here.
    for (const char* name : {"union", "intersect", "except", "same_rows"}) registry.insert(set_operation_entry(name));
    // pull, relocate, near and index_of join here.
    register_sort_by(registry);
    // zip; take, take_last, skip; fill_down, fill_up; cross_join, pivot, unpivot, split_column,
    // transpose, column_names, profile and distinct join here, in that order.
}

}  // namespace yolt
