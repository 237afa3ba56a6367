// The Excel equivalence map: its rows, lookups and the Markdown table.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "engine/tools/excel_map.hpp"
#include "engine/ground/text_helpers.hpp"
#include "commands/file_commands.hpp"

namespace yolt {
namespace {

// A bar would split a cell of the Markdown table, so names and notes must have none. Two
// equivalents do contain one, and the renderer has to escape those. The fixed counts mean that
// adding a row requires changing this test and the line count in MarkdownTable.
TEST(ExcelMap, HoldsUniqueUpperCaseRows) {
    ASSERT_EQ(excel_map().size(), 190u);
    std::set<std::string_view> names;
    size_t bars = 0;
    for (const ExcelEquivalent& row : excel_map()) {
        EXPECT_TRUE(names.insert(row.excel).second) << row.excel;
        EXPECT_EQ(upper_case_full(row.excel), row.excel);
        EXPECT_EQ(row.excel.find('|'), std::string_view::npos);
        EXPECT_EQ(row.note.find('|'), std::string_view::npos);
        EXPECT_FALSE(row.equivalent.empty()) << row.excel;
        if (row.equivalent.find('|') != std::string_view::npos) ++bars;
    }
    EXPECT_EQ(bars, 2u);
    // The map keeps an order of its own: its last row is TYPE, whereas the rendered table is
    // sorted and ends with YEARFRAC.
    EXPECT_EQ(excel_map().front().excel, "ABS");
    EXPECT_EQ(excel_map().back().excel, "TYPE");
}

struct LookupCase {
    const char* name;
    std::vector<std::string_view> found;
};

// The query is trimmed and matched without regard to case. A full match is returned alone, so
// `stdev` doesn't bring in STDEV.P. Without one, every name containing the query is returned in
// map order, which is why `dev` lists STDEV.P before STDEV.
TEST(ExcelMap, Lookup) {
    const LookupCase cases[] = {
        {"vlookup", {"VLOOKUP"}},
        {" sum ", {"SUM"}},
        {"stdev", {"STDEV"}},
        {"dev", {"STDEV.P", "STDEV", "STDEV.S"}},
        {"norm.s", {"NORM.S.DIST", "NORM.S.INV"}},
        {"nosuch", {}},
    };
    for (const LookupCase& c : cases) {
        std::vector<std::string_view> names;
        for (const ExcelEquivalent& row : lookup_excel_equivalent(c.name)) names.push_back(row.excel);
        EXPECT_EQ(names, c.found) << c.name;
    }
}

// getline drops the final newline without adding an empty line, so the caller has to check
// separately that the text ends in one.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

TEST(ExcelMap, MarkdownTable) {
    const std::string table = render_excel_map_markdown();
    const std::vector<std::string> lines = lines_of(table);
    // 190 rows plus the heading and the separator line.
    ASSERT_EQ(lines.size(), 192u);
    EXPECT_EQ(table.back(), '\n');
    EXPECT_EQ(lines[0], "| Excel | yolt | Note |");
    EXPECT_EQ(lines[1], "| --- | --- | --- |");
    EXPECT_EQ(lines[2], "| `ABS` | `abs(x)` |  |");
    EXPECT_EQ(lines[3].substr(0, 9), "| `ACOS` ");
    EXPECT_EQ(lines.back().substr(0, 13), "| `YEARFRAC` ");
    // The bar of the lambda syntax is escaped with a backslash, without which the row would gain
    // extra columns.
    EXPECT_NE(table.find("| `LAMBDA` | `\\|x\\| …` |  |\n"), std::string::npos);
    // Byte order: shorter names first, "." and digits before letters.
    EXPECT_LT(table.find("`ATAN2`"), table.find("`ATANH`"));
    EXPECT_LT(table.find("`LOG`"), table.find("`LOG10`"));
    EXPECT_LT(table.find("`STDEV`"), table.find("`STDEV.P`"));
    EXPECT_LT(table.find("`T.TEST`"), table.find("`TAKE`"));
}

TEST(ExcelCommand, PrintsRowsOrRefuses) {
    std::ostringstream out, err;
    EXPECT_EQ(run_excel_command("vlookup", out, err), 0);
    EXPECT_EQ(out.str(), "VLOOKUP → lookup(t, key, reference, reference_key, value)  (or left_join)\n");
    EXPECT_EQ(err.str(), "");

    std::ostringstream out2, err2;
    // The refusal goes to the error stream with exit code 1. The name is echoed in upper case but
    // untrimmed, hence the two spaces before NOSUCH.
    EXPECT_EQ(run_excel_command(" nosuch", out2, err2), 1);
    EXPECT_EQ(out2.str(), "");
    EXPECT_EQ(err2.str(), "No yolt equivalent is recorded for Excel's  NOSUCH.\n");

    std::ostringstream out3, err3;
    // A query of blanks alone counts as no query and prints the whole table.
    EXPECT_EQ(run_excel_command("  ", out3, err3), 0);
    EXPECT_EQ(out3.str(), render_excel_map_markdown());
}

}  // namespace
}  // namespace yolt
