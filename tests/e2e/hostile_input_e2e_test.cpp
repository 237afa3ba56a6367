// End-to-end runs with hostile or careless input that needs real files: FIFOs, links, huge
// or endless files, byte-order marks, full disks, other owners and little memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using yolt_test::FixtureCopy;
using yolt_test::ToolRun;

const std::string kByteOrderMark = "\xEF\xBB\xBF";

TEST(SourceFiles, OnlyRegularFilesAreReadAndNeverPastTheSizeLimit) {
    FixtureCopy copy("");
    ASSERT_EQ(mkfifo((copy.work() / "pipe.yolt").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", copy.work() / "zero.yolt");
    copy.write("main.yolt", "import \"pipe\"\n1\n");

    ToolRun fifo = copy.run("run main.yolt");  // would block forever on a blocking open
    EXPECT_EQ(fifo.status, 1);
    EXPECT_NE(fifo.err.find("couldn't read ./pipe.yolt: not a regular file"), std::string::npos) << fifo.err;

    ToolRun endless = copy.run("run /dev/zero");
    EXPECT_EQ(endless.status, 1);
    EXPECT_EQ(endless.err, "error: couldn't read /dev/zero: not a regular file\n");

    ToolRun migrate = copy.run("migrate zero.yolt");
    EXPECT_EQ(migrate.status, 1);
    EXPECT_EQ(migrate.err, "error: couldn't read zero.yolt: not a regular file\n");

    // One byte past the limit is refused with the size message, and never rewritten.
    const std::string big = std::string(65536, ' ') + "1";
    copy.write("big.yolt", big);
    ToolRun run = copy.run("run big.yolt");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "✖ ValueError: The expression is too long.\n");
    ToolRun fmt = copy.run("fmt big.yolt");
    EXPECT_EQ(fmt.status, 1);
    EXPECT_EQ(fmt.err, "error: big.yolt: The expression is too long.\n");
    EXPECT_EQ(copy.read("big.yolt"), big);
}

TEST(ScriptPaths, APathThatNamesNothingReadableFailsTestFmtAndDoc) {
    FixtureCopy copy("");
    fs::create_symlink("loop", copy.work() / "loop");
    ASSERT_EQ(mkfifo((copy.work() / "pipe").c_str(), 0600), 0);
    fs::create_directory(copy.work() / "no_tests");
    copy.write("a.yolt", "test \"adds\" do\n  1 + 1 == 2\nend\n");
    const std::string reported =
        "error: couldn't read loop: Too many levels of symbolic links\n"
        "error: couldn't read nothere: No such file or directory\n"
        "error: couldn't read pipe: not a regular file\n";
    for (const std::string command : {"test", "fmt", "doc"}) {
        ToolRun run = copy.run(command + " loop nothere pipe a.yolt");
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.err, reported) << command;
    }
    // The readable path still runs; a folder without tests is no failure.
    EXPECT_EQ(copy.run("test loop a.yolt").out, "a.yolt\n  ✔ adds\n\n1 passed, 0 failed\n");
    ToolRun empty = copy.run("test no_tests");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "no tests found\n");
    EXPECT_EQ(empty.err, "");
}

TEST(Output, ControlCharactersFromCellsNeverReachTheTerminal) {
    FixtureCopy copy("");
    const std::string csv = "s,n\n\"a\x1b]0;pwned\x07\",1\n\"line\nbreak\",2\n";
    copy.write("cells.csv", csv);
    ToolRun table = copy.run("'load(\"cells.csv\")'");
    EXPECT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out,
              "╭──────────────────────┬───╮\n"
              "│ s                    │ n │\n"
              "├──────────────────────┼───┤\n"
              "│ a\\u{1b}]0;pwned\\u{7} │ 1 │\n"
              "│ line\\nbreak          │ 2 │\n"
              "╰──────────────────────┴───╯\n");
    // print() writes the text's own bytes; the result line shows it escaped.
    ToolRun printed = copy.run("'print(first(load(\"cells.csv\")::s))'");
    EXPECT_EQ(printed.out, "a\x1b]0;pwned\x07\na\\u{1b}]0;pwned\\u{7}  (text)\n");
    // A saved file keeps the real characters.
    ToolRun saved = copy.run("'save(load(\"cells.csv\"), \"out.jsonl\")'");
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_NE(copy.read("out.jsonl").find("\\u001b]0;pwned\\u0007"), std::string::npos) << copy.read("out.jsonl");
    copy.run("'save(load(\"cells.csv\"), \"out.csv\")'");
    EXPECT_NE(copy.read("out.csv").find("a\x1b]0;pwned\x07,1\n\"line\nbreak\",2\n"), std::string::npos)
        << copy.read("out.csv");
}

