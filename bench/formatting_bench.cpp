// Display of values: format_value over a million decimals of mixed size and scale.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/values/text_forms/formatting.hpp"
#include "engine/values/value.hpp"

namespace {

std::vector<yolt::Value> make_decimals(size_t count) {
    std::vector<yolt::Value> values;
    values.reserve(count);
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (size_t index = 0; index < count; ++index) {
        // A xorshift step: a state of zero would stay zero for ever, so the seed must not be zero.
        // The fixed seed gives the same values in every run.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Mantissas from a few digits up to 96 bits, scales 0-28, both signs.
        unsigned __int128 mantissa = state % 10'000'000'000ULL;
        // The cast comes before the shift, since shifting the 64-bit state itself would lose its
        // top 32 bits. The remainder then keeps the mantissa below kMaxMantissa.
        if (index % 7 == 0) mantissa = (static_cast<unsigned __int128>(state) << 32) % yolt::Decimal::kMaxMantissa;
        // The scale is drawn apart from the mantissa's size, so small mantissas often get leading
        // zeros: 1234567 at scale 10 is 0.0001234567.
        const int scale = static_cast<int>((state >> 40) % 29);
        values.push_back(yolt::Value::decimal(yolt::Decimal::from_parts(mantissa, scale, (state >> 60) & 1)));
    }
    return values;
}

void BM_FormatDecimals(benchmark::State& state) {
    const std::vector<yolt::Value> values = make_decimals(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // Adding up the lengths uses every text, while only one number per iteration is handed to
        // DoNotOptimize.
        size_t total = 0;
        for (const yolt::Value& value : values) total += yolt::format_value(value).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FormatDecimals)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Here one format_value call gets the whole column, where BM_FormatDecimals makes one call per
// value. The items reported are still the column's rows.
void BM_FormatDecimalColumn(benchmark::State& state) {
    std::vector<yolt::Value> values = make_decimals(static_cast<size_t>(state.range(0)));
    const yolt::Value column = yolt::Value::column("amount", std::move(values), yolt::Type::decimal());
    for (auto _ : state) benchmark::DoNotOptimize(yolt::format_value(column));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FormatDecimalColumn)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
