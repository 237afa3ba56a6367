// Style rules and their resolution: the ramp, the numeric reading of cells, bars, scales and
// highlights painting over each other in list order, renames and missing columns.
#include <gtest/gtest.h>

#include <memory>

#include "engine/values/constructors.hpp"
#include "engine/values/elements.hpp"
#include "engine/values/styles.hpp"

namespace yolt {
namespace {

constexpr Color kRed{255, 0, 0, 255};
constexpr Color kBlue{0, 0, 255, 255};
constexpr Color kBlack{0, 0, 0, 255};
constexpr Color kWhite{255, 255, 255, 255};
// Differs from the fill colours, so a text colour that leaks into a fill, or the reverse, shows up
// in the comparisons.
constexpr Color kInk{1, 2, 3, 255};

// Both sides are optional so that a cell's fill can be passed straight in: a missing fill against
// an expected colour gives false instead of a bad dereference, and two missing colours count as
// equal.
bool same(std::optional<Color> a, std::optional<Color> b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->r == b->r && a->g == b->g && a->b == b->b && a->a == b->a);
}

// Holds where the cell under `name` (after the renames) is an int above `limit`; a zero cell
// fails the row.
class AboveLimit final : public RowPredicate {
public:
    // The counter is borrowed, not owned, so the int behind calls must outlive the rows tested
    // through this predicate.
    AboveLimit(std::string name, int64_t limit, int* calls = nullptr)
        : m_name(std::move(name)), m_limit(limit), m_calls(calls) {}
    RowTest bind(const Value& table, std::span<const std::pair<std::string, std::string>> renames) const override {
        std::string now = m_name;
        // Renames apply in list order, each to the result of the one before: with a to b and then
        // b to c, the name a ends as c. In the opposite order it would stop at b.
        for (const auto& [old_name, new_name] : renames)
            if (old_name == now) now = new_name;
        const std::optional<size_t> column = style_column_index(table.as_table().schema, now);
        // The column is looked up once here and reused for the rows. The closure captures copies
        // of the table value, the limit and the counter pointer rather than this, so a bound test
        // does not depend on the predicate staying alive.
        return [table, column, limit = m_limit, calls = m_calls](size_t row) -> Result<bool> {
            // Counted before any early return, so rows that end in an error are included in the
            // total.
            if (calls) ++*calls;
            // A missing column is reported per row, because bind itself has no way to return an
            // error.
            if (!column) return error_new("no such column");
            const Value cell = table.as_table().columns[*column].at(row);
            if (cell.is_int() && cell.as_int() == 0) return error_new("zero");
            // A blank or text cell gives false, which is a plain non-match and not a failed row.
            return cell.is_int() && cell.as_int() > limit;
        };
    }

private:
    std::string m_name;
    int64_t m_limit;
    int* m_calls;
};

// A nullopt column makes the highlight cover the whole row. The empty braces in the returned style
// are its rename list, which a caller may fill in afterwards.
TableStyle highlight(std::optional<std::string> column, std::shared_ptr<const RowPredicate> predicate, Color fill,
                     std::optional<Color> text = std::nullopt) {
    TableStyle::Highlight kind;
    kind.fill = fill;
    kind.text_color = text;
    kind.predicate = std::move(predicate);
    return TableStyle{std::move(column), {}, kind};
}
TableStyle scale(std::string column, std::vector<Color> stops) {
    return TableStyle{std::move(column), {}, TableStyle::Scale{std::move(stops)}};
}
TableStyle bars(std::string column) { return TableStyle{std::move(column), {}, TableStyle::Bars{kBlue}}; }

// Starts from a null rule list and appends in the order given. That order matters, because later
// entries paint over earlier ones.
Value styled(Value table, std::vector<TableStyle> entries) {
    TableStyles rules;
    for (TableStyle& entry : entries) rules = styles_with(rules, std::move(entry));
    return table_with_rules(table, rules);
}

// Columns a (int) and b (text), three rows.
Value two_columns(ValueList a) {
    // The header is an upper-case A while most rules below say a, so these tests also depend on
    // column lookup ignoring case. Column b has three fixed texts, so the list passed in needs
    // three values as well.
    return make_table({{"A", Type::int_()}, {"b", Type::text()}},
                      {Elements(std::move(a)), Elements({Value::text("x"), Value::text("y"), Value::text("z")})})
        .value();
}

TEST(Styles, RampSamplesBetweenNeighbouringStops) {
    const std::vector<Color> two = {kRed, kBlue};
    // Three stops sit at 0, 0.5 and 1, so 0.25 and 0.75 each fall halfway between two neighbours.
    const std::vector<Color> three = {kBlack, kWhite, kRed};
    struct Case {
        std::span<const Color> stops;
        double x;
        Color expected;
    };
    // For two stops at 0.25, red is 255 * 0.75 = 191.25, giving 191, and blue is 255 * 0.25 =
    // 63.75, giving 64, so channels are rounded and not cut off. Positions outside 0 to 1 take the
    // nearest end stop, an empty ramp gives white, and a single stop gives itself at any position.
    const Case cases[] = {
        {two, 0.25, {191, 0, 64, 255}}, {two, -1, kRed}, {two, 2, kBlue}, {two, 1, kBlue},
        {three, 0.25, {128, 128, 128, 255}}, {three, 0.75, {255, 128, 128, 255}},
        {std::span<const Color>(), 0.3, kWhite}, {std::span(two).first(1), 0.9, kRed},
    };
    for (const Case& c : cases) EXPECT_TRUE(same(sample_color_ramp(c.stops, c.x), c.expected)) << c.x;
}

TEST(Styles, NumericReadingOfCells) {
    Duration month;
    month.months = 1;
    Duration thirty_days;
    // The cast comes first so that the product is computed in 128 bits; multiplied as plain ints,
    // 30 * 86400 * 1'000'000'000 would overflow.
    thirty_days.nanos = static_cast<__int128>(30) * 86400 * 1'000'000'000;
    // Durations read as seconds. A month counts as 30.436875 days, and 30.436875 * 86400 =
    // 2629746, so it reads higher than the thirty days below.
    EXPECT_EQ(style_number(Value::duration(month)), 2629746.0);
    EXPECT_EQ(style_number(Value::duration(thirty_days)), 2592000.0);
    EXPECT_EQ(style_number(Value::fraction(Fraction{1, 4})), 0.25);
    // Only the amount is read; the unit is dropped.
    EXPECT_EQ(style_number(Value::quantity(Quantity{Decimal::from_int(7), QuantityUnit::tonnage()})), 7.0);
    EXPECT_EQ(style_number(Value::integer(-3)), -3.0);
    EXPECT_FALSE(style_number(Value::blank()));
    // Text is not parsed, even when it spells a number.
    EXPECT_FALSE(style_number(Value::text("5")));
    EXPECT_FALSE(style_number(Value::date(Date{5})));
}

TEST(Styles, GridHasTheTableShape) {
    StyleGrid plain = resolve_table_styles(two_columns({Value::integer(1), Value::integer(2), Value::integer(3)}));
    // The grid is indexed by column first and row second, and it has full size even when the table
    // carries no rules.
    ASSERT_EQ(plain.size(), 2u);
    ASSERT_EQ(plain[1].size(), 3u);
    EXPECT_FALSE(plain[1][2].fill || plain[1][2].bar || plain[1][2].text_color);
    EXPECT_TRUE(resolve_table_styles(make_table({}, {}).value()).empty());
}

TEST(Styles, BarsAreRelativeToTheLargestMagnitude) {
    // The largest magnitude is 10, taken from -10. The negative cell still gets a bar, but of
    // length 0, while 5 gets 5 / 10 = 0.5 and the blank gets no bar.
    Value table = styled(two_columns({Value::integer(-10), Value::integer(5), Value::blank()}), {bars("a")});
    StyleGrid grid = resolve_table_styles(table);
    // An assertion rather than an expectation, because the lines after it dereference both bars.
    ASSERT_TRUE(grid[0][0].bar && grid[0][1].bar);
    EXPECT_EQ(grid[0][0].bar->fraction, 0.0);
    EXPECT_EQ(grid[0][1].bar->fraction, 0.5);
    EXPECT_FALSE(grid[0][2].bar);
    EXPECT_FALSE(grid[0][0].fill);
    // With only zeros the largest magnitude is 0, so the fraction has to come out as 0 and not as
    // 0 / 0.
    StyleGrid zeros = resolve_table_styles(styled(two_columns({Value::integer(0), Value::integer(0), Value::integer(0)}), {bars("A")}));
    ASSERT_TRUE(zeros[0][2].bar);
    EXPECT_EQ(zeros[0][2].bar->fraction, 0.0);
}

TEST(Styles, ScalesSkipCellsThatAreNotNumbers) {
    const std::vector<Color> grey = {kBlack, kWhite};
    // Lowest and highest are both 4, which leaves no range to divide by; the cells take the middle
    // of the ramp, 127.5 rounded to 128.
    StyleGrid equal = resolve_table_styles(styled(two_columns({Value::integer(4), Value::blank(), Value::integer(4)}), {scale("a", grey)}));
    EXPECT_TRUE(same(equal[0][0].fill, Color{128, 128, 128, 255}));
    EXPECT_FALSE(equal[0][1].fill);
    // The range is 0 to 10, so 5 lies at 0.5 and takes the same middle grey.
    StyleGrid spread = resolve_table_styles(styled(two_columns({Value::integer(0), Value::integer(10), Value::integer(5)}), {scale("a", grey)}));
    EXPECT_TRUE(same(spread[0][0].fill, kBlack));
    EXPECT_TRUE(same(spread[0][1].fill, kWhite));
    EXPECT_TRUE(same(spread[0][2].fill, Color{128, 128, 128, 255}));
    StyleGrid blanks = resolve_table_styles(styled(two_columns({Value::blank(), Value::blank(), Value::blank()}), {scale("a", grey)}));
    EXPECT_FALSE(blanks[0][0].fill);
    // A text column is never numeric.
    StyleGrid texts = resolve_table_styles(styled(two_columns({Value::integer(1), Value::integer(2), Value::integer(3)}), {scale("b", grey)}));
    EXPECT_FALSE(texts[1][0].fill);
}

TEST(Styles, LaterEntriesPaintOverEarlierOnes) {
    auto above_one = std::make_shared<AboveLimit>("a", 1);
    Value table = two_columns({Value::integer(1), Value::integer(2), Value::integer(3)});
    // A later highlight without a text colour removes the earlier one's; bars combine.
    StyleGrid grid = resolve_table_styles(
        styled(table, {highlight("a", above_one, kRed, kInk), highlight("A", std::make_shared<AboveLimit>("a", 2), kBlue), bars("a")}));
    EXPECT_FALSE(grid[0][0].fill);
    // Cell 2 passes only the first highlight and keeps its ink; cell 3 below passes both, so the
    // second one decides its fill and its missing text colour.
    EXPECT_TRUE(same(grid[0][1].fill, kRed) && same(grid[0][1].text_color, kInk));
    EXPECT_TRUE(same(grid[0][2].fill, kBlue) && !grid[0][2].text_color);
    EXPECT_TRUE(grid[0][2].bar.has_value());
    EXPECT_FALSE(grid[1][2].fill);  // one column only
    // A scale after a highlight replaces the fill and drops the text colour.
    StyleGrid scaled = resolve_table_styles(styled(table, {highlight("a", above_one, kRed, kInk), scale("a", {kBlack, kWhite})}));
    // The cell holds 3, the highest value, and so takes the last stop.
    EXPECT_TRUE(same(scaled[0][2].fill, kWhite) && !scaled[0][2].text_color);
}

TEST(Styles, WholeRowHighlightsAndFailingRows) {
    int calls = 0;
    auto above_one = std::make_shared<AboveLimit>("a", 1, &calls);
    // The zero row fails and stays unstyled; the others are still painted.
    Value table = styled(two_columns({Value::integer(0), Value::integer(2), Value::integer(3)}), {highlight(std::nullopt, above_one, kRed)});
    StyleGrid grid = resolve_table_styles(table);
    // Three rows give three calls although two columns are painted: the predicate runs once per
    // row, not per cell.
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(grid[0][0].fill || grid[1][0].fill);
    EXPECT_TRUE(same(grid[0][1].fill, kRed) && same(grid[1][1].fill, kRed) && same(grid[1][2].fill, kRed));
    // An entry naming a column the table lacks is skipped.
    StyleGrid missing = resolve_table_styles(styled(two_columns({Value::integer(5), Value::integer(5), Value::integer(5)}),
                                                    {highlight("gone", above_one, kRed), bars("gone")}));
    // The value 5 would pass the predicate, so only the unknown column keeps these cells
    // unpainted.
    EXPECT_FALSE(missing[0][0].fill || missing[0][0].bar || missing[1][0].fill);
}

TEST(Styles, PredicatesSeeTheRenamesOfTheirRule) {
    // The rule was made for column a; the table renamed a to b, then b to c.
    Value table = make_table({{"c", Type::int_()}, {"d", Type::text()}},
                             {Elements({Value::integer(1), Value::integer(5)}), Elements({Value::text("x"), Value::text("y")})})
                      .value();
    // The entry uses the table's present header, while its predicate still knows the column by the
    // old name a.
    TableStyle entry = highlight("C", std::make_shared<AboveLimit>("a", 2), kRed);
    // Without this list the predicate would look for a, find no such column and fail on both rows,
    // leaving row 1 unpainted.
    entry.column_renames = {{"a", "b"}, {"b", "c"}};
    StyleGrid grid = resolve_table_styles(table_with_rules(table, styles_with(nullptr, std::move(entry))));
    EXPECT_FALSE(grid[0][0].fill);
    EXPECT_TRUE(same(grid[0][1].fill, kRed));
}

TEST(Styles, ClearingAColumnKeepsTheOtherRules) {
    // Reads from the inside out: bars on a, then bars on B, then the whole-row highlight.
    TableStyles rules = styles_with(styles_with(styles_with(nullptr, bars("a")), bars("B")),
                                    highlight(std::nullopt, std::make_shared<AboveLimit>("a", 0), kRed));
    TableStyles cleared = styles_without_column(rules, "A");
    ASSERT_EQ(cleared->size(), 2u);
    // Clearing matches without regard to case, but the surviving entry keeps its own spelling.
    EXPECT_EQ(*cleared->front().column, "B");
    // A whole-row entry names no column, so clearing a column leaves it in place.
    EXPECT_FALSE(cleared->back().column);
    // Removing the last entry gives a null list instead of an empty one, the same state a table
    // without rules starts from.
    EXPECT_EQ(styles_without_column(styles_with(nullptr, bars("a")), "a"), nullptr);
}

TEST(Styles, PredicateSourcesLookUpCapturedValues) {
    PredicateSource source;
    source.values = {{"limit", Value::integer(3)}, {"name", Value::text("a\"b")}};
    // The lookup returns a pointer that is null for an unknown name, so it is checked before the
    // next line dereferences it.
    ASSERT_NE(source.value_of("name"), nullptr);
    EXPECT_EQ(source.value_of("name")->as_text(), "a\"b");
    EXPECT_EQ(source.value_of("limit")->as_int(), 3);
    EXPECT_EQ(source.value_of("other"), nullptr);
}

}  // namespace
}  // namespace yolt
