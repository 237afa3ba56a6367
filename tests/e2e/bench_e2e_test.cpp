// End-to-end runs of `yolt bench` on a small dataset: the shape of its text and JSON output,
// and a temporary folder left as it was found.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using yolt_test::FixtureCopy;
using yolt_test::ToolRun;

const std::vector<std::string> kStages = {"load", "filter", "sort", "summarize", "join", "extend", "save"};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Digits, one point, then exactly `decimals` digits.
bool is_fixed_point(const std::string& text, size_t decimals) {
    const size_t point = text.find('.');
    if (point == std::string::npos || point == 0 || text.size() - point - 1 != decimals) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (i != point && (text[i] < '0' || text[i] > '9')) return false;
    return true;
}

// The bench runs with its own temporary folder, which must be empty again afterwards.
class BenchRun : public ::testing::Test {
protected:
    BenchRun() { fs::create_directory(m_copy.work() / "tmp"); }
    ToolRun bench(const std::string& args) const {
        return m_copy.run("bench " + args, "", "", "TMPDIR='" + (m_copy.work() / "tmp").string() + "'");
    }
    bool temp_is_empty() const { return fs::is_empty(m_copy.work() / "tmp"); }

private:
    FixtureCopy m_copy{""};
};

TEST_F(BenchRun, TextOutputTimesEveryStageAndLeavesNothingBehind) {
    const ToolRun run = bench("--rows 1000");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 1 + kStages.size()) << run.out;
    EXPECT_EQ(lines[0], "yoltrun bench — 1000 rows (each stage includes loading the file)");
    for (size_t i = 0; i < kStages.size(); ++i) {
        const std::string& line = lines[i + 1];
        ASSERT_EQ(line.size(), 2 + 10 + 1 + 9 + 2) << line;
        std::string name = line.substr(2, 10);
        name.erase(name.find_last_not_of(' ') + 1);
        EXPECT_EQ(name, kStages[i]) << line;
        std::string seconds = line.substr(13, 9);
        seconds.erase(0, seconds.find_first_not_of(' '));
        EXPECT_TRUE(is_fixed_point(seconds, 3)) << line;
        EXPECT_EQ(line.substr(22), " s") << line;
    }
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(BenchRun, JsonOutputIsOneLineWithFourDecimalsPerStage) {
    const ToolRun run = bench("--rows 200 --json");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    const std::string prefix = "{\"rows\": 200, \"seconds\": {";
    ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
    ASSERT_EQ(lines[0].substr(lines[0].size() - 2), "}}");
    std::string entries = lines[0].substr(prefix.size(), lines[0].size() - prefix.size() - 2);
    for (size_t i = 0; i < kStages.size(); ++i) {
        const std::string key = "\"" + kStages[i] + "\": ";
        ASSERT_EQ(entries.rfind(key, 0), 0u) << entries;
        const size_t end = entries.find(", ");
        EXPECT_TRUE(is_fixed_point(entries.substr(key.size(), end == std::string::npos ? std::string::npos : end - key.size()), 4))
            << entries;
        entries = end == std::string::npos ? "" : entries.substr(end + 2);
    }
    EXPECT_EQ(entries, "");
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(BenchRun, AFailedStageStopsTheRunPrintsNoTimingsAndCleansUp) {
    // With no rows every column loads as optional text, which the filter stage cannot compare.
    const ToolRun run = bench("--rows 0");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("bench stage filter failed: TypeError: ", 0), 0u) << run.err;
    EXPECT_EQ(lines_of(run.err).size(), 1u) << run.err;
    EXPECT_TRUE(temp_is_empty());
}

// A count whose text could not be held is refused before any folder is made: past what any
// text's size can be, and past any address space.
TEST_F(BenchRun, RowsBeyondMemoryAreRefusedBeforeAFolderIsMade) {
    const struct {
        const char* rows;
        const char* err;
    } cases[] = {
        {"18446744073709551615", "error: --rows 18446744073709551615 is too large: the dataset does not fit in memory\n"},
        {"10000000000000", "error: There is not enough memory to finish this computation.\n"},
    };
    for (const auto& row : cases) {
        const ToolRun run = bench(std::string("--rows ") + row.rows);
        EXPECT_EQ(run.status, 1) << row.rows;
        EXPECT_EQ(run.out, "") << row.rows;
        EXPECT_EQ(run.err, row.err);
        EXPECT_TRUE(temp_is_empty()) << row.rows;
    }
}

}  // namespace
