// End-to-end runs of the builtins that write files (save, write_bytes) and of input on exact
// bytes, each in a fresh scratch folder; a save that can't finish leaves the old file intact.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using yolt_test::FixtureCopy;
using yolt_test::ToolRun;

// The two rows hold what the writers must handle: a trailing zero in 2.50, a note with a comma, an
// empty qty, and a note with doubled quotes.
constexpr const char* kOrders =
    "customer,qty,price,shipped,paid,note\n"
    "KVB,3,2.50,2024-01-02,true,\"crates, 2 of them\"\n"
    "ZEP,,12.00,2024-02-03,false,\"say \"\"hi\"\"\"\n";

TEST(Save, WritesEachFormatByExtension) {
    FixtureCopy copy("");
    copy.write("orders.csv", kOrders);
    // One script saves the same table through three extensions, two of them in mixed letter case.
    // The fourth save loads the file again with a declared schema of two columns, so out.json is
    // built from a different table than the others.
    ToolRun run = copy.run(
        "'let t = load(\"orders.csv\"); save(t, \"out.CSV\"); save(t, \"out.Tsv\"); save(t, \"out.jsonl\"); "
        "save(load(\"orders.csv\", \"customer:text, price:decimal\"), \"out.json\")'");
    ASSERT_EQ(run.status, 0) << run.err;
    // Four files are saved, but a script displays the value of its last expression, so just the
    // path returned by the fourth save appears, here with its type.
    EXPECT_EQ(run.out, "out.json  (text)\n");
    // Numbers are written from their values, not from the source text: 2.50 becomes 2.5 and 12.00
    // becomes 12. The missing qty is an empty field, and a note is quoted because it holds a comma
    // or a quote.
    EXPECT_EQ(copy.read("out.CSV"),
              "customer,qty,price,shipped,paid,note\n"
              "KVB,3,2.5,2024-01-02,true,\"crates, 2 of them\"\n"
              "ZEP,,12,2024-02-03,false,\"say \"\"hi\"\"\"\n");
    // The separator decides the quoting: a comma is ordinary text between tabs, so the first note
    // loses its quotes, while the second keeps them for the quotes inside it.
    EXPECT_EQ(copy.read("out.Tsv"),
              "customer\tqty\tprice\tshipped\tpaid\tnote\n"
              "KVB\t3\t2.5\t2024-01-02\ttrue\tcrates, 2 of them\n"
              "ZEP\t\t12\t2024-02-03\tfalse\t\"say \"\"hi\"\"\"\n");
    // JSON keeps the kinds of values apart: the missing qty is null, numbers and booleans are
    // bare, and dates are strings.
    EXPECT_EQ(copy.read("out.jsonl"),
              "{\"customer\":\"KVB\",\"qty\":3,\"price\":2.5,\"shipped\":\"2024-01-02\",\"paid\":true,\"note\":\"crates, 2 of them\"}\n"
              "{\"customer\":\"ZEP\",\"qty\":null,\"price\":12,\"shipped\":\"2024-02-03\",\"paid\":false,\"note\":\"say \\\"hi\\\"\"}\n");
    // The declared schema names customer and price, so the other four columns are absent. Cells
    // are stored as strings, even decimals, and no line break follows the last brace.
    EXPECT_EQ(copy.read("out.json"),
              "{\n  \"version\": 2,\n  \"state\": {\n    \"schema\": [\n"
              "      {\n        \"name\": \"customer\",\n        \"type\": \"text\",\n        \"formula\": \"\"\n      },\n"
              "      {\n        \"name\": \"price\",\n        \"type\": \"decimal\",\n        \"formula\": \"\"\n      }\n"
              "    ],\n    \"rows\": [\n"
              "      [\n        \"KVB\",\n        \"2.5\"\n      ],\n"
              "      [\n        \"ZEP\",\n        \"12\"\n      ]\n"
              "    ]\n  }\n}");

    // What was saved loads and opens back as the same table.
    ToolRun back = copy.run("'save(load(\"out.CSV\"), \"again.csv\")'");
    EXPECT_EQ(back.status, 0) << back.err;
    // The second save is compared with the first rather than with kOrders, whose 2.50 and 12.00
    // were already shortened by the first save.
    EXPECT_EQ(copy.read("again.csv"), copy.read("out.CSV"));
    ToolRun opened = copy.run("'open(\"out.json\")'");
    EXPECT_EQ(opened.out,
              "╭──────────┬───────╮\n│ customer │ price │\n├──────────┼───────┤\n│ KVB      │   2.5 │\n"
              "│ ZEP      │  12.0 │\n╰──────────┴───────╯\n")
        << opened.err;
}