TEST(SourceFiles, AnImportCannotLeaveTheProjectThroughALink) {
    FixtureCopy copy("");
    copy.write("outside/x.yolt", "fn g() -> int = 1\n");
    copy.write("project/lib/inside.yolt", "fn h() -> int = 2\n");
    fs::create_symlink(copy.work() / "outside" / "x.yolt", copy.work() / "project" / "lib" / "abs.yolt");
    fs::create_symlink(copy.work() / "outside", copy.work() / "project" / "out");
    fs::create_symlink("inside.yolt", copy.work() / "project" / "lib" / "near.yolt");
    for (const std::string module : {"lib/abs", "out/x"}) {
        copy.write("project/main.yolt", "import \"" + module + "\" as m\nm::g()\n");
        ToolRun run = copy.run("run project/main.yolt");
        EXPECT_EQ(run.status, 1) << module;
        EXPECT_NE(run.err.find("ImportError: Couldn't load module \"" + module + "\": the module file project/" +
                               module + ".yolt links outside the project folder"),
                  std::string::npos)
            << run.err;
    }
    // A link that stays inside the project is an ordinary module.
    copy.write("project/main.yolt", "import \"lib/near\" as m\nm::h()\n");
    ToolRun inside = copy.run("run project/main.yolt");
    EXPECT_EQ(inside.status, 0) << inside.err;
    EXPECT_EQ(inside.out, "2  (int)\n");
}

TEST(Imports, AVeryLongChainOfImportsIsRefusedNotACrash) {
    FixtureCopy copy("");
    constexpr int kModules = 4500;
    for (int index = 0; index + 1 < kModules; ++index)
        copy.write("m" + std::to_string(index) + ".yolt",
                   "import \"m" + std::to_string(index + 1) + "\" as n\nfn f() -> int = n::f()\n");
    copy.write("m" + std::to_string(kModules - 1) + ".yolt", "fn f() -> int = 1\n");
    copy.write("main.yolt", "import \"m0\" as m\nm::f()\n");
    ToolRun run = copy.run("run main.yolt");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Imports are nested too deeply: more than 100 modules each import the next."),
              std::string::npos)
        << run.err.substr(0, 300);
    // A chain within the limit still loads.
    copy.write("main.yolt", "import \"m4400\" as m\nm::f()\n");
    ToolRun near = copy.run("run main.yolt");
    EXPECT_EQ(near.status, 0) << near.err.substr(0, 300);
    EXPECT_EQ(near.out, "1  (int)\n");
}

TEST(Imports, AnErrorInsideAModuleFunctionPointsIntoTheModule) {
    FixtureCopy copy("");
    copy.write("m.yolt", "fn f(x: int) -> int = x // 0\nfn g(x: int) -> int = f(x) + 1\n");
    copy.write("main.yolt", "import \"m\" as m\n\n\nm::g(2)\n");
    ToolRun run = copy.run("run main.yolt");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "✖ DivisionByZeroError: Cannot divide by zero.\n"
              "  --> m.yolt:1:25\n"
              "  1 │ fn f(x: int) -> int = x // 0\n"
              "    │ ────────────────────────^\n");
}

TEST(SourceFiles, AByteOrderMarkIsSkippedAtTheStartOfEverySourceFile) {
    FixtureCopy copy("");
    copy.write("util.yolt", kByteOrderMark + "fn twice(x: int) -> int = x * 2\n");
    copy.write("main.yolt", kByteOrderMark + "import \"util\" exposing twice\ntwice(21)\n");
    copy.write("prelude.yolt", kByteOrderMark + "let base = 100\n");
    copy.write("checks.yolt", kByteOrderMark + "test \"adds\" do\n  1 + 1 == 2\nend\n");
    copy.write("messy.yolt", kByteOrderMark + "let   x=1\n");

    ToolRun run = copy.run("run main.yolt");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "42  (int)\n");
    ToolRun prelude = copy.run("--prelude prelude.yolt 'base + 1'");
    EXPECT_EQ(prelude.status, 0) << prelude.err;
    EXPECT_EQ(prelude.out, "101  (int)\n");
    ToolRun test = copy.run("test checks.yolt");
    EXPECT_EQ(test.status, 0) << test.out << test.err;
    ToolRun fmt = copy.run("fmt messy.yolt");
    EXPECT_EQ(fmt.status, 0) << fmt.err;
    EXPECT_EQ(copy.read("messy.yolt"), kByteOrderMark + "let x = 1\n");  // the mark is kept
    // Only at the start: elsewhere it is an unexpected character, as on the command line.
    ToolRun inline_mark = copy.run("'1 +" + kByteOrderMark + " 1'");
    EXPECT_EQ(inline_mark.status, 1);
}

