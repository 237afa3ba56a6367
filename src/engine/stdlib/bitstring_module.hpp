#pragma once
// The `bitstring` module: counting, single bits, resizing, bitwise operations on two values
// and over collections, shifts, building from bit positions, and packing into a blob. Bit 0
// is the first (leftmost, most significant) bit.
#include "engine/modules/namespaces.hpp"

namespace yolt {

// The longest bitstring that `resize` and `from_positions` build.
inline constexpr int64_t kMaxBitstringBits = 10'000'000;

// The eighteen entries, in their fixed order, built afresh on each call.
NamespaceEntries bitstring_functions();

}  // namespace yolt
