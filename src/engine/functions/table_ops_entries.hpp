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

}  // namespace yolt
