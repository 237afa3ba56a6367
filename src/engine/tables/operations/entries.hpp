#pragma once
// The registry entries of the table operations, one builder per family; `register_table_ops`
// (table_ops.hpp) inserts them in their fixed order. A family shares one check and one
// evaluation and tells its members apart by the value its evaluation captures.
#include <string>

#include "engine/run/builtin.hpp"

namespace yolt {

enum class JoinKind : uint8_t { Inner, Left, Semi, Anti };
// "inner", "left", "semi", "anti".
std::string_view join_kind_word(JoinKind kind);

Builtin count_distinct_entry();
Builtin first_last_entry(std::string name);  // "first" or "last"
Builtin summarize_entry();
Builtin join_entry(JoinKind kind);
Builtin set_operation_entry(std::string name);  // "union", "intersect", "except", "same_rows"

// Slicing, positions, reshaping and combining (table_slices, table_positions, table_pivot,
// table_profile, table_reshape, table_columns and table_combine).
Builtin concat_rows_entry();
Builtin concat_cols_entry();
Builtin pull_entry();
Builtin relocate_entry();
Builtin near_entry();
Builtin index_of_entry();
Builtin zip_entry();
enum class SliceMode : uint8_t { Take, TakeLast, Skip };
Builtin slice_entry(SliceMode mode);  // take, take_last, skip
enum class FillDirection : uint8_t { Down, Up };
Builtin fill_entry(FillDirection direction);  // fill_down, fill_up
Builtin cross_join_entry();
Builtin pivot_entry();
Builtin unpivot_entry();
Builtin split_column_entry();
Builtin transpose_entry();
Builtin column_names_entry();
Builtin profile_entry();
Builtin distinct_entry();

}  // namespace yolt
