// Sort orders, the building blocks that copy rows and cells, the argument type helpers and
// the summarize expression rule.
#include <gtest/gtest.h>

#include "engine/tables/keys/sort_orders.hpp"
#include "engine/functions/stable_sort.hpp"
#include "engine/tables/operations/summarize_exprs.hpp"
#include "engine/tables/args.hpp"
#include "engine/tables/blocks.hpp"
#include "engine/tables/workers.hpp"
#include "engine/run/element_rewrites.hpp"
#include "engine/syntax/ast.hpp"
#include "engine/values/constructors.hpp"
#include "tables_test_support.hpp"

namespace yolt {
namespace {

// The parse result is dereferenced unchecked, so the text must be a valid decimal.
Value dec(const char* text) { return Value::decimal(*Decimal::parse(text)); }

// The positions are copied into a vector so that they can be compared with a written list.
std::vector<size_t> sorted_positions(std::span<const SortKey> keys, size_t rows) {
    const Items<size_t> order = sorted_row_positions(keys, rows);
    return std::vector<size_t>(order.begin(), order.end());
}

// Each pair is a key column and whether it sorts descending. There must be at least one key, and
// all need the same length, since the row count comes from the first.
std::vector<size_t> sorted(std::vector<std::pair<ValueList, bool>> keys) {
    std::vector<Elements> columns;
    for (const auto& key : keys) columns.emplace_back(key.first);
    std::vector<SortKey> sort_keys;
    // A sort key points at its column, so the keys are made only once all columns are in place.
    // Taking the addresses in the loop above would leave them dangling when the vector grows.
    for (size_t index = 0; index < keys.size(); ++index) sort_keys.push_back(SortKey{&columns[index], keys[index].second});
    return sorted_positions(sort_keys, keys.front().first.size());
}

// The results list input positions in sorted order, not ranks.
TEST(SortOrders, BlanksLastAndStableInBothDirections) {
    const ValueList one = {Value::integer(3), Value::blank(), Value::integer(1), Value::blank()};
    // The value 1 at position 2 comes first, then 3 at position 0, then the blanks at 1 and 3.
    // Descending swaps the two values and leaves the blanks where they are, so it isn't the
    // reverse of the ascending order.
    EXPECT_EQ(sorted({{one, false}}), (std::vector<size_t>{2, 0, 1, 3}));
    EXPECT_EQ(sorted({{one, true}}), (std::vector<size_t>{0, 2, 1, 3}));
    // Ties keep input order under desc as under asc; 1.50 and 1.5 tie.
    const ValueList ties = {dec("1.50"), Value::integer(2), dec("1.5"), Value::integer(2)};
    EXPECT_EQ(sorted({{ties, false}}), (std::vector<size_t>{0, 2, 1, 3}));
    EXPECT_EQ(sorted({{ties, true}}), (std::vector<size_t>{1, 3, 0, 2}));
    // Blank first keys go last, ordered among themselves by the second key in its direction.
    const ValueList first = {Value::blank(), Value::text("b"), Value::blank(), Value::text("a"), Value::text("b")};
    const ValueList second = {Value::integer(1), Value::integer(5), Value::integer(9), Value::integer(7), Value::integer(6)};
    // "a" at 3 leads. The two "b" rows hold 5 and 6 in the second key, which descends, so 4
    // precedes 1. The blanks hold 1 and 9, so 2 precedes 0.
    EXPECT_EQ(sorted({{first, false}, {second, true}}), (std::vector<size_t>{3, 4, 1, 2, 0}));
    // Texts by bytes: capitals first, a prefix before its extensions.
    const ValueList texts = {Value::text("b"), Value::text("B"), Value::text("ab"), Value::text("a")};
    EXPECT_EQ(sorted({{texts, false}}), (std::vector<size_t>{1, 3, 2, 0}));
}

// The columns collect values where a fast form could go astray: INT64_MIN, which can't be negated
// in 64 bits, negative and zero decimals of different scales, empty text next to blank, and
// columns of mixed kinds. Each has six rows, because any two of them are paired as keys.
TEST(SortOrders, FastFormsAgreeWithTheValueOrdering) {
    // Keys of one plain kind are sorted by order codes, others through `compare_values`; every
    // form, alone or beside another key, must give the order that `sort_rows_less` gives.
    const std::vector<ValueList> columns = {
        {Value::integer(5), Value::integer(-2), Value::blank(), Value::integer(5), Value::integer(INT64_MIN), Value::integer(0)},
        {dec("1.50"), dec("-2.25"), Value::blank(), dec("1.50"), dec("-0.00"), dec("0.00")},
        {dec("1.5"), dec("-2.25"), Value::blank(), dec("1.50"), dec("0"), dec("0.0")},
        {Value::text("b"), Value::text("B"), Value::text("ab"), Value::blank(), Value::text("b"), Value::text("")},
        {Value::date(Date{3}), Value::date(Date{-1}), Value::date(Date{3}), Value::blank(), Value::date(Date{0}), Value::date(Date{1})},
        {Value::integer(5), dec("-2.5"), Value::blank(), Value::integer(5), dec("0"), Value::integer(1)},
        // Scales that cannot all be brought to the largest one within a machine word.
        {dec("9223372036854775807"), dec("0.5"), Value::blank(), dec("-9223372036854775807"), dec("0.0000000000000000000000000001"), dec("1")},
        {dec("922337203685477580.7"), dec("0.05"), dec("-92233720368547758.07"), dec("1"), dec("-0.05"), Value::blank()},
        {Value::boolean(true), Value::boolean(false), Value::integer(1), Value::text("x"), Value::blank(), Value::boolean(true)},
    };
    // The reference order is a stable sort with the plain row comparison, so tied rows keep their
    // input order here too.
    auto expected_order = [](std::span<const SortKey> keys, size_t rows) {
        return stable_sorted_positions(rows, [&](size_t a, size_t b) { return sort_rows_less(keys, a, b); });
    };
    // Every column in the layout the builder picks and kept boxed.
    std::vector<Elements> runs;
    // The nine columns give eighteen runs. Pointers to them are taken only after this loop, when
    // the vector no longer grows.
    for (const ValueList& values : columns) {
        runs.push_back(Elements::from_values(values));
        runs.push_back(Elements::boxed(values));
    }
    for (const Elements& first : runs) {
        for (bool descending : {false, true}) {
            const SortKey one[] = {{&first, descending}};
            EXPECT_EQ(sorted_positions(one, first.size()), expected_order(one, first.size()));
            for (const Elements& second : runs) {
                // The second key runs in the opposite direction, so mixing up the two directions
                // would show.
                const SortKey two[] = {{&first, descending}, {&second, !descending}};
                EXPECT_EQ(sorted_positions(two, first.size()), expected_order(two, first.size()));
            }
        }
    }
}

// Long text keys are ranked through hash partitions, and their codes sorted by radix or by a
// merge sort on several workers: plain, coded and boxed texts, with and without a second key
// that leaves no room in one machine word, give the value ordering's order on any worker count.
TEST(SortOrders, LongTextKeysAgreeWithTheValueOrderingOnEveryWorkerCount) {
    constexpr size_t kRows = 70'000;
    std::vector<std::string> texts;
    std::vector<std::string_view> entries;
    Items<uint32_t> codes;
    BlankMask blanks;
    ValueList boxed_texts, wide_ints;
    for (size_t row = 0; row < kRows; ++row) {
        // Rows 20,011 apart get the same number, but their remainders modulo 3 differ, so their
        // texts share a start and differ in length. Row 1 gives "t7919" with nine x, and row
        // 20,012 the same with eighteen. Multiples of 5 give the empty text, which makes a large
        // group of ties.
        const size_t scrambled = (row * 7919) % 20'011;
        texts.push_back(scrambled % 5 == 0 ? "" : "t" + std::to_string(scrambled) + std::string(row % 3 * 9, 'x'));
        // The text stays in place under a blank row, so in the plain and coded layouts only the
        // mask makes it blank. A sort that read the text first would disagree with the boxed
        // layout.
        if (row % 101 == 7) blanks.set(row);
        boxed_texts.push_back(blanks.test(row) ? Value::blank() : Value::text(texts.back()));
        // The product wraps around in unsigned arithmetic and is then read as signed, which
        // spreads the second key over the whole 64-bit range, negatives included.
        wide_ints.push_back(Value::integer(static_cast<int64_t>(scrambled * 0x9E3779B97F4A7C15ULL)));
    }
    std::vector<std::string> distinct(texts.begin(), texts.end());
    // The dictionary must be sorted and free of duplicates for the binary search below. It also
    // makes code order equal text order: the empty text gets code 0.
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    // The entries are views into distinct, which must stay unchanged until the dictionary has been
    // built from them.
    for (const std::string& text : distinct) entries.push_back(text);
    for (const std::string& text : texts)
        codes.push_back(static_cast<uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), text) - distinct.begin()));
    // The same rows in three layouts, so one expected order per set of keys serves for comparing
    // them.
    const Elements layouts[] = {Elements::from_texts(std::span<const std::string>(texts), blanks),
                                Elements::from_text_dictionary(TextDictionary::from_texts(entries), std::move(codes), blanks),
                                Elements::boxed(boxed_texts)};
    const Elements second = Elements::from_values(wide_ints);
    for (const Elements& first : layouts) {
        for (bool descending : {false, true}) {
            const SortKey one[] = {{&first, descending}};
            const SortKey two[] = {{&first, descending}, {&second, false}};
            const auto expected = [&](std::span<const SortKey> keys) {
                return stable_sorted_positions(kRows, [&](size_t a, size_t b) { return sort_rows_less(keys, a, b); });
            };
            // The expected orders don't depend on the number of workers, so they are computed
            // once, outside that loop.
            const std::vector<size_t> by_one = expected(one);
            const std::vector<size_t> by_two = expected(two);
            for (size_t workers : {1, 4}) {
                // The worker count holds for this scope only, so the next round and later tests
                // aren't bound by it.
                const ScopedTableWorkers fixed(workers);
                EXPECT_EQ(sorted_positions(one, kRows), by_one);
                EXPECT_EQ(sorted_positions(two, kRows), by_two);
            }
        }
    }
}

