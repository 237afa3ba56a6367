// Whole programs through the run entry the driver uses (parse, declare, check, evaluate):
// a recursive user function, a long range summed, closures mapped over a million elements
// with int, decimal and text work in their bodies, and ranges mapped, indexed and filtered.
#include <benchmark/benchmark.h>

#include <string_view>

#include "engine/run/evaluator.hpp"

namespace {

using namespace yolt;

void run_whole_program(benchmark::State& state, std::string_view source) {
    const FunctionTable table = global_function_table();
    for (auto _ : state) {
        Result<RunResult> result = guarded_run_source(source, Variables(), table, nullptr);
        if (!result.ok()) {
            state.SkipWithError(result.error().one_line().c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
}

void BM_ProgramRecursiveFib30(benchmark::State& state) {
    run_whole_program(state, "fn fib(n: int) -> int = if n < 2 then n else fib(n - 1) + fib(n - 2)\nfib(30)");
}
BENCHMARK(BM_ProgramRecursiveFib30)->Unit(benchmark::kMillisecond);

void BM_ProgramRangeSum10M(benchmark::State& state) { run_whole_program(state, "sum(range(1, 10000001))"); }
BENCHMARK(BM_ProgramRangeSum10M)->Unit(benchmark::kMillisecond);

void BM_ProgramClosureMap1M(benchmark::State& state) { run_whole_program(state, "sum(map(range(1, 1000001), |x| x * 2))"); }
BENCHMARK(BM_ProgramClosureMap1M)->Unit(benchmark::kMillisecond);

void BM_ProgramDecimalMap1M(benchmark::State& state) {
    run_whole_program(state, "sum(map(range(0, 1000000), |x| x * 0.1))");
}
BENCHMARK(BM_ProgramDecimalMap1M)->Unit(benchmark::kMillisecond);

void BM_ProgramTextMap1M(benchmark::State& state) {
    run_whole_program(state, "sum(map(range(1, 1000001), |x| len(upper(concat(\"item\", x::TEXT)))))");
}
BENCHMARK(BM_ProgramTextMap1M)->Unit(benchmark::kMillisecond);

// A closure mapped over a range read as a run, the results stored.
void BM_RangeMap1M(benchmark::State& state) { run_whole_program(state, "map(range(1, 1000001), |x| x * 3 + 1)"); }
BENCHMARK(BM_RangeMap1M)->Unit(benchmark::kMillisecond);

// 100,000 elements picked by index out of a range of ten million, never written out.
void BM_RangeIndex(benchmark::State& state) {
    run_whole_program(state, "let r = range(0, 30000000, 3)\nsum(map(range(0, 100000), |i| at(r, i * 97)))");
}
BENCHMARK(BM_RangeIndex)->Unit(benchmark::kMillisecond);

// Filtering a range of a million by a comparison decided over the run, then summing.
void BM_RangeFilter1M(benchmark::State& state) { run_whole_program(state, "sum(filter(range(1, 1000001), [_] > 500000))"); }
BENCHMARK(BM_RangeFilter1M)->Unit(benchmark::kMillisecond);

}  // namespace
