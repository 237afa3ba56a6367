// Saving the bench dataset's moves.csv (loaded once, typed as load() types it) at 100k and 1M
// rows: the whole save as save(t, "out.csv") does it (the text built, written to a temporary
// file, synced and renamed), and the CSV and JSON-lines texts built alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_support.hpp"
#include "moves_table.hpp"
#include "files/formats/delimited/writer.hpp"
#include "files/loading/file_cache.hpp"
#include "files/formats/json_lines/writer.hpp"
#include "files/loading/schema_loading.hpp"
#include "files/saving/table_save.hpp"

namespace {

using yolt::moves_table;

void BM_SaveMovesCsv(benchmark::State& state) {
    const yolt::Value& table = moves_table(static_cast<size_t>(state.range(0)));
    const std::string out = (std::filesystem::path(yolt::moves_path(static_cast<size_t>(state.range(0)))).parent_path() / "saved.csv").string();
    for (auto _ : state) {
        yolt::Status saved = yolt::save_table_file(table, out);
        if (!saved.ok()) state.SkipWithError(saved.error().message.c_str());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveMovesCsv)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CsvTextOfMoves(benchmark::State& state) {
    const yolt::Value& table = moves_table(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(yolt::delimited_text(table.as_table(), ','));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CsvTextOfMoves)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JsonLinesTextOfMoves(benchmark::State& state) {
    const yolt::Value& table = moves_table(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(yolt::json_lines_text(table.as_table()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_JsonLinesTextOfMoves)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
