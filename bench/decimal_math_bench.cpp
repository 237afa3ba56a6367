// The decimal elementary functions, one call per item over a fixed sample of arguments.
#include "engine/values/numbers/decimal_math.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/values/numbers/decimal_elementary.hpp"

namespace {

using yolt::Decimal;

// Positive arguments from 0.001 to about 50 with 3 to 9 places.
std::vector<Decimal> sample_arguments(size_t count) {
    std::vector<Decimal> values;
    values.reserve(count);
    uint64_t state = 0x2545f4914f6cdd1dULL;
    for (size_t i = 0; i < count; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The scale is 3 to 9, and the mantissa is then drawn from 1 to 50 * 10^scale. At scale 3
        // that is 1 to 50,000, so 0.001 to 50.000. The added 1 keeps out zero, for which ln has no
        // value. The shift by 17 leaves 47 bits, enough to reach the whole range even at scale 9.
        const int scale = 3 + static_cast<int>((state >> 7) % 7);
        unsigned __int128 mantissa = (state >> 17) % (50 * yolt::kPow10U128[scale]) + 1;
        values.push_back(Decimal::from_parts(mantissa, scale, false));
    }
    return values;
}

constexpr size_t kCount = 1024;

// Takes a function or a lambda of one Decimal. The sample is built before timing and is the same
// for each function, so their times can be compared.
template <class F>
void run_over_sample(benchmark::State& state, F function) {
    const std::vector<Decimal> arguments = sample_arguments(kCount);
    for (auto _ : state) {
        for (const Decimal& x : arguments) benchmark::DoNotOptimize(function(x));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kCount));
}

void BM_DecimalSqrt(benchmark::State& state) { run_over_sample(state, yolt::dmath::sqrt); }
void BM_DecimalExp(benchmark::State& state) { run_over_sample(state, yolt::dmath::exp); }
void BM_DecimalLn(benchmark::State& state) { run_over_sample(state, yolt::dmath::ln); }
void BM_DecimalSin(benchmark::State& state) { run_over_sample(state, yolt::dmath::sin); }
void BM_DecimalPow(benchmark::State& state) {
    // The exponent is 2.5, not a whole number, so repeated multiplication alone cannot give the
    // power. The lambda is there because pow takes two arguments while run_over_sample passes one.
    const Decimal exponent = Decimal::from_parts(25, 1, false);
    run_over_sample(state, [&](const Decimal& x) { return yolt::dmath::pow(x, exponent); });
}
void BM_DecimalAtan(benchmark::State& state) { run_over_sample(state, yolt::decimal_atan); }

BENCHMARK(BM_DecimalSqrt);
BENCHMARK(BM_DecimalExp);
BENCHMARK(BM_DecimalLn);
BENCHMARK(BM_DecimalSin);
BENCHMARK(BM_DecimalPow);
BENCHMARK(BM_DecimalAtan);

}  // namespace