TEST(SourceFiles, AnEmptyOrCommentOnlyPreludeHasNoStatements) {
    FixtureCopy copy("");
    for (const std::string text : {"", "\n\n", "// only a comment\n"}) {
        copy.write("prelude.yolt", text);
        ToolRun run = copy.run("--prelude prelude.yolt '1 + 1'");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "2  (int)\n");
        EXPECT_EQ(run.err, "");
    }
}

TEST(Output, AFailedWriteOfStandardOutputIsAFailure) {
    FixtureCopy copy("");
    copy.write("d.yolt", "/// Doubles.\nfn twice(x: int) -> int = x * 2\n");
    // A long table is written past stdio in pieces: its failure too is reported once.
    const std::string table = "'table(pull(zip(range(0, 20000), range(0, 20000)), \"first\"))'";
    for (const std::string& args : {std::string("1"), std::string("doc d.yolt"), std::string("--help"), table}) {
        ToolRun run = copy.run(args, "", ">/dev/full");
        EXPECT_EQ(run.status, 1) << args;
        const size_t found = run.err.find("error: couldn't write to standard output");
        EXPECT_NE(found, std::string::npos) << run.err;
        EXPECT_EQ(found, run.err.rfind("error: couldn't write to standard output")) << run.err;
    }
}

TEST(DocCommand, TwoSourcesWithOneStemAreRefusedBeforeAnythingIsWritten) {
    FixtureCopy copy("");
    copy.write("a/util.yolt", "/// One.\nfn one() -> int = 1\n");
    copy.write("b/util.yolt", "/// Two.\nfn two() -> int = 2\n");
    ToolRun run = copy.run("doc a b --out out");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error: a/util.yolt and b/util.yolt would both be written to out/util.md\n");
    EXPECT_FALSE(fs::exists(copy.work() / "out"));
}

TEST(FmtCommand, KeepsTheOwnerAndGroupOfAReplacedFile) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    FixtureCopy copy("");
    copy.write("messy.yolt", "let   x=1\n");
    const fs::path file = copy.work() / "messy.yolt";
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    ToolRun run = copy.run("fmt messy.yolt");
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(copy.read("messy.yolt"), "let x = 1\n");
}

TEST(Memory, RunningOutOfMemoryIsAClearError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    FixtureCopy copy("");
    // 1 GiB of address space: ten million-element ranges kept alive cannot fit.
    ToolRun run = copy.run("'count(map(range(0, 10000000), |x| range(0, 10000000)))'", "ulimit -v 1048576");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "✖ ValueError: There is not enough memory to finish this computation.\n");
}

