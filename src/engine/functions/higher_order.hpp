#pragma once
// The higher-order builtins `map`, `reduce`, `scan`, `any` and `all`, whose per-element
// argument runs once per element with `[_]` (and `[acc]`) bound, and `reverse`.
#include "engine/run/builtin.hpp"

namespace yolt {

void register_higher_order_functions(BuiltinRegistry& registry);

}  // namespace yolt
