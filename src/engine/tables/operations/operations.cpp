/*
 * Builds the table operations' entries and inserts them one by one, so the order of the statements
 * is the registration order; only `take` is built apart, for another registrar to insert.
 */
#include "engine/tables/operations/operations.hpp"

#include "engine/tables/operations/entries.hpp"
#include "engine/functions/value_ordering.hpp"

namespace yolt {

void register_table_ops(BuiltinRegistry& registry) {
    registry.insert(count_distinct_entry());
    for (const char* name : {"first", "last"}) registry.insert(first_last_entry(name));
    registry.insert(summarize_entry());
    // Each kind becomes a name, Left giving "left_join"; the evaluation captures the kind, but
    // check_join reads it back from the called name, so both spellings must agree.
    for (JoinKind kind : {JoinKind::Inner, JoinKind::Left, JoinKind::Semi, JoinKind::Anti}) registry.insert(join_entry(kind));
    registry.insert(concat_rows_entry());
    registry.insert(concat_cols_entry());
    for (const char* name : {"union", "intersect", "except", "same_rows"}) registry.insert(set_operation_entry(name));
    registry.insert(pull_entry());
    registry.insert(relocate_entry());
    registry.insert(near_entry());
    registry.insert(index_of_entry());
    // Takes the registry and not an entry, so this call's place fixes where sort_by falls.
    register_sort_by(registry);
    registry.insert(zip_entry());
    // `take` itself is the lazy-sequence registrar's, which hands tables, arrays and columns
    // to `table_take_entry`.
    registry.insert(slice_entry(SliceMode::TakeLast));
    registry.insert(slice_entry(SliceMode::Skip));
    registry.insert(fill_entry(FillDirection::Down));
    registry.insert(fill_entry(FillDirection::Up));
    // List elements are const, so each is copied into `entry` before the move.
    for (Builtin entry : {cross_join_entry(), pivot_entry(), unpivot_entry(), split_column_entry(), transpose_entry(),
                          column_names_entry(), profile_entry(), distinct_entry()})
        registry.insert(std::move(entry));
}

Builtin table_take_entry() { return slice_entry(SliceMode::Take); }

}  // namespace yolt
