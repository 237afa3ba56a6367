// Text columns coded against a dictionary give exactly what the same texts laid out plainly
// give, through every path that reads them: keys (grouping, joins, sets, distinct, lookup),
// sorting, filtering, slicing, concatenation, windows, display and every save format.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/run/evaluator.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "files/builtins/file_builtins.hpp"
#include "files/saving/table_save.hpp"
#include "files_test_support.hpp"
#include "terminal/table.hpp"

namespace yolt {
namespace {

using testing::eval_value;
using testing::read_file;
using testing::ScratchFolder;

// The texts of `cells` coded in first-occurrence order; other layouts as they are.
Elements coded(const Elements& cells) {
    // Returning other layouts unchanged lets a caller pass every column of a table without looking
    // at its type first.
    if (cells.layout() != ElementLayout::Text) return cells;
    const TextSpan texts = cells.texts();
    std::vector<std::string_view> entries;
    Items<uint32_t> codes;
    for (size_t row = 0; row < cells.size(); ++row) {
        if (cells.is_blank(row)) {
            // A blank row still needs a code, or the codes of later rows would shift up by one.
            // The 0 is only a filler and can equal a real entry's code, so the blank mask handed
            // over at the end is what tells the two apart.
            codes.push_back(0);
            continue;
        }
        const auto found = std::find(entries.begin(), entries.end(), texts[row]);
        // For a text not seen yet, the distance to the end is the number of entries so far, which
        // is the position it takes when pushed on the next line. The rows "b", "a", blank, "b",
        // "c" give the codes 0, 1, 0, 0, 2 and the entries "b", "a", "c".
        codes.push_back(static_cast<uint32_t>(found - entries.begin()));
        if (found == entries.end()) entries.push_back(texts[row]);
    }
    return Elements::from_text_dictionary(TextDictionary::from_texts(entries), std::move(codes), cells.blank_mask());
}

Value coded_table(const Value& table) {
    const TablePayload& payload = table.as_table();
    std::vector<Elements> columns;
    for (const Elements& column : payload.columns) columns.push_back(coded(column));
    // Schema and rules are passed on as they are, so a difference in a later result can only come
    // from how the texts are laid out.
    return Value::table(payload.schema, std::move(columns), payload.rules);
}

// Counts the text columns that are coded. The layout is tested first, so texts() is asked only of
// text columns.
size_t coded_columns(const Value& table) {
    size_t count = 0;
    for (const Elements& column : table.as_table().columns)
        count += column.layout() == ElementLayout::Text && column.texts().is_coded() ? 1 : 0;
    return count;
}

// The result as shown: tables drawn as boxes, anything else in its debug text.
std::string shown(const Result<RunResult>& result) {
    // The "! " prefix marks a failed run, and the test of the table paths looks for it to tell an
    // error from a result.
    if (!result.ok()) return "! " + result.error().one_line();
    const Value& value = result->value;
    if (value.is(ValueKind::Table)) return render_table_value(value, false);
    return value_debug(value);
}

// The two inputs of a program, bound to the names t and u, so that the same source runs unchanged
// on plain or coded tables.
struct Tables {
    Value t;
    Value u;
};

std::string run_with(const Tables& tables, const std::string& source) {
    // Each run gets a session of its own, so no program sees variables left by another.
    Session session = session_new(global_function_table());
    session.variables.set("t", tables.t);
    session.variables.set("u", tables.u);
    return shown(session_eval(session, source));
}

TEST(CodedColumns, EveryTablePathGivesWhatPlainTextsGive) {
    // The codes follow first occurrence, which here is neither text order nor the same in both
    // tables. In t, "b" of column k is 0 and "a" is 1, while in the key column of u "a" is 0 and
    // "b" is 1. Sorting by code, or joining codes across tables, would therefore show up as a
    // wrong result. Column k also has a blank and an empty text, and "z" in u matches no row of t.
    const Tables plain{
        eval_value(R"(table(column("k", "b", "a", blank(), "b", "c", "a", "", "b"), column("v", 1, 2, 3, 4, 5, 6, 7, 8),
                          column("s", "x", "y", "x", "x", "y", "x", "y", "x")))"),
        eval_value(R"(table(column("key", "a", "b", "z", "x", "y"), column("name", "alpha", "beta", "zeta", "ex", "why")))"),
    };
    const Tables coded_tables{coded_table(plain.t), coded_table(plain.u)};
    // Columns k and s are coded and v holds numbers. Without this check the comparisons below
    // could pass by setting plain texts against plain texts.
    ASSERT_EQ(coded_columns(coded_tables.t), 2u);
    const char* programs[] = {
        "t",
        "sort(t, [k])",
        "sort(t, [k], \"desc\", [s])",
        "sort(t, [s], \"desc\", [k], \"asc\")",
        "filter(t, [s] == \"y\" or [s] > \"x\")",
        "filter(t, coalesce([k], \"-\") >= \"b\")",
        "summarize(t, array(\"k\"), \"n\", count(), \"total\", sum([v]), \"first\", first([s]))",
        "summarize(t, array(\"s\", \"k\"), \"n\", count(), \"m\", min([s]), \"x\", max([s]))",
        "summarize(t, \"d\", count_distinct([k]), \"m\", min([k]), \"x\", max([k]))",
        "groupby(t, \"k\", \"v\", \"sum\")",
        "groupby(t, \"k\", \"s\", \"max\")",
        "distinct(select(t, \"k\"))",
        "distinct(select(t, \"s\", \"k\"))",
        "inner_join(t, u, \"k\", \"key\")",
        "left_join(t, u, \"k\", \"key\")",
        "semi_join(t, u, \"k\", \"key\")",
        "anti_join(t, u, \"k\", \"key\")",
        "lookup(t, \"s\", u, \"key\", \"name\")",
        "union(select(t, \"k\"), rename(select(u, \"key\"), \"key\", \"k\"))",
        "intersect(select(t, \"k\"), rename(select(u, \"key\"), \"key\", \"k\"))",
        "except(select(t, \"k\"), rename(select(u, \"key\"), \"key\", \"k\"))",
        "take(t, 3)",
        "skip(t, 5)",
        "concat_rows(t, t)",
        "concat_rows(t, rename(u, \"key\", \"k\"))",
        "extend(t, array(\"k\"), \"run\", running_sum([v]), \"prev\", lag([s]))",
        "extend(t, \"kk\", upper([s]), \"len\", len([s]))",
        "pivot(t, \"s\", \"v\", \"sum\", array(\"x\", \"y\"))",
        "pull(t, \"k\")",
        "sort(pull(t, \"s\"))",
        "reverse(pull(t, \"k\"))",
        "distinct(pull(t, \"k\"))",
        "count(pull(t, \"k\"))",
        "max(pull(t, \"s\"))",
        "concat(pull(t, \"s\"))",
        "map(pull(t, \"s\"), |x| upper(x))",
        "first(pull(t, \"k\"))",
        "contains(pull(t, \"s\"), \"y\")",
    };
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        const std::string expected = run_with(plain, program);
        // A program that fails the same way on both layouts would compare as equal, so the plain
        // run must not be an error. With position 0, rfind matches only at the start of the text.
        EXPECT_EQ(expected.rfind("! ", 0), std::string::npos) << expected;
        EXPECT_EQ(run_with(coded_tables, program), expected);
    }
    // Rows picked, reordered or repeated keep their texts coded.
    for (const char* program : {"sort(t, [k])", "filter(t, [v] > 2)", "take(t, 3)", "skip(t, 5)", "concat_rows(t, t)"}) {
        SCOPED_TRACE(program);
        Session session = session_new(global_function_table());
        session.variables.set("t", coded_tables.t);
        const Result<RunResult> result = session_eval(session, program);
        ASSERT_TRUE(result.ok());
        // Equal output cannot reveal a column that was turned back into plain texts, so the layout
        // of the result is checked itself: k and s must both still be coded.
        EXPECT_EQ(coded_columns(result->value), 2u);
    }
}

