// The aggregates over a million values (one array argument, the one-collection rule), a range
// of ten million summed, and sort_by over a million keys, called through the registry as the
// evaluator calls them.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/run/builtin.hpp"

namespace {

using namespace yolt;

// Both the length of the arrays built here and the item count that run_builtin and the sort
// benchmarks report. run_builtin does not look at its argument's length, so an array of another
// length would give a false items-per-second figure.
constexpr int64_t kCount = 1'000'000;

// Element i is (i * multiplier) mod 1,000,003. That modulus is prime and larger than kCount, so
// the multipliers used here give distinct values: 1 gives 0 to 999,999 in order, while 7919
// scatters them, index 126 giving 997,794 and index 127 wrapping to 5,710. Products reach about
// 7.9 billion, hence the 64-bit arithmetic.
Value int_array(int64_t length, int64_t multiplier) {
    ValueList values;
    values.reserve(static_cast<size_t>(length));
    for (int64_t index = 0; index < length; ++index) values.push_back(Value::integer((index * multiplier) % 1'000'003));
    return Value::array(std::move(values), Type::int_());
}

// Quarter steps at scale 2 that start over every 10,000 elements: 0.00, 0.25, 0.50 and so on up to
// 249,975 hundredths, which is 2499.75.
Value decimal_array(int64_t length) {
    ValueList values;
    values.reserve(static_cast<size_t>(length));
    for (int64_t index = 0; index < length; ++index) {
        values.push_back(Value::decimal(Decimal::from_parts(static_cast<unsigned __int128>(index % 10'000) * 25, 2, false)));
    }
    return Value::array(std::move(values), Type::decimal());
}

// The registry lookup and the building of the argument stay outside the timed loop; making the
// one-element argument array is inside it, with the call.
void run_builtin(benchmark::State& state, const char* name, const Value& argument) {
    const Builtin& entry = *builtin_registry().entries().at(name);
    for (auto _ : state) {
        Value args[] = {argument};
        Result<Value> result = entry.eager(args);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// The same array kept in the generic boxed layout: what the typed layouts save.
Value boxed(const Value& array) {
    // The element type is carried over unchanged, so the builtin gets the same values under the
    // same type and the layout is what differs.
    return Value::array(Elements::boxed(array.as_array().elements.to_values()), array.as_array().element_type);
}

void BM_SumInts(benchmark::State& state) { run_builtin(state, "sum", int_array(kCount, 7)); }
void BM_SumIntsBoxed(benchmark::State& state) { run_builtin(state, "sum", boxed(int_array(kCount, 7))); }
void BM_SumDecimalsBoxed(benchmark::State& state) { run_builtin(state, "sum", boxed(decimal_array(kCount))); }
void BM_MinIntsBoxed(benchmark::State& state) { run_builtin(state, "min", boxed(int_array(kCount, 7919))); }
void BM_SumDecimals(benchmark::State& state) { run_builtin(state, "sum", decimal_array(kCount)); }
void BM_AvgDecimals(benchmark::State& state) { run_builtin(state, "avg", decimal_array(kCount)); }
// The smallest value, 0, is the first element, so no later element replaces it. In BM_MaxDecimals
// the largest, 2499.75, first appears at index 9,999 and then comes back once in every 10,000.
void BM_MinInts(benchmark::State& state) { run_builtin(state, "min", int_array(kCount, 7919)); }
void BM_MaxDecimals(benchmark::State& state) { run_builtin(state, "max", decimal_array(kCount)); }

void BM_SortByIntKeys(benchmark::State& state) {
    const Builtin& entry = *builtin_registry().entries().at("sort_by");
    const Value values = int_array(kCount, 1);
    // The keys are distinct, so no two rows tie, and they are far from sorted, while the values
    // being moved are simply 0 to 999,999.
    const Value keys = int_array(kCount, 7919);
    for (auto _ : state) {
        Value args[] = {values, keys};
        Result<Value> result = entry.eager(args);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_SortByTextKeys(benchmark::State& state) {
    const Builtin& entry = *builtin_registry().entries().at("sort_by");
    const Value values = int_array(kCount, 1);
    ValueList keys;
    keys.reserve(static_cast<size_t>(kCount));
    // The numbers are not padded, so in plain text order "key-15838" comes before "key-7919", and
    // two keys can differ only after the four characters they share.
    for (int64_t index = 0; index < kCount; ++index) keys.push_back(Value::text("key-" + std::to_string((index * 7919) % 1'000'003)));
    const Value key_array = Value::array(std::move(keys), Type::text());
    for (auto _ : state) {
        Value args[] = {values, key_array, Value::text("desc")};
        Result<Value> result = entry.eager(args);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// A range of ten million ints made and summed through the registry: the range is kept as a
// run, and its sum is taken in closed form.
void BM_RangeSum10M(benchmark::State& state) {
    const Builtin& range = *builtin_registry().entries().at("range");
    const Builtin& sum = *builtin_registry().entries().at("sum");
    for (auto _ : state) {
        // The end bound is left out of the range, so these bounds give 1 to 10,000,000, whose sum
        // is 50,000,005,000,000.
        Value bounds[] = {Value::integer(1), Value::integer(10'000'001)};
        Result<Value> made = range.eager(bounds);
        Value args[] = {*made};
        Result<Value> total = sum.eager(args);
        benchmark::DoNotOptimize(total);
    }
}

// Microseconds, because neither step walks the ten million elements; the other benchmarks here go
// through a million real ones and report milliseconds.
BENCHMARK(BM_RangeSum10M)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SumIntsBoxed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumDecimalsBoxed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinIntsBoxed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumInts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumDecimals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AvgDecimals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinInts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaxDecimals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByIntKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortByTextKeys)->Unit(benchmark::kMillisecond);

}  // namespace
