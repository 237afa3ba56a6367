#pragma once
// if, and, or, not, xor, coalesce and blank_if. `if`, `and` and `or` take their arguments
// unevaluated and evaluate them one at a time (short-circuit); the others take values.
#include "engine/values/value.hpp"

namespace yolt {

// Whether two values have one canonical value key: ints and decimals apart, decimals by
// value (1.50 is 1.5), blank its own key, durations by months and nanoseconds, quantities by
// unit and amount, every other value by its debug text.
bool same_value_key(const Value& a, const Value& b);

}  // namespace yolt
