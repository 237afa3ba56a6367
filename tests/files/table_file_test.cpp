// Table files: the written layout, the reader's rules and messages, and the computed table
// with its problem list and formula columns.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/run/evaluator.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "files/loading/computed_table.hpp"
#include "files/formats/table_file/table_file.hpp"
#include "files/saving/table_save.hpp"
#include "files_test_support.hpp"

namespace yolt {
namespace {

using testing::eval_value;
using testing::read_file;
using testing::ScratchFolder;

// Takes table files from typed table to text and back, and builds computed tables from the same
// state. A TableEditorState, a schema of column specs plus rows of cell text, is the meeting
// point: table_to_editor_state makes one from a table, table_file_json writes it, parse_table_file
// reads it, and build_computed_table turns it into typed and formula columns. The writing tests
// compare bytes, the reading tests compare summaries or messages with positions, and the computed
// tests mostly compare problem lines or displayed cells through built. Tests that touch the disk
// work inside a ScratchFolder of their own, so they share no files.
TEST(TableFileWriting, LayoutIsExact) {
    // make_table takes the cells by column while the file stores them by row, so the first cells
    // of both columns must come out together as one row. The text covers a quote and a tab, which
    // are escaped, an é, which stays as it is, and an empty cell.
    const Value table = *make_table({{"name", Type::text()}, {"qty", Type::int_()}},
                                    {Elements({Value::text("a \"b\"\tc é"), Value::text("")}),
                                     Elements({Value::integer(3), Value::integer(-4)})});
    const TableEditorState state = *table_to_editor_state(table);
    // Integers are written as JSON strings, so 3 becomes "3". The expected text has no newline
    // after the last brace.
    EXPECT_EQ(table_file_json(state),
              "{\n"
              "  \"version\": 2,\n"
              "  \"state\": {\n"
              "    \"schema\": [\n"
              "      {\n"
              "        \"name\": \"name\",\n"
              "        \"type\": \"text\",\n"
              "        \"formula\": \"\"\n"
              "      },\n"
              "      {\n"
              "        \"name\": \"qty\",\n"
              "        \"type\": \"int\",\n"
              "        \"formula\": \"\"\n"
              "      }\n"
              "    ],\n"
              "    \"rows\": [\n"
              "      [\n"
              "        \"a \\\"b\\\"\\tc é\",\n"
              "        \"3\"\n"
              "      ],\n"
              "      [\n"
              "        \"\",\n"
              "        \"-4\"\n"
              "      ]\n"
              "    ]\n"
              "  }\n"
              "}");
    // Empty lists stay on one line as [], both for a state with nothing in it and, below, for a
    // schema without rows.
    EXPECT_EQ(table_file_json(TableEditorState{}),
              "{\n  \"version\": 2,\n  \"state\": {\n    \"schema\": [],\n    \"rows\": []\n  }\n}");
    EXPECT_EQ(table_file_json(TableEditorState{{{"a", "int", ""}}, {}}),
              "{\n  \"version\": 2,\n  \"state\": {\n    \"schema\": [\n      {\n        \"name\": \"a\",\n"
              "        \"type\": \"int\",\n        \"formula\": \"\"\n      }\n    ],\n    \"rows\": []\n  }\n}");
}

TEST(TableFileWriting, RefusesWhatItCantStore) {
    // This table has no rows, so the refusal comes from the column's type and not from a cell.
    EXPECT_EQ(table_to_editor_state(eval_value("table(\"a:int?\")")).error().message,
              "column a has type int?, which a workbench file can't store");
    const Value fractions = *make_table({{"f", Type::fraction()}}, {Elements({Value::fraction({1, 2})})});
    EXPECT_EQ(table_to_editor_state(fractions).error().message,
              "column f has type fraction, which a workbench file can't store");
    // The column is declared int but its boxed elements hold a blank. The type passes and the cell
    // is what fails, hence the different message, with the column name as a prefix.
    const Value with_blank = *make_table({{"a", Type::int_()}}, {Elements::boxed({Value::integer(1), Value()})});
    EXPECT_EQ(table_to_editor_state(with_blank).error().message,
              "column a: can't write a blank value to a workbench file");
}

TEST(TableFileWriting, RowByRowWritingGivesTheSameBytesAndFailsWithoutATrace) {
    // Past a megabyte of text, so the file is written in several pieces.
    std::vector<std::string> names;
    std::vector<int64_t> counts;
    // Indentation alone takes 6 + 8 + 8 + 6 = 28 bytes a row, so 40000 rows give at least 1120000
    // bytes, more than the 1048576 checked below.
    for (int64_t row = 0; row < 40000; ++row) {
        // One row in seven needs escapes and has a two-byte character, so such text turns up
        // throughout the output and not just at its start.
        names.push_back(row % 7 == 0 ? "quote \" tab \t é" : "row " + std::to_string(row));
        // The values run from -5000 to 1474963, so both signs and several digit lengths are
        // written.
        counts.push_back(row * 37 - 5000);
    }
    const Value table = *make_table({{"name", Type::text()}, {"n", Type::int_()}},
                                    {Elements::from_texts(std::span<const std::string>(names)), Elements::from_ints(counts)});
    ScratchFolder folder;
    const std::string path = folder.path("big.table");
    ASSERT_TRUE(write_table_file(table, path).ok());
    const std::string written = read_file(path);
    EXPECT_GT(written.size(), size_t{1} << 20);
    // The text built in one go from the whole state is the reference. The direct writer has to
    // match it byte for byte, here and for a table without rows.
    EXPECT_EQ(written, table_file_json(*table_to_editor_state(table)));
    const Value empty = eval_value("table(\"a:int\")");
    ASSERT_TRUE(write_table_file(empty, folder.path("empty.table")).ok());
    EXPECT_EQ(read_file(folder.path("empty.table")), table_file_json(*table_to_editor_state(empty)));

    // A blank in the last row fails after most rows were written: the old file stays, and no
    // temporary file is left beside it.
    ValueList values(40000, Value::integer(1));
    values.back() = Value();
    const Value late_blank = *make_table({{"a", Type::int_()}}, {Elements::boxed(values)});
    // The target is the big file written above, so the next check can tell whether the failed
    // write touched it.
    EXPECT_EQ(write_table_file(late_blank, path).error().message, "column a: can't write a blank value to a workbench file");
    EXPECT_EQ(read_file(path), written);
    size_t entries = 0;
    // is_regular_file adds 0 or 1. Two files are expected, big.table and empty.table, so a
    // leftover temporary file would make the count 3.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path(""))) entries += entry.is_regular_file();
    EXPECT_EQ(entries, 2u);
}

TEST(TableFileReading, AcceptedShapes) {
    struct Case {
        const char* text;
        const char* summary;  // names and types, then the rows
    };
    // Objects take their keys in either order and skip unknown ones such as width and extra.
    // Arrays give the same fields by position: version then state, schema then rows, name then
    // type then formula. A missing formula, schema or rows reads as empty, but Refusals shows that
    // version, state and a column's name and type can't be left out this way.
    const Case cases[] = {
        {R"({"version": 2, "state": {}})", ""},
        {R"({"state": {"rows": [["1"]], "schema": [{"type": "int", "name": "a", "width": 10}]}, "extra": [1, {"x": null}], "version": 2})",
         "a:int: | 1"},
        {R"([2, [[["a", "int"], ["b", "int", "[a] + 1"]], [["1", ""]]]])", "a:int: b:int:[a] + 1 | 1,"},
        {R"([2, [[["a", "text"]]]])", "a:text:"},
        {" \t\r\n{\"version\": 2, \"state\": []}\n\n", ""},
        {R"({"version": 2, "state": {"rows": [["\u00e9\ud83d\ude00\n"]]}})", "| é😀\n"},
    };
    for (const Case& c : cases) {
        Result<TableEditorState> state = parse_table_file(c.text);
        // Stops here on a failure, because the lines below read through the result.
        ASSERT_TRUE(state.ok()) << c.text << ": " << state.error().message;
        std::string summary;
        // A column without a formula still ends in a colon. In the third case the columns give
        // "a:int: b:int:[a] + 1" and the row ["1", ""] adds " | 1,", where nothing after the comma
        // stands for the empty cell.
        for (const ColumnSpec& spec : state->schema) summary += (summary.empty() ? "" : " ") + spec.name + ":" + spec.type + ":" + spec.formula;
        for (const auto& row : state->rows) {
            summary += " |";
            for (size_t index = 0; index < row.size(); ++index) summary += (index ? "," : " ") + row[index];
        }
        // With no columns the first row puts a space at the front, which the expected summaries
        // leave out.
        if (summary.starts_with(' ')) summary.erase(0, 1);
        EXPECT_EQ(summary, c.summary) << c.text;
    }
}

TEST(TableFileReading, Refusals) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Columns count from 1 and point just past what was read: the 5 in "rows": 5 sits at column 34
    // and is reported at 35, while the stray x is reported at its own column 29. The shape of the
    // document is checked before the version number, so version 3 with bad rows gets the shape
    // error. The version must be an integer that fits 32 bits without a sign: 2.0 is refused, and
    // 4294967296 is one too large.
    const Case cases[] = {
        {"", "Invalid table file: EOF while parsing a value at line 1 column 1"},
        {R"({"state": {}})", "Invalid table file: missing field `version` at line 1 column 14"},
        {R"({"version": 2})", "Invalid table file: missing field `state` at line 1 column 15"},
        {R"({"version": 1, "state": {}})", "Unsupported table file version 1."},
        {R"({"version": 3, "state": {}})", "Unsupported table file version 3."},
        {R"({"version": 3, "state": {"rows": 5}})",
         "Invalid table file: invalid type: integer `5`, expected a sequence at line 1 column 35"},
        {R"({"version": 2.0, "state": {}})", "Invalid table file: invalid type: floating point `2.0`, expected u32 at line 1 column 16"},
        {R"({"version": "2", "state": {}})", "Invalid table file: invalid type: string \"2\", expected u32 at line 1 column 16"},
        {R"({"version": -1, "state": {}})", "Invalid table file: invalid value: integer `-1`, expected u32 at line 1 column 15"},
        {R"({"version": 4294967296, "state": {}})",
         "Invalid table file: invalid value: integer `4294967296`, expected u32 at line 1 column 23"},
        {R"({"version": 2, "version": 2, "state": {}})", "Invalid table file: duplicate field `version` at line 1 column 27"},
        {R"({"version": 2, "state": 7})",
         "Invalid table file: invalid type: integer `7`, expected struct TableEditorState at line 1 column 26"},
        {"7", "Invalid table file: invalid type: integer `7`, expected struct TablePayload at line 1 column 2"},
        {R"({"version": 2, "state": {"schema": [{"name": "a"}]}})",
         "Invalid table file: missing field `type` at line 1 column 50"},
        {R"({"version": 2, "state": {"schema": [["a"]]}})",
         "Invalid table file: invalid length 1, expected struct ColumnSpec with 3 elements at line 1 column 42"},
        {R"([2])", "Invalid table file: invalid length 1, expected struct TablePayload with 2 elements at line 1 column 4"},
        {R"([2, {}, 3])", "Invalid table file: trailing characters at line 1 column 9"},
        {R"({"version": 2, "state": {"rows": [[5]]}})",
         "Invalid table file: invalid type: integer `5`, expected a string at line 1 column 37"},
        {R"({"version": 2, "state": {"rows": [[null]]}})",
         "Invalid table file: invalid type: null, expected a string at line 1 column 40"},
        {R"({"version": 2, "state": {"rows": [["a"], true]}})",
         "Invalid table file: invalid type: boolean `true`, expected a sequence at line 1 column 46"},
        {R"({"version": 2, "state": {"schema": [{"name": ["x"], "type": "int"}]}})",
         "Invalid table file: invalid type: sequence, expected a string at line 1 column 51"},
        {R"({"version": 2, "state": {}} x)", "Invalid table file: trailing characters at line 1 column 29"},
        {"{\"version\": 2,\n \"state\": {\"rows\": [[\"a\",]]}}", "Invalid table file: trailing comma at line 2 column 26"},
        {R"({"version": 2, "state": {"rows": [["a\q"]]}})", "Invalid table file: invalid escape at line 1 column 39"},
    };
    for (const Case& c : cases) {
        Result<TableEditorState> state = parse_table_file(c.text);
        ASSERT_FALSE(state.ok()) << c.text;
        EXPECT_EQ(state.error().message, c.message) << c.text;
    }
}

TEST(TableFileReading, FilesAndTheirFailures) {
    ScratchFolder folder;
    const std::string good = folder.write("t.table", R"({"version": 2, "state": {"schema": [{"name": "a", "type": "int"}], "rows": [["1"]]}})");
    EXPECT_EQ(read_table_file(good)->rows.size(), 1u);
    // A lone E9 byte is é in Latin-1, but in UTF-8 it opens a three-byte sequence, so the quote
    // after it makes the text invalid.
    const std::string bad_text = folder.write("latin1.table", "{\"version\": 2, \"state\": {\"rows\": [[\"\xe9\"]]}}");
    EXPECT_EQ(read_table_file(bad_text).error().message, bad_text + ": stream did not contain valid UTF-8");
    // Failures to open, decode or parse a file carry its path in front. parse_table_file, which is
    // given just the text, has no such prefix.
    EXPECT_EQ(read_table_file(folder.path("none.table")).error().message, folder.path("none.table") + ": No such file or directory");
    const std::string broken = folder.write("broken.table", "{");
    EXPECT_EQ(open_table_file(broken).error().message, broken + ": Invalid table file: EOF while parsing an object at line 1 column 2");
}

TEST(TableFileReading, SavedTablesOpenAsSaved) {
    ScratchFolder folder;
    const std::string path = folder.path("round.table");
    // The table has no rows and serves for its schema, which table_to_editor_state turns into type
    // names.
    const Value table = eval_value(
        "let t = table(\"name:text, qty:int, price:decimal, cost:currency, mass:tonnage, share:percent, day:date, "
        "ok:boolean, code:blob, bits:bitstring\"); t");
    // Rows come from a state written by hand, so every type is covered without a table literal.
    TableEditorState state = *table_to_editor_state(table);
    // The ten cells match the ten columns in order. They must be spelled just as saving spells
    // them, since the two files are compared byte for byte after a trip through typed values.
    state.rows = {{"a \"q\"\tb é", "3", "2.5", "-$3.1", "12.5t", "50%", "2024-01-02", "true", "x\"0aff\"", "101"}};
    ASSERT_TRUE(write_table_file_json(state, path).ok());
    const Value opened = *open_table_file(path);
    ASSERT_TRUE(save_table_file(opened, folder.path("again.table")).ok());
    EXPECT_EQ(read_file(folder.path("again.table")), read_file(path));
    // Compares the column types as well, which the bytes show only as names.
    EXPECT_EQ(static_type_of(opened), static_type_of(table));
}

// ---- Computed tables ----

// The problem lines of a state, or the table's display.
std::string built(const TableEditorState& state) {
    ComputedTable result = build_computed_table(state);
    // Problems are gathered only when there is no table, so a test that expects problem lines also
    // shows that the build failed.
    if (result.table) return format_value(*result.table);
    std::string lines;
    for (const TableFileProblem& problem : result.problems) lines += (lines.empty() ? "" : "\n") + problem.text();
    return lines;
}

TEST(ComputedTable, ProblemsOfEachStage) {
    struct Case {
        TableEditorState state;
        const char* expected;
    };
    // A stage lists its problems together, and the next stage doesn't start while there are some.
    // In the first case the one-cell row is too short for four columns, yet just the schema is
    // reported. Names clash without regard to case, so qty repeats Qty, and " Money " is trimmed
    // and lowercased before the type lookup. In the third case the empty date leaves two spaces in
    // its message.
    const Case cases[] = {
        {{{{"Qty", "int", ""}, {"qty", "text", ""}, {"m", " Money ", ""}, {" ", "int", ""}}, {{"x"}}},
         "column 2: Duplicate column name qty.\ncolumn 3: Unknown Yolt type money.\ncolumn 4: Column name cannot be empty."},
        {{{{"a", "int", ""}, {"b", "int", "[a] * 2"}}, {{"1", ""}, {"2", ""}, {"3"}, {"4", "5", "6"}}},
         "row 3, column 1: Expected 2 values, got 1.\nrow 4, column 1: Expected 2 values, got 3."},
        {{{{"a", "int", ""}, {"b", "date", ""}}, {{"1", "2024-01-02"}, {"x", "soon"}, {"3", ""}}},
         "row 2, column 1: a: x is not a valid integer.\nrow 2, column 2: b: soon is not a valid date.\n"
         "row 3, column 2: b:  is not a valid date."},
        {{{{"b", "int", "1"}, {"c", "int", "2"}}, {{"", ""}}}, "column 1: A computed table needs at least one input column."},
    };
    for (const Case& c : cases) EXPECT_EQ(built(c.state), c.expected);
}

TEST(ComputedTable, CellsAreLiteralsNeverPrograms) {
    // A tonnage cell is read as one literal: an expression in a cell is refused, not run.
    const std::string refused = built({{{"t", "tonnage", ""}}, {{"2t + 3t"}}});
    // Just the start is compared; the reason that follows the prefix is printed if the check
    // fails.
    EXPECT_TRUE(refused.starts_with("row 1, column 1: t: Cannot cast text to tonnage: ")) << refused;
    // A literal of another type: the column's type and the literal's.
    EXPECT_EQ(built({{{"w", "tonnage", ""}}, {{"2.5"}}}), "row 1, column 1: w: Expected tonnage, got decimal.");
    // Spaces around the literal are dropped, and the display pads 2.5 to three decimals.
    const ComputedTable read = build_computed_table({{{"t", "tonnage", ""}}, {{" 2.5t "}}});
    ASSERT_TRUE(read.table);
    EXPECT_EQ(format_value(read.table->as_table().columns[0].at(0)), "2.500 t");
}

TEST(ComputedTable, OptionalColumnsAndEmptyStates) {
    // The type name is read without regard to case. In an optional column an empty cell and one of
    // spaces both count as blank, so row index 1 is checked as well as the 7 after it.
    const ComputedTable optional = build_computed_table({{{"n", "INT?", ""}}, {{""}, {"  "}, {"7"}}});
    ASSERT_TRUE(optional.table);
    EXPECT_EQ(fmt_type(static_type_of(*optional.table)), "table{n: int?}");
    EXPECT_TRUE(optional.table->as_table().columns[0].is_blank(1));
    EXPECT_EQ(optional.table->as_table().columns[0].at(2).as_int(), 7);
    // The same empty cell is an error once the column isn't optional.
    EXPECT_EQ(built({{{"n", "int", ""}}, {{""}}}), "row 1, column 1: n:  is not a valid integer.");
    // Without rows no formula runs, not even a broken one.
    const ComputedTable empty = build_computed_table({{{"b", "int", "this is not a formula"}}, {}});
    ASSERT_TRUE(empty.table);
    // With no values to go by, the formula column still has its declared type.
    EXPECT_EQ(fmt_type(static_type_of(*empty.table)), "table{b: int}");
}

TEST(ParseFormula, CastsOfColumnNamesBecomeRowReferences) {
    const std::vector<std::string> names = {"qty", "Price"};
    struct Case {
        const char* formula;
        const char* tree;  // the printed expression, or the error message
    };
    // A column name directly before :: becomes a bracketed reference, matched without regard to
    // case but printed as typed, as in [PRICE]. The whole identifier has to match, so a_qty stays,
    // as do JoinKind, which is no column, and text inside quotes. A space before :: also prevents
    // the change. The last two cases show that a formula is one expression, not a program with
    // statements.
    const Case cases[] = {
        {"qty::DECIMAL * 2", "(* (member [qty] decimal/DECIMAL) 2)"},
        {"PRICE::TEXT", "(member [PRICE] text/TEXT)"},
        {"[qty]::DECIMAL", "(member [qty] decimal/DECIMAL)"},
        {"a_qty::X", "(member a_qty x/X)"},
        {"JoinKind::Inner", "(member JoinKind inner/Inner)"},
        {"\"qty::X\"", "\"qty::X\""},
        {"qty ::DECIMAL", "(member qty decimal/DECIMAL)"},
        {"1; 2", "Unexpected \";\"."},
        {"let x = 1", "Unexpected \"x\"."},
    };
    for (const Case& c : cases) {
        Result<ExprPtr> expr = parse_formula(c.formula, names);
        // Tree and message share one comparison, so a formula that wrongly parses shows up as a
        // mismatch with the expected message.
        EXPECT_EQ(expr.ok() ? print_expr(**expr) : expr.error().message, c.tree) << c.formula;
    }
}

TEST(ComputedTable, FormulasRunInOrder) {
    // "ignored" is no integer but causes no problem, because the stored cells of a formula column
    // aren't read. The note column uses [double], itself computed, so that column has to be filled
    // first.
    const TableEditorState state{{{"Qty", "int", ""},
                                  {"double", "int", "[qty] * 2"},
                                  {"Unit Price", "decimal", "qty::DECIMAL / 4"},
                                  {"note", "text", "concat(\"qty::X \", [double]::TEXT)"}},
                                 {{"1", "ignored", "", ""}, {"3", "", "", ""}}};
    const ComputedTable result = build_computed_table(state);
    ASSERT_TRUE(result.table) << built(state);
    EXPECT_EQ(fmt_type(static_type_of(*result.table)), "table{Qty: int, double: int, Unit Price: decimal, note: text}");
    const TablePayload& table = result.table->as_table();
    // Row index 1 has Qty 3, so double is 3 * 2 = 6. Row index 0 has Qty 1, so Unit Price is 1 / 4
    // = 0.25, a decimal thanks to the cast.
    EXPECT_EQ(format_value(table.columns[1].at(1)), "6");
    EXPECT_EQ(format_value(table.columns[2].at(0)), "0.25");
    // The qty::X inside the quotes comes through unchanged, and the 6 is the computed double as
    // text.
    EXPECT_EQ(format_value(table.columns[3].at(1)), "qty::X 6");
}

TEST(ComputedTable, TheFirstFailingFormulaEndsTheBuild) {
    // An int result isn't widened to the declared decimal. The division by zero in column 3 goes
    // unreported, since the build has already ended at column 2.
    EXPECT_EQ(built({{{"a", "int", ""}, {"b", "decimal", "[a] * 2"}, {"c", "int", "1 / 0"}}, {{"1", "", ""}}}),
              "column 2: b: formula returns int, but the column is declared decimal.");
    // A formula can't use a column to its right: d is a valid formula on its own, but it isn't
    // there yet when c runs.
    const std::string later = built({{{"a", "int", ""}, {"c", "int", "[d]"}, {"d", "int", "1"}}, {{"1", "", ""}}});
    EXPECT_TRUE(later.starts_with("column 2: c: ")) << later;
    // A formula that doesn't parse is reported under its column like one that fails to run. The 13
    // characters compared are exactly the prefix "column 2: c: ".
    EXPECT_EQ(built({{{"a", "int", ""}, {"c", "int", "[a] +"}}, {{"1", ""}}}).substr(0, 13), "column 2: c: ");
}

}  // namespace
}  // namespace yolt
