// The REPL over a pipe: an entry of many continuation lines, and many entries each followed
// by the refresh of the completion names. Both should grow linearly with their argument.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "repl/line_editor.hpp"
#include "repl/repl_helper.hpp"

namespace {

// Feeds the plain editor one long bracketed entry from memory, and evaluates many small let
// entries in one session while refreshing the completion names. Each benchmark runs at 2,000 and
// 8,000, so linear work should take about four times as long at the larger size, and quadratic
// work about sixteen times.
void BM_PlainEditorLongEntry(benchmark::State& state) {
    const size_t lines = static_cast<size_t>(state.range(0));
    // The bracket stays open until the last line, so 2,000 numbered lines make one entry of 2,002
    // lines.
    std::string input = "[\n";
    for (size_t index = 0; index < lines; ++index) input += std::to_string(index % 10) + ",\n";
    input += "0]\n";
    yolt::ReplCells cells;
    yolt::ReplHelper helper(cells);
    for (auto _ : state) {
        // Reading uses the stream up, so each iteration opens a new one over the same bytes.
        FILE* file = fmemopen(input.data(), input.size(), "r");
        std::unique_ptr<yolt::LineEditor> editor = yolt::open_plain_editor(helper, file, nullptr);
        yolt::ReadResult entry = editor->read("❯ ");
        benchmark::DoNotOptimize(entry);
        std::fclose(file);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines));
}
BENCHMARK(BM_PlainEditorLongEntry)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

void BM_SessionLetsWithRefresh(benchmark::State& state) {
    const size_t lets = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        yolt::Session session = yolt::session_new(yolt::global_function_table());
        yolt::CompletionNames names;
        for (size_t index = 0; index < lets; ++index) {
            yolt::Result<yolt::RunResult> result =
                yolt::session_eval(session, "let v" + std::to_string(index) + " = " + std::to_string(index));
            if (!result.ok()) state.SkipWithError(result.error().message.c_str());
            // Runs after each let, so handling every name again here would add up to about 32
            // million names for 8,000 lets.
            names.refresh(session);
        }
        benchmark::DoNotOptimize(names.get());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lets));
}
BENCHMARK(BM_SessionLetsWithRefresh)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace
