#pragma once
// range and range_inclusive (also the operators `..` and `..=`): runs of ints, characters,
// dates and date-times as arrays, at most 10,000,000 elements, and the endless int range as a
// lazy sequence.
#include <cstddef>
#include <span>

#include "engine/run/builtin.hpp"

namespace yolt {

inline constexpr size_t kMaxRangeElements = 10'000'000;

// A run of characters from `start` (inclusive) to `stop`.
Result<Value> build_scalar_range(uint32_t start, uint32_t stop, bool inclusive);
// A run of dates or date-times: start, stop and an optional duration step.
Result<Value> build_date_range(std::span<const Value> values, bool inclusive);

// Adds range and range_inclusive; run by `register_collection_functions`.
void register_range_functions(BuiltinRegistry& registry);

}  // namespace yolt
