// Slicing, reshaping and combining tables: which results keep the input's style rules, which
// columns come through shared and in which layout, pivot's one-pass buckets against the
// builtins evaluated per group, and the cases a script cannot build.
#include <gtest/gtest.h>

#include "engine/run/evaluator.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/text_forms/formatting.hpp"

namespace yolt {
namespace {

// Runs a builtin's eager entry straight on ready-made values, with no session or script text in
// between. That lets a test pass tables a script couldn't write, and look at the payload that
// comes back: its rules pointer, its column storage and its layouts. The name has to be a
// registered one, since the entry is looked up with at() and dereferenced without a check; a
// builtin's own failure comes back in the Result.
Result<Value> call(std::string_view name, std::vector<Value> args) {
    const Builtin& entry = *builtin_registry().entries().at(std::string(name));
    return entry.eager(args);
}

// Unwraps a result the test expects to succeed. The check is EXPECT, because gtest's ASSERT macros
// can't be used in a function that returns a value; a failure is recorded with its message and the
// caller goes on with a default Value.
Value must(Result<Value> result) {
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? *result : Value();
}

// Runs a script in a session of its own, so a let in one call can't be seen by the next. Errors
// come back as text behind "! ", which lets a test compare values and failures with the same
// string check.
std::string eval_text(const std::string& source) {
    Session session = session_new(global_function_table());
    Result<RunResult> result = session_eval(session, source);
    if (!result.ok()) return "! " + result.error().one_line();
    return format_value(result->value);
}

Value text(const char* value) { return Value::text(value); }
Value dec(const char* text) { return Value::decimal(*Decimal::parse(text)); }
// Builds the list argument that pivot, unpivot and split_column take, typed as an array of text.
Value names(std::initializer_list<const char*> texts) {
    ValueList values;
    for (const char* name : texts) values.push_back(Value::text(name));
    return Value::array(std::move(values), Type::text());
}

// A stand-in for the rules of a styled table: only their identity matters here.
TableStyles stand_in_rules() {
    // The static owner gives each call the same address, so all tables made with these rules
    // compare equal by identity. The pointer really leads to an int, not to a vector of styles: it
    // may be compared but must not be read through.
    static const auto owner = std::make_shared<int>(0);
    return TableStyles(owner, reinterpret_cast<const std::vector<TableStyle>*>(owner.get()));
}

// Three rows, chosen so that each operation has something to act on: k repeats "x" for distinct
// and pivot, a has a blank in the middle for the fills, and b is full. No two whole rows are
// equal. Several tests count on these exact cells and on the column order k, a, b.
Value styled_table() {
    Value table = *make_table({{"k", Type::text()}, {"a", Type::int_()}, {"b", Type::int_()}},
                              {ValueList{text("x"), text("y"), text("x")},
                               ValueList{Value::integer(1), Value(), Value::integer(3)},
                               ValueList{Value::integer(4), Value::integer(5), Value::integer(6)}});
    return table_with_rules(table, stand_in_rules());
}

TEST(TableOps2, RowAndColumnSelectionsKeepTheStyleRulesAndNewTablesDropThem) {
    const Value t = styled_table();
    const Value one = *make_table({{"z", Type::int_()}}, {ValueList{Value::integer(1)}});
    // Has as many rows as the styled table, because concat_cols refuses tables whose row counts
    // differ.
    const Value three = *make_table({{"z", Type::int_()}}, {ValueList{Value::integer(1), Value::integer(2), Value::integer(3)}});
    struct Case {
        const char* name;
        std::vector<Value> args;
        // True when the result must carry the very same rules pointer as the input, false when it
        // must not.
        bool keeps_rules;
    };
    // The cases include edges as well as plain calls: take 9 asks for more than the three rows
    // there are, distinct runs both by a column and over whole rows, and fill_up names the column
    // "A" to show that letter case doesn't matter.
    const std::vector<Case> cases = {
        {"take", {t, Value::integer(2)}, true},
        {"take", {t, Value::integer(9)}, true},
        {"take_last", {t, Value::integer(1)}, true},
        {"skip", {t, Value::integer(1)}, true},
        {"distinct", {t, text("k")}, true},
        {"distinct", {t}, true},
        {"fill_down", {t, text("a")}, true},
        {"fill_up", {t, text("A")}, true},
        {"relocate", {t, text("b"), text("before"), text("k")}, true},
        {"pivot", {t, text("k"), text("b"), text("sum"), names({"x", "y"})}, false},
        {"unpivot", {t, names({"a", "b"}), text("n"), text("v")}, false},
        {"unpivot", {t, names({"a"}), text("n"), text("v")}, false},
        {"split_column", {t, text("k"), text(","), names({"p", "q"})}, false},
        {"profile", {t}, false},
        {"concat_rows", {t, t}, false},
        {"concat_cols", {t, three}, false},
        {"cross_join", {t, one}, false},
    };
    for (const Case& c : cases) {
        const Value result = must(call(c.name, c.args));
        // ASSERT stops here if a call failed, since must() then returned a default Value, which
        // has no table to read.
        ASSERT_TRUE(result.is(ValueKind::Table)) << c.name;
        EXPECT_EQ(result.as_table().rules == t.as_table().rules, c.keeps_rules) << c.name;
    }
    // transpose wants one new name per row, so it runs apart from the list, on the one-row table
    // with the single name "r".
    const Value transposed = must(call("transpose", {*call("skip", {one, Value::integer(0)}), text("r")}));
    EXPECT_TRUE(transposed.as_table().rules == nullptr);
}

TEST(TableOps2, ColumnsThatComeThroughWholeAreShared) {
    const Value t = styled_table();
    const TablePayload& source = t.as_table();
    // Takes the column's position in the result first and its position in the source table second;
    // the two differ once an operation moves, adds or drops columns.
    auto shares = [&](const Value& result, size_t column, size_t source_column) {
        return result.as_table().columns[column].shares_storage_with(source.columns[source_column]);
    };
    // A slice that keeps every row, or a de-duplication that keeps every row, is the input.
    EXPECT_TRUE(shares(must(call("take", {t, Value::integer(3)})), 0, 0));
    // Although k repeats "x", the rows (x, 1, 4), (y, blank, 5) and (x, 3, 6) all differ, so
    // nothing is dropped.
    EXPECT_TRUE(shares(must(call("distinct", {t})), 2, 2));
    // Only the filled column is new.
    const Value filled = must(call("fill_down", {t, text("a")}));
    // Column a goes from 1, blank, 3 to 1, 1, 3, so it can't share the source's storage, yet it
    // must still come out as typed ints.
    EXPECT_FALSE(shares(filled, 1, 1));
    EXPECT_TRUE(shares(filled, 0, 0) && shares(filled, 2, 2));
    EXPECT_EQ(filled.as_table().columns[1].layout(), ElementLayout::Int);
    EXPECT_TRUE(shares(must(call("fill_down", {t, text("b")})), 2, 2));  // no blanks to fill
    // Moving k behind b gives the order a, b, k: result column 2 is source column 0, and result
    // column 0 is source column 1.
    const Value moved = must(call("relocate", {t, text("k"), text("after"), text("b")}));
    EXPECT_TRUE(shares(moved, 2, 0) && shares(moved, 0, 1));
    // The new column p takes the place of k at position 0, which leaves a and b at their old
    // positions.
    const Value split = must(call("split_column", {t, text("k"), text(","), names({"p"})}));
    EXPECT_TRUE(shares(split, 1, 1) && shares(split, 2, 2));
    // The result has six columns, so position 5 is b of the second table. That table is a take of
    // all three rows and so shares with the source itself, which is why its b can still be traced
    // back to the source.
    const Value concatenated = must(call("concat_cols", {t, *call("take", {t, Value::integer(3)})}));
    EXPECT_TRUE(shares(concatenated, 0, 0) && shares(concatenated, 5, 2));
    // One listed column: the kept columns and the values come through whole.
    const Value unpivoted = must(call("unpivot", {t, names({"b"}), text("n"), text("v")}));
    // The result's columns are k, a, n, v. With one listed column there is one output row per
    // input row, so v at position 3 is b unchanged.
    EXPECT_TRUE(shares(unpivoted, 0, 0) && shares(unpivoted, 3, 2));
    // The column is asked for as "B" and found as b. Its elements must be shared first by the
    // pulled column and then by the table that zip builds from it.
    const Value pulled = must(call("pull", {t, text("B")}));
    EXPECT_TRUE(pulled.as_column().elements.shares_storage_with(source.columns[2]));
    const Value zipped = must(call("zip", {pulled, pulled}));
    EXPECT_TRUE(zipped.as_table().columns[1].shares_storage_with(source.columns[2]));
    // Concatenating a table with an empty one shares the filled table's columns.
    const Value empty = must(call("take", {t, Value::integer(0)}));
    // With empty tables on both sides of the filled one, the sharing can't depend on the filled
    // table coming first or last.
    EXPECT_TRUE(shares(must(call("concat_rows", {empty, t, empty})), 1, 1));
    // Every row its own group: pivot's key columns are the table's.
    const Value pivoted = must(call("pivot", {t, text("k"), text("b"), text("sum"), names({"x", "y"})}));
    EXPECT_TRUE(shares(pivoted, 0, 1));
}

TEST(TableOps2, SlicesAndGathersKeepTheTypedLayouts) {
    const Value t = styled_table();
    EXPECT_EQ(must(call("skip", {t, Value::integer(1)})).as_table().columns[0].layout(), ElementLayout::Text);
    // The last two cells of a are blank and 3: a blank among the ints must not turn the slice into
    // boxed cells.
    EXPECT_EQ(must(call("take_last", {t, Value::integer(2)})).as_table().columns[1].layout(), ElementLayout::Int);
    // The inner relocate reorders the second table from m, n to n, m, so the product's columns are
    // k, a, b, n, m and the decimals sit at position 4. Three rows times two give the six rows
    // checked below.
    const Value crossed = must(call("cross_join", {t, *call("relocate", {*make_table({{"m", Type::decimal()}, {"n", Type::text()}}, {ValueList{dec("1.5"), dec("2")}, ValueList{text("p"), text("q")}}), text("m"), text("after"), text("n")})}));
    ASSERT_EQ(crossed.as_table().row_count(), 6u);
    EXPECT_EQ(crossed.as_table().columns[0].layout(), ElementLayout::Text);
    EXPECT_EQ(crossed.as_table().columns[4].layout(), ElementLayout::Decimal);
    // The columns are a, x, y. Column y has a value just in the group of the blank key, so its
    // cells are blank, 5, blank and must still be stored as ints.
    const Value pivoted = must(call("pivot", {t, text("k"), text("b"), text("min"), names({"x", "y"})}));
    EXPECT_EQ(pivoted.as_table().columns[2].layout(), ElementLayout::Int);
}

// Every pivot cell is the aggregate builtin's answer over the non-blank values of that
// group's rows with that name (blank without values, 0 for count), whichever way the bucket
// was reduced: one pass over typed ints and decimals of one scale, or the builtin.
TEST(TableOps2, PivotCellsAgreeWithTheAggregateBuiltinsPerBucket) {
    // Seven cells each, one of them blank, to reach the different ways of reducing a bucket: ints,
    // decimals of one scale, decimals of mixed scales, money and durations. The blank moves
    // between lists, so the buckets left without values differ too.
    const char* value_columns[] = {
        "5, -7, 9, blank(), 3, 4, 1",
        "1.25, -0.50, 2.00, blank(), 0.25, 1.00, 3.00",
        "1.5, 2.25, 3.125, 0.5, blank(), 7.0, 1.0",
        "$1, $2.50, blank(), $4, $0.01, $9, $1",
        "2h, 30min, 1h, blank(), 1h, 2h, 15min",
    };
    // These two arrays repeat the k and n columns written in the script below, so the expected
    // buckets can be gathered here without pivot. Change them together with the script, cell for
    // cell.
    const int64_t groups[] = {1, 2, 1, 1, 2, 1, 3};
    const char* row_names[] = {"a", "b", "b", "a", "a", "a", "b"};
    for (const char* values : value_columns) {
        Session session = session_new(global_function_table());
        Result<RunResult> built = session_eval(
            session, std::string(R"(table(column("k", 1, 2, 1, 1, 2, 1, 3), column("n", "a", "b", "b", "a", "a", "a", "b"), column("v", )") +
                         values + "))");
        ASSERT_TRUE(built.ok()) << values;
        const Value t = built->value;
        const Elements& cells = t.as_table().columns[2];
        // Of the lists above, just the durations contain the letter h, so that letter tells them
        // apart; a new list with an h in it would lose its avg check.
        const bool durations = std::string(values).find('h') != std::string::npos;
        for (const char* aggregate : {"sum", "avg", "min", "max", "count", "first", "last"}) {
            if (durations && std::string(aggregate) == "avg") continue;
            const Value pivoted = must(call("pivot", {t, text("n"), text("v"), text(aggregate), names({"a", "b"})}));
            ASSERT_EQ(pivoted.as_table().row_count(), 3u);
            // Keys 1, 2, 3 first appear in that order, so result row "group" holds key group + 1.
            for (size_t group = 0; group < 3; ++group) {
                for (size_t name = 0; name < 2; ++name) {
                    // Gathers the expected input the slow way, in row order, which first and last
                    // depend on. For the int list, group 1 and name "a" match rows 0, 3 and 5 with
                    // 5, blank and 4, so the bucket is 5, 4 and the sum must be 9.
                    ValueList bucket;
                    for (size_t row = 0; row < 7; ++row)
                        if (groups[row] == static_cast<int64_t>(group + 1) && row_names[row] == std::string(name ? "b" : "a") &&
                            !cells.is_blank(row))
                            bucket.push_back(cells.at(row));
                    // Stays blank when the bucket is empty, as for group 3 and name "a", which no
                    // row has; count is the exception and expects 0.
                    Value expected;
                    if (std::string(aggregate) == "count") {
                        expected = Value::integer(static_cast<int64_t>(bucket.size()));
                    } else if (!bucket.empty()) {
                        // The array's element type is taken from the first gathered cell, which
                        // can't be blank because blanks were left out above.
                        const Type element = static_type_of(bucket.front());
                        expected = must(call(aggregate, {Value::array(Elements(bucket), element)}));
                    }
                    // Column 0 is the key k, so the listed names a and b are at positions 1 and 2.
                    EXPECT_EQ(format_value(pivoted.as_table().columns[1 + name].at(group)), format_value(expected))
                        << values << " " << aggregate << " group " << group << " name " << name;
                }
            }
        }
    }
}

// The first failure in group order ends the call: a group's unlisted name before its own
// aggregate, an earlier group's aggregate before a later group's unlisted name.
TEST(TableOps2, PivotReportsTheFirstFailureInGroupOrder) {
    EXPECT_EQ(eval_text(R"(let t = table(column("k", 1, 1, 2), column("n", "a", "a", "z"), column("v", 9223372036854775807, 1, 1)); )"
                        R"(pivot(t, "n", "v", "sum", array("a")))"),
              "! OverflowError: The result is too large to represent.");
    EXPECT_EQ(eval_text(R"(let t = table(column("k", 1, 1, 1), column("n", "a", "a", "z"), column("v", 9223372036854775807, 1, 1)); )"
                        R"(pivot(t, "n", "v", "sum", array("a")))"),
              "! ValueError: pivot(): \"z\" in column \"n\" isn't one of the listed names (a).");
    // An unlisted row never counts towards a listed bucket.
    EXPECT_EQ(eval_text(R"(let t = table(column("k", 1, 2), column("n", "a", "z"), column("v", 1, 9223372036854775807)); )"
                        R"(pivot(t, "n", "v", "sum", array("a")))"),
              "! ValueError: pivot(): \"z\" in column \"n\" isn't one of the listed names (a).");
}

// Values that are equal but written with different scales show which cell was picked. The smallest
// of 2, 1.0 and 1.00 must keep scale 1, the largest of 1.50 and 1.5 scale 2. With no key column
// left, the result is one row whose column 0 is "a".
TEST(TableOps2, PivotExtremesKeepTheEarliestOfEqualValues) {
    const Value t = *make_table({{"n", Type::text()}, {"v", Type::decimal()}},
                                {ValueList{text("a"), text("a"), text("a")}, ValueList{dec("2"), dec("1.0"), dec("1.00")}});
    const Value smallest = must(call("pivot", {t, text("n"), text("v"), text("min"), names({"a"})}));
    EXPECT_EQ(smallest.as_table().columns[0].at(0).as_decimal().scale(), 1);
    const Value u = *make_table({{"n", Type::text()}, {"v", Type::decimal()}},
                                {ValueList{text("a"), text("a")}, ValueList{dec("1.50"), dec("1.5")}});
    const Value largest = must(call("pivot", {u, text("n"), text("v"), text("max"), names({"a"})}));
    EXPECT_EQ(largest.as_table().columns[0].at(0).as_decimal().scale(), 2);
}

// A values column of a union type: first and last pick a cell whatever its kind, min and max
// pass over the cells that do not compare with the current pick.
TEST(TableOps2, PivotOverAUnionColumnPicksCellsOfAnyKind) {
    const Type mixed = make_union({Type::int_(), Type::text()});
    const Value t = *make_table({{"n", Type::text()}, {"v", mixed}},
                                {ValueList{text("a"), text("a"), text("a"), text("a")},
                                 ValueList{Value::integer(3), text("x"), Value::integer(1), text("a")}});
    struct Case {
        const char* aggregate;
        const char* shown;
    };
    for (const Case& c : {Case{"first", "3"}, Case{"last", "a"}, Case{"min", "1"}, Case{"max", "3"}, Case{"count", "4"}}) {
        const Value pivoted = must(call("pivot", {t, text("n"), text("v"), text(c.aggregate), names({"a"})}));
        EXPECT_EQ(format_value(pivoted.as_table().columns[0].at(0)), c.shown) << c.aggregate;
    }
}

// concat_rows joins runs of one typed layout item by item (a missing column and an all-blank
// boxed column adding blanks) and hands any other mix to the builder; both give the same
// cells in row order.
TEST(TableOps2, ConcatRowsJoinsTypedRunsCellForCell) {
    const Type optional_text = make_union({Type::text(), Type::blank()});
    const Value a = *make_table({{"id", Type::int_()}, {"name", optional_text}, {"amount", Type::decimal()}},
                                {ValueList{Value::integer(1), Value::integer(2)}, ValueList{text("x"), Value()},
                                 ValueList{dec("1.5"), dec("2.25")}});
    // Lists its columns in another order, has no amount, and holds its blank names as boxed cells.
    // Columns must therefore be matched by name, and both kinds of missing value have to become
    // blanks in the typed result.
    const Value b = *make_table({{"name", optional_text}, {"id", Type::int_()}},
                                {Elements::boxed(ValueList{Value(), Value()}), ValueList{Value::integer(3), Value::integer(4)}});
    // The id is an int stored boxed, a mix that the typed join doesn't take, yet the joined column
    // is still expected to have the Int layout.
    const Value c = *make_table({{"id", Type::int_()}, {"name", optional_text}, {"amount", Type::decimal()}},
                                {Elements::boxed(ValueList{Value::integer(5)}), ValueList{text("")}, ValueList{dec("0.5")}});
    const Value stacked = must(call("concat_rows", {must(call("skip", {a, Value::integer(0)})), b, c}));
    const TablePayload& table = stacked.as_table();
    const std::vector<std::pair<ElementLayout, std::vector<std::string>>> expected = {
        {ElementLayout::Int, {"1", "2", "3", "4", "5"}},
        {ElementLayout::Text, {"x", "blank", "blank", "blank", ""}},
        {ElementLayout::Decimal, {"1.5", "2.25", "blank", "blank", "0.5"}},
    };
    ASSERT_EQ(table.columns.size(), expected.size());
    for (size_t column = 0; column < expected.size(); ++column) {
        EXPECT_EQ(table.columns[column].layout(), expected[column].first) << column;
        ASSERT_EQ(table.columns[column].size(), 5u);
        for (size_t row = 0; row < 5; ++row)
            EXPECT_EQ(format_value(table.columns[column].at(row)), expected[column].second[row]) << column << "," << row;
    }
    // Row 1 is a true blank while row 4 is an empty text, and joining must not turn one into the
    // other.
    EXPECT_TRUE(table.columns[1].is_blank(1) && !table.columns[1].is_blank(4));
}

// A table with no columns also counts as having no rows. So concat_rows adds no row but makes
// column a optional, concat_cols sees 1 row against 0, and transpose has no row for the name it
// was given.
TEST(TableOps2, TablesWithoutColumns) {
    const Value none = *make_table({}, {});
    EXPECT_EQ(must(call("profile", {none})).as_table().row_count(), 0u);
    // A table without columns lacks every column, so each becomes optional.
    const Value t = *make_table({{"a", Type::int_()}}, {ValueList{Value::integer(1)}});
    const Value stacked = must(call("concat_rows", {t, none}));
    EXPECT_EQ(fmt_type(stacked.as_table().schema[0].second), "int?");
    EXPECT_EQ(stacked.as_table().row_count(), 1u);
    const Result<Value> sided = call("concat_cols", {t, none});
    ASSERT_FALSE(sided.ok());
    EXPECT_EQ(sided.error().message, "concat_cols() needs tables with the same number of rows (1 vs 0).");
    const Result<Value> transposed = call("transpose", {none, text("r")});
    ASSERT_FALSE(transposed.ok());
    EXPECT_EQ(transposed.error().message, "transpose() needs one name per row: the table has 0 rows, and 1 names were given.");
}

TEST(TableOps2, ProfileOfMixedKindsSortsTheComparableCells) {
    const Type mixed = make_union({Type::int_(), Type::text()});
    // Profiles a single column and joins its smallest and largest cell, found at positions 5 and 6
    // of the profile. The cells are boxed so that ints, texts and blanks can stand side by side.
    auto extremes = [&](ValueList values) {
        const Value t = *make_table({{"v", mixed}}, {Elements::boxed(std::move(values))});
        const Value profiled = must(call("profile", {t}));
        return format_value(profiled.as_table().columns[5].at(0)) + ".." + format_value(profiled.as_table().columns[6].at(0));
    };
    EXPECT_EQ(extremes({Value::integer(3), Value::integer(1), Value::integer(2)}), "1..3");
    // The first two cells do not compare: no extremes.
    EXPECT_EQ(extremes({Value::integer(3), text("x"), Value::integer(1)}), "blank..blank");
    // Blanks are passed over, so the first two cells that matter are the texts "b" and "a", which
    // do compare.
    EXPECT_EQ(extremes({Value(), text("b"), Value(), text("a")}), "a..b");
}

}  // namespace
}  // namespace yolt
