#pragma once
// `yolt bench [--rows N] [--json]`: seven fixed table stages timed on a generated dataset of
// shipping moves, each in its own child process, so no stage starts with memory an earlier
// one faulted in.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "engine/ground/error.hpp"

namespace yolt {

// The stage names, in the order they run.
inline constexpr std::string_view kBenchStages[] = {"load", "filter", "sort", "summarize", "join", "extend", "save"};

// The scratch folder "yoltrun_bench_{pid}" in `temp`, made fresh: a folder of that name that
// is already there (another run's) is never reused; a unique sibling is made instead. The
// path, or the system's error text.
struct BenchScratch {
    std::optional<std::filesystem::path> folder;
    std::string problem;
};
BenchScratch make_bench_scratch(const std::filesystem::path& temp, long pid);
// Removes only the files the bench writes, then the folder if nothing else is left in it.
void remove_bench_scratch(const std::filesystem::path& folder);

// Appends the line of moves.csv for row index `i`.
void append_bench_move(std::string& text, uint64_t i);
// Whether the text of moves.csv for `rows` data rows fits in memory, as each stage's load must
// hold it: false for a count whose text could not fit in any memory, a failed allocation
// (`std::bad_alloc`) for one that does not fit in this process's. Nothing is touched.
bool bench_moves_fit(uint64_t rows);
// Writes moves.csv for `rows` data rows and rates.csv as new files in `folder`, both on disk
// before this returns. A child process writes them, moves.csv a piece at a time, so the caller's
// memory stays as it was: a stage forked from it later finds no page of the text there to copy
// on its first writes. The system's error text, or the memory error's, on failure.
std::optional<std::string> write_bench_dataset(const std::filesystem::path& folder, uint64_t rows);
// The fixed text of rates.csv.
std::string_view bench_rates_csv();
// The source of one stage over the three files' paths (escaped as string literals).
std::string bench_stage_source(std::string_view stage, const std::string& moves, const std::string& rates,
                               const std::string& out);

// One stage's evaluation as measured in its child: the seconds of the evaluation alone and the
// minor page faults it took (the proof that it started from memory nobody had touched).
struct StageRun {
    double seconds = 0;
    uint64_t minor_faults = 0;
};
// Forks, evaluates `source` in a fresh session of the child and sends the measurement back;
// the stage's error, or an Internal error when the child ends without a result.
Result<StageRun> run_bench_stage(const std::string& source);

// Runs the bench; returns the exit status.
int run_bench_command(uint64_t rows, bool json, std::ostream& out, std::ostream& err);

}  // namespace yolt
