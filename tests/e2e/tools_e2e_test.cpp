// End-to-end runs of the tools that rewrite files (fmt, migrate --write, doc --out). Each runs
// the `yolt` binary on a copy of a fixture folder in a fresh temporary folder, never on the
// committed fixture itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using yolt_test::FixtureCopy;
using yolt_test::ToolRun;
using yolt_test::read_file;

// Runs `yolt` as a separate process on a copied fixture and checks three things: the exit status,
// the printed text, and the bytes left on disk. Each test makes its own FixtureCopy, so edits by
// one test never reach another. Content is read before a command and compared after it, which
// separates the listing modes from the writing ones. Within a test the order of runs matters,
// since later commands see what earlier ones wrote.
TEST(FmtCommand, CheckChangesNothingAndFormatRewritesOnlyUnformattedFiles) {
    FixtureCopy copy("fmt");
    const std::string clean = copy.read("clean.yolt");
    const std::string messy = copy.read("messy.yolt");
    const std::string skipped = copy.read("node_modules/skipped.yolt");
    // Equal content can't reveal a file rewritten with the same bytes, so the modification time is
    // kept as well.
    const auto clean_time = fs::last_write_time(copy.work() / "clean.yolt");

    // With --check the exit status is the answer: 1 while some file needs formatting, 0 once none
    // does.
    ToolRun check = copy.run("fmt --check");
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, "./messy.yolt: not formatted\n./sub/nested.yolt: not formatted\n");
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(copy.read("messy.yolt"), messy);

    ToolRun format = copy.run("fmt");
    EXPECT_EQ(format.status, 0);
    EXPECT_EQ(format.out, "./messy.yolt: formatted\n./sub/nested.yolt: formatted\n");
    EXPECT_EQ(copy.read("messy.yolt"), "let total = 1 + 2\n\n// A note.\nfn twice(x: int) -> int = x * 2\n");
    EXPECT_EQ(copy.read("sub/nested.yolt"), "if(a)\n  f(a, b)\n");
    EXPECT_EQ(copy.read("clean.yolt"), clean);
    EXPECT_EQ(fs::last_write_time(copy.work() / "clean.yolt"), clean_time);
    EXPECT_EQ(copy.read("node_modules/skipped.yolt"), skipped);

    // A second run finds nothing to do.
    ToolRun again = copy.run("fmt");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(copy.run("fmt --check").status, 0);
}

TEST(FmtCommand, KeepsTheFileMode) {
    FixtureCopy copy("fmt");
    const fs::path file = copy.work() / "messy.yolt";
    // 0750 is unlike the mode a new file usually gets, so replacing the file without carrying its
    // mode over would show.
    ASSERT_EQ(chmod(file.c_str(), 0750), 0);
    EXPECT_EQ(copy.run("fmt messy.yolt").out, "messy.yolt: formatted\n");
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask drops the file-type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 07777, 0750u);
}

TEST(MigrateCommand, WriteAppliesTheRewrites) {
    FixtureCopy copy("migrate");
    const std::string before = copy.read("old.yolt");
    // Without --write the command only counts, so the file must still equal `before`.
    ToolRun listing = copy.run("migrate old.yolt");
    EXPECT_EQ(listing.out, "old.yolt: 3 comparison(s) to rewrite (pass --write)\n");
    EXPECT_EQ(copy.read("old.yolt"), before);

    ToolRun rewrite = copy.run("migrate old.yolt current.yolt --write");
    EXPECT_EQ(rewrite.status, 0);
    EXPECT_EQ(rewrite.out, "old.yolt: rewrote 3 comparison(s)\ncurrent.yolt: nothing to change\n");
    EXPECT_EQ(copy.read("old.yolt"), "let a = 1\nif a == 1 then 2 else 3\na != 2\ndayname(2024-01-01, \"abbreviated\")\n");
    EXPECT_EQ(copy.run("migrate old.yolt").out, "old.yolt: nothing to change\n");
}

TEST(MigrateCommand, ReadOnlyFileIsNotWritten) {
    // Root bypasses permission bits, so the write would succeed and the expected error would never
    // come.
    if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
    FixtureCopy copy("migrate");
    const fs::path file = copy.work() / "old.yolt";
    const std::string before = copy.read("old.yolt");
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    ToolRun rewrite = copy.run("migrate old.yolt current.yolt --write");
    // One failed write makes the status 1 but doesn't end the run: current.yolt, named second, is
    // still reported.
    EXPECT_EQ(rewrite.status, 1);
    EXPECT_EQ(rewrite.out, "current.yolt: nothing to change\n");
    EXPECT_EQ(rewrite.err, "error: couldn't write old.yolt: Permission denied\n");
    EXPECT_EQ(copy.read("old.yolt"), before);
}

TEST(DocCommand, OutWritesOneDocumentPerFile) {
    FixtureCopy copy("doc");
    const std::string printed = copy.run("doc stats.yolt").out;
    ToolRun written = copy.run("doc --out docs/api");
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(written.out, "docs/api/intro.md\ndocs/api/stats.md\n");
    // Printing to standard output ends with one newline more than the saved document has.
    EXPECT_EQ(copy.read("docs/api/stats.md") + "\n", printed);
    EXPECT_EQ(copy.read("docs/api/intro.md"), "# intro\n\nOnly a module doc.\n");
    // plain.yolt holds just `let a = 1`, with nothing to document, so it gets no file.
    EXPECT_FALSE(fs::exists(copy.work() / "docs/api/plain.md"));
}

TEST(DocCommand, OutNamingAFileIsRefused) {
    FixtureCopy copy("doc");
    ToolRun written = copy.run("doc --out plain.yolt");
    EXPECT_EQ(written.status, 1);
    EXPECT_EQ(written.out, "");
    // The target exists as a regular file, and it must survive the refusal unchanged.
    EXPECT_EQ(written.err, "error: couldn't create plain.yolt: Not a directory\n");
    EXPECT_EQ(copy.read("plain.yolt"), "let a = 1\n");
}

}  // namespace
