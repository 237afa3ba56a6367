#pragma once
// The registrars that fill the builtin registry, called once in a fixed order.
#include "engine/run/builtin.hpp"

namespace yolt {

// Core entries, then every registrar in order; a later entry of the same name replaces an
// earlier one.
void build_builtin_registry(BuiltinRegistry& registry);

void register_core_builtins(BuiltinRegistry& registry);

// Core builtins, in registration order.
void register_numeric_functions(BuiltinRegistry& registry);     // abs, fraction, round
void register_min_max(BuiltinRegistry& registry);               // min, max
void register_aggregate_functions(BuiltinRegistry& registry);   // sum, count, avg
void register_logic_functions(BuiltinRegistry& registry);       // coalesce ... not, error, parse_*
void register_collection_functions(BuiltinRegistry& registry);  // column ... matrix, range, range_inclusive
void register_math_functions(BuiltinRegistry& registry);        // re, im, conj, ceil

}  // namespace yolt
