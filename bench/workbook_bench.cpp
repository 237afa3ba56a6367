// Workbooks of the bench dataset's moves.csv at 100k and 1M rows: save(t, "out.xlsx") as a whole
// (cells, number formats, widths, the package written and moved into place), on 1, 2 and all
// threads, the same with a colour scale, and loading the saved workbook back as load() does: on
// 1, 2 and all threads, and read whole as texts as before the pass over a sheet's rows.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "moves_table.hpp"
#include "engine/ground/parallel.hpp"
#include "engine/tables/workers.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/styles.hpp"
#include "files/loading/passes/delimited_scan.hpp"
#include "files/loading/file_cache.hpp"
#include "files/loading/schema_loading.hpp"
#include "files/formats/workbook/save.hpp"

namespace {

using yolt::moves_table;

std::string workbook_path(size_t rows, const char* name) {
    return (std::filesystem::path(yolt::moves_path(rows)).parent_path() / name).string();
}

void save_each_iteration(benchmark::State& state, const yolt::Value& table, const std::string& out) {
    for (auto _ : state) {
        yolt::Status saved = yolt::save_workbook(table, out);
        if (!saved.ok()) state.SkipWithError(saved.error().message.c_str());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SaveMovesXlsx(benchmark::State& state) {
    const size_t rows = static_cast<size_t>(state.range(0));
    save_each_iteration(state, moves_table(rows), workbook_path(rows, "saved.xlsx"));
}
BENCHMARK(BM_SaveMovesXlsx)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The save on a given number of threads (0: every core): the rows' XML and its compression.
void BM_SaveMovesXlsxThreads(benchmark::State& state) {
    const size_t rows = static_cast<size_t>(state.range(0));
    const yolt::ScopedTableWorkers workers(state.range(1) == 0 ? yolt::worker_count() : static_cast<size_t>(state.range(1)));
    save_each_iteration(state, moves_table(rows), workbook_path(rows, "saved.xlsx"));
}
BENCHMARK(BM_SaveMovesXlsxThreads)
    ->Args({1'000'000, 1})
    ->Args({1'000'000, 2})
    ->Args({1'000'000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A colour scale over the first numeric column: a conditional format, no per-cell work.
void BM_SaveStyledMovesXlsx(benchmark::State& state) {
    const size_t rows = static_cast<size_t>(state.range(0));
    const yolt::Value& plain = moves_table(rows);
    std::optional<std::string> numeric;
    for (const auto& [name, type] : plain.as_table().schema)
        if (!numeric && (type.is(yolt::TypeKind::Int) || type.is(yolt::TypeKind::Decimal))) numeric = name;
    yolt::TableStyle scale{numeric, {}, yolt::TableStyle::Scale{{yolt::Color{255, 255, 255, 255}, yolt::Color{0, 128, 0, 255}}}};
    const yolt::Value table = yolt::table_with_rules(plain, yolt::styles_with(nullptr, std::move(scale)));
    save_each_iteration(state, table, workbook_path(rows, "styled.xlsx"));
}
BENCHMARK(BM_SaveStyledMovesXlsx)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The moves table saved as .xlsx once per process.
const std::string& saved_moves(size_t rows) {
    static std::string paths[2];
    std::string& path = paths[rows >= 1'000'000 ? 1 : 0];
    if (path.empty()) {
        path = workbook_path(rows, "load.xlsx");
        if (!yolt::save_workbook(moves_table(rows), path).ok()) path.clear();
    }
    return path;
}

void load_each_iteration(benchmark::State& state, const std::string& path) {
    if (path.empty()) state.SkipWithError("the workbook was not saved");
    for (auto _ : state) {
        yolt::clear_file_cache();
        const std::string schema = *yolt::load_schema_spec(path, std::nullopt, std::nullopt, yolt::LoadPass::Convert);
        yolt::Result<yolt::Value> table = yolt::load_with_schema(path, std::nullopt, schema);
        if (!table.ok()) state.SkipWithError(table.error().message.c_str());
        benchmark::DoNotOptimize(table);
    }
    yolt::clear_file_cache();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LoadMovesXlsx(benchmark::State& state) { load_each_iteration(state, saved_moves(static_cast<size_t>(state.range(0)))); }
BENCHMARK(BM_LoadMovesXlsx)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pass over the sheet's rows on a given number of threads (0: every core), as load() runs
// it (the check's pass converts, the run takes the table).
void BM_LoadMovesXlsxThreads(benchmark::State& state) {
    yolt::ScanOptions options;
    options.workers = state.range(1) == 0 ? yolt::worker_count() : static_cast<size_t>(state.range(1));
    options.chunk_bytes = size_t{512} << 10;
    options.window_bytes = std::max<size_t>(size_t{8} << 20, 2 * options.workers * options.chunk_bytes);
    const yolt::ScanOptionsScope scope(options);
    load_each_iteration(state, saved_moves(static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_LoadMovesXlsxThreads)
    ->Args({100'000, 1})
    ->Args({100'000, 0})
    ->Args({1'000'000, 1})
    ->Args({1'000'000, 2})
    ->Args({1'000'000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The sheet read whole as texts, the way every workbook was read before the pass over its rows.
void BM_LoadMovesXlsxWhole(benchmark::State& state) {
    yolt::ScanOptions options;
    options.sheet_pass = false;
    const yolt::ScanOptionsScope scope(options);
    load_each_iteration(state, saved_moves(static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_LoadMovesXlsxWhole)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
