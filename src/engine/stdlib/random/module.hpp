#pragma once
// The `random` module: draws, samples, shuffles, arrays and matrices from the process-wide
// generator (random_generator.hpp). Its entries carry the qualified name ("random::rand").
#include "engine/modules/namespaces.hpp"

namespace yolt {

// The most values a length argument, or a whole matrix, may ask for.
inline constexpr uint64_t kRandomMaxValues = 10'000'000;

// The module's nine entries, in their fixed order; built afresh per call.
NamespaceEntries random_functions();

}  // namespace yolt