// The positions may repeat and come in any order: {2, 0, 2} gives three rows with 2, 0, 2 in
// column a.
TEST(TableBlocks, TakeRowsRepeatsRows) {
    const Value t = *make_table({{"a", Type::int_()}, {"b", Type::text()}},
                                {{Value::integer(0), Value::integer(1), Value::integer(2)},
                                 {Value::text("x"), Value::text("y"), Value::text("z")}});
    const Value& styled = t;
    const size_t rows[] = {2, 0, 2};
    const Value picked = take_rows(styled, rows);
    const TablePayload& payload = picked.as_table();
    ASSERT_EQ(payload.row_count(), 3u);
    EXPECT_EQ(payload.columns[0].at(0).as_int(), 2);
    EXPECT_EQ(payload.columns[1].at(1).as_text(), "x");
    // Taking no rows still keeps both columns in the schema, so the result remains usable as a
    // table of that shape.
    EXPECT_EQ(take_rows(styled, {}).as_table().row_count(), 0u);
    EXPECT_EQ(take_rows(styled, {}).as_table().schema.size(), 2u);
}

TEST(TableBlocks, ColumnPositionsAndOtherColumns) {
    const Schema schema = {{"a", Type::int_()}, {"tons", Type::int_()}, {"c", Type::int_()}, {"d", Type::int_()}};
    const std::string names[] = {"TONS", "Tons"};
    // Names resolve in any case and duplicates aren't merged: both spellings give index 1.
    EXPECT_EQ(resolve_column_indices(schema, names), (std::vector<size_t>{1, 1}));
    // The first two arguments are a half-open range of columns and the rest are left out of it: 0
    // to 3 without 1 and 3 leaves 0 and 2. The excluded ones can also come as a list.
    EXPECT_EQ(other_column_indices(0, 4, 1, 3), (std::vector<size_t>{0, 2}));
    const size_t listed[] = {0, 2};
    EXPECT_EQ(other_column_indices(0, 4, listed), (std::vector<size_t>{1, 3}));
    const std::string unpivoted[] = {"A", "d"};
    EXPECT_EQ(other_schema_columns(schema, unpivoted).size(), 2u);
    EXPECT_EQ(other_schema_columns(schema, "tons", "c").front().first, "a");
    // Elements that aren't text are skipped without an error, so the 3 leaves no gap between the
    // names.
    EXPECT_EQ(key_names_from_value(Value::array({Value::text("id"), Value::integer(3), Value::text("name")}, Type::text())),
              (std::vector<std::string>{"id", "name"}));
    EXPECT_TRUE(column_names_match("Qty", "qTY"));
    // Case is ignored for ASCII letters but not for others, so these two remain different column
    // names.
    EXPECT_FALSE(column_names_match("\xC3\xA9", "\xC3\x89"));  // é and É
}

