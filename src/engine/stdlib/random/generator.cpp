/*
 * Produces random numbers from a single shared state and shapes them into ints, decimals and
 * shuffled selections. Each public function that touches the state takes the lock itself and then
 * calls next_locked, which seeds on first use. The lock is not recursive, so code holding it must
 * not call another public draw function. Uniform results come from rejection: raw draws that would
 * favour some outcomes are thrown away and drawn again.
 */
#include "engine/stdlib/random/generator.hpp"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <numeric>
#include <utility>


namespace yolt {
namespace {

constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ULL;
// 18 × 10^18 − 1: the largest draw a unit decimal keeps, so that m mod 10^18 is uniform.
constexpr uint64_t kUnitDrawLimit = 0xF9CCD8A1C507FFFFULL;
// Modulus and scale belong together: a remainder below 10^18 written with 18 places is below 1. A
// change to either needs the other and the draw limit changed too.
constexpr uint64_t kUnitModulus = 1'000'000'000'000'000'000ULL;
constexpr int kUnitScale = 18;

// k must lie between 1 and 63, as a shift by 64 is undefined; the calls here use 7 and 45.
constexpr uint64_t rotate_left(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// The state may be read or written only while the lock is held.
struct RandomGenerator {
    std::mutex lock;
    std::optional<RandomState> state;
};

RandomGenerator& generator() {
    static RandomGenerator instance;
    return instance;
}

// Nanoseconds since the epoch (modulo 2^64), 0 for a clock set before it.
uint64_t wall_clock_nanos() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
    return static_cast<uint64_t>(seconds.count()) * 1'000'000'000ULL + static_cast<uint64_t>(nanos.count());
}

// One xoshiro256** step; seeds the state from the clock and the process id when absent.
// The caller holds the lock.
uint64_t next_locked(RandomGenerator& gen) {
    if (!gen.state) {
        // The process id fills the upper half, so processes with different ids that read the same
        // time still start from different seeds.
        const uint64_t pid = static_cast<uint64_t>(::getpid());
        gen.state = splitmix64_state((pid << 32) ^ wall_clock_nanos());
    }
    RandomState& s = *gen.state;
    // The result and t are both taken from s[1] before the lines below change it. The order of the
    // updates is part of the algorithm, and swapping any would change every seeded sequence.
    const uint64_t result = rotate_left(s[1] * 5, 7) * 9;
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotate_left(s[3], 45);
    return result;
}

}  // namespace

RandomState splitmix64_state(uint64_t seed) {
    RandomState state{};
    for (uint64_t index = 0; index < 4; ++index) {
        // Each word mixes its own counter value, seed + 1, 2, 3 or 4 steps. The mixing is
        // reversible and the counters differ, so the four words differ and can't all be 0, a state
        // xoshiro could never leave.
        uint64_t z = seed + (index + 1) * kGolden;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        state[index] = z ^ (z >> 31);
    }
    return state;
}

void seed_random(uint64_t seed) {
    RandomGenerator& gen = generator();
    const std::lock_guard<std::mutex> guard(gen.lock);
    gen.state = splitmix64_state(seed);
}

std::optional<RandomState> random_state() {
    RandomGenerator& gen = generator();
    const std::lock_guard<std::mutex> guard(gen.lock);
    return gen.state;
}

uint64_t random_next_u64() {
    RandomGenerator& gen = generator();
    const std::lock_guard<std::mutex> guard(gen.lock);
    return next_locked(gen);
}

Decimal random_next_unit_decimal() {
    RandomGenerator& gen = generator();
    const std::lock_guard<std::mutex> guard(gen.lock);
    // The 2^64 raw values are not a multiple of 10^18. Draws above the limit are repeated, which
    // leaves 18 full runs of 10^18; a draw of 2.5 × 10^18 then gives 0.500000000000000000.
    uint64_t draw = next_locked(gen);
    while (draw > kUnitDrawLimit) draw = next_locked(gen);
    return Decimal::from_parts(draw % kUnitModulus, kUnitScale, false);
}

int64_t random_uniform_int(int64_t lo, int64_t hi) {
    RandomGenerator& gen = generator();
    const std::lock_guard<std::mutex> guard(gen.lock);
    // The width is computed in 128 bits because the full int64 range holds 2^64 values, one more
    // than uint64_t can express. With lo above hi it would be meaningless, even 0 for hi = lo - 1.
    const unsigned __int128 span =
        static_cast<unsigned __int128>(static_cast<__int128>(hi) - static_cast<__int128>(lo)) + 1;
    constexpr unsigned __int128 kWholeRange = static_cast<unsigned __int128>(1) << 64;
    if (span == kWholeRange) return static_cast<int64_t>(next_locked(gen));
    const uint64_t narrow_span = static_cast<uint64_t>(span);
    // The zone is a multiple of the span, so each remainder is equally likely below it. For 1 to 6
    // the span is 6 and the top 4 raw values are rejected; a draw of 20 leaves 2 and gives 3.
    const uint64_t zone = UINT64_MAX - (UINT64_MAX % narrow_span);
    uint64_t draw = next_locked(gen);
    while (draw >= zone) draw = next_locked(gen);
    // lo + offset in two's complement stays within [lo, hi].
    return static_cast<int64_t>(static_cast<uint64_t>(lo) + draw % narrow_span);
}

Result<Decimal> random_uniform_decimal(const Decimal& lo, const Decimal& hi) {
    const std::optional<Decimal> difference = Decimal::sub(hi, lo);
    // Tested before the draw, so bounds too far apart leave the generator's state untouched.
    if (!difference || difference->is_infinite()) return overflow_error();
    // This call takes the lock itself, so no lock is held here. With bounds 10 and 20, a unit of
    // 0.25 gives 12.5.
    const Decimal unit = random_next_unit_decimal();
    const std::optional<Decimal> offset = Decimal::mul(*difference, unit);
    if (!offset) return overflow_error();
    const std::optional<Decimal> result = Decimal::add(lo, *offset);
    if (!result || result->is_infinite()) return overflow_error();
    return result->normalized();
}

Value random_shuffle_values(const Elements& values, size_t count, Type element_type) {
    // The positions are shuffled, then the kept ones gathered once.
    std::vector<size_t> positions(values.size());
    std::iota(positions.begin(), positions.end(), size_t{0});
    const int64_t last = static_cast<int64_t>(positions.size()) - 1;
    for (size_t index = 0; index < count; ++index) {
        // Each pick comes from the positions not yet settled: with 4 values and a count of 2 the
        // ranges are 0 to 3, then 1 to 3. The final item of a full shuffle still costs a draw
        // although its range is one position, and dropping it would shift later seeded results.
        // With a count of 0 the loop is skipped, so a last of -1 is never used.
        const size_t pick = static_cast<size_t>(random_uniform_int(static_cast<int64_t>(index), last));
        std::swap(positions[index], positions[pick]);
    }
    positions.resize(count);
    return Value::array(values.gather(positions), element_type);
}

}  // namespace yolt
