// The table operations on a million rows: left_join against a five-row table, sorting by two
// keys (the row order and moving the rows once), and summarize into 5 and into 100,000
// groups, each called the way a script calls it.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.hpp"
#include "engine/tables/keys/sort_orders.hpp"
#include "engine/tables/blocks.hpp"
#include "engine/run/builtin.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/values/constructors.hpp"

namespace {

using namespace yolt;

constexpr size_t kRows = 1'000'000;

// customer: 5 texts; tons: decimals with 2 places; k: 100,000 ints in scattered order.
const Value& moves() {
    static const Value table = [] {
        ValueList customers, tons, keys;
        customers.reserve(kRows);
        tons.reserve(kRows);
        keys.reserve(kRows);
        for (size_t row = 0; row < kRows; ++row) {
            customers.push_back(Value::text("customer_" + std::to_string((row * 2654435761u) % 5)));
            tons.push_back(Value::decimal(Decimal::from_parts((row * 7919) % 100'000, 2, false)));
            keys.push_back(Value::integer(static_cast<int64_t>((row * 48271) % 100'000)));
        }
        return *make_table({{"customer", Type::text()}, {"tons", Type::decimal()}, {"k", Type::int_()}},
                           {std::move(customers), std::move(tons), std::move(keys)});
    }();
    return table;
}

const Value& rates() {
    static const Value table = [] {
        ValueList customers, rates;
        for (int index = 0; index < 5; ++index) {
            customers.push_back(Value::text("customer_" + std::to_string(index)));
            rates.push_back(Value::decimal(Decimal::from_parts(100 + index, 2, false)));
        }
        return *make_table({{"customer", Type::text()}, {"rate", Type::decimal()}}, {std::move(customers), std::move(rates)});
    }();
    return table;
}

void BM_LeftJoin1Mx5(benchmark::State& state) {
    const Builtin& join = *builtin_registry().entries().at("left_join");
    for (auto _ : state) {
        Value args[] = {moves(), rates(), Value::text("customer")};
        Result<Value> joined = join.eager(args);
        if (!joined.ok()) state.SkipWithError(joined.error().message.c_str());
        benchmark::DoNotOptimize(joined);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LeftJoin1Mx5)->Unit(benchmark::kMillisecond);

// customer ascending, then tons descending; the rows are moved once into their order.
void BM_SortTwoKeys1M(benchmark::State& state) {
    const TablePayload& table = moves().as_table();
    for (auto _ : state) {
        const SortKey keys[] = {{&table.columns[0], false}, {&table.columns[1], true}};
        const Items<size_t> order = sorted_row_positions(keys, table.row_count());
        Value sorted = take_rows(moves(), order);
        benchmark::DoNotOptimize(sorted);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SortTwoKeys1M)->Unit(benchmark::kMillisecond);

void run_summarize(benchmark::State& state, const char* source) { run_source_over(state, "moves", moves(), source, kRows); }

void BM_Summarize1MInto5(benchmark::State& state) {
    run_summarize(state, R"(summarize(moves, array("customer"), "tons", sum([tons]), "n", count()))");
}
BENCHMARK(BM_Summarize1MInto5)->Unit(benchmark::kMillisecond);

void BM_Summarize1MInto100k(benchmark::State& state) {
    run_summarize(state, R"(summarize(moves, array("k"), "tons", sum([tons]), "n", count()))");
}
BENCHMARK(BM_Summarize1MInto100k)->Unit(benchmark::kMillisecond);

// Aggregates without a one-pass form run once per group.
void BM_Summarize1MInto100kAvgMax(benchmark::State& state) {
    run_summarize(state, R"(summarize(moves, array("k"), "avg", avg([tons]), "top", max([tons])))");
}
BENCHMARK(BM_Summarize1MInto100kAvgMax)->Unit(benchmark::kMillisecond);

}  // namespace
