// The row-expression builtins on a million rows of the bench dataset's shape (37 vessels, a
// quarter of the moves cancelled, tons with up to three decimal places), each called the way
// a script calls it: filter on two conditions, extend with a running sum per vessel, extend
// with a plain row expression.
#include <benchmark/benchmark.h>

#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/values/calendar_utils.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/elements.hpp"

namespace {

using namespace yolt;

constexpr size_t kRows = 1'000'000;

// The rows of the peers' generated moves.csv (all six columns), built in memory in the
// layouts a load gives them.
const Value& moves() {
    static const Value table = [] {
        static constexpr const char* kCustomers[] = {"KVB", "JVX", "TQN", "VOLMAR", "ZEP"};
        std::vector<std::string> containers, customers, vessels, statuses;
        std::vector<Date> dates;
        std::vector<Decimal> tons;
        for (size_t row = 0; row < kRows; ++row) {
            containers.push_back(fmt::format("C{:07}", row));
            customers.emplace_back(kCustomers[row % 5]);
            vessels.push_back("V" + std::to_string(row % 37));
            dates.push_back(Date{days_from_civil(2026, static_cast<unsigned>(row % 12 + 1), static_cast<unsigned>(row % 28 + 1))});
            const size_t fraction = (row * 31) % 1000;
            const int scale = fraction == 0 ? 1 : fraction < 10 ? 1 : fraction < 100 ? 2 : 3;
            const uint64_t whole = (row * 7919) % 40 + 5;
            uint64_t mantissa = whole;
            for (int digit = 0; digit < scale; ++digit) mantissa *= 10;
            tons.push_back(Decimal::from_parts(mantissa + fraction, scale, false));
            statuses.emplace_back(row % 4 == 3 ? "Cancelled" : "Done");
        }
        return *make_table({{"container", Type::text()},
                            {"customer", Type::text()},
                            {"vessel", Type::text()},
                            {"date", Type::date()},
                            {"tons", Type::decimal()},
                            {"status", Type::text()}},
                           {Elements::from_texts(std::span<const std::string>(containers)),
                            Elements::from_texts(std::span<const std::string>(customers)),
                            Elements::from_texts(std::span<const std::string>(vessels)), Elements::from_dates(std::move(dates)),
                            Elements::from_decimals(std::move(tons)), Elements::from_texts(std::span<const std::string>(statuses))});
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
