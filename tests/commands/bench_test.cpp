// The bench dataset and stage sources.
#include "commands/bench.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace yolt {
namespace {

TEST(BenchDataset, MovesFollowTheRowTemplate) {
    EXPECT_EQ(bench_moves_csv(0).value(), "container,customer,vessel,date,tons,status\n");
    EXPECT_EQ(bench_moves_csv(1).value(), "container,customer,vessel,date,tons,status\nC0000000,KVB,V0,2026-01-01,5.0,Done\n");
    EXPECT_EQ(bench_moves_csv(5).value(),
              "container,customer,vessel,date,tons,status\n"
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

TEST(BenchDataset, RowsBeyondMemoryAreRefusedBeforeAnythingIsBuilt) {
    EXPECT_FALSE(bench_moves_csv(UINT64_MAX).has_value());
    EXPECT_FALSE(bench_moves_csv(UINT64_MAX / 40).has_value());
}

TEST(BenchScratch, AFolderAlreadyThereIsNeverReusedAndOnlyTheBenchFilesAreRemoved) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "yolt_bench_test_XXXXXX").string();
    const fs::path temp = mkdtemp(pattern.data());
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
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "yolt_bench_test_XXXXXX").string();
    const fs::path folder = mkdtemp(pattern.data());
    std::ofstream(folder / "moves.csv") << bench_moves_csv(20'000).value();
    std::ofstream(folder / "rates.csv") << bench_rates_csv();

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
