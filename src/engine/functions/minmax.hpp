#pragma once
// min and max over the table value ordering: the pickers choose a position in a run.
#include <cstddef>
#include <optional>

#include "engine/values/value.hpp"

namespace yolt {

// The first of equal smallest values; nothing for an empty list.
std::optional<size_t> pick_min_value(const Elements& values);
// The last of equal largest values; nothing for an empty list.
std::optional<size_t> pick_max_value(const Elements& values);

}  // namespace yolt
