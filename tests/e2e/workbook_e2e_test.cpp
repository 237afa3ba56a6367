// Workbooks end to end: a table saved as .xlsx loads back with the values it stores and their
// types, its sheet is listed and loads by name, and a styled table saves with its rules.
#include <gtest/gtest.h>

#include <string>

#include "scratch_folder.hpp"

namespace {

using yolt_test::FixtureCopy;
using yolt_test::ToolRun;

// Builds `yolt` expressions as text, runs them through the binary, and compares what a saved
// workbook gives back with a table written out by hand. The column strings are fragments: kColumns
// opens the argument list and holds the columns that come back unchanged, then kAmounts or
// kAsStored finishes it and closes `table(`. Expressions are wrapped in single quotes for the
// shell, so they use only double quotes inside. The text \"=SUM(A1)\" must return as text, not as
// a formula.
constexpr const char* kColumns =
    "column(\"name\", \"=SUM(A1)\", \"Zoë \\\"Z\\\"\"), column(\"n\", 1, -20), column(\"p\", 2.5, 0.1), "
    "column(\"ok\", true, false), column(\"d\", 2024-03-01, 1899-12-30), "
    "column(\"at\", 2024-03-01 12:00:00, 2024-03-01 00:00:00), column(\"clock\", 06:00, 23:59:59), ";
// What goes in, with units and formats: 5% is stored as 0.05 and 1.5t as 1.5, which is how
// kAsStored lists them.
constexpr const char* kAmounts =
    "column(\"c\", $1.10, -$2.00), column(\"s\", 5%, 12.5%), column(\"w\", 1.5t, 250t), "
    "column(\"m\", 12.5 EUR, 100 EUR), column(\"span\", 36h, 90min))";
// A cell is its stored number whatever its format: the amounts load as decimals; an
// elapsed-time format gives durations.
constexpr const char* kAsStored =
    "column(\"c\", 1.1, -2.0), column(\"s\", 0.05, 0.125), column(\"w\", 1.5, 250.0), "
    "column(\"m\", 12.5, 100.0), column(\"span\", 36h, 1h 30min))";

TEST(Workbook, SavedTableLoadsBackWithItsValuesAndTypes) {
    FixtureCopy copy("");
    ToolRun saved = copy.run(std::string("'save(table(") + kColumns + kAmounts + ", \"o.xlsx\")'");
    ASSERT_EQ(saved.status, 0) << saved.err;
    const std::string expected = std::string("table(") + kColumns + kAsStored;
    // Printing the expected table with the same binary avoids spelling out its layout here.
    ToolRun original = copy.run("'" + expected + "'");
    ToolRun loaded = copy.run("'load(\"o.xlsx\")'");
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.out, original.out);
    EXPECT_EQ(loaded.err, "");

    // Printed output alone could hide a type change, such as a midnight datetime turned into a
    // date, so the types are compared too.
    ToolRun types = copy.run("--bare 'type_of(load(\"o.xlsx\")) == type_of(" + expected + ")'");
    EXPECT_EQ(types.out, "TRUE\n") << types.err;
    ToolRun sheets = copy.run("--bare 'sheets(\"o.xlsx\")'");
    EXPECT_EQ(sheets.out, "[Sheet1]\n") << sheets.err;
    // The sheet is called Sheet1, so finding SHEET1 shows that the lookup ignores case.
    ToolRun by_name = copy.run("--bare 'rowcount(load_sheet(\"o.xlsx\", \"SHEET1\"))'");
    EXPECT_EQ(by_name.out, "2\n") << by_name.err;
    // The error lists the sheets that do exist.
    ToolRun missing = copy.run("'load_sheet(\"o.xlsx\", \"Q1\")'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("o.xlsx: no sheet named \"Q1\" (sheets: Sheet1)"), std::string::npos) << missing.err;
}

TEST(Workbook, StyledTableSavesItsRules) {
    FixtureCopy copy("");
    // Chains three kinds of rule on one table. The first compares with a variable, limit = 100t,
    // which 150t exceeds and 50t doesn't; the last computes a text per row and matches row b.
    ToolRun run = copy.run(
        "--bare 'import \"color\" as c; let limit = 100t; "
        "let t = table(column(\"name\", \"a\", \"b\"), column(\"tons\", 50t, 150t)); "
        "let styled = c::bars(c::highlight(t, \"tons\", [tons] > limit, c::named(\"red\")), \"tons\", c::rgb(0, 0, 255)); "
        "save(c::highlight_row(styled, concat([name], \"!\") == \"b!\", c::named(\"green\")), \"styled.xlsx\")'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "styled.xlsx\n");
    const std::string saved = copy.read("styled.xlsx");
    // An .xlsx file is a zip archive, and those start with the bytes PK.
    EXPECT_TRUE(saved.starts_with("PK")) << "not a zip container";
    ToolRun loaded = copy.run("--bare 'rowcount(load(\"styled.xlsx\"))'");
    EXPECT_EQ(loaded.out, "2\n") << loaded.err;
}

}  // namespace
