#pragma once
// `format(value, pattern)`: numbers, quantities, calendar values, durations and fractions
// rendered as text through their pattern languages (format_patterns.hpp).
#include "engine/run/builtin.hpp"

namespace yolt {

void register_format_functions(BuiltinRegistry& registry);

}  // namespace yolt
