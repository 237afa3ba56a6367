// Value keys, row keys, grouping, matching and de-duplication of rows.
#include <gtest/gtest.h>

#include "engine/tables/keys/row_keys.hpp"
#include "engine/tables/keys/value_keys.hpp"
#include "engine/values/constructors.hpp"

namespace yolt {
namespace {

// Checks which values count as the same key, then the row operations that rest on that answer.
// Small helpers build the values; the value tests compare and hash them directly, while the row
// tests put them in tables, wrap chosen columns in RowKeys and pass those on to grouping, distinct
// rows and match indexes. The last test holds dictionary-coded text columns against the same texts
// stored plainly, which must group and match identically. Literals passed to the helpers must
// parse as decimals, since the result is dereferenced directly.
Value dec(const char* text) { return Value::decimal(*Decimal::parse(text)); }
// `code` must have at least three characters: the array parameter is really a pointer, so its
// length is not enforced by the compiler.
Value money(const char* amount, const char code[3]) {
    return Value::quantity(Quantity{*Decimal::parse(amount), QuantityUnit::money(CurrencyCode{{code[0], code[1], code[2]}})});
}
// Uses the currency unit without a code, which makes its key differ from that of money("5",
// "USD").
Value usd(const char* amount) { return Value::quantity(Quantity{*Decimal::parse(amount), QuantityUnit::currency()}); }
// A minute is 60,000,000,000 nanoseconds. The count is widened to 128 bits before multiplying, so
// the product does not overflow 64 bits. `unit` travels beside the amount and does not change it.
Value minutes(int64_t count, std::optional<DurationUnit> unit) {
    return Value::duration(Duration{0, static_cast<__int128>(count) * 60'000'000'000, unit});
}
// The element type is what the caller states and is not derived from the values. It takes part in
// the key: [1] as int and [1] as optional int are different keys.
Value int_array(std::initializer_list<Value> values, Type element = Type::int_()) {
    return Value::array(ValueList(values), element);
}

TEST(ValueKeys, SameKeyExactlyByTheKeyRules) {
    struct Case {
        Value a;
        Value b;
        bool same;
    };
    // For single values the kind matters, but trailing zeros, the sign of zero and the unit of a
    // duration do not. The two parts of a duration are not converted into each other, so 1 in the
    // first part differs from thirty days of nanoseconds in the second.
    const Case cases[] = {
        {Value::integer(1), Value::integer(1), true},
        {Value::integer(1), dec("1"), false},
        {dec("1.50"), dec("1.5"), true},
        {dec("2.000"), dec("2"), true},
        {dec("-0.00"), dec("0"), true},
        {Value::blank(), Value::blank(), true},
        {Value::blank(), Value::integer(0), false},
        {Value::text("Abc"), Value::text("abc"), false},
        {Value::text(""), Value::blank(), false},
        {minutes(90, DurationUnit::Minute), minutes(90, DurationUnit::Hour), true},
        {Value::duration(Duration{1, 0, std::nullopt}), Value::duration(Duration{0, 30 * 86'400'000'000'000LL, std::nullopt}), false},
        {money("5", "EUR"), money("5.00", "EUR"), true},
        {money("5", "EUR"), money("5", "USD"), false},
        {money("5", "USD"), usd("5"), false},
        {usd("12.50"), usd("12.5"), true},
        // Nothing is normalised inside collections.
        {int_array({dec("1.5")}, Type::decimal()), int_array({dec("1.50")}, Type::decimal()), false},
        {int_array({Value::integer(1)}), int_array({Value::integer(1)}), true},
        {int_array({Value::integer(1)}), int_array({Value::integer(1)}, make_optional(Type::int_())), false},
        {int_array({minutes(60, DurationUnit::Minute)}, Type::duration()), int_array({minutes(60, DurationUnit::Hour)}, Type::duration()), false},
        {Value::complex(*Decimal::parse("1.50"), Decimal()), Value::complex(*Decimal::parse("1.5"), Decimal()), false},
        {Value::fraction({3, 4}), Value::fraction({3, 4}), true},
        {Value::date(Date{10}), Value::datetime(DateTime{10, 0}), false},
        {Value::enum_value("Color", "Red", 0, false), Value::enum_value("Color", "Red", 0, false), true},
        {Value::struct_value("p", {{"x", dec("1.0")}}), Value::struct_value("p", {{"x", dec("1")}}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(value_keys_equal(c.a, c.b), c.same) << value_debug(c.a) << " / " << value_debug(c.b);
        // Asked in the other order too, since key equality has to be symmetric.
        EXPECT_EQ(value_keys_equal(c.b, c.a), c.same) << value_debug(c.a) << " / " << value_debug(c.b);
        // Equal keys must hash alike, or a hash table would look for them in different places.
        // Different keys may share a hash, so nothing is expected of them.
        if (c.same) {
            EXPECT_EQ(value_key_hash(c.a), value_key_hash(c.b)) << value_debug(c.a);
        }
    }
}

// Of the six values, 1.00 repeats 1.0, the second blank repeats the first and the last int repeats
// the first, which leaves int 1, decimal 1.0 and one blank.
TEST(ValueKeys, DistinctKeepsFirstOccurrences) {
    const ValueList values = {Value::integer(1), dec("1.0"), dec("1.00"), Value::blank(), Value::blank(), Value::integer(1)};
    const ValueList kept = distinct_values_by_key(values);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_TRUE(kept[0].is_int());
    // Scale 1 shows that 1.0 was kept and not the later 1.00, although the two are the same key.
    EXPECT_EQ(kept[1].as_decimal().scale(), 1);
    EXPECT_TRUE(kept[2].is_blank());
    // One less than the distinct values above, because a blank is not counted here.
    EXPECT_EQ(count_distinct_keys(values), 2u);
    EXPECT_EQ(count_distinct_keys(ValueList{money("5", "EUR"), money("5", "USD"), money("5.00", "EUR")}), 2u);
}

// Takes the columns by value so that their cells can be moved into the table. All lists must have
// the same length, and each column is declared as text.
Value table_of_columns(std::vector<std::pair<std::string, ValueList>> columns) {
    std::vector<std::pair<std::string, Type>> schema;
    std::vector<Elements> cells;
    for (auto& [name, values] : columns) {
        schema.emplace_back(name, Type::text());
        cells.push_back(std::move(values));
    }
    return *make_table(std::move(schema), std::move(cells));
}

TEST(RowKeys, CellsStayApartAndBlanksAreKeys) {
    // (x,y | z) and (x | y,z) never agree; a blank is an ordinary key value for grouping.
    const Value t = table_of_columns({{"a", {Value::text("x,y"), Value::text("x"), Value::blank(), Value::blank()}},
                                      {"b", {Value::text("z"), Value::text("y,z"), Value::text("q"), Value::text("q")}}});
    const size_t both[] = {0, 1};
    const RowKeys keys(t.as_table(), both);
    // Joining the cells with a comma would give "x,y,z" for both rows; comparing cell by cell
    // keeps them apart.
    EXPECT_FALSE(keys.same(0, keys, 1));
    EXPECT_TRUE(keys.same(2, keys, 3));
    EXPECT_TRUE(keys.has_blank(2));
    EXPECT_FALSE(keys.has_blank(0));
    const RowGroups groups = group_rows(keys);
    // Rows 0 and 1 stand alone and rows 2 and 3 share a key, so the third group starts at row 2
    // and has two members.
    ASSERT_EQ(groups.count(), 3u);
    EXPECT_EQ(groups.first_row(2), 2u);
    EXPECT_EQ(groups.members(2).size(), 2u);
    EXPECT_EQ(distinct_row_indices(keys, 0, 4), (std::vector<size_t>{0, 1, 2}));
    // The range is half open and judged on its own: row 3 repeats row 2, but row 2 lies outside,
    // so row 3 counts as a first occurrence.
    EXPECT_EQ(distinct_row_indices(keys, 3, 4), (std::vector<size_t>{3}));
}

TEST(RowKeys, GroupsInFirstRowOrderWithMembersInTableOrder) {
    ValueList cells;
    // The first rows give 0, 7, 1, 8, 2, so groups ordered by key value would differ from groups
    // ordered by first row. All 13 remainders have appeared by row 12.
    for (int row = 0; row < 1000; ++row) cells.push_back(Value::integer((row * 7) % 13));
    std::vector<std::pair<std::string, Type>> schema = {{"k", Type::int_()}};
    const Value t = *make_table(schema, {cells});
    const size_t key[] = {0};
    const RowGroups groups = group_rows(RowKeys(t.as_table(), key));
    ASSERT_EQ(groups.count(), 13u);
    size_t previous_first = 0;
    for (size_t group = 0; group < groups.count(); ++group) {
        if (group > 0) {
            EXPECT_GT(groups.first_row(group), previous_first);
        }
        previous_first = groups.first_row(group);
        const auto members = groups.members(group);
        // Strictly rising members also rule out a row listed twice in its group.
        for (size_t index = 1; index < members.size(); ++index) EXPECT_LT(members[index - 1], members[index]);
        for (size_t member : members) EXPECT_EQ(cells[member].as_int(), cells[members[0]].as_int());
    }
    // With no key columns every row has the same key.
    EXPECT_EQ(group_rows(RowKeys(t.as_table(), {})).count(), 1u);
}

TEST(RowKeys, MatchesSkipBlankKeysUnlessOrdinary) {
    std::vector<std::pair<std::string, Type>> schema = {{"k", make_optional(Type::int_())}};
    const Value b = *make_table(schema, {{Value::integer(2), Value::blank(), Value::integer(2), Value::integer(1)}});
    const Value a = *make_table(schema, {{Value::integer(2), Value::blank(), dec("2"), Value::integer(3)}});
    const size_t key[] = {0};
    const RowKeys b_keys(b.as_table(), key);
    const RowKeys a_keys(a.as_table(), key);
    // The index is built over the rows of `b` and probed with rows of `a`, so the row numbers it
    // answers are rows of `b`.
    const RowMatches joins(b_keys, BlankKeys::Unmatched);
    // Begin and end come from two separate calls, which works because both view the same stored
    // rows.
    EXPECT_EQ(std::vector<size_t>(joins.matches(a_keys, 0).begin(), joins.matches(a_keys, 0).end()),
              (std::vector<size_t>{0, 2}));
    EXPECT_TRUE(joins.matches(a_keys, 1).empty());
    EXPECT_TRUE(joins.matches(a_keys, 2).empty());  // the decimal 2 is not the int 2
    EXPECT_TRUE(joins.matches(a_keys, 3).empty());
    // Keys 2 and 1. The blank row adds no key here, but it becomes the third one when blanks are
    // ordinary.
    EXPECT_EQ(joins.key_count(), 2u);
    const RowMatches sets(b_keys, BlankKeys::Ordinary);
    EXPECT_TRUE(sets.contains(a_keys, 1));
    EXPECT_EQ(sets.key_count(), 3u);
}

// Texts coded against a dictionary (blank cells, "" as an entry, entries that no row uses),
// and the same texts laid out plainly.
struct CodedAndPlain {
    Value coded;
    Value plain;
};
// Each pick is an index into `entries`, and a negative one means a blank cell: {4, -1, 2} gives
// "c", blank, "a".
CodedAndPlain coded_and_plain(const std::vector<int>& picks) {
    const std::vector<std::string_view> entries = {"b", "", "a", "unused", "c"};
    Items<uint32_t> codes;
    BlankMask blanks;
    std::vector<std::string> texts;
    for (size_t row = 0; row < picks.size(); ++row) {
        if (picks[row] < 0) blanks.set(row);
        // A blank row still needs a code and gets 0, which is also the code of "b". The mask alone
        // tells the two apart, just as it separates a blank from a real "" in the plain texts.
        codes.push_back(picks[row] < 0 ? 0 : static_cast<uint32_t>(picks[row]));
        texts.emplace_back(picks[row] < 0 ? "" : entries[static_cast<size_t>(picks[row])]);
    }
    const std::vector<std::pair<std::string, Type>> schema = {{"k", make_optional(Type::text())}};
    // The codes are moved into the coded table, but the mask is needed once more for the plain
    // one.
    return {Value::table(schema, {Elements::from_text_dictionary(TextDictionary::from_texts(entries), std::move(codes), blanks)}),
            Value::table(schema, {Elements::from_texts(std::span<const std::string>(texts), blanks)})};
}

TEST(RowKeys, CodedKeysGroupAndMatchAsTheirTexts) {
    // Numbered by first occurrence, these rows fall into groups 0, 1, 2, 3, 0, 4, 1, 3, 2, 2.
    const std::vector<int> picks = {2, -1, 0, 1, 2, 4, -1, 1, 0, 0};
    const CodedAndPlain t = coded_and_plain(picks);
    const CodedAndPlain few = coded_and_plain({4, -1, 2});  // fewer rows than entries: hashed
    const size_t key[] = {0};
    for (const CodedAndPlain* table : {&t, &few}) {
        const RowGroups coded = group_rows(table->coded.as_table(), key);
        const RowGroups plain = group_rows(table->plain.as_table(), key);
        // Group numbers, member rows and offsets are all compared, so the coded path must number
        // its groups by first row and not by dictionary code.
        EXPECT_EQ(std::vector<uint32_t>(coded.group_of_row.begin(), coded.group_of_row.end()),
                  std::vector<uint32_t>(plain.group_of_row.begin(), plain.group_of_row.end()));
        EXPECT_EQ(std::vector<size_t>(coded.rows.begin(), coded.rows.end()), std::vector<size_t>(plain.rows.begin(), plain.rows.end()));
        EXPECT_EQ(coded.offsets, plain.offsets);
    }
    EXPECT_EQ(group_rows(t.coded.as_table(), key).count(), 5u);  // a, blank, b, "", c
    // Joins and lookups probe a coded key once per entry, against an index of coded or plain
    // keys; a blank cell matches nothing (joins) or the blank keys (lookups).
    const CodedAndPlain reference = coded_and_plain({4, 1, 0, 4, -1});
    for (const Value* indexed : {&reference.coded, &reference.plain}) {
        for (const BlankKeys blanks : {BlankKeys::Unmatched, BlankKeys::Ordinary}) {
            const RowKeys index_keys(indexed->as_table(), key);
            const RowMatches index(index_keys, blanks);
            const std::optional<EntryMatches> by_entry = EntryMatches::of(index, t.coded.as_table(), key);
            ASSERT_TRUE(by_entry.has_value());
            const RowKeys probe(t.plain.as_table(), key);
            for (size_t row = 0; row < picks.size(); ++row) {
                // The expected rows come from probing the same index with the plain texts, one row
                // at a time.
                const std::span<const size_t> expected = index.matches(probe, row);
                EXPECT_EQ(std::vector<size_t>(by_entry->matches(row).begin(), by_entry->matches(row).end()),
                          std::vector<size_t>(expected.begin(), expected.end()))
                    << row;
                if (picks[row] < 0) {
                    // The reference has a single blank row, so a blank probe finds that one row or
                    // nothing.
                    EXPECT_EQ(expected.size(), blanks == BlankKeys::Ordinary ? 1u : 0u) << row;
                }
            }
            // Three rows against five entries: probing once per entry would take more work than
            // once per row, and no entry matches are given.
            EXPECT_FALSE(EntryMatches::of(index, few.coded.as_table(), key).has_value());
        }
    }
}

}  // namespace
}  // namespace yolt
