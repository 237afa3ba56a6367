/*
 * Times decimal arithmetic, comparison, printing and parsing over one fixed pseudo-random sample,
 * so runs can be compared with each other. The two-operand operations share a template that walks
 * neighbouring pairs of the sample, while printing and parsing take one value at a time. Each
 * benchmark builds its sample before its timed loop.
 */
#include "engine/values/numbers/decimal.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using yolt::Decimal;

// A fixed mix of magnitudes and scales: prices, ratios and long quotients.
std::vector<Decimal> sample_values(size_t count) {
    std::vector<Decimal> values;
    values.reserve(count);
    uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (size_t i = 0; i < count; ++i) {
        // Unsigned wrap-around makes this a linear congruential step modulo 2^64. Multiplier and
        // increment are both odd, so the lowest bit flips each time: signs alternate, and
        // neighbours always have opposite signs.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The added 1 keeps zero out, which matters because nearly every value also serves as a
        // divisor.
        unsigned __int128 mantissa = (state >> 11) % 100000000000ULL + 1;
        int scale = static_cast<int>((state >> 3) % 6);
        // Every seventh value gets twelve trailing zeros and a scale of 14 to 19: 123.45 (12345 at
        // scale 2) becomes 1.2345 held as 12345000000000000 at scale 16. Mantissas reach 10^23,
        // beyond 64 bits.
        if (i % 7 == 0) {
            mantissa *= 1000000000000ULL;
            scale += 14;
        }
        values.push_back(Decimal::from_parts(mantissa, scale, (state & 1) != 0));
    }
    return values;
}

constexpr size_t kCount = 4096;

template <auto Op>
void binary_op(benchmark::State& state) {
    std::vector<Decimal> values = sample_values(kCount);
    for (auto _ : state) {
        // 4,096 values make 4,095 pairs, the kCount - 1 counted below.
        for (size_t i = 0; i + 1 < values.size(); ++i) {
            benchmark::DoNotOptimize(Op(values[i], values[i + 1]));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kCount - 1)));
}

void BM_DecimalAdd(benchmark::State& state) { binary_op<&Decimal::add>(state); }
void BM_DecimalMul(benchmark::State& state) { binary_op<&Decimal::mul>(state); }
void BM_DecimalDiv(benchmark::State& state) { binary_op<&Decimal::div>(state); }

void BM_DecimalCompare(benchmark::State& state) { binary_op<&Decimal::compare>(state); }

void BM_DecimalToPlainString(benchmark::State& state) {
    std::vector<Decimal> values = sample_values(kCount);
    for (auto _ : state) {
        for (const Decimal& value : values) benchmark::DoNotOptimize(value.to_plain_string());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

void BM_DecimalParse(benchmark::State& state) {
    std::vector<Decimal> values = sample_values(kCount);
    std::vector<std::string> texts;
    // The texts are printed before the loop, so only parsing is timed.
    for (const Decimal& value : values) texts.push_back(value.to_plain_string());
    for (auto _ : state) {
        for (const std::string& text : texts) benchmark::DoNotOptimize(Decimal::parse(text));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

BENCHMARK(BM_DecimalAdd);
BENCHMARK(BM_DecimalMul);
BENCHMARK(BM_DecimalDiv);
BENCHMARK(BM_DecimalCompare);
BENCHMARK(BM_DecimalToPlainString);
BENCHMARK(BM_DecimalParse);

}  // namespace