TEST(Save, XlsxInAnyLetterCaseGoesToTheWorkbookWriter) {
    FixtureCopy copy("");
    copy.write("orders.csv", kOrders);
    // The schema declares qty as int? because the ZEP row has no quantity. The --bare flag makes
    // the printed path come without its type.
    ToolRun run = copy.run("--bare 'save(load(\"orders.csv\", \"customer:text, qty:int?, price:decimal\"), \"out.XLSX\")'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "out.XLSX\n");
    // An .xlsx file is a zip package, and zip files begin with the letters PK, so this tells a
    // workbook from text saved under that name.
    EXPECT_TRUE(copy.read("out.XLSX").starts_with("PK")) << "not a zip container";
    ToolRun back = copy.run("'save(load(\"out.XLSX\"), \"back.csv\")'");
    ASSERT_EQ(back.status, 0) << back.err;
    // The workbook is checked through its contents, by loading it and saving it as CSV. The
    // missing qty must come back as an empty field, not as 0.
    EXPECT_EQ(copy.read("back.csv"), "customer,qty,price\nKVB,3,2.5\nZEP,,12\n");
}

TEST(Save, TablesWithoutRowsAndTheReturnedPath) {
    FixtureCopy copy("");
    ToolRun run = copy.run("--bare 'let t = table(\"a:int, b:text\"); save(t, \"e.csv\"); save(t, \"e.jsonl\")'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "e.jsonl\n");
    // Without rows the CSV still has its header line, whereas JSON Lines carries column names
    // inside each row's object and so ends up with no content.
    EXPECT_EQ(copy.read("e.csv"), "a,b\n");
    EXPECT_EQ(copy.read("e.jsonl"), "");
}

TEST(Save, RefusalsWriteNothing) {
    FixtureCopy copy("");
    copy.write("orders.csv", kOrders);
    // No schema is given, so qty is inferred as int? from its empty cell, and that type is what
    // the .table format turns down.
    ToolRun optional = copy.run("'save(load(\"orders.csv\"), \"out.table\")'");
    EXPECT_EQ(optional.status, 1);
    EXPECT_NE(optional.err.find("save(): out.table: column qty has type int?, which a workbench file can't store"),
              std::string::npos)
        << optional.err;
    EXPECT_FALSE(fs::exists(copy.work() / "out.table"));
}

// Dates and date-times of every supported year, past 9999 and before 1 written with a sign as
// they display, read back as the same values from every text format and a table editor file,
// inferred or declared; a workbook, whose serial dates end at 9999-12-31, refuses them.
TEST(Save, FarDatesReadBackAsSaved) {
    FixtureCopy copy("");
    // The columns mix the farthest years with 10000, -1 and an ordinary 2024 date, in a different
    // order in each, so no row holds just easy values.
    const std::string table =
        "table(column(\"d\", date(262142, 12, 31), date(10000, 1, 1), date(-1, 12, 31), date(-262143, 1, 1), date(2024, 3, 1)), "
        "column(\"at\", datetime(10000, 1, 1, 0, 0, 0), datetime(262142, 12, 31, 23, 59, 59), datetime(-1, 12, 31, 12, 30), "
        "datetime(-262143, 1, 1, 0, 0, 1), datetime(2024, 3, 1, 8, 0)))";
    ToolRun saved = copy.run("'let t = " + table + "; save(t, \"t.csv\"); save(t, \"t.tsv\"); save(t, \"t.jsonl\"); save(t, \"t.yt\")'");
    ASSERT_EQ(saved.status, 0) << saved.err;
    // A year past 9999 gets a plus sign and a year before 1 a minus sign, with at least four
    // digits: year -1 is written -0001.
    const std::string csv =
        "d,at\n+262142-12-31,+10000-01-01 00:00:00\n+10000-01-01,+262142-12-31 23:59:59\n-0001-12-31,-0001-12-31 12:30:00\n"
        "-262143-01-01,-262143-01-01 00:00:01\n2024-03-01,2024-03-01 08:00:00\n";
    EXPECT_EQ(copy.read("t.csv"), csv);
    // Each entry is an expression pasted into the script below. The first four leave the types to
    // the file, and the last two declare them.
    for (const std::string load : {"load(\"t.csv\")", "load(\"t.tsv\")", "load(\"t.jsonl\")", "open(\"t.yt\")",
                                   "load(\"t.csv\", \"d: date, at: datetime\")", "load(\"t.jsonl\", \"d: date, at: datetime\")"}) {
        SCOPED_TRACE(load);
        ToolRun back = copy.run("--bare 'let t = " + load + "; save(t, \"back.csv\"); type_of(t)'");
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(back.out, "table{d: date, at: datetime}\n");
        // Whatever format was read, the table is saved as CSV again, so one expected text serves
        // the whole loop.
        EXPECT_EQ(copy.read("back.csv"), csv);
    }

    // The target exists beforehand with contents that are no workbook, so a refused save that
    // touched it would show up in the comparison below.
    copy.write("t.xlsx", "old\n");
    ToolRun workbook = copy.run("'save(" + table + ", \"t.xlsx\")'");
    EXPECT_EQ(workbook.status, 1);
    EXPECT_TRUE(workbook.err.starts_with("✖ ValueError: save(): t.xlsx: column \"d\", row 1: the date +262142-12-31 is past 9999-12-31, "
                                         "the last date a workbook holds.\n"))
        << workbook.err;
    EXPECT_EQ(copy.read("t.xlsx"), "old\n");
    // The upper limit is inclusive, so 9999-12-31 is accepted, and so is a date before year 1.
    // Loading the result also shows that the old text was replaced by a real workbook.
    ToolRun early = copy.run("--bare 'save(table(column(\"d\", date(-1, 12, 31), date(9999, 12, 31))), \"t.xlsx\"); type_of(load(\"t.xlsx\"))'");
    EXPECT_EQ(early.status, 0) << early.err;
    EXPECT_EQ(early.out, "table{d: date}\n");
}

TEST(Save, AFailedWriteLeavesThePreviousFile) {
    FixtureCopy copy("");
    std::string big = "n,label\n";
    // The rows come to about 100 KB, far more than the 16 KiB allowed below. The test process
    // writes big.csv itself, so the limit on the run doesn't apply to it.
    for (int row = 0; row < 5000; ++row) big += std::to_string(row) + ",row number " + std::to_string(row) + "\n";
    copy.write("big.csv", big);
    copy.write("out.csv", "old\n");
    // A file-size limit of 16 KiB (32 blocks of 512 bytes) for the run: the save's temporary
    // file can't grow past it.
    ToolRun run = copy.run("'save(load(\"big.csv\"), \"out.csv\")'", "ulimit -f 32");
    EXPECT_EQ(run.status, 1);
    // A write past the limit fails with EFBIG, whose system text is "File too large". By default
    // the SIGXFSZ signal would end the process, so status 1 and this message show that the tool
    // handled an ordinary write error.
    EXPECT_NE(run.err.find("save(): out.csv: File too large"), std::string::npos) << run.err;
    EXPECT_EQ(copy.read("out.csv"), "old\n");
    // The unfinished temporary file must be gone too, so no name left in the folder may contain
    // ".tmp".
    for (const auto& entry : fs::directory_iterator(copy.work())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

TEST(RawBytes, WriteThenReadGivesTheSameBytes) {
    FixtureCopy copy("");
    // The bytes include a zero, 0xff (not valid in UTF-8) and a line feed, each of which text
    // handling could change. write_bytes returns the path, which feeds read_bytes.
    ToolRun run = copy.run("--bare 'let p = write_bytes(x\"00ff0a41\", \"b.bin\"); read_bytes(p) == x\"00ff0a41\"'");
    EXPECT_EQ(run.out, "TRUE\n") << run.err;
    // The length 4 is needed: built from the literal alone, the string would end at its first
    // byte, which is zero.
    EXPECT_EQ(copy.read("b.bin"), std::string("\x00\xff\x0a\x41", 4));
    ToolRun empty = copy.run("--bare 'write_bytes(x\"\", \"empty.bin\")'");
    EXPECT_EQ(empty.out, "empty.bin\n") << empty.err;
    EXPECT_EQ(copy.read("empty.bin"), "");
    // Parent folders aren't created for the caller; the system's error is reported with the path.
    ToolRun missing = copy.run("'write_bytes(x\"00\", \"no/such/folder/b.bin\")'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("write_bytes: no/such/folder/b.bin: No such file or directory"), std::string::npos)
        << missing.err;
}

TEST(Input, LineEndsAndTheEndOfInput) {
    FixtureCopy copy("");
    struct Case {
        const char* input;
        const char* printed;
    };
    // The '|' stands for the line break between the printed line and the answer to "line is text".
    // An empty line is still text, while the end of input gives blank, so the last two cases must
    // differ.
    const Case cases[] = {
        {"abc\r\nnext\n", "abc|TRUE"},
        {"abc", "abc|TRUE"},
        {"abc\r", "abc|TRUE"},
        {"\n", "|TRUE"},
        {"", "blank|FALSE"},
    };
    for (const Case& c : cases) {
        copy.write("in.txt", c.input);
        // Redirecting from and to files passes the exact bytes, including a lone carriage return
        // or an input with no line break at its end.
        copy.run("--bare 'let line = input(); print(line); line is text'", "", "< in.txt > out.txt");
        std::string printed(c.printed);
        // For the input "\n" the expected "|TRUE" becomes a line break, then TRUE, and the final
        // line break is added in the comparison.
        printed.replace(printed.find('|'), 1, "\n");
        EXPECT_EQ(copy.read("out.txt"), printed + "\n") << c.input;
    }
    // In UTF-8 the byte 0xe9 opens a three-byte sequence, and the line feed after it can't
    // continue one, so the input is invalid.
    copy.write("in.txt", "caf\xe9\n");
    ToolRun bad = copy.run("'input()'", "", "< in.txt > out.txt");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("input(): stream did not contain valid UTF-8"), std::string::npos) << bad.err;
}

}  // namespace
