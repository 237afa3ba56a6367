#pragma once
// The registry entries of the table verbs, one builder per verb; `register_table_verbs`
// (table_verbs.hpp) inserts them in their fixed order. Every check and evaluation is a plain
// function: none captures state.
#include "engine/run/builtin.hpp"

namespace yolt {

Builtin select_entry();   // table_verbs_columns.cpp
Builtin drop_entry();     // table_verbs_columns.cpp
Builtin rename_entry();   // table_verbs_columns.cpp
Builtin append_entry();   // table_verbs_rows.cpp
Builtin setcell_entry();  // table_verbs_rows.cpp
Builtin droprow_entry();  // table_verbs_rows.cpp
Builtin sort_entry();     // table_verbs_sort.cpp
Builtin groupby_entry();  // table_verbs_groupby.cpp
Builtin lookup_entry();   // table_verbs_lookup.cpp

}  // namespace yolt