// The table loaded from `path`, drawn.
std::string loaded(const std::string& path) {
    // The file functions are registered in this local table, which gives the source below its load
    // function.
    FunctionTable functions = global_function_table();
    register_file_builtins(functions);
    const Result<RunResult> run = guarded_run_source("load(\"" + path + "\")", Variables(), functions, nullptr);
    return shown(run);
}

TEST(CodedColumns, SavedFilesHoldTheSameBytes) {
    // The comma and the quotes are characters that a delimited format has to escape, and the
    // repeated "b" makes two rows share one code.
    const Value with_blanks =
        eval_value(R"(table(column("k", "b", "a,c", blank(), "say \"hi\"", "", "b"), column("v", 1, 2, 3, 4, 5, 6)))");
    // A workbench file stores no optional columns.
    const Value without_blanks = eval_value(R"(table(column("k", "b", "a,c", "say \"hi\"", "", "b"), column("v", 1, 2, 3, 4, 5)))");
    ScratchFolder folder;
    for (const char* extension : {"csv", "tsv", "jsonl", "table", "xlsx"}) {
        SCOPED_TRACE(extension);
        // Both sides would be character pointers without the string_view, and == would compare
        // addresses instead of the letters.
        const Value& plain = std::string_view(extension) == "table" ? without_blanks : with_blanks;
        const Value with_codes = coded_table(plain);
        // Only k holds texts, so one coded column is all there can be.
        ASSERT_EQ(coded_columns(with_codes), 1u);
        const std::string plain_path = folder.path(std::string("plain.") + extension);
        const std::string coded_path = folder.path(std::string("coded.") + extension);
        const Status plain_saved = save_table_file(plain, plain_path);
        ASSERT_TRUE(plain_saved.ok()) << plain_saved.error().message;
        ASSERT_TRUE(save_table_file(with_codes, coded_path).ok());
        if (std::string_view(extension) == "xlsx") {
            // The workbook holds a time stamp: compare what reads back.
            const std::string read_back = loaded(coded_path);
            // A failed load also comes back as text, and two equal failures would pass the
            // comparison below. Finding a cell's text first proves that the rows were read.
            EXPECT_NE(read_back.find("say \"hi\""), std::string::npos) << read_back;
            EXPECT_EQ(read_back, loaded(plain_path));
        } else {
            EXPECT_EQ(read_file(coded_path), read_file(plain_path));
        }
    }
}

}  // namespace
}  // namespace yolt
