// The window machinery below extend: the rewrite into hidden columns, the per-partition
// computations (unboxed fast paths against the generic path, offsets at the end of the int
// range, interleaved partitions), the element type of new columns and the row scopes' view
// over a table's columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/functions/collection.hpp"
#include "engine/tables/rows/rows.hpp"
#include "engine/tables/windows/compute.hpp"
#include "engine/tables/windows/specs.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "random_decimals.hpp"
#include "tables_test_support.hpp"

namespace yolt {
namespace {

// Dereferenced without a check, so pass valid decimal text. The scale is kept as written, which
// matters where results are compared as text.
Value dec(const char* text) { return Value::decimal(*Decimal::parse(text)); }

// A source that does not parse records a test failure and yields a null expression, so the sources
// given here have to be valid.
ExprPtr parse(std::string_view source) { return parse_test_expression(source); }

// Joins the formatted values with single spaces, blanks showing as the word blank, so a whole
// column can be compared with one string such as "4 blank -3". Ints come out with thousands
// separators.
std::string texts(const Elements& elements) {
    std::string out;
    for (const Value& value : elements) out += (out.empty() ? "" : " ") + format_value(value);
    return out;
}

// Rows grouped as `groups` says (one group number per row), groups in order of first rows.
RowGroups partitions(std::vector<int> groups) {
    // Fills the three views of a grouping that must agree. For 0 1 0 0 1 2 the rows are 0 2 3 1 4
    // 5, the offsets 0 3 5 6 and the groups by row 0 1 0 0 1 2.
    RowGroups out;
    std::vector<int> seen;
    for (int group : groups)
        if (std::find(seen.begin(), seen.end(), group) == seen.end()) seen.push_back(group);
    // The leading 0 gives one offset more than there are groups, so group g spans offsets[g] to
    // offsets[g + 1] without a special case for the first.
    out.offsets.push_back(0);
    for (int group : seen) {
        // Rows are collected in ascending order within a group, and the window functions depend on
        // that order for running totals, offsets and row numbers.
        for (size_t row = 0; row < groups.size(); ++row)
            if (groups[row] == group) out.rows.push_back(row);
        out.offsets.push_back(out.rows.size());
    }
    out.group_of_row.resize(groups.size());
    // Stores the position in `seen`, not the number passed in: labels 7 3 7 become groups 0 1 0.
    for (size_t row = 0; row < groups.size(); ++row)
        out.group_of_row[row] = static_cast<uint32_t>(std::find(seen.begin(), seen.end(), groups[row]) - seen.begin());
    return out;
}

WindowSpec spec_of(WindowFunction function, int64_t parameter = 1, bool fallback = false) {
    // The parameter serves as lag's and lead's offset or as ntile's number of tiles. The
    // expressions stay empty slots, since the tests hand in evaluated columns; a second slot
    // stands for the fallback.
    WindowSpec spec;
    spec.function = function;
    spec.parameter = parameter;
    spec.expressions.resize(fallback ? 2 : 1);
    return spec;
}

std::string computed(const WindowSpec& spec, std::vector<Elements> values, const RowGroups& groups) {
    // An error becomes text starting with "! ", so one string comparison can check values or a
    // failure, and two paths can be compared even when both fail.
    Result<Elements> result = compute_window(spec, values, groups);
    if (!result.ok()) return "! " + result.error().message;
    return texts(*result);
}

TEST(WindowRewrite, NestedCallsComeFirstAndEveryCallIsNumberedInWalkOrder) {
    // The calls are numbered lag 0, running_sum 1, rank 2, ntile 3: lag comes before the
    // running_sum around it, and the calls inside if() are collected whatever its condition.
    Result<WindowRewrite> rewrite =
        rewrite_window_calls(parse(R"(running_sum(lag([x], 2)) + if(true, rank([y], "DESC"), ntile(4)))"),
                             global_function_table());
    ASSERT_TRUE(rewrite.ok());
    ASSERT_EQ(rewrite->specs.size(), 4U);
    EXPECT_EQ(rewrite->specs[0].function, WindowFunction::Lag);
    EXPECT_EQ(rewrite->specs[0].parameter, 2);
    // The argument of running_sum now reads the hidden column of lag. Specs must therefore be
    // computed in list order, so that column 0 exists before spec 1 needs it.
    const auto* inner = rewrite->specs[1].expressions[0]->as<Expr::ColumnRef>();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->name, "__window_0");
    // The direction was written "DESC", so it is recognised in upper case.
    EXPECT_TRUE(rewrite->specs[2].descending);
    EXPECT_EQ(rewrite->specs[3].parameter, 4);
    // The rewritten expression reads hidden columns 1, 2 and 3; no window call is left.
    std::vector<std::string> read;
    // Walks the tree with a stack of plain pointers; `rewrite` owns the nodes and must outlive the
    // loop.
    std::vector<const Expr*> pending{rewrite->expression.get()};
    while (!pending.empty()) {
        const Expr* node = pending.back();
        pending.pop_back();
        if (const auto* column = node->as<Expr::ColumnRef>()) read.push_back(column->name);
        if (const auto* call = node->as<Expr::Call>()) {
            EXPECT_FALSE(window_function_named(call->name)) << call->name;
        }
        for (const Expr* child : expr_children(*node)) pending.push_back(child);
    }
    // The stack visits children in reverse, so the names are sorted before comparing. __window_0
    // is absent because it is read inside spec 1, not by the expression that remains.
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, (std::vector<std::string>{"__window_1", "__window_2", "__window_3"}));
}

