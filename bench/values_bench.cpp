#include <benchmark/benchmark.h>

#include "engine/values/value.hpp"

namespace {

// Building an array of a million ints: the cost of filling a value list and boxing it once.
void BM_BuildIntArray(benchmark::State& state) {
    const auto count = static_cast<int64_t>(state.range(0));
    for (auto _ : state) {
        yolt::ValueList values;
        values.reserve(static_cast<size_t>(count));
        for (int64_t index = 0; index < count; ++index) values.push_back(yolt::Value::integer(index));
        yolt::Value array = yolt::Value::array(std::move(values), yolt::Type::int_());
        benchmark::DoNotOptimize(array);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_BuildIntArray)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Comparing two equal arrays element by element (no allocation).
void BM_CompareIntArrays(benchmark::State& state) {
    const auto count = static_cast<int64_t>(state.range(0));
    yolt::ValueList left;
    yolt::ValueList right;
    for (int64_t index = 0; index < count; ++index) {
        left.push_back(yolt::Value::integer(index));
        right.push_back(yolt::Value::integer(index));
    }
    yolt::Value a = yolt::Value::array(std::move(left), yolt::Type::int_());
    yolt::Value b = yolt::Value::array(std::move(right), yolt::Type::int_());
    for (auto _ : state) {
        benchmark::DoNotOptimize(yolt::value_eq(a, b));
        benchmark::DoNotOptimize(yolt::value_partial_cmp(a, b));
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CompareIntArrays)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The static type of a scalar is a singleton lookup.
void BM_StaticTypeOfScalar(benchmark::State& state) {
    yolt::Value value = yolt::Value::integer(7);
    for (auto _ : state) benchmark::DoNotOptimize(yolt::static_type_of(value));
}
BENCHMARK(BM_StaticTypeOfScalar);

}  // namespace