// Both helpers can be applied to a type that already has the wanted form. Plain blank stays blank
// instead of becoming an optional, and removing blank from a union keeps the other members.
TEST(TableArgs, OptionalAndNonBlankTypes) {
    const Type int_opt = make_optional(Type::int_());
    EXPECT_EQ(optional_type(int_opt), int_opt);
    EXPECT_EQ(optional_type(Type::blank()), Type::blank());
    EXPECT_EQ(non_blank_type(int_opt), Type::int_());
    EXPECT_EQ(non_blank_type(Type::text()), Type::text());
    EXPECT_EQ(non_blank_type(make_union({Type::int_(), Type::text(), Type::blank()})), make_union({Type::int_(), Type::text()}));
}

ExprPtr parse(std::string_view source) { return parse_test_expression(source); }

// A column reference passes when an aggregate encloses it at any depth: max(abs([delta])) is fine,
// while abs([qty]) isn't, since abs doesn't aggregate. An aggregate elsewhere in the expression
// doesn't help, so [tons] fails beside sum([tons]). The group size column is exempt.
TEST(SummarizeExprs, AggregateRule) {
    struct Case {
        const char* source;
        const char* offending;  // null when the expression passes
    };
    const Case cases[] = {
        {"[tons]", "tons"},
        {"sum([tons]) + [tons]", "tons"},
        {"[a] + sum([b])", "a"},
        {"sum([b]) + [a]", "a"},
        {"max([a]) - min([a])", nullptr},
        {"sum([qty] * [price])", nullptr},
        {"max(abs([delta]))", nullptr},
        {"round(avg([price]), 2)", nullptr},
        {"count([qty]) + count_distinct([qty])", nullptr},
        {"abs([qty])", "qty"},
        {"[__group_rows] * 2", nullptr},
        {"42", nullptr},
    };
    for (const Case& c : cases) {
        const ExprPtr expr = parse(c.source);
        Status checked = check_summarize_aggregates(*expr, false, "total");
        // A passing case ends here, because a successful status has no error message to compare.
        if (!c.offending) {
            EXPECT_TRUE(checked.ok()) << c.source;
            continue;
        }
        ASSERT_FALSE(checked.ok()) << c.source;
        EXPECT_EQ(checked.error().message,
                  std::string("summarize()'s \"total\" must aggregate [") + c.offending + "], as in sum([" + c.offending +
                      "]); on its own it is the whole group's column.");
    }
}

// The name is normalised on the way, from "Total Tons" to "total_tons". Only count() without
// arguments is replaced; count([x]) stays an ordinary aggregate.
TEST(SummarizeExprs, CountWithoutArgumentsReadsTheGroupSize) {
    const auto pairs = collect_named_exprs({{"Total Tons", parse("sum([tons]) / count() + count([x])")}});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first, "total_tons");
    // The rewritten tree consists of other nodes than the freshly parsed one, so the two are
    // compared in printed form.
    EXPECT_EQ(print_expr(*pairs[0].second), print_expr(*parse("sum([tons]) / [__group_rows] + count([x])")));
    // An expression without `count()` comes back as the same node.
    const ExprPtr plain = parse("sum([tons])");
    // This compares the pointers, so an equal copy would fail.
    EXPECT_EQ(copy_expr_replacing_calls(plain, rewrite_group_count), plain);
}

}  // namespace
}  // namespace yolt