// The names read and the calls left in a rewritten expression, each sorted.
std::pair<std::vector<std::string>, std::vector<std::string>> columns_and_calls(const Expr& root) {
    // Repeated names are kept, which lets the caller count how often a column is read or a call is
    // left, not just whether it occurs.
    std::vector<std::string> columns, calls;
    std::vector<const Expr*> pending{&root};
    while (!pending.empty()) {
        const Expr* node = pending.back();
        pending.pop_back();
        if (const auto* column = node->as<Expr::ColumnRef>()) columns.push_back(column->name);
        if (const auto* call = node->as<Expr::Call>()) calls.push_back(call->name);
        for (const Expr* child : expr_children(*node)) pending.push_back(child);
    }
    std::sort(columns.begin(), columns.end());
    std::sort(calls.begin(), calls.end());
    return {columns, calls};
}

// A window call in an argument that a nested call runs in a scope of its own (a row expression
// of extend, filter, set_column, summarize or sort, a closure given to map) stays as written;
// one in an argument run in the enclosing row (the table filter reads) is rewritten.
TEST(WindowRewrite, ArgumentsRunInTheirOwnScopeKeepTheirWindowCalls) {
    // Seven window calls sit in nested calls. lag is an argument of take, which forms the table
    // argument of filter, and both are evaluated in the enclosing row; the other six are in
    // arguments that run per row or per element of something else.
    Result<WindowRewrite> rewrite = rewrite_window_calls(
        parse(R"(rowcount(extend(t, "m", row_number())) + rowcount(filter(take(t, lag([x])), [y] > rank([y]))) + )"
              R"(sum(map(xs, |v| v * ntile(2))) + rowcount(set_column(t, "y", dense_rank([y]))) + )"
              R"(rowcount(summarize(t, "s", sum(running_sum([y])))) + rowcount(sort(t, percent_rank([y]))))"),
        global_function_table());
    ASSERT_TRUE(rewrite.ok());
    ASSERT_EQ(rewrite->specs.size(), 1U);
    EXPECT_EQ(rewrite->specs[0].function, WindowFunction::Lag);
    const auto [columns, calls] = columns_and_calls(*rewrite->expression);
    // The hidden column must be read in one place, where lag stood; together with the zero count
    // of lag below, this shows the call was replaced and not duplicated.
    EXPECT_EQ(std::count(columns.begin(), columns.end(), "__window_0"), 1);
    for (const char* kept : {"row_number", "rank", "ntile", "dense_rank", "running_sum", "percent_rank"})
        EXPECT_EQ(std::count(calls.begin(), calls.end(), kept), 1) << kept;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "lag"), 0);
    // count's value form runs in the row; its predicate form has a scope of its own.
    Result<WindowRewrite> counts =
        rewrite_window_calls(parse(R"(count(lag([x])) + count(xs, [_] > ntile(3)))"), global_function_table());
    ASSERT_TRUE(counts.ok());
    // The same function is treated in two ways within one expression, so the choice depends on the
    // form of the call: lag gives the one spec, and ntile stays in the predicate.
    ASSERT_EQ(counts->specs.size(), 1U);
    EXPECT_EQ(counts->specs[0].function, WindowFunction::Lag);
}

