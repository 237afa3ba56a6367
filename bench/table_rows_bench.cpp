// The row-expression builtins on a million rows of the bench dataset's shape (37 vessels, a
// quarter of the moves cancelled, tons with up to three decimal places), each called the way
// a script calls it: filter on two conditions, extend with a running sum per vessel, extend
// with a plain row expression.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/values/constructors.hpp"

namespace {

using namespace yolt;

constexpr size_t kRows = 1'000'000;

// The rows of the peers' generated moves.csv, built in memory.
const Value& moves() {
    static const Value table = [] {
        ValueList vessels, tons, statuses;
        vessels.reserve(kRows);
        tons.reserve(kRows);
        statuses.reserve(kRows);
        for (size_t row = 0; row < kRows; ++row) {
            vessels.push_back(Value::text("V" + std::to_string(row % 37)));
            const size_t fraction = (row * 31) % 1000;
            const int scale = fraction == 0 ? 1 : fraction < 10 ? 1 : fraction < 100 ? 2 : 3;
            const uint64_t whole = (row * 7919) % 40 + 5;
            uint64_t mantissa = whole;
            for (int digit = 0; digit < scale; ++digit) mantissa *= 10;
            tons.push_back(Value::decimal(Decimal::from_parts(mantissa + fraction, scale, false)));
            statuses.push_back(Value::text(row % 4 == 3 ? "Cancelled" : "Done"));
        }
        return *make_table({{"vessel", Type::text()}, {"tons", Type::decimal()}, {"status", Type::text()}},
                           {std::move(vessels), std::move(tons), std::move(statuses)});
    }();
    return table;
}

void run_source(benchmark::State& state, const char* source) { run_source_over(state, "moves", moves(), source, kRows); }

void BM_Filter1M(benchmark::State& state) {
    run_source(state, R"(filter(moves, [status] != "Cancelled" and [tons] >= 10.0))");
}
BENCHMARK(BM_Filter1M)->Unit(benchmark::kMillisecond);

void BM_ExtendRunningSumPerVessel1M(benchmark::State& state) {
    run_source(state, R"(extend(moves, array("vessel"), "run", running_sum([tons])))");
}
BENCHMARK(BM_ExtendRunningSumPerVessel1M)->Unit(benchmark::kMillisecond);

void BM_ExtendRowExpression1M(benchmark::State& state) {
    run_source(state, R"(extend(moves, "double", [tons] * 2))");
}
BENCHMARK(BM_ExtendRowExpression1M)->Unit(benchmark::kMillisecond);

}  // namespace
