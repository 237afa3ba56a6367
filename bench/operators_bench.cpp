// Arithmetic over a large array through the element-wise (broadcasting) path, as the
// evaluator runs `values * 3 + 1` on a collection.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "engine/operators/operators.hpp"

namespace {

using namespace yolt;

// Times one binary operator applied to a whole array and a single value, once with ints and once
// with decimals. The operands and their types are built before the timed loop; each iteration
// looks the operator up by those types and then calls it on the values, so the lookup is measured
// too. Items are array elements, not operator calls.
void BM_ArrayTimesInt(benchmark::State& state) {
    const Value array = make_int_array(static_cast<size_t>(state.range(0)));
    const Type array_type = Type::with_fields("array", {TypeField{std::nullopt, Type::int_()}});
    const Value factor = Value::integer(3);
    for (auto _ : state) {
        const ResolvedOperator* op = find_binary_operator(BinaryOp::Mul, array_type, Type::int_());
        Result<Value> result = (*op)(array, factor);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ArrayTimesInt)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_DecimalArrayPlusDecimal(benchmark::State& state) {
    ValueList values;
    const size_t length = static_cast<size_t>(state.range(0));
    values.reserve(length);
    // Index 3 gives 75 at two places, which is 0.75; the addend below, 1.50, has as many places.
    for (size_t index = 0; index < length; ++index)
        values.push_back(Value::decimal(Decimal::from_parts(index * 25, 2, false)));
    const Value array = Value::array(std::move(values), Type::decimal());
    // The lookup sees types and not values, so this must name the element type the array was built
    // with.
    const Type array_type = Type::with_fields("array", {TypeField{std::nullopt, Type::decimal()}});
    const Value addend = Value::decimal(Decimal::from_parts(150, 2, false));
    for (auto _ : state) {
        const ResolvedOperator* op = find_binary_operator(BinaryOp::Add, array_type, Type::decimal());
        Result<Value> result = (*op)(array, addend);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecimalArrayPlusDecimal)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