TEST(WindowCompute, UnboxedRunningSumsAgreeWithTheGenericPath) {
    // Partition 0 has rows 0, 2 and 3, partition 1 rows 1 and 4, partition 2 row 5. They are
    // interleaved so that a total kept per table instead of per partition would show.
    const RowGroups groups = partitions({0, 1, 0, 0, 1, 2});
    const ValueList ints = {Value::integer(4), Value::blank(), Value::integer(-7), Value::blank(), Value::integer(2), Value::blank()};
    const ValueList decimals = {dec("1.25"), dec("2.5"), Value::blank(), dec("-0.75"), dec("0.5"), dec("3")};
    // Totals past 64 bits, scales 21 apart, a sign change: each leaves the in-place addition.
    const ValueList wide = {dec("1"), dec("7"), dec("0.000000000000000000001"), dec("18446744073709551615"),
                            dec("-20000000000000000000"), dec("2.5")};
    for (WindowFunction function : {WindowFunction::RunningSum, WindowFunction::RunningAvg}) {
        for (const ValueList& values : {ints, decimals, wide}) {
            const WindowSpec spec = spec_of(function);
            const Elements typed(values);
            // Without this check a list that ended up boxed would compare the generic path with
            // itself and prove nothing.
            ASSERT_TRUE(typed.is_typed());
            EXPECT_EQ(computed(spec, {typed}, groups), computed(spec, {Elements::boxed(values)}, groups));
        }
    }
    // Spelled out, since agreement alone would let both paths be wrong together. Partition 0 runs
    // 4, 4 - 7 = -3, then repeats -3 on its blank; partition 1 is blank until its first value, 2;
    // partition 2 has no value at all.
    EXPECT_EQ(computed(spec_of(WindowFunction::RunningSum), {Elements(ints)}, groups), "4 blank -3 -3 2 blank");
    // The largest int plus 1 has to be reported as an error, not wrapped around, with the same
    // message on the typed and the boxed path.
    const ValueList near_max = {Value::integer(std::numeric_limits<int64_t>::max()), Value::integer(1)};
    EXPECT_EQ(computed(spec_of(WindowFunction::RunningSum), {Elements(near_max)}, partitions({0, 0})),
              "! The result is too large to represent.");
    EXPECT_EQ(computed(spec_of(WindowFunction::RunningSum), {Elements::boxed(near_max)}, partitions({0, 0})),
              "! The result is too large to represent.");
    // When several partitions fail, the one met first going down the table reports, even
    // where a later partition fails on an earlier row.
    const Value big = Value::decimal(Decimal::from_parts((static_cast<unsigned __int128>(1) << 95), 0, false));
    // Partition 1 already fails at row 2, adding 2^95 to itself, while partition 0 fails at row 3,
    // adding opposite infinities. Partition 0 is met first at row 0, so its message is expected.
    const ValueList failing = {Value::decimal(Decimal::infinity(false)), big, big, Value::decimal(Decimal::infinity(true))};
    EXPECT_EQ(computed(spec_of(WindowFunction::RunningSum), {Elements(failing)}, partitions({0, 1, 1, 0})),
              "! ∞ - ∞ is undefined.");
    // Separate partitions never add across each other.
    EXPECT_EQ(computed(spec_of(WindowFunction::RunningSum), {Elements(near_max)}, partitions({0, 1})),
              "9,223,372,036,854,775,807 1");
}

