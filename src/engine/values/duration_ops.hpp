#pragma once
// Counting durations in their display unit, shared by the casts and the duration operators.
#include <string_view>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// "nanosecond" ... "year".
std::string_view duration_unit_word(DurationUnit unit);

// The largest whole unit of a fixed part, in the plural, as messages name it: "days",
// "hours", "minutes", "seconds" or (below one second) "nanoseconds".
std::string_view fixed_part_unit_plural(__int128 nanos);

// The duration counted in its display unit, as a decimal number. Fails (category `Cast`)
// without a unit or when the unit cannot count one of the parts, and with `Overflow` when
// the fixed part is too large for a decimal.
Result<Value> count_duration(const Duration& duration);

}  // namespace yolt
