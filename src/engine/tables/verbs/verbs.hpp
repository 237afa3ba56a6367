#pragma once
// The registrar of the table verbs. It inserts, in this order: select, drop, append,
// setcell, droprow, rename, sort, groupby and lookup. Every verb but `sort` is eager; `sort`
// evaluates its row-expression keys itself, once per row.
//
// Verbs build new tables and share every column they keep unchanged: select, drop and
// rename share all columns, setcell makes only the changed column, lookup adds one.
#include "engine/run/builtin.hpp"

namespace yolt {

void register_table_verbs(BuiltinRegistry& registry);

}  // namespace yolt