// Decimal running sums, row by row, are the operator's additions to the bit: the scale of
// every partial sum, negative zeros, and the error of the first failing partition.
TEST(WindowCompute, DecimalRunningSumsAreTheOperatorsAdditionsBitForBit) {
    // The seed is fixed, so the same columns come up in each run.
    RandomDecimals random(7);
    for (int kind = 0; kind < RandomDecimals::kKinds; ++kind) {
        for (int round = 0; round < 40; ++round) {
            const size_t rows = 1 + random.below(50);
            const auto [cells, blanks] = random.column(kind, rows, 8);
            std::vector<int> group_numbers;
            // Draws from four labels; in short columns some go unused, and `partitions` then makes
            // fewer groups.
            for (size_t row = 0; row < rows; ++row) group_numbers.push_back(static_cast<int>(random.below(4)));
            const RowGroups groups = partitions(group_numbers);
            std::vector<std::optional<Decimal>> expected(rows);
            std::optional<std::string> first_error;
            // Works through the partitions in order of their first rows and stops at the first
            // failure, which is the error compute_window has to report.
            for (size_t group = 0; group < groups.count() && !first_error; ++group) {
                // Empty until the first value is met, so that value is taken as it is instead of
                // being added to a zero. Its scale and sign reach the expected result untouched.
                std::optional<Decimal> total;
                for (size_t row : groups.members(group)) {
                    if (!blanks.test(row)) {
                        Result<Decimal> sum = total ? decimal_add_sub(*total, cells[row]) : Result<Decimal>(cells[row]);
                        if (!sum.ok()) {
                            first_error = sum.error().message;
                            // Leaves just this partition's rows; the outer loop then ends through
                            // its own condition on first_error.
                            break;
                        }
                        total = *sum;
                    }
                    // Stored for blank rows as well: they repeat the total so far, or stay empty
                    // when no value has come yet.
                    expected[row] = total;
                }
            }
            Result<Elements> sums = compute_window(spec_of(WindowFunction::RunningSum),
                                                   std::vector<Elements>{Elements::from_decimals(cells, blanks)}, groups);
            if (first_error) {
                ASSERT_FALSE(sums.ok());
                EXPECT_EQ(sums.error().message, *first_error);
                // A failed computation has no column to compare, so the round ends here.
                continue;
            }
            ASSERT_TRUE(sums.ok()) << sums.error().message;
            for (size_t row = 0; row < rows; ++row) {
                // A blank is expected exactly where no total exists yet; this must hold before the
                // cell is read as a decimal.
                ASSERT_EQ(sums->is_blank(row), !expected[row].has_value()) << row;
                if (!expected[row]) continue;
                // Equality by value would accept 1.0 for 1.00; the bit comparison also catches a
                // wrong scale.
                EXPECT_TRUE(same_decimal_bits(sums->at(row).as_decimal(), *expected[row]))
                    << sums->at(row).as_decimal().to_plain_string() << " vs " << expected[row]->to_plain_string();
            }
        }
    }
}

TEST(WindowCompute, OffsetsAnywhereInTheIntRangeStayInsideThePartition) {
    // Rows 0, 2, 4 and rows 1, 3 alternate, so the neighbouring row in the table belongs to the
    // other partition. lag 1 at row 2 has to give 1 from row 0, not 2 from row 1.
    const RowGroups groups = partitions({0, 1, 0, 1, 0});
    const Elements values(ValueList{Value::integer(1), Value::integer(2), Value::integer(3), Value::integer(4), Value::integer(5)});
    const Elements fallback(ValueList{Value::integer(-1), Value::integer(-2), Value::integer(-3), Value::integer(-4), Value::integer(-5)});
    // Adding such an offset to a row's position would overflow, so these cases require the bounds
    // test to be made without forming that sum.
    const int64_t max = std::numeric_limits<int64_t>::max();
    struct Case {
        WindowFunction function;
        int64_t offset;
        bool fallback;
        const char* expected;
    };
    const Case cases[] = {
        {WindowFunction::Lag, 1, false, "blank blank 1 2 3"},
        {WindowFunction::Lead, 1, false, "3 4 5 blank blank"},
        {WindowFunction::Lag, 0, false, "1 2 3 4 5"},
        {WindowFunction::Lead, 2, true, "5 -2 -3 -4 -5"},
        {WindowFunction::Lag, max, false, "blank blank blank blank blank"},
        {WindowFunction::Lead, max, true, "-1 -2 -3 -4 -5"},
        {WindowFunction::Lead, max - 1, false, "blank blank blank blank blank"},
        {WindowFunction::Lag, max - 1, true, "-1 -2 -3 -4 -5"},
    };
    for (const Case& c : cases) {
        // The fallback is a second input column, read at the current row: lead 2 at row 2 runs out
        // of its partition and gives -3, that row's own fallback.
        const std::vector<Elements> inputs = c.fallback ? std::vector<Elements>{values, fallback} : std::vector<Elements>{values};
        EXPECT_EQ(computed(spec_of(c.function, c.offset, c.fallback), inputs, groups), c.expected) << c.offset;
    }
}

