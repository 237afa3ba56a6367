#pragma once
// min and max over the table value ordering: the pickers choose a position in a run.
#include <cstddef>
#include <optional>

#include "engine/run/builtin.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The first of equal smallest values; nothing for an empty list.
std::optional<size_t> pick_min_value(const Elements& values);
// The last of equal largest values; nothing for an empty list.
std::optional<size_t> pick_max_value(const Elements& values);

using ValuePicker = std::optional<size_t> (*)(const Elements&);
// The evaluation of `min` (with `pick_min_value`) or `max` (with `pick_max_value`), for the
// callers that aggregate like those builtins (groupby).
EagerFn min_max_evaluator(ValuePicker picker);

}  // namespace yolt
