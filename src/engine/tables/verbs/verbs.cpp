/*
 * Collects the table verbs' entries in a local array, then inserts each into the caller's registry
 * in array order.
 */
#include "engine/tables/verbs/verbs.hpp"

#include "engine/tables/verbs/entries.hpp"

namespace yolt {

void register_table_verbs(BuiltinRegistry& registry) {
    const Builtin rows[] = {
        select_entry(), drop_entry(), append_entry(),  setcell_entry(), droprow_entry(),
        rename_entry(), sort_entry(), groupby_entry(), lookup_entry(),
    };
    for (const Builtin& row : rows) registry.insert(row);
}

}  // namespace yolt
