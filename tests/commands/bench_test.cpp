// The bench dataset and stage sources.
#include "commands/bench.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yolt {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeader = "container,customer,vessel,date,tons,status\n";

fs::path fresh_folder() {
    std::string pattern = (fs::temp_directory_path() / "yolt_bench_test_XXXXXX").string();
    return mkdtemp(pattern.data());
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// moves.csv as the bench writes it for `rows` rows, rates.csv checked on the way.
std::string written_moves(uint64_t rows) {
    const fs::path folder = fresh_folder();
    const std::optional<std::string> problem = write_bench_dataset(folder, rows);
    EXPECT_FALSE(problem.has_value()) << *problem;
    EXPECT_EQ(file_text(folder / "rates.csv"), bench_rates_csv());
    std::string text = file_text(folder / "moves.csv");
    fs::remove_all(folder);
    return text;
}

// A figure of /proc/self/status, in kB.
long status_kb(std::string_view field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    return -1;
}

TEST(BenchDataset, MovesFollowTheRowTemplate) {
    EXPECT_EQ(written_moves(0), kHeader);
    EXPECT_EQ(written_moves(1), std::string(kHeader) + "C0000000,KVB,V0,2026-01-01,5.0,Done\n");
    EXPECT_EQ(written_moves(5), std::string(kHeader) +
                                    "C0000000,KVB,V0,2026-01-01,5.0,Done\n"
                                    "C0000001,JVX,V1,2026-02-02,44.31,Done\n"
                                    "C0000002,TQN,V2,2026-03-03,43.62,Done\n"
                                    "C0000003,VOLMAR,V3,2026-04-04,42.93,Cancelled\n"
                                    "C0000004,ZEP,V4,2026-05-05,41.124,Done\n");
    const struct {
        uint64_t index;
        const char* line;
    } lines[] = {
        {10'000'000, "C10000000,KVB,V10,2026-05-25,5.0,Done\n"},  // more than seven digits, not cut
        {11, "C0000011,JVX,V11,2026-12-12,34.341,Cancelled\n"},
        {12, "C0000012,TQN,V12,2026-01-13,33.372,Done\n"},
        {27, "C0000027,TQN,V27,2026-04-28,18.837,Cancelled\n"},
        {28, "C0000028,VOLMAR,V28,2026-05-01,17.868,Done\n"},
        {36, "C0000036,JVX,V36,2026-01-09,9.116,Done\n"},
        {37, "C0000037,TQN,V0,2026-02-10,8.147,Done\n"},
    };
    for (const auto& row : lines) {
        std::string text;
        append_bench_move(text, row.index);
        EXPECT_EQ(text, row.line) << row.index;
    }
    EXPECT_EQ(bench_rates_csv().size(), 57u);
}

// The file is written a piece at a time: across the pieces' seams no row is lost, doubled or cut.
TEST(BenchDataset, AFileOfManyPiecesHoldsEveryRowOnce) {
    constexpr uint64_t kRows = 70'000;  // about 2.9 MB
    std::string expected(kHeader);
    for (uint64_t i = 0; i < kRows; ++i) append_bench_move(expected, i);
    ASSERT_GT(expected.size(), size_t{2} << 20);
    EXPECT_TRUE(written_moves(kRows) == expected);
}

// The text passes through the writing child's memory alone: a stage forked later from the caller
// would otherwise find its pages in the caller's heap and copy each one it writes.
TEST(BenchDataset, IsWrittenWithoutTheCallersMemory) {
    constexpr uint64_t kRows = 300'000;  // about 12 MB
    const fs::path folder = fresh_folder();
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak back to what is resident now
    const long peak_before = status_kb("VmHWM:");
    ASSERT_GT(peak_before, 0);
    ASSERT_FALSE(write_bench_dataset(folder, kRows).has_value());
    const long grown = status_kb("VmHWM:") - peak_before;
    const auto text_kb = static_cast<long>(fs::file_size(folder / "moves.csv") / 1024);
    EXPECT_GT(text_kb, 10'000);
    EXPECT_LT(grown, text_kb / 8) << "the caller's peak grew by " << grown << " kB for a text of " << text_kb << " kB";
    fs::remove_all(folder);
}

TEST(BenchDataset, FailuresAreTheSystemsTextAndNothingIsReplaced) {
    const fs::path folder = fresh_folder();
    EXPECT_EQ(write_bench_dataset(folder / "absent", 10), "No such file or directory");
    std::ofstream(folder / "moves.csv") << "someone else's";
    EXPECT_EQ(write_bench_dataset(folder, 10), "File exists");
    EXPECT_EQ(file_text(folder / "moves.csv"), "someone else's");
    fs::remove(folder / "moves.csv");
    std::ofstream(folder / "rates.csv") << "someone else's";
    EXPECT_EQ(write_bench_dataset(folder, 10), "File exists");
    EXPECT_EQ(file_text(folder / "rates.csv"), "someone else's");
    fs::remove_all(folder);
}

TEST(BenchDataset, RowsBeyondMemoryAreRefusedBeforeAnythingIsBuilt) {
    EXPECT_FALSE(bench_moves_fit(UINT64_MAX));
    EXPECT_FALSE(bench_moves_fit(UINT64_MAX / 40));
    // Within what a text's size can be, beyond any address space: a failed allocation.
    EXPECT_THROW(bench_moves_fit(uint64_t{1} << 55), std::bad_alloc);
    EXPECT_TRUE(bench_moves_fit(10'000'000));
}

TEST(BenchScratch, AFolderAlreadyThereIsNeverReusedAndOnlyTheBenchFilesAreRemoved) {
    const fs::path temp = fresh_folder();
    fs::create_directory(temp / "yoltrun_bench_42");
    std::ofstream(temp / "yoltrun_bench_42" / "moves.csv") << "someone else's";

    const BenchScratch first = make_bench_scratch(temp, 41);
    ASSERT_TRUE(first.folder.has_value()) << first.problem;
    EXPECT_EQ(*first.folder, temp / "yoltrun_bench_41");
    const BenchScratch taken = make_bench_scratch(temp, 42);
    ASSERT_TRUE(taken.folder.has_value()) << taken.problem;
    EXPECT_NE(*taken.folder, temp / "yoltrun_bench_42");
    EXPECT_EQ(taken.folder->filename().string().rfind("yoltrun_bench_42_", 0), 0u);

    std::ofstream(*first.folder / "moves.csv") << "ours";
    std::ofstream(*first.folder / "notes.txt") << "not ours";
    remove_bench_scratch(*first.folder);
    EXPECT_FALSE(fs::exists(*first.folder / "moves.csv"));
    EXPECT_TRUE(fs::exists(*first.folder / "notes.txt"));  // what the bench did not write stays
    remove_bench_scratch(*taken.folder);
    EXPECT_FALSE(fs::exists(*taken.folder));
    EXPECT_TRUE(fs::exists(temp / "yoltrun_bench_42" / "moves.csv"));
    fs::remove_all(temp);
}

TEST(BenchStages, PathsArePastedAsStringLiterals) {
    const std::string source = bench_stage_source("join", "/tmp/a\"b$x/moves.csv", "/tmp/${r}.csv", "/o.json");
    EXPECT_EQ(source, "let moves = load(\"/tmp/a\\\"b\\$x/moves.csv\"); rowcount(left_join(moves, load(\"/tmp/\\${r}.csv\"), "
                      "\"customer\"))");
    EXPECT_EQ(bench_stage_source("save", "m", "r", "o"), "let moves = load(\"m\"); save(moves, \"o\")");
}

// A stage that reused memory an earlier stage had faulted in would take far fewer page faults
// than the load it contains; in its own process each stage takes at least the load's.
TEST(BenchStages, EachStageStartsFromUntouchedMemory) {
    const fs::path folder = fresh_folder();
    ASSERT_FALSE(write_bench_dataset(folder, 20'000).has_value());

    std::vector<StageRun> runs;
    for (std::string_view stage : kBenchStages) {
        const std::string source = bench_stage_source(stage, (folder / "moves.csv").string(),
                                                      (folder / "rates.csv").string(), (folder / "out.json").string());
        Result<StageRun> run = run_bench_stage(source);
        ASSERT_TRUE(run.ok()) << stage << ": " << run.error().message;
        runs.push_back(*run);
    }
    for (size_t index = 1; index < runs.size(); ++index)
        EXPECT_GE(runs[index].minor_faults * 10, runs[0].minor_faults * 9)
            << kBenchStages[index] << " took " << runs[index].minor_faults << " faults, the load " << runs[0].minor_faults;
    EXPECT_TRUE(fs::exists(folder / "out.json"));  // the save stage ran in its child for real

    Result<StageRun> failed = run_bench_stage("let t = load(\"" + (folder / "absent.csv").string() + "\"); rowcount(t)");
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().category.has_value());
    EXPECT_NE(failed.error().message.find("absent.csv"), std::string::npos) << failed.error().message;
    fs::remove_all(folder);
}

}  // namespace
}  // namespace yolt
