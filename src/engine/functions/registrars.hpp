#pragma once
// The registrars of the global builtins below the table layer (`build_builtin_registry` in
// tables/builtin_registry.hpp calls them in their fixed order).
#include "engine/run/builtin.hpp"

namespace yolt {

void register_core_builtins(BuiltinRegistry& registry);

// Core builtins, in registration order.
void register_numeric_functions(BuiltinRegistry& registry);     // abs, fraction, round
void register_min_max(BuiltinRegistry& registry);               // min, max
void register_aggregate_functions(BuiltinRegistry& registry);   // sum, count, avg
void register_logic_functions(BuiltinRegistry& registry);       // coalesce ... not, error, parse_*
void register_collection_functions(BuiltinRegistry& registry);  // column ... matrix, range, range_inclusive
void register_math_functions(BuiltinRegistry& registry);        // re, im, conj, ceil

}  // namespace yolt
