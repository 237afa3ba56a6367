#pragma once
// The process's one source of randomness: a xoshiro256** generator behind a lock, seeded by
// the SplitMix64 expansion of a 64-bit value (`--seed`), or from the clock and the process id
// on its first draw. Every constant and order of draws is fixed, so a seeded run repeats.
#include <array>
#include <cstdint>
#include <optional>

#include "engine/ground/error.hpp"
#include "engine/values/numbers/decimal.hpp"
#include "engine/values/elements.hpp"
#include "engine/values/value.hpp"

namespace yolt {

using RandomState = std::array<uint64_t, 4>;

// The four state words that seeding with `seed` gives.
RandomState splitmix64_state(uint64_t seed);

// Replaces the state (present or not) by the expansion of `seed`.
void seed_random(uint64_t seed);
// The state as it is now; absent until the first seeding or draw.
std::optional<RandomState> random_state();

// One raw 64-bit draw.
uint64_t random_next_u64();
// A decimal in [0, 1) with exactly 18 places (trailing zeros kept).
Decimal random_next_unit_decimal();
// An int in [lo, hi]; callers guarantee lo <= hi. Always at least one draw.
int64_t random_uniform_int(int64_t lo, int64_t hi);
// lo + (hi - lo) * u, normalised; callers guarantee lo <= hi. The overflow error when the
// difference or the result leaves the decimal range.
Result<Decimal> random_uniform_decimal(const Decimal& lo, const Decimal& hi);
// `count` of the values in random order (a forward partial Fisher-Yates shuffle, one int
// draw per kept item), as an array of `element_type` (the collection's own, which every value
// fits) in the values' storage layout; callers guarantee count <= size.
Value random_shuffle_values(const Elements& values, size_t count, Type element_type);

}  // namespace yolt
