#pragma once
// The registrars that fill the builtin registry, called once in a fixed order.
#include "engine/builtin.hpp"

namespace yolt {

// Core entries, then every registrar in order; a later entry of the same name replaces an
// earlier one.
void build_builtin_registry(BuiltinRegistry& registry);

void register_core_builtins(BuiltinRegistry& registry);

}  // namespace yolt
