/*
 * Fills the builtin registry by running the registrars one after another on the same registry
 * object.
 */
#include "engine/tables/builtin_registry.hpp"

#include "engine/functions/datetime.hpp"
#include "engine/functions/format.hpp"
#include "engine/functions/higher_order.hpp"
#include "engine/functions/lazy.hpp"
#include "engine/functions/registrars.hpp"
#include "engine/functions/text.hpp"
#include "engine/tables/operations/operations.hpp"
#include "engine/tables/rows/rows.hpp"
#include "engine/tables/verbs/verbs.hpp"
#include "engine/tables/windows/specs.hpp"

namespace yolt {

void build_builtin_registry(BuiltinRegistry& registry) {
    // The sequence is part of the behaviour: where two registrars use one name, moving a line
    // changes which entry remains.
    register_core_builtins(registry);
    register_numeric_functions(registry);
    register_min_max(registry);
    register_aggregate_functions(registry);
    register_logic_functions(registry);
    register_table_functions(registry);
    register_text_functions(registry);
    register_collection_functions(registry);
    register_math_functions(registry);
    register_table_verbs(registry);
    register_table_ops(registry);
    register_window_functions(registry);
    register_datetime_functions(registry);
    register_format_functions(registry);
    register_higher_order_functions(registry);
    // The lazy functions also receive the entry that table_take_entry() returns, so this registrar
    // gets the table version of take passed in as an argument.
    register_lazy_functions(registry, table_take_entry());
}

}  // namespace yolt
