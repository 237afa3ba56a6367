#pragma once
// The one list of registrars that fills the builtin registry.
#include "engine/run/builtin.hpp"

namespace yolt {

// Core entries, then every registrar in order; a later entry of the same name replaces an
// earlier one.
void build_builtin_registry(BuiltinRegistry& registry);

}  // namespace yolt