// A failed allocation is the memory error wherever it happens, on the helper threads of a
// parallel load and workbook save as on one core, at every limit from far too little to
// enough (a helper used to end the process when it first touched a thread-local after a
// failed allocation, and the workbook's own threads to end it as an internal error).
TEST(Memory, AFailedAllocationOnAnyCoreIsTheMemoryError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    FixtureCopy copy("");
    // 262,221 rows of nine columns of every kind: coded and plain texts, decimals, dates, booleans, blanks.
    const char* const regions[] = {"north", "south", "east", "west", "Nord", "süd", "ost"};
    std::string rows = "id,k1,k2,k3,d,big,dt,b,q\n";
    for (uint64_t row = 0; row < 262'221; ++row) {
        rows += std::to_string(row * 7919 % 262'221) + "," + (row % 20 == 0 ? "" : std::to_string(row % 50)) + "," +
                regions[row % 7] + ",p" + std::to_string(row * 31 % 100'000) + "," + std::to_string(int(row % 20'000) - 10'000) +
                "." + std::to_string(100 + row % 900) + "," + std::to_string(row * 2'654'435'761 % (uint64_t{1} << 62)) +
                ",2024-" + std::to_string(10 + row % 3) + "-" + std::to_string(10 + row % 18) + "," + (row % 3 ? "true" : "false") +
                "," + (row % 10 == 0 ? "" : std::to_string(int(row % 10) - 5)) + "\n";
    }
    copy.write("t.csv", rows);
    const std::string refused = "✖ ValueError: There is not enough memory to finish this computation.\n";
    int refusals = 0;
    // All cores, then the first alone (the shell's affinity passes to yolt).
    for (const std::string pin : {"", "; taskset -p -c 0 $$ > /dev/null"}) {
        for (const int megabytes : {40, 64, 100, 150}) {
            SCOPED_TRACE(std::to_string(megabytes) + " MB" + (pin.empty() ? "" : ", one core"));
            ToolRun run = copy.run("'save(load(\"t.csv\"), \"out.xlsx\")'", "ulimit -v " + std::to_string(megabytes * 1024) + pin);
            if (run.status == 0) {
                EXPECT_EQ(run.out, "out.xlsx  (text)\n");
                EXPECT_EQ(run.err, "");
            } else {
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.err, refused);
                ++refusals;
            }
        }
    }
    EXPECT_GE(refusals, 2);  // 40 MB is too little on any machine

    // The parallel load needs the memory of the data, not of the thread count: every helper
    // used to get a 64 MiB heap arena of its own (about 400 MB for this load on eight cores).
    ToolRun load = copy.run("'rowcount(load(\"t.csv\"))'", "ulimit -v 250000");
    EXPECT_EQ(load.status, 0) << load.err;
    EXPECT_EQ(load.out, "262,221  (int)\n");
}

// A thread the program starts that cannot get its stack is never an internal error: a
// workbook's read-ahead thread leaves its reading to the load, under the limits that leave
// the rest of the load enough (the memory error otherwise), and the language server, which
// cannot go without its reader and writer threads, says there is not enough memory. A
// thread's stack is as large as the stack limit: at 4 GB, no thread of the default size fits
// in 3 GB of address space, while the main thread runs as ever.
TEST(Memory, AThreadThatCannotStartIsNeverAnInternalError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    FixtureCopy copy("");
    std::string rows = "id,name,qty\n";
    for (int row = 1; row <= 200'000; ++row) rows += std::to_string(row) + ",name" + std::to_string(row % 4097) + "," + std::to_string(row % 997) + "\n";
    copy.write("t.csv", rows);
    ToolRun saved = copy.run("'save(load(\"t.csv\"), \"t.xlsx\")'");
    ASSERT_EQ(saved.status, 0) << saved.err;

    const std::string no_threads = "ulimit -s 4000000; ulimit -v 3000000";
    ToolRun load = copy.run("'rowcount(load(\"t.xlsx\"))'", no_threads);
    EXPECT_EQ(load.status, 0) << load.err;
    EXPECT_EQ(load.out, "200,000  (int)\n");
    for (const int megabytes : {50, 60, 70, 80}) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        ToolRun limited = copy.run("'rowcount(load(\"t.xlsx\"))'", "ulimit -v " + std::to_string(megabytes * 1024));
        if (limited.status == 0) {
            EXPECT_EQ(limited.out, "200,000  (int)\n");
        } else {
            EXPECT_EQ(limited.status, 1);
            EXPECT_EQ(limited.err, "✖ ValueError: There is not enough memory to finish this computation.\n");
        }
    }

    ToolRun server = copy.run("--lsp < /dev/null", no_threads);
    EXPECT_EQ(server.status, 1);
    EXPECT_EQ(server.err, "lsp server error: There is not enough memory to finish this computation.\n");
}

TEST(Memory, AResultTooLargeToPrintIsTheSameClearError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    FixtureCopy copy("");
    std::string rows = "n\n";
    for (int row = 1; row <= 300000; ++row) rows += std::to_string(row) + "\n";
    copy.write("big.csv", rows);
    // A table of a few megabytes whose one wide cell pads all 300,000 lines to a megabyte. A
    // box table is written line by line, but its plain text (`--bare`, a list that holds it)
    // is one text, which cannot be built in the limit.
    const std::string wide = "extend(load(\"big.csv\"), \"s\", if [n] == 1 then pad_left(\"x\", 1000000) else \"\")";
    const std::string limit = "ulimit -v 1048576";
    const std::string refused = "✖ ValueError: There is not enough memory to finish this computation.\n";

    ToolRun expression = copy.run("--bare '" + wide + "'", limit);
    EXPECT_EQ(expression.status, 1);
    EXPECT_EQ(expression.err, refused);
    EXPECT_EQ(expression.out, "");

    copy.write("wide.yolt", "let t = " + wide + "\nt\n");
    ToolRun script = copy.run("--bare run wide.yolt", limit);
    EXPECT_EQ(script.status, 1);
    EXPECT_EQ(script.err, refused);

    // The REPL reports it and carries on with the session as it was.
    copy.write("entries.txt", "let n = 42\nlet t = " + wide + "; 0\narray(t)\nn\n");
    ToolRun repl = copy.run("--no-prelude < entries.txt", limit);
    EXPECT_EQ(repl.status, 0);
    EXPECT_EQ(repl.err, refused);
    EXPECT_TRUE(repl.out.ends_with("  0  (int)\n  42  (int)  [uses: n]\n\n")) << repl.out.substr(0, 300);
}

// Every line of a box table is padded to its widest cell, but the table is written line by
// line: the output may be far larger than the memory that prints it.
TEST(Memory, ATableWithOneLongCellPrintsInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    FixtureCopy copy("");
    const std::string limit = "ulimit -v 2000000";
    auto long_cell_table = [](int rows) {
        const std::string count = std::to_string(rows);
        return "'extend(table(pull(zip(range(0, " + count + "), range(0, " + count + ")), \"first\")), "
               "\"s\", if [first] == 7 then pad_left(\"x\", 200000) else \"short\")'";
    };
    ToolRun printed = copy.run(long_cell_table(400), limit);
    EXPECT_EQ(printed.status, 0) << printed.err;
    EXPECT_EQ(printed.err, "");
    std::vector<std::string_view> lines;
    for (size_t start = 0; start < printed.out.size();) {
        const size_t end = printed.out.find('\n', start);
        lines.push_back(std::string_view(printed.out).substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 404u);
    // (Compared as truths: a failure should not print the 200,000 characters.)
    EXPECT_TRUE(lines[10] == "│     7 │ " + std::string(199999, ' ') + "x │");
    EXPECT_EQ(lines[403].size(), lines[0].size());
    EXPECT_TRUE(lines[403].starts_with("╰───────┴───"));
    EXPECT_TRUE(lines[11].starts_with("│     8 │ short    "));
    // 1.2 GB of lines: drawn whole, they would not fit in the limit.
    ToolRun large = copy.run(long_cell_table(6000), limit, ">/dev/null");
    EXPECT_EQ(large.status, 0) << large.err;
    EXPECT_EQ(large.err, "");
}

// The REPL's `:vars` writes each value's text in pieces: a value whose panel line and
// borders take about 100 MB is drawn in a fraction of that.
TEST(Memory, TheVariablesPanelDrawsALongValueInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    FixtureCopy copy("");
    copy.write("entries.txt", "let n = 42\nlet s = pad_left(\"x\", 8000000); 0\n:vars\nn\n");
    ToolRun repl = copy.run("--no-prelude < entries.txt", "ulimit -v 200000");
    EXPECT_EQ(repl.status, 0);
    EXPECT_EQ(repl.err, "");
    const std::string before = "  0  (int)\n";
    const size_t top = repl.out.find(before);
    ASSERT_NE(top, std::string::npos) << repl.out.substr(0, 2000);
    std::vector<std::string_view> lines;
    size_t start = top + before.size();
    while (lines.size() < 7) {
        const size_t end = repl.out.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(std::string_view(repl.out).substr(start, end - start));
        start = end + 1;
    }
    auto code_points = [](std::string_view line) {
        return static_cast<size_t>(std::count_if(line.begin(), line.end(), [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
    };
    // (Compared as truths: a failure should not print the 8,000,000 characters.)
    EXPECT_TRUE(lines[5] == "│ s        │ " + std::string(7999999, ' ') + "x │ text │");
    EXPECT_TRUE(lines[6].starts_with("╰──────────┴───"));
    for (std::string_view line : lines) EXPECT_EQ(code_points(line), code_points(lines[0]));
    EXPECT_TRUE(std::string_view(repl.out).substr(start) == "  42  (int)  [uses: n]\n\n");
}

}  // namespace
