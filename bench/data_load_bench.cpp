// Loading the bench dataset's moves.csv (header "container,customer,vessel,date,tons,status") at
// 100k and 1M rows, written into bench_data/ under the working folder (run from the build folder)
// on first use: the whole load as load("moves.csv") does it (schema inferred at check time, typed
// table at run time, the cache emptied before each iteration), and its stages apart, beside
// reading the file's bytes alone.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.hpp"
#include "files/loading/data_file_reader.hpp"
#include "files/loading/file_bytes.hpp"
#include "files/loading/file_cache.hpp"
#include "files/loading/schema_loading.hpp"

namespace {

void BM_LoadMoves(benchmark::State& state) {
    const std::string& path = yolt::moves_path(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        yolt::clear_file_cache();
        yolt::Result<std::string> schema = yolt::load_schema_spec(path, std::nullopt, std::nullopt);
        yolt::Result<std::string> again = yolt::load_schema_spec(path, std::nullopt, std::nullopt);
        yolt::Result<yolt::Value> table = yolt::load_with_schema(path, std::nullopt, *again);
        if (!table.ok()) state.SkipWithError(table.error().message.c_str());
        benchmark::DoNotOptimize(table);
    }
    yolt::clear_file_cache();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadMoves)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadMovesRows(benchmark::State& state) {
    const std::string& path = yolt::moves_path(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        yolt::clear_file_cache();
        benchmark::DoNotOptimize(yolt::read_table_rows(path, std::nullopt));
    }
    yolt::clear_file_cache();
}
BENCHMARK(BM_ReadMovesRows)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InferMoves(benchmark::State& state) {
    const std::string& path = yolt::moves_path(static_cast<size_t>(state.range(0)));
    yolt::clear_file_cache();
    const yolt::SharedRawTable table = *yolt::read_table_rows(path, std::nullopt);
    std::vector<size_t> columns;
    for (size_t column = 0; column < table->header.size(); ++column) columns.push_back(column);
    for (auto _ : state) benchmark::DoNotOptimize(yolt::infer_columns(*table, columns, table->header));
    yolt::clear_file_cache();
}
BENCHMARK(BM_InferMoves)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TypeMoves(benchmark::State& state) {
    const std::string& path = yolt::moves_path(static_cast<size_t>(state.range(0)));
    yolt::clear_file_cache();
    const std::string schema = *yolt::load_schema_spec(path, std::nullopt, std::nullopt);
    for (auto _ : state) benchmark::DoNotOptimize(yolt::load_with_schema(path, std::nullopt, schema));
    yolt::clear_file_cache();
}
BENCHMARK(BM_TypeMoves)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the file's bytes into one buffer, as cat reads them.
void BM_ReadMovesBytes(benchmark::State& state) {
    const std::string& path = yolt::moves_path(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(yolt::read_file_bytes(path));
}
BENCHMARK(BM_ReadMovesBytes)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
