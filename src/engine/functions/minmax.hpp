#pragma once
// min and max over the table value ordering: the pickers choose a position in a list.
#include <cstddef>
#include <optional>
#include <span>

#include "engine/values/value.hpp"

namespace yolt {

// The first of equal smallest values; nothing for an empty list.
std::optional<size_t> pick_min_value(std::span<const Value> values);
// The last of equal largest values; nothing for an empty list.
std::optional<size_t> pick_max_value(std::span<const Value> values);

}  // namespace yolt
