#pragma once
// error(message) and the parse builtins parse_int, parse_decimal and parse_date, which answer
// an error value (not a failure) for a text that does not convert.
#include "engine/run/builtin.hpp"

namespace yolt {

// Adds error, parse_int, parse_decimal and parse_date; run by `register_logic_functions`.
void register_error_value_functions(BuiltinRegistry& registry);

}  // namespace yolt
