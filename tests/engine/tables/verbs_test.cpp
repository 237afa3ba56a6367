// The table verbs called through the registry: style rules carried over (and rewritten by
// rename), columns shared rather than copied, groupby's grouping by value equality, and the
// forms that no literal syntax reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>

#include "engine/run/builtin.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "engine/values/styles.hpp"

namespace yolt {
namespace {

// Hands out a reference into the registry rather than a copy of the entry, so the registry has to
// outlive the call made through it. The name is looked up exactly as written.
const Builtin& verb(const std::string& name) { return *builtin_registry().entries().at(name); }

// Calls the verb's eager form on finished values, with no parsing or evaluation in between.
// Failures come back in the Result, so a test has to check it or be certain of success before
// reading it.
Result<Value> run_eager(const std::string& name, ValueList values) { return verb(name).eager(values); }

// `sort` evaluates its own arguments: the table as a literal, then the keys and directions.
Result<Value> run_sort(std::vector<ExprPtr> args) {
    // The environment has the builtin functions but no variables, so key expressions in these
    // tests can use columns, literals and builtins, not names bound by let.
    const Environment env(Variables(), global_function_table());
    return verb("sort").lazy(args, env, nullptr);
}
// Wraps a finished value as an expression node, since a lazy verb takes expressions. This also
// gets values into sort that have no literal syntax, such as an empty array with a known element
// type.
ExprPtr literal(Value value) { return make_expr(Expr::Literal{std::move(value)}, 0); }
ExprPtr column_ref(std::string name) { return make_expr(Expr::ColumnRef{std::move(name)}, 0); }

// The parse result is dereferenced unchecked, so the text must be a valid decimal. Trailing zeros
// matter to callers: "1.0" and "1.00" are used as one amount in two scales.
Value dec(const char* text) { return Value::decimal(*Decimal::parse(text)); }

// Builds one rule per entry, in order, with nothing set but its column; nullopt makes a rule tied
// to no column. The list sits behind a shared pointer, which is what lets the tests compare rules
// by identity.
TableStyles rules_on(std::vector<std::optional<std::string>> columns) {
    auto rules = std::make_shared<std::vector<TableStyle>>();
    for (auto& column : columns) rules->push_back(TableStyle{std::move(column), {}, {}});
    return rules;
}

// score, name; two style rules: one on score, one on no column.
Value styled_table() {
    // The scores 3, 1, 2 and names c, a, b are both out of order, and sorting by either gives the
    // same row order: 1 a, 2 b, 3 c.
    const Value plain =
        *make_table({{"score", Type::int_()}, {"name", Type::text()}},
                    {Elements::from_ints({3, 1, 2}),
                     Elements(ValueList{Value::text("c"), Value::text("a"), Value::text("b")})});
    // The rule says "Score" while the column is "score", so tests that drop or rename the column
    // also check that rules find their column whatever the case. Each call builds a new table with
    // a new rule list, so two calls do not share rules.
    return table_with_rules(plain, rules_on({std::string("Score"), std::nullopt}));
}

// None of these calls removes a column that a rule names: select keeps both columns in another
// order, and drop takes away name, which has no rule. The rule list can therefore be passed on
// whole.
TEST(TableVerbs, RowAndColumnVerbsKeepTheStyleRules) {
    const Value table = styled_table();
    // A reference into the table's payload, so `table` has to stay alive until the comparisons
    // below are done.
    const TableStyles& rules = table.as_table().rules;
    const Result<Value> results[] = {
        run_eager("select", {table, Value::text("name"), Value::text("score")}),
        run_eager("drop", {table, Value::text("name")}),
        run_eager("append", {table, Value::integer(4), Value::text("d")}),
        run_eager("setcell", {table, Value::integer(0), Value::text("name"), Value::text("z")}),
        run_eager("droprow", {table, Value::integer(1)}),
        run_sort({literal(table), column_ref("score")}),
    };
    // The calls have all run by now; the assert stops at the first failed one, because a failed
    // result has no table to read.
    for (const Result<Value>& result : results) {
        ASSERT_TRUE(result.ok()) << result.error().message;
        // Compares the pointers, not the rules behind them: an equal but rebuilt list would fail
        // here.
        EXPECT_EQ(result->as_table().rules, rules);
    }
}

TEST(TableVerbs, RulesOfARemovedColumnAreLeftOut) {
    // select keeps only name, drop removes score: the rule on score goes, the whole-row one stays.
    for (const char* verb_name : {"select", "drop"}) {
        // The argument means opposite things to the two verbs: select is told to keep name, drop
        // is told to remove score. Both leave a table with name as its single column.
        const Value kept_column = Value::text(std::string(verb_name) == "select" ? "name" : "score");
        const Result<Value> result = run_eager(verb_name, {styled_table(), kept_column});
        ASSERT_TRUE(result.ok()) << result.error().message;
        const TableStyles& left = result->as_table().rules;
        // One rule survives, so the list must exist; the assert also guards the dereferences that
        // follow.
        ASSERT_TRUE(left) << verb_name;
        ASSERT_EQ(left->size(), 1U) << verb_name;
        EXPECT_EQ(left->front().column, std::nullopt) << verb_name;
    }
}

TEST(TableVerbs, LookupAndGroupbyBuildTablesWithoutRules) {
    const Value table = styled_table();
    // The keys 1, 2 and 3 cover the scores 3, 1 and 2 once each, so no row of the lookup goes
    // without a match.
    const Value reference =
        *make_table({{"key", Type::int_()}, {"label", Type::text()}},
                    {Elements::from_ints({1, 2, 3}),
                     Elements(ValueList{Value::text("x"), Value::text("y"), Value::text("z")})});
    const Result<Value> looked_up = run_eager(
        "lookup", {table, Value::text("score"), reference, Value::text("key"), Value::text("label")});
    ASSERT_TRUE(looked_up.ok()) << looked_up.error().message;
    // The expected value is a null pointer, not an empty list: a table without rules carries no
    // list at all.
    EXPECT_EQ(looked_up->as_table().rules, nullptr);
    // The three names differ, so this makes three groups of one row each; the grouping itself is
    // tested further down.
    const Result<Value> grouped =
        run_eager("groupby", {table, Value::text("name"), Value::text("score"), Value::text("sum")});
    ASSERT_TRUE(grouped.ok()) << grouped.error().message;
    EXPECT_EQ(grouped->as_table().rules, nullptr);
}

TEST(TableVerbs, RenameRewritesTheRulesOfTheRenamedColumn) {
    // The old name is given in upper case and the new one with a capital and a space, so the
    // checks below cover both matching the column and normalising the new name to points_total.
    const Result<Value> renamed =
        run_eager("rename", {styled_table(), Value::text("SCORE"), Value::text("Points Total")});
    ASSERT_TRUE(renamed.ok()) << renamed.error().message;
    const TablePayload& table = renamed->as_table();
    EXPECT_EQ(table.schema[0].first, "points_total");
    ASSERT_TRUE(table.rules);
    ASSERT_EQ(table.rules->size(), 2U);
    EXPECT_EQ((*table.rules)[0].column, std::optional<std::string>("points_total"));
    EXPECT_EQ((*table.rules)[1].column, std::nullopt);
    // Both rules must record the rename, including the one tied to no column. The pair holds the
    // column's stored names, "score" and "points_total", not the "SCORE" and "Points Total" passed
    // in.
    for (const TableStyle& rule : *table.rules) {
        ASSERT_EQ(rule.column_renames.size(), 1U);
        EXPECT_EQ(rule.column_renames[0], (std::pair<std::string, std::string>("score", "points_total")));
    }
    // The input's rules are not changed.
    EXPECT_EQ((*styled_table().as_table().rules)[0].column, std::optional<std::string>("Score"));
}

TEST(TableVerbs, KeptColumnsAreSharedNotCopied) {
    // Storage is compared against this one table throughout. A second call to styled_table() would
    // give equal cells in other storage, and the sharing checks would fail.
    const Value table = styled_table();
    const std::vector<Elements>& columns = table.as_table().columns;
    // The selection swaps the columns, so the indexes below are crossed: result column 0 is the
    // source's name column, 1 its score column. "NAME" also checks that case is ignored.
    const Value selected = *run_eager("select", {table, Value::text("NAME"), Value::text("score")});
    EXPECT_TRUE(selected.as_table().columns[0].shares_storage_with(columns[1]));
    EXPECT_TRUE(selected.as_table().columns[1].shares_storage_with(columns[0]));
    const Value renamed = *run_eager("rename", {table, Value::text("name"), Value::text("label")});
    // A rename touches the schema alone; the renamed column still points at the same cells.
    EXPECT_TRUE(renamed.as_table().columns[1].shares_storage_with(columns[1]));
    // setcell makes only the changed column.
    const Value changed =
        *run_eager("setcell", {table, Value::integer(2), Value::text("name"), Value::text("q")});
    EXPECT_TRUE(changed.as_table().columns[0].shares_storage_with(columns[0]));
    EXPECT_FALSE(changed.as_table().columns[1].shares_storage_with(columns[1]));
    // Row numbers count from 0: setcell on row 2 changes the third name, "b", to "q". The source
    // must still read "b", as its storage may be shared with other tables.
    EXPECT_EQ(format_value(changed.as_table().columns[1].at(2)), "q");
    EXPECT_EQ(format_value(columns[1].at(2)), "b");
    // Replacing a cell must not drop the column to boxed values, or later verbs would lose the
    // typed layout.
    EXPECT_EQ(changed.as_table().columns[1].layout(), ElementLayout::Text);
    // Sorting rows that are already in order gives the table back.
    const Value sorted = *run_sort({literal(changed), column_ref("name")});
    // The names are now c, a, q, so sorting has to move rows 0 and 1, and the score column needs
    // new storage even though it is not the key.
    EXPECT_FALSE(sorted.as_table().columns[0].shares_storage_with(columns[0]));
    // The names already read a, c, q here, so the second sort has nothing to move and must hand
    // back the same storage.
    const Value again = *run_sort({literal(sorted), column_ref("name")});
    EXPECT_TRUE(again.as_table().columns[0].shares_storage_with(sorted.as_table().columns[0]));
}

// The groups of `cells` by a linear search with `value_eq`: (first row, row count) per group.
std::vector<std::pair<size_t, int64_t>> linear_groups(const ValueList& cells) {
    // Groups are kept in order of first appearance, the order groupby has to produce too. Cells 5,
    // 7, 5 give (0, 2) and (1, 1).
    std::vector<std::pair<size_t, int64_t>> groups;
    for (size_t row = 0; row < cells.size(); ++row) {
        auto found = std::find_if(groups.begin(), groups.end(), [&](const auto& group) {
            // Compares with the group's first cell, which is enough as long as equality is
            // transitive. A cell equal to nothing, itself included, finds no group and opens a new
            // one.
            return value_eq(cells[group.first], cells[row]);
        });
        if (found == groups.end()) {
            groups.emplace_back(row, 1);
        } else {
            ++found->second;
        }
    }
    return groups;
}

// `column` holds `cells` (boxed when left out) of `type`.
void expect_groups_as_linear_search(const ValueList& cells, std::optional<Elements> column = std::nullopt,
                                    Type type = Type::named("any")) {
    // The counted column has a 1 in each row and no blanks, so the count per group is the number
    // of its rows, also for the group of blanks.
    std::vector<int64_t> ones(cells.size(), 1);
    const Value table = *make_table({{"g", type}, {"n", Type::int_()}},
                                    {column ? *column : Elements(cells), Elements::from_ints(ones)});
    // Asks for "G" although the column is "g", so the key is matched without regard to case.
    const Result<Value> grouped =
        run_eager("groupby", {table, Value::text("G"), Value::text("n"), Value::text("count")});
    ASSERT_TRUE(grouped.ok()) << grouped.error().message;
    const TablePayload& result = grouped->as_table();
    const auto expected = linear_groups(cells);
    // Checked before the loop, which indexes the result by the expected groups. The loop then
    // compares position by position, so groups in another order fail as well.
    ASSERT_EQ(result.row_count(), expected.size());
    for (size_t group = 0; group < expected.size(); ++group) {
        // The group's value is its first cell (a lazy sequence is equal to nothing, so by identity).
        const Value shown = result.columns[0].at(group);
        const Value& first = cells[expected[group].first];
        // The box must be non-null before boxes are compared; otherwise two different values that
        // have no box would both give null and pass as identical.
        EXPECT_TRUE(value_eq(shown, first) || (shown.box() && shown.box() == first.box())) << group;
        EXPECT_EQ(result.columns[1].at(group).as_int(), expected[group].second) << group;
    }
}

TEST(TableVerbs, GroupbyGroupsByValueEquality) {
    LazyPayload sequence;
    sequence.element_type = Type::int_();
    // Two rows below hold this same value, and they must still form two groups. In all, the 13
    // cells make 8 groups: int 1, decimal 1, the array, the complex number, blank, text "1", and
    // the lazy value twice.
    const Value lazy = make_lazy(std::move(sequence));
    // An int and a decimal of one amount are two groups; decimals, also inside arrays, by
    // value; complex numbers by value; blanks one group; a lazy sequence equals nothing.
    expect_groups_as_linear_search({
        Value::integer(1),
        dec("1.0"),
        Value::integer(1),
        dec("1.00"),
        Value::array(ValueList{dec("1.5")}, Type::decimal()),
        Value::array(ValueList{dec("1.50")}, Type::decimal()),
        Value::complex(*Decimal::parse("1.50"), *Decimal::parse("2")),
        Value::complex(*Decimal::parse("1.5"), *Decimal::parse("2.0")),
        Value::blank(),
        Value::text("1"),
        Value::blank(),
        lazy,
        lazy,
    });
}

TEST(TableVerbs, GroupbyOfTypedTextsAndIntsAgreesWithALinearSearch) {
    // Plain texts ("" apart from blank) and ints, with blanks here and there.
    std::vector<std::string> texts;
    // The typed data and the boxed cells are filled side by side: the typed columns go to groupby,
    // the boxed cells to the linear search that gives the expected groups.
    std::vector<int64_t> ints;
    BlankMask blanks;
    ValueList text_cells;
    ValueList int_cells;
    for (size_t row = 0; row < 300; ++row) {
        // Blank takes precedence over the other patterns: row 21 is a multiple of 7 but also
        // leaves 4 on division by 17, so it is blank and not "".
        const bool blank = row % 17 == 4;
        if (blank) blanks.set(row);
        texts.push_back(blank ? "" : row % 7 == 0 ? "" : "t" + std::to_string(row * 31 % 11));
        // A blank row stores 0, which is also a real value (row 1: 13 % 9 = 4, less 4 is 0).
        // Grouping therefore has to consult the mask, or rows 1 and 4 would be merged. The cast
        // comes before the subtraction because row is unsigned.
        ints.push_back(blank ? 0 : static_cast<int64_t>(row * 13 % 9) - 4);
        text_cells.push_back(blank ? Value::blank() : Value::text(texts.back()));
        int_cells.push_back(blank ? Value::blank() : Value::integer(ints.back()));
    }
    expect_groups_as_linear_search(text_cells, Elements::from_texts(std::span<const std::string>(texts), blanks),
                                   make_optional(Type::text()));
    expect_groups_as_linear_search(int_cells, Elements::from_ints(std::move(ints), blanks), make_optional(Type::int_()));
}

TEST(TableVerbs, GroupbyAgreesWithALinearSearchOnManyValues) {
    // A fixed seed, so a failing round can be run again with the same cells.
    std::mt19937_64 random(20);
    for (int round = 0; round < 20; ++round) {
        ValueList cells;
        // Even rounds have few values and so large groups; odd rounds have up to 400 amounts,
        // giving many small groups among 2000 rows.
        const int distinct = round % 2 == 0 ? 7 : 400;
        for (int row = 0; row < 2000; ++row) {
            const int64_t pick = static_cast<int64_t>(random() % distinct);
            switch (random() % 5) {
                case 0:
                    cells.push_back(Value::integer(pick));
                    break;
                case 1:
                    // Ten times the pick at scale 1 is the same amount as the default case's plain
                    // decimal: a pick of 3 gives 3.0 here and 3 there, and both must land in one
                    // group, apart from int 3 and text "3".
                    cells.push_back(Value::decimal(
                        Decimal::from_parts(static_cast<unsigned __int128>(pick) * 10, 1, false)));
                    break;
                case 2:
                    cells.push_back(Value::text(std::to_string(pick)));
                    break;
                case 3:
                    cells.push_back(Value::blank());
                    break;
                default:
                    cells.push_back(Value::decimal(Decimal::from_int(pick)));
                    break;
            }
        }
        expect_groups_as_linear_search(cells);
        // The same values in their typed layout, when they are all ints.
        ValueList ints;
        for (int row = 0; row < 2000; ++row)
            ints.push_back(Value::integer(static_cast<int64_t>(random() % distinct)));
        expect_groups_as_linear_search(ints);
    }
}

TEST(TableVerbs, AppendTakesAStructAsOneCellOfAStructColumn) {
    // The column's type has a field a, while the column itself is called r. The fields of the
    // struct thus do not match the columns, and the struct has to be taken as a single cell.
    const Type row_type = Type::with_fields("Row", {TypeField{std::string("a"), Type::int_()}});
    const Value cell = Value::struct_value("Row", {{"a", Value::integer(7)}});
    const Value table = *make_table({{"r", row_type}}, {Elements(ValueList{cell})});
    const Result<Value> appended = run_eager("append", {table, cell});
    ASSERT_TRUE(appended.ok()) << appended.error().message;
    ASSERT_EQ(appended->as_table().row_count(), 2U);
    EXPECT_TRUE(value_eq(appended->as_table().columns[0].at(1), cell));
    // A struct of fields like the columns is a row.
    const Value ints = *make_table({{"a", Type::int_()}}, {Elements::from_ints({1})});
    // The same struct is now appended to a table whose column is a. The table's columns decide:
    // the field is unpacked, and the new cell is the int 7 rather than a struct.
    const Result<Value> row = run_eager("append", {ints, cell});
    ASSERT_TRUE(row.ok()) << row.error().message;
    EXPECT_EQ(format_value(row->as_table().columns[0].at(1)), "7");
}

TEST(TableVerbs, SortOfAnEmptyArrayKeepsItsElementType) {
    // With no cells there is nothing to infer a type from, so sort has to carry the declared
    // element type over. It is also the one call here that sorts an array instead of a table,
    // without keys.
    const Result<Value> sorted = run_sort({literal(Value::array(Elements(), Type::decimal()))});
    ASSERT_TRUE(sorted.ok()) << sorted.error().message;
    EXPECT_EQ(fmt_type(static_type_of(*sorted)), "array{decimal}");
    EXPECT_EQ(format_value(*sorted), "[]");
}

}  // namespace
}  // namespace yolt
