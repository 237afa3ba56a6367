// The evaluator end to end: an arithmetic expression over a million-element array bound as
// a variable (check + evaluation through the node caches), and a tight loop of small
// session entries (parse, static pass, run, merge).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/syntax/parser.hpp"

namespace {

using namespace yolt;

void BM_EvalArrayArithmetic(benchmark::State& state) {
    const size_t length = static_cast<size_t>(state.range(0));
    Variables variables = Variables().with("values", make_int_array(length));
    const FunctionTable table = global_function_table();
    Result<ParsedSource> parsed = parse_source("values * 3 + values // 2 - 1");
    const ExprPtr expr = std::get<Stmt::Expression>(parsed->stmts.at(0).node).expr;
    const Environment env(variables, table);
    const TypeEnv types = TypeEnv::of_variables(variables);
    for (auto _ : state) {
        Result<Type> type = check_types(*expr, types, table, nullptr);
        Result<Value> value = eval(*expr, env, nullptr);
        benchmark::DoNotOptimize(type);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(length));
}
BENCHMARK(BM_EvalArrayArithmetic)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_SessionSmallEntries(benchmark::State& state) {
    Session session = session_new(global_function_table());
    (void)session_eval(session, "let mut total = 0");
    const std::string entries[] = {"let mut total = total + 1", "total * 2 + 1", "_ - total"};
    size_t index = 0;
    for (auto _ : state) {
        Result<RunResult> result = session_eval(session, entries[index]);
        benchmark::DoNotOptimize(result);
        index = (index + 1) % 3;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionSmallEntries);

}  // namespace
