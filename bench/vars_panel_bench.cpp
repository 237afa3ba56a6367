// The REPL's `:vars` panel with a variable bound to the bench dataset's moves.csv: the value's
// text written in pieces, measured and then drawn, to a writer that drops them; and what the
// panel costs in memory: the peak resident size while it is drawn against the resident size
// holding the loaded table, at most 1.5 times (the benchmark fails otherwise). Run the memory
// case on its own (--benchmark_filter=VarsPanelMemory).
#include <benchmark/benchmark.h>

#include <fstream>
#include <vector>

#include "bench_support.hpp"
#include "files/loading/file_cache.hpp"
#include "moves_table.hpp"
#include "repl/repl_panels.hpp"

namespace {

// Draws the panel of `t` bound to `table` and `n` to an int; the bytes handed on.
size_t draw_dropped(const yolt::Value& table, bool colour) {
    const std::vector<yolt::Value> values = {yolt::Value::integer(42), table};
    const std::vector<yolt::VarsLabels> labels = {{"n", "int"}, {"t", yolt::fmt_type(yolt::static_type_of(table))}};
    yolt::ValueTextWriter writer;
    const yolt::CellPieces value_text = [&](size_t row, yolt::TextPieceSink& sink) { return writer.write(values[row], sink); };
    size_t bytes = 0;
    yolt::TextOut out([&bytes](std::string_view piece) -> yolt::Status {
        bytes += piece.size();
        return {};
    });
    if (!yolt::write_vars_table(labels, value_text, colour, out).ok() || !out.flush().ok()) return 0;
    return bytes;
}

void BM_VarsPanel(benchmark::State& state) {
    const size_t rows = static_cast<size_t>(state.range(0));
    const yolt::Value& table = yolt::moves_table(rows);
    size_t bytes = 0;
    for (auto _ : state) bytes = draw_dropped(table, state.range(1) != 0);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_VarsPanel)
    ->Args({100'000, 0})
    ->Args({100'000, 1})
    ->Args({1'000'000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_VarsPanelMemory(benchmark::State& state) {
    for (auto _ : state) {
        const yolt::Value& table = yolt::moves_table(1'000'000);
        const double loaded = yolt::proc_status_kib("VmRSS");
        // Writing 5 to clear_refs sets the peak back to the size resident now.
        std::ofstream("/proc/self/clear_refs") << "5";
        benchmark::DoNotOptimize(draw_dropped(table, true));
        const double peak = yolt::proc_status_kib("VmHWM");
        state.counters["load_MiB"] = loaded / 1024;
        state.counters["panel_peak_MiB"] = peak / 1024;
        state.counters["ratio"] = peak / loaded;
        if (loaded <= 0 || peak > 1.5 * loaded) state.SkipWithError("the panel took over 1.5 times the loaded table's memory");
    }
}
BENCHMARK(BM_VarsPanelMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
