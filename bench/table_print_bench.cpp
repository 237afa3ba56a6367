// Printing a loaded table as a box: the bench dataset's moves.csv (six columns) drawn with colour
// off and on and written in pieces to a writer that drops them, as a terminal or a file takes
// them; and what the print of the 1M rows costs in memory: the process's peak resident size
// while it prints against its resident size holding the loaded table, at most 1.5 times (the
// benchmark fails otherwise). Run the memory case on its own (--benchmark_filter=Memory) so that
// no earlier case's freed memory is still resident.
#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <string>

#include "bench_support.hpp"
#include "files/loading/file_cache.hpp"
#include "files/loading/schema_loading.hpp"
#include "terminal/table.hpp"

namespace {

yolt::Value load_moves(benchmark::State& state, size_t rows) {
    const std::string& path = yolt::moves_path(rows);
    yolt::Result<std::string> schema = yolt::load_schema_spec(path, std::nullopt, std::nullopt, yolt::LoadPass::Convert);
    if (!schema.ok()) state.SkipWithError(schema.error().message.c_str());
    yolt::Result<yolt::Value> table = yolt::load_with_schema(path, std::nullopt, schema.ok() ? *schema : "");
    if (!table.ok()) state.SkipWithError(table.error().message.c_str());
    return table.ok() ? *table : yolt::Value();
}

// Prints the table to a writer that counts the bytes it is handed.
size_t print_dropped(const yolt::Value& table, bool colour) {
    size_t bytes = 0;
    yolt::TextOut out([&bytes](std::string_view piece) -> yolt::Status {
        bytes += piece.size();
        return {};
    });
    if (!yolt::write_table_value(table, colour, out).ok() || !out.flush().ok()) return 0;
    return bytes;
}

void BM_PrintTable(benchmark::State& state) {
    const size_t rows = static_cast<size_t>(state.range(0));
    const yolt::Value table = load_moves(state, rows);
    yolt::clear_file_cache();
    size_t bytes = 0;
    for (auto _ : state) bytes = print_dropped(table, state.range(1) != 0);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PrintTable)
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PrintTableMemory(benchmark::State& state) {
    for (auto _ : state) {
        const yolt::Value table = load_moves(state, 1'000'000);
        const double loaded = yolt::proc_status_kib("VmRSS");
        // Writing 5 to clear_refs sets the peak back to the size resident now.
        std::ofstream("/proc/self/clear_refs") << "5";
        benchmark::DoNotOptimize(print_dropped(table, true));
        const double peak = yolt::proc_status_kib("VmHWM");
        state.counters["load_MiB"] = loaded / 1024;
        state.counters["print_peak_MiB"] = peak / 1024;
        state.counters["ratio"] = peak / loaded;
        if (loaded <= 0 || peak > 1.5 * loaded) state.SkipWithError("printing took over 1.5 times the loaded table's memory");
        yolt::clear_file_cache();
    }
}
BENCHMARK(BM_PrintTableMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
