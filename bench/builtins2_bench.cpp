// The per-element builtins over a million elements (map over an array; a lazy filter pulled
// by take) and format over a hundred thousand values.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "engine/run/builtin.hpp"
#include "engine/run/environment.hpp"
#include "engine/functions/lazy.hpp"

namespace {

using namespace yolt;

// Gives a reference to the entry the registry points to, so a benchmark looks the name up once,
// before its loop, and times only the calls.
const Builtin& registry_entry(const char* name) { return *builtin_registry().entries().at(name); }

// Builds the tree for [_] op operand by hand, so no parsing is involved; element_op("*", 2) is [_]
// * 2, with "_" standing for the current element.
ExprPtr element_op(const char* op, int64_t operand) {
    return make_expr(Expr::Binary{op, make_expr(Expr::ColumnRef{"_"}, 0), make_expr(Expr::Literal{Value::integer(operand)}, 0)}, 0);
}

// map(xs, [_] * 2) with xs a variable holding the array.
void BM_MapArray(benchmark::State& state) {
    const Environment env(Variables().with("xs", make_int_array(static_cast<size_t>(state.range(0)))), global_function_table());
    // map is called through lazy, which takes expressions and an environment instead of values:
    // the second argument has to be evaluated for each element, and xs is found through env.
    const std::vector<ExprPtr> args = {make_expr(Expr::Identifier{"xs"}, 0), element_op("*", 2)};
    const Builtin& map = registry_entry("map");
    for (auto _ : state) {
        Result<Value> result = map.lazy(args, env, nullptr);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MapArray)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// take(filter(range(∞), [_] % 2 = 0), n / 2): n elements examined, half kept.
void BM_LazyFilterTake(benchmark::State& state) {
    const Environment env(Variables(), global_function_table());
    // The payload names no end, only an element type and one filter, so the sequence is unbounded
    // and the count given to take is what stops the pulling.
    LazyPayload payload;
    payload.element_type = Type::int_();
    payload.transforms.push_back(make_lazy_transform(
        LazyTransformKind::Filter,
        make_expr(Expr::Binary{"=", element_op("%", 2), make_expr(Expr::Literal{Value::integer(0)}, 0)}, 0), env));
    const Value sequence = make_lazy(std::move(payload));
    const Builtin& take = registry_entry("take");
    for (auto _ : state) {
        // The filter keeps every second number, so asking for half of n makes take examine about
        // n: for 1,000,000 it collects 500,000 even numbers. The items reported are therefore the
        // elements examined, not those kept.
        Value args[] = {sequence, Value::integer(state.range(0) / 2)};
        Result<Value> result = take.eager(args);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LazyFilterTake)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Makes all the values before timing, then formats every one of them in each iteration. make_value
// is a plain function pointer, so a lambda passed here cannot capture anything.
void run_format(benchmark::State& state, Value (*make_value)(size_t), const char* pattern) {
    const size_t count = static_cast<size_t>(state.range(0));
    ValueList values;
    values.reserve(count);
    for (size_t index = 0; index < count; ++index) values.push_back(make_value(index));
    const Builtin& format = registry_entry("format");
    const Value pattern_value = Value::text(pattern);
    for (auto _ : state) {
        for (const Value& value : values) {
            Value args[] = {value, pattern_value};
            Result<Value> result = format.eager(args);
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FormatNumbers(benchmark::State& state) {
    // Three decimal places against a pattern with two, so the last digit has to be dealt with, and
    // sizes that need grouping commas. Odd indexes are negative: 1 gives -123.457, 2 gives 246.914
    // and 99,999 gives -12,345,576.543.
    run_format(
        state, [](size_t index) { return Value::decimal(Decimal::from_parts(index * 123457, 3, index % 2 == 1)); },
        "$#,##0.00");
}
BENCHMARK(BM_FormatNumbers)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_FormatDates(benchmark::State& state) {
    // The numbers run from 0 to 39,999 and then start over, so 100,000 values pass through the
    // cycle two and a half times.
    run_format(
        state, [](size_t index) { return Value::date(Date{static_cast<int64_t>(index % 40'000)}); }, "%a %d %b %Y");
}
BENCHMARK(BM_FormatDates)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
