// The table-styling members of the color module: their checks, the rules they append or
// remove, the predicate's snapshot of the caller's scope, and what the rules resolve to.
#include "stdlib_test_support.hpp"

#include "engine/run/evaluator.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/styles.hpp"

namespace yolt::testing {
namespace {

// Importing color under the alias c lets a test tell messages that repeat the call as written
// (c::highlight()) from messages that carry the function's own name (color::highlight). The tons
// values lie on both sides of 100t, and the 0 in n makes a division by [n] fail on the middle row.
const std::string kSetUp =
    "import \"color\" as c; let red = c::named(\"red\"); let blue = c::named(\"blue\"); "
    "let t = table(column(\"name\", \"a\", \"b\", \"c\"), column(\"tons\", 50t, 150t, 250t), column(\"n\", 1, 0, 2)); ";

std::string eval_styling(const std::string& source) { return eval_source(kSetUp + source); }

// The table a source ends with.
Value styled_table(const std::string& source) {
    // Each call gets a fresh session, so a name bound by one source can't reach the next.
    Session session = session_new(global_function_table());
    Result<RunResult> result = session_eval(session, kSetUp + source);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message) << source;
    // EXPECT_TRUE records a failure but doesn't leave the function, so an error or a value of
    // another kind is answered with an empty table.
    if (!result.ok() || !result->value.is(ValueKind::Table)) return make_table({}, {}).value();
    return result->value;
}

// Whether cell (column, row) of the resolved grid is filled with (r, g, b).
bool filled(const StyleGrid& grid, size_t column, size_t row, uint8_t r, uint8_t g, uint8_t b) {
    // The grid is indexed by column first, then by row. A cell that no rule painted has no fill,
    // so that is tested before the channels are read.
    const std::optional<Color>& fill = grid[column][row].fill;
    return fill && fill->r == r && fill->g == g && fill->b == b;
}

// Column names match in any case and messages give the table's spelling: bars on "Name" complains
// about "name". A column passed through a variable is refused even though its value is a valid
// name, because only literal text is accepted.
TEST(TableStyling, ChecksRefuseWhatCannotStyleATable) {
    const struct {
        const char* source;
        const char* expected;
    } cases[] = {
        {"c::highlight(1, \"tons\", [tons] > 100t, red)", "! TypeError: c::highlight() takes a table first."},
        {"c::highlight_row(array(1), true, red)", "! TypeError: c::highlight_row() takes a table first."},
        {"c::bars(5, \"tons\", red)", "! TypeError: c::bars() takes a table first."},
        {"let col = \"tons\"; c::highlight(t, col, [tons] > 100t, red)",
         "! TypeError: c::highlight()'s column must be literal text, like \"tons\"."},
        {"c::scale_column(t, \"weight\", array(red, blue))", "! NameError: Table has no column \"weight\"."},
        {"c::clear(t, \"TONNES\")", "! NameError: Table has no column \"TONNES\"."},
        {"c::highlight(t, \"tons\", if([n] > 1, true, blank()), red)",
         "! TypeError: color::highlight's predicate must be a boolean row expression, like [tons] > 100t."},
        {"c::highlight_row(t, [n], red)",
         "! TypeError: color::highlight_row's predicate must be a boolean row expression, like [status] == "
         "\"Cancelled\"."},
        {"c::highlight(t, \"tons\", [n] > 1, red, \"white\")",
         "! TypeError: c::highlight()'s fill (and text color, if given) must be colors."},
        {"c::scale_column(t, \"name\", array(red, blue))",
         "! TypeError: color::scale_column colors a numeric column; \"name\" is text."},
        {"c::scale_column(t, \"tons\", array(1, 2))",
         "! TypeError: color::scale_column's colors must be an array of colors, low to high."},
        {"c::bars(t, \"Name\", red)", "! TypeError: color::bars draws a numeric column; \"name\" is text."},
        {"c::bars(t, \"tons\", array(red))", "! TypeError: color::bars's bar color must be a color."},
        {"c::scale_column(t, \"tons\", array(red))",
         "! ValueError: color::scale_column needs at least two colors, low to high."},
    };
    for (const auto& c : cases) EXPECT_EQ(eval_styling(c.source), c.expected) << c.source;
}

// Column 1 is tons, so [tons] > 100t leaves row 0 (50t) bare and paints rows 1 and 2. The fifth
// argument sets the text color independently of the fill.
TEST(TableStyling, HighlightsPaintTheRowsWhereThePredicateHolds) {
    // The column keeps its spelling from the call and resolves ignoring case.
    Value table = styled_table("c::highlight(t, \"Tons\", [tons] > 100t, red, blue)");
    ASSERT_EQ(table.as_table().rules->size(), 1u);
    EXPECT_EQ(*table.as_table().rules->front().column, "Tons");
    StyleGrid grid = resolve_table_styles(table);
    EXPECT_FALSE(grid[1][0].fill);
    EXPECT_TRUE(filled(grid, 1, 1, 255, 0, 0) && filled(grid, 1, 2, 255, 0, 0));
    EXPECT_TRUE(grid[1][2].text_color && grid[1][2].text_color->b == 255);
    EXPECT_FALSE(grid[0][2].fill);
    // Whole rows, and two entries on one column: the later one wins.
    StyleGrid rows = resolve_table_styles(
        styled_table("c::highlight(c::highlight_row(t, [name] == \"a\", blue), \"n\", [n] >= 0, red)"));
    // Only row 0 has the name "a", so the row rule paints it blue across the table. [n] >= 0 holds
    // in that row too, and its rule was appended later, so cell (2, 0) turns red while columns 0
    // and 1 stay blue.
    EXPECT_TRUE(filled(rows, 0, 0, 0, 0, 255) && filled(rows, 1, 0, 0, 0, 255));
    EXPECT_TRUE(filled(rows, 2, 0, 255, 0, 0));
    EXPECT_FALSE(rows[0][1].fill);
}

// The rule is made while limit is 100t, and the source rebinds limit to 200t before returning the
// table.
TEST(TableStyling, PredicatesKeepTheValuesOfTheirTime) {
    Value table = styled_table("let mut limit = 100t; let u = c::highlight(t, \"tons\", [tons] > limit, red); "
                               "let limit = 200t; u");
    StyleGrid grid = resolve_table_styles(table);
    // Row 1 holds 150t, which exceeds 100t but not 200t, so its fill proves that the old limit was
    // used.
    EXPECT_TRUE(filled(grid, 1, 1, 255, 0, 0));
    const TableStyle::Highlight& highlight = std::get<TableStyle::Highlight>(table.as_table().rules->front().kind);
    ASSERT_TRUE(highlight.source);
    ASSERT_NE(highlight.source->value_of("limit"), nullptr);
    EXPECT_EQ(format_value(*highlight.source->value_of("limit")), "100.000 t");
    // The snapshot holds just what the predicate reads from the scope: tons is a column, and red
    // belongs to the call's other arguments, so neither is captured.
    EXPECT_EQ(highlight.source->value_of("tons"), nullptr);
    EXPECT_EQ(highlight.source->value_of("red"), nullptr);
}

// The predicate runs over the rows during the call itself: n is 1, 0, 2, so row 1 divides by zero
// before anything resolves the styles.
TEST(TableStyling, APredicateFailingNowFailsTheCall) {
    EXPECT_EQ(eval_styling("c::highlight(t, \"n\", 10 / [n] > 1, red)"), "! DivisionByZeroError: Cannot divide by zero.");
    // An empty table never runs the predicate.
    Value empty = styled_table("c::highlight(except(t, t), \"n\", 10 / [n] > 1, red)");
    // The rule is appended all the same, although there was no row to try it on.
    EXPECT_EQ(empty.as_table().rules->size(), 1u);
}

// The three rules are a scale on "tons", bars on "TONS" and a row highlight, which has no column.
TEST(TableStyling, ClearRemovesAllOrOneColumnsEntries) {
    const std::string three =
        "let s = c::highlight_row(c::bars(c::scale_column(t, \"tons\", array(red, blue)), \"TONS\", red), true, red); ";
    Value cleared = styled_table(three + "c::clear(s, \"Tons\")");
    // Clearing "Tons" drops both column rules whatever their case. The row rule must survive,
    // because it belongs to no single column.
    ASSERT_TRUE(cleared.as_table().rules);
    ASSERT_EQ(cleared.as_table().rules->size(), 1u);
    EXPECT_FALSE(cleared.as_table().rules->front().column);
    // Once the last rule is gone the table has no rule list at all, rather than an empty one.
    EXPECT_FALSE(styled_table(three + "c::clear(s)").as_table().rules);
    // The input table keeps its entries.
    EXPECT_EQ(styled_table(three + "let x = c::clear(s); s").as_table().rules->size(), 3u);
}

}  // namespace
}  // namespace yolt::testing