TEST(WindowCompute, RanksTilesAndNumbersFollowEachPartitionsOwnRows) {
    // Partition 0 has rows 0, 2, 4, 5 with 10, 10, blank, 5; partition 1 has rows 1 and 3 with "b"
    // and "a". Ints and texts share the column but are never compared, since ranking stays within
    // a partition.
    const RowGroups groups = partitions({0, 1, 0, 1, 0, 0});
    const Elements values(ValueList{Value::integer(10), Value::text("b"), Value::integer(10), Value::text("a"), Value::blank(), Value::integer(5)});
    // Numbering and tiling get no input column; they depend on the rows of the partition alone.
    EXPECT_EQ(computed(spec_of(WindowFunction::RowNumber), {}, groups), "1 1 2 2 3 4");
    // Four rows in three tiles split 2, 1, 1, the extra row going to the first tile; the partition
    // of two rows fills tiles 1 and 2 and leaves the third empty.
    EXPECT_EQ(computed(spec_of(WindowFunction::Ntile, 3), {}, groups), "1 1 1 2 2 3");
    // With more tiles than rows each row has a tile of its own, so the result equals the row
    // numbers.
    EXPECT_EQ(computed(spec_of(WindowFunction::Ntile, std::numeric_limits<int64_t>::max()), {}, groups), "1 1 2 2 3 4");
    // In partition 0 the 5 ranks first and the two tens tie at 2. The blank gets no rank and takes
    // no place in the count.
    EXPECT_EQ(computed(spec_of(WindowFunction::Rank), {values}, groups), "2 2 2 1 blank 1");
    WindowSpec descending = spec_of(WindowFunction::DenseRank);
    descending.descending = true;
    // Descending, the tens tie at 1 and the 5 follows directly with 2; a rank with gaps would give
    // it 3. Blanks stay unranked in this direction too.
    EXPECT_EQ(computed(descending, {values}, groups), "1 1 1 2 blank 2");
    // Computed as (rank - 1) / (ranked rows - 1), leaving blanks out of the count: the tens give
    // (2 - 1) / (3 - 1) = 0.5, where counting the blank would give a third.
    EXPECT_EQ(computed(spec_of(WindowFunction::PercentRank), {values}, groups), "0.5 1.0 0.5 0.0 blank 0.0");
}

TEST(NewColumnTypes, TheLayoutGivesTheTypeTheValuesWouldGive) {
    // The expected types are not written out; infer_element_type on the plain values is the
    // reference. The lists cover single types with and without blanks, an int beside a decimal,
    // blanks alone, and a quantity.
    const ValueList lists[] = {
        {Value::integer(1), Value::integer(2)},
        {Value::integer(1), Value::blank()},
        {dec("1.5"), Value::blank(), dec("2")},
        {Value::text("a"), Value::blank()},
        {Value::boolean(true)},
        {Value::date(Date{3}), Value::blank()},
        {Value::integer(1), dec("1.5")},
        {Value::blank(), Value::blank()},
        {Value::quantity(Quantity{*Decimal::parse("1"), QuantityUnit::currency()}), Value::blank()},
    };
    for (const ValueList& values : lists) {
        EXPECT_EQ(fmt_type(infer_elements_type(Elements(values))), fmt_type(infer_element_type(values)));
        // Boxed storage reveals nothing about the type through its layout, yet the answer must be
        // the same as for the typed column.
        EXPECT_EQ(fmt_type(infer_elements_type(Elements::boxed(values))), fmt_type(infer_element_type(values)));
    }
}

TEST(RowScopes, ReadCellsOutOfTheSharedColumnsByFullLowerCaseNames) {
    const Value table = Value::table({{"Ärger", Type::int_()}, {"Name", Type::text()}},
                                     {Elements(ValueList{Value::integer(7), Value::integer(8)}),
                                      Elements(ValueList{Value::text("x"), Value::text("y")})});
    const auto index = TableRowIndex::build(table);
    // Compares addresses: the index must point at the table's own column, not at a copy.
    EXPECT_EQ(index->column("ärger"), &table.as_table().columns[0]);
    RowScope scope = RowScope::for_row(index, 0);
    // Moves the existing scope to another row instead of building a new one; the reads below must
    // then show row 1, with 8 and "y".
    scope.set_row(1);
    // The column was declared "Ärger", so lowering the names has to handle letters beyond ASCII.
    EXPECT_EQ(format_value(*scope.find("ärger")), "8");
    EXPECT_EQ(format_value(*scope.find("name")), "y");
    // find expects a name already in lower case and does not fold it, so the spelling from the
    // schema finds nothing. Callers must lower a name first.
    EXPECT_FALSE(scope.find("Name"));
    // A bare reference to a column shares it rather than copying its cells.
    Result<Elements> read = evaluate_per_row(*parse("[NAME]"), index, Environment());
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read->shares_storage_with(table.as_table().columns[1]));
}

}  // namespace
}  // namespace yolt
