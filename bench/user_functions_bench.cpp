// User-function calls: a doubly recursive function (call overhead: argument binding, the
// call stack, the pending-entry forwarding of a self call) and a recursion 999 deep (the
// stack check on every call, a fresh segment when the stack runs low).
#include <benchmark/benchmark.h>

#include <string>

#include "engine/run/evaluator.hpp"

namespace {

using namespace yolt;

void run_program(benchmark::State& state, const std::string& source, int64_t calls) {
    const FunctionTable table = global_function_table();
    for (auto _ : state) {
        Result<RunResult> result = run_source(source, Variables(), table, nullptr);
        if (!result.ok()) state.SkipWithError(result.error().message.c_str());
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * calls);
}

void BM_UserFunctionFib(benchmark::State& state) {
    // fib(20) makes 21,891 calls.
    run_program(state, "fn fib(n: int) -> int = if n < 2 then n else fib(n - 1) + fib(n - 2); fib(20)", 21891);
}
BENCHMARK(BM_UserFunctionFib)->Unit(benchmark::kMillisecond);

void BM_UserFunctionDeepRecursion(benchmark::State& state) {
    run_program(state, "fn down(n: int) -> int = if n <= 0 then 0 else 1 + down(n - 1); down(999)", 1000);
}
BENCHMARK(BM_UserFunctionDeepRecursion)->Unit(benchmark::kMicrosecond);

}  // namespace
