// Loading the corpus of real shapes (bench/corpus/make_corpus.py: Debian's vega datasets and
// generated free texts, float coordinates, every field quoted, 70 tab-separated columns, JSON
// lines, each 40-60 MB) as load(F) does it in a fresh session: the check's pass infers and
// converts, the run takes the table, the cache emptied before each iteration. On one thread and
// on every core (threads 0). The corpus is made on first use in $YOLT_CORPUS (default /tmp/yolt-corpus);
// a file that cannot be made skips its benchmarks. compare_load.py times the same files in
// fresh processes beside the peers.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/ground/parallel.hpp"
#include "files/loading/passes/delimited_scan.hpp"
#include "files/loading/input/file_bytes.hpp"
#include "files/loading/file_cache.hpp"
#include "files/loading/schema_loading.hpp"

namespace {

const char* const kCorpusFiles[] = {"play_by_play.csv", "world_cities.csv", "timetable.csv", "voters.tsv", "airports.csv",
                                    "seattle_weather.csv", "us_employment.csv", "moves.csv", "moves.jsonl",
                                    "play_by_play.jsonl", "world_cities.jsonl"};

// The corpus folder, made once per machine by the script.
const std::filesystem::path& corpus_folder() {
    static const std::filesystem::path folder = [] {
        const char* set = std::getenv("YOLT_CORPUS");
        std::filesystem::path path = set && *set ? set : "/tmp/yolt-corpus";
        const std::string command = std::string("python3 '") + YOLT_BENCH_DIR + "/corpus/make_corpus.py' '" + path.string() + "'";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "real_shapes_bench: %s failed\n", command.c_str());
        return path;
    }();
    return folder;
}

void BM_LoadRealShape(benchmark::State& state, const char* name) {
    const std::string path = (corpus_folder() / name).string();
    const std::optional<yolt::FileStamp> stamp = yolt::file_stamp(path);
    if (!stamp) {
        state.SkipWithError(("no " + path).c_str());
        return;
    }
    yolt::ScanOptions options = yolt::scan_options_for(stamp->size, state.range(0) == 0 ? yolt::worker_count() : static_cast<size_t>(state.range(0)));
    const yolt::ScanOptionsScope scope(options);
    for (auto _ : state) {
        yolt::clear_file_cache();
        yolt::Result<std::string> schema = yolt::load_schema_spec(path, std::nullopt, std::nullopt, yolt::LoadPass::Convert);
        if (!schema.ok()) {
            state.SkipWithError(schema.error().message.c_str());
            break;
        }
        yolt::Result<yolt::Value> table = yolt::load_with_schema(path, std::nullopt, *schema);
        if (!table.ok()) state.SkipWithError(table.error().message.c_str());
        benchmark::DoNotOptimize(table);
    }
    yolt::clear_file_cache();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stamp->size));
}

const bool g_registered = [] {
    for (const char* name : kCorpusFiles) {
        benchmark::RegisterBenchmark((std::string("BM_LoadRealShape/") + name).c_str(), BM_LoadRealShape, name)
            ->ArgName("threads")
            ->Arg(0)
            ->Arg(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

}  // namespace
