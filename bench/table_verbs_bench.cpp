// The table verbs on a million rows, each called the way a script calls it: sort by two keys
// written as column references (read from the columns) and as row expressions (evaluated per
// row), lookup against 100,000 int keys and against 5 text keys, and groupby into 5 and into
// 100,000 groups.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.hpp"
#include "engine/run/builtin.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/values/constructors.hpp"

namespace {

using namespace yolt;

constexpr size_t kRows = 1'000'000;
constexpr size_t kKeys = 100'000;

// customer: 5 texts; tons: decimals with 2 places; k: 100,000 ints in scattered order.
Value moves() {
    std::vector<std::string> customers;
    std::vector<Decimal> tons;
    std::vector<int64_t> keys;
    customers.reserve(kRows);
    tons.reserve(kRows);
    keys.reserve(kRows);
    for (size_t row = 0; row < kRows; ++row) {
        customers.push_back("customer_" + std::to_string((row * 2654435761u) % 5));
        tons.push_back(Decimal::from_parts((row * 7919) % 100'000, 2, false));
        keys.push_back(static_cast<int64_t>((row * 48271) % kKeys));
    }
    return *make_table({{"customer", Type::text()}, {"tons", Type::decimal()}, {"k", Type::int_()}},
                       {Elements::from_texts(customers), Elements::from_decimals(std::move(tons)),
                        Elements::from_ints(std::move(keys))});
}

// key: 0 ... 99,999 in reverse order; label: a text per key.
Value labels() {
    std::vector<int64_t> keys;
    std::vector<std::string> texts;
    for (size_t index = 0; index < kKeys; ++index) {
        keys.push_back(static_cast<int64_t>(kKeys - 1 - index));
        texts.push_back("label_" + std::to_string(index));
    }
    return *make_table({{"key", Type::int_()}, {"label", Type::text()}},
                       {Elements::from_ints(std::move(keys)), Elements::from_texts(texts)});
}

Value rates() {
    std::vector<std::string> customers;
    std::vector<Decimal> rates;
    for (int index = 0; index < 5; ++index) {
        customers.push_back("customer_" + std::to_string(index));
        rates.push_back(Decimal::from_parts(100 + index, 2, false));
    }
    return *make_table({{"customer", Type::text()}, {"rate", Type::decimal()}},
                       {Elements::from_texts(customers), Elements::from_decimals(std::move(rates))});
}

void run_source(benchmark::State& state, const char* source) {
    run_source_with(state, {{"moves", moves()}, {"labels", labels()}, {"rates", rates()}}, source, kRows);
}

void BM_SortTwoColumnKeys1M(benchmark::State& state) {
    run_source(state, R"(sort(moves, [customer], [tons], "desc"))");
}
BENCHMARK(BM_SortTwoColumnKeys1M)->Unit(benchmark::kMillisecond);

void BM_SortTwoRowExpressions1M(benchmark::State& state) {
    run_source(state, R"(sort(moves, [k] % 1000, "desc", [tons] * 2))");
}
BENCHMARK(BM_SortTwoRowExpressions1M)->Unit(benchmark::kMillisecond);

void BM_Lookup1MIn100k(benchmark::State& state) {
    run_source(state, R"(lookup(moves, "k", labels, "key", "label"))");
}
BENCHMARK(BM_Lookup1MIn100k)->Unit(benchmark::kMillisecond);

void BM_Lookup1MIn5Texts(benchmark::State& state) {
    run_source(state, R"(lookup(moves, "customer", rates, "customer", "rate"))");
}
BENCHMARK(BM_Lookup1MIn5Texts)->Unit(benchmark::kMillisecond);

void BM_Groupby1MInto5(benchmark::State& state) {
    run_source(state, R"(groupby(moves, "customer", "tons", "sum"))");
}
BENCHMARK(BM_Groupby1MInto5)->Unit(benchmark::kMillisecond);

void BM_Groupby1MInto100k(benchmark::State& state) {
    run_source(state, R"(groupby(moves, "k", "tons", "max"))");
}
BENCHMARK(BM_Groupby1MInto100k)->Unit(benchmark::kMillisecond);

}  // namespace
