// Loading the bench dataset's moves.csv (header "container,customer,vessel,date,tons,status") at
// 100k and 1M rows, written into bench_data/ under the working folder (run from the build folder)
// on first use: the whole load as load("moves.csv") does it in a run (the check's one pass
// infers and converts, the run takes the table; the cache emptied before each iteration), the
// same on 1, 2 and all threads, a program loading the unchanged file once and twice, its parts
// apart, and reading the file's bytes alone.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.hpp"
#include "engine/ground/parallel.hpp"
#include "files/builtins/file_builtins.hpp"
#include "files/loading/columns/column_scan.hpp"
#include "files/loading/data_file_reader.hpp"
#include "files/loading/passes/delimited_scan.hpp"
#include "files/loading/input/file_bytes.hpp"
#include "files/loading/file_cache.hpp"
#include "files/loading/schema_loading.hpp"

namespace {

void load_once(benchmark::State& state, const std::string& path) {
    yolt::clear_file_cache();
    yolt::Result<std::string> schema = yolt::load_schema_spec(path, std::nullopt, std::nullopt, yolt::LoadPass::Convert);
    yolt::Result<std::string> again = yolt::load_schema_spec(path, std::nullopt, std::nullopt, yolt::LoadPass::Convert);
    yolt::Result<yolt::Value> table = yolt::load_with_schema(path, std::nullopt, *again);
    if (!table.ok()) state.SkipWithError(table.error().message.c_str());
    benchmark::DoNotOptimize(table);
}

void BM_LoadMoves(benchmark::State& state) {
    const std::string& path = yolt::moves_path(static_cast<size_t>(state.range(0)));
    for (auto _ : state) load_once(state, path);
    yolt::clear_file_cache();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadMoves)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same load on a given number of threads (0: every core).
void BM_LoadMovesThreads(benchmark::State& state) {
    const std::string& path = yolt::moves_path(static_cast<size_t>(state.range(0)));
    yolt::ScanOptions options = yolt::scan_options_for(yolt::file_stamp(path)->size);
    options.workers = state.range(1) == 0 ? yolt::worker_count() : static_cast<size_t>(state.range(1));
    options.chunk_bytes = options.workers == 1 ? size_t{1} << 20 : size_t{512} << 10;
    options.window_bytes = std::max<size_t>(size_t{8} << 20, 2 * options.workers * options.chunk_bytes);
    const yolt::ScanOptionsScope scope(options);
    for (auto _ : state) load_once(state, path);
    yolt::clear_file_cache();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadMovesThreads)
    ->Args({100'000, 1})
    ->Args({100'000, 0})
    ->Args({1'000'000, 1})
    ->Args({1'000'000, 2})
    ->Args({1'000'000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// `rowcount(load(p))` and `rowcount(load(p)) + rowcount(load(p))` of the 1M file as a run does
// them, the cache emptied before each iteration: the second load of the unchanged file shares
// the first one's table, so the program with two loads costs about what one load does.
void BM_ProgramLoadsMoves(benchmark::State& state) {
    const std::string load = "rowcount(load(\"" + yolt::moves_path(1'000'000) + "\"))";
    const std::string source = state.range(0) == 1 ? load : load + " + " + load;
    yolt::FunctionTable functions = yolt::global_function_table();
    yolt::register_file_builtins(functions);
    yolt::Session session = yolt::session_new(std::move(functions));
    for (auto _ : state) {
        yolt::clear_file_cache();
        yolt::Result<yolt::RunResult> result = yolt::session_eval(session, source);
        if (!result.ok()) state.SkipWithError(result.error().message.c_str());
        benchmark::DoNotOptimize(result);
    }
    yolt::clear_file_cache();
}
BENCHMARK(BM_ProgramLoadsMoves)->ArgName("loads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pass of a check that no run follows (the language server): inference only.
void BM_InferOnlyMoves(benchmark::State& state) {
    const std::string& path = yolt::moves_path(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        yolt::clear_file_cache();
        benchmark::DoNotOptimize(yolt::load_schema_spec(path, std::nullopt, std::nullopt));
    }
    yolt::clear_file_cache();
}
BENCHMARK(BM_InferOnlyMoves)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The file read whole as texts (the path of `read_table_rows`, and of files a pass leaves).
void BM_ReadMovesRows(benchmark::State& state) {
    const std::string& path = yolt::moves_path(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        yolt::clear_file_cache();
        benchmark::DoNotOptimize(yolt::read_table_rows(path, std::nullopt));
    }
    yolt::clear_file_cache();
}
BENCHMARK(BM_ReadMovesRows)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Inference over a table read as texts.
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

// A run whose check converted nothing (its schema known): one pass converting at the types.
void BM_TypeMoves(benchmark::State& state) {
    const std::string& path = yolt::moves_path(static_cast<size_t>(state.range(0)));
    yolt::clear_file_cache();
    const std::string schema = *yolt::load_schema_spec(path, std::nullopt, std::nullopt);
    for (auto _ : state) {
        yolt::clear_file_cache();  // or the table made in the first round is shared
        benchmark::DoNotOptimize(yolt::load_with_schema(path, std::nullopt, schema));
    }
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
