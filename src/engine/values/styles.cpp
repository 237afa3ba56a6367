/*
 * Resolves a table's style rules into one CellStyle per cell and derives new rule lists for table
 * operations. resolve_table_styles starts from a plain grid indexed by column, then row, and
 * applies the rules in list order, so a later rule overwrites the fields it shares with an earlier
 * one. Bars write only the bar, while scales and highlights write fill and text colour, so a bar
 * survives both. Bars and scales read cells through column_numbers, where NaN means "leave this
 * cell alone". The list functions never change the list they are given.
 */
#include "engine/values/styles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/ground/text_helpers.hpp"
#include "engine/values/elements.hpp"

namespace yolt {
namespace {

// The same month length as in quantity.cpp, so durations convert to the same number of seconds in
// both places.
constexpr double kSecondsPerMonth = 30.436875 * 86400.0;
constexpr double kNotNumeric = std::numeric_limits<double>::quiet_NaN();

uint8_t ramp_channel(uint8_t from, uint8_t to, double f) {
    // Halfway from 0 to 255 is 127.5, which rounds to 128. The clamp on the next line keeps the
    // narrowing cast within the channel's range.
    const double value = std::round(from + (static_cast<double>(to) - from) * f);  // half away from zero
    return static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
}

std::optional<double> decimal_number(const Decimal& d) {
    const double value = d.to_double();
    // An infinite cell would stretch a scale or bar until the other cells became
    // indistinguishable, so it counts as not numeric.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// Every cell of a column as a number, NaN where the cell is not numeric.
std::vector<double> column_numbers(const Elements& column) {
    // Starting from NaN means blanks need no write of their own and stay distinct from a real 0,
    // which does get painted.
    std::vector<double> numbers(column.size(), kNotNumeric);
    switch (column.layout()) {
        case ElementLayout::Int: {
            std::span<const int64_t> items = column.ints();
            const BlankMask& blanks = column.blank_mask();
            for (size_t row = 0; row < items.size(); ++row)
                if (!blanks.test(row)) numbers[row] = static_cast<double>(items[row]);
            return numbers;
        }
        case ElementLayout::Decimal: {
            std::span<const Decimal> items = column.decimals();
            const BlankMask& blanks = column.blank_mask();
            for (size_t row = 0; row < items.size(); ++row)
                if (!blanks.test(row)) numbers[row] = decimal_number(items[row]).value_or(kNotNumeric);
            return numbers;
        }
        case ElementLayout::Boxed: {
            std::span<const Value> items = column.values();
            for (size_t row = 0; row < items.size(); ++row) numbers[row] = style_number(items[row]).value_or(kNotNumeric);
            return numbers;
        }
        // These layouts hold nothing a scale or bar can measure, so the column stays NaN
        // throughout and is left unpainted.
        case ElementLayout::Bool:
        case ElementLayout::Date:
        case ElementLayout::DateTime:
        case ElementLayout::Time:
        case ElementLayout::Char:
        case ElementLayout::Text:
            return numbers;
    }
    return numbers;
}

void paint_bars(std::vector<CellStyle>& cells, const Elements& column, Color bar_color) {
    const std::vector<double> numbers = column_numbers(column);
    // The reference length is the largest magnitude, negatives included: with -10 and 5 in a
    // column, 5 fills half the cell and -10 gets an empty bar.
    double largest = 0;
    for (double x : numbers)
        if (!std::isnan(x)) largest = std::max(largest, std::fabs(x));
    for (size_t row = 0; row < numbers.size() && row < cells.size(); ++row) {
        const double x = numbers[row];
        if (std::isnan(x)) continue;
        // A column whose largest magnitude is 0 would divide zero by zero; its cells get an empty
        // bar instead.
        const double fraction = largest > 0 ? std::min(1.0, std::max(x, 0.0) / largest) : 0.0;
        cells[row].bar = CellStyle::Bar{fraction, bar_color};
    }
}

void paint_scale(std::vector<CellStyle>& cells, const Elements& column, std::span<const Color> stops) {
    const std::vector<double> numbers = column_numbers(column);
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (double x : numbers) {
        if (std::isnan(x)) continue;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    for (size_t row = 0; row < numbers.size() && row < cells.size(); ++row) {
        const double x = numbers[row];
        if (std::isnan(x)) continue;
        // With 10, 20 and 40 in a column, 20 sits at one third. When all numbers are equal there
        // is no range to divide by, so they take the middle of the ramp.
        const double t = hi > lo ? (x - lo) / (hi - lo) : 0.5;
        cells[row].fill = sample_color_ramp(stops, t);
        // Drops the text colour of an earlier highlight, which was chosen for a fill that has just
        // been replaced.
        cells[row].text_color.reset();
    }
}

void paint_highlight(StyleGrid& grid, const Value& table, const TableStyle& entry,
                     const TableStyle::Highlight& highlight, std::span<const size_t> targets, size_t row_count) {
    if (!highlight.predicate) return;
    // Binding happens once, ahead of the row loop, and the resulting test is reused for each row.
    const RowPredicate::RowTest test = highlight.predicate->bind(table, entry.column_renames);
    for (size_t row = 0; row < row_count; ++row) {
        Result<bool> holds = test(row);
        if (!holds.ok() || !*holds) continue;
        for (size_t column : targets) {
            CellStyle& cell = grid[column][row];
            cell.fill = highlight.fill;
            // Assigned even when the highlight has no text colour, which clears one left by an
            // earlier rule.
            cell.text_color = highlight.text_color;
        }
    }
}

}  // namespace

// The binary search depends on the list being sorted by name; an unsorted list would make captured
// variables look unbound. The returned pointer refers to the stored entry, so it is valid only
// while the list is unchanged.
const Value* PredicateSource::value_of(std::string_view name) const {
    auto found = std::lower_bound(values.begin(), values.end(), name,
                                  [](const std::pair<std::string, Value>& entry, std::string_view key) {
                                      return std::string_view(entry.first) < key;
                                  });
    if (found == values.end() || found->first != name) return nullptr;
    return &found->second;
}

std::optional<double> style_number(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Number:
            if (value.is_int()) return static_cast<double>(value.as_int());
            return decimal_number(value.as_decimal());
        case ValueKind::Duration: {
            const Duration duration = value.as_duration();
            return static_cast<double>(duration.nanos) / 1e9 + static_cast<double>(duration.months) * kSecondsPerMonth;
        }
        case ValueKind::Fraction: {
            const Fraction fraction = value.as_fraction();
            return static_cast<double>(fraction.numerator) / static_cast<double>(fraction.denominator);
        }
        case ValueKind::Quantity:
            return decimal_number(value.as_quantity().value);
        default:
            return std::nullopt;
    }
}

Color sample_color_ramp(std::span<const Color> stops, double x) {
    if (stops.empty()) return Color{255, 255, 255, 255};
    if (stops.size() == 1) return stops.front();
    // The early returns guarantee at least two stops here; with fewer, this unsigned subtraction
    // would wrap around.
    const size_t last_pair = stops.size() - 2;
    // NaN is read as 0, the low end. With three stops, x = 0.75 gives p = 1.5, halfway between the
    // second and third colour.
    const double p = std::clamp(std::isnan(x) ? 0.0 : x, 0.0, 1.0) * static_cast<double>(stops.size() - 1);
    // At x = 1 the floor would select the last stop, which has no successor. Capping the index at
    // the last pair leaves f at 1 and yields exactly the last colour.
    const size_t index = std::min(static_cast<size_t>(std::floor(p)), last_pair);
    const double f = std::clamp(p - static_cast<double>(index), 0.0, 1.0);
    const Color from = stops[index];
    const Color to = stops[index + 1];
    return Color{ramp_channel(from.r, to.r, f), ramp_channel(from.g, to.g, f), ramp_channel(from.b, to.b, f),
                 ramp_channel(from.a, to.a, f)};
}

std::optional<size_t> style_column_index(std::span<const std::pair<std::string, Type>> schema,
                                         std::string_view name) {
    for (size_t index = 0; index < schema.size(); ++index)
        if (equals_ignoring_ascii_case(schema[index].first, name)) return index;
    return std::nullopt;
}

StyleGrid resolve_table_styles(const Value& table) {
    const TablePayload& payload = table.as_table();
    const size_t column_count = payload.schema.size();
    const size_t row_count = payload.row_count();
    // Sized before the early return, so a table without rules still gets a full grid of plain
    // cells that callers can index.
    StyleGrid grid(column_count, std::vector<CellStyle>(row_count));
    if (!payload.rules || payload.rules->empty()) return grid;

    std::vector<size_t> every_column(column_count);
    for (size_t index = 0; index < column_count; ++index) every_column[index] = index;

    for (const TableStyle& entry : *payload.rules) {
        // Declared outside the branch that fills it because targets is only a view of it and is
        // read further down.
        std::vector<size_t> one_column;
        std::span<const size_t> targets = every_column;
        if (entry.column) {
            std::optional<size_t> index = style_column_index(payload.schema, *entry.column);
            // A rule may name a column the table no longer has; it is skipped and the rules after
            // it still apply.
            if (!index || *index >= payload.columns.size()) continue;
            one_column.push_back(*index);
            targets = one_column;
        }
        if (const auto* bars = std::get_if<TableStyle::Bars>(&entry.kind)) {
            // A rule without a column measures each column against its own largest value, not
            // against the whole table. The size check is needed because the indices come from the
            // schema, not from the stored columns.
            for (size_t column : targets)
                if (column < payload.columns.size()) paint_bars(grid[column], payload.columns[column], bars->bar_color);
        } else if (const auto* scale = std::get_if<TableStyle::Scale>(&entry.kind)) {
            for (size_t column : targets)
                if (column < payload.columns.size()) paint_scale(grid[column], payload.columns[column], scale->colors);
        } else {
            // Highlight is the only alternative left after the two checks above, so a new kind of
            // rule needs its own branch before this one.
            paint_highlight(grid, table, entry, std::get<TableStyle::Highlight>(entry.kind), targets, row_count);
        }
    }
    return grid;
}

// Builds a fresh list because the old one may be shared with other tables, which must not gain the
// entry.
TableStyles styles_with(const TableStyles& rules, TableStyle entry) {
    auto out = std::make_shared<std::vector<TableStyle>>();
    if (rules) {
        out->reserve(rules->size() + 1);
        *out = *rules;
    }
    out->push_back(std::move(entry));
    return out;
}

TableStyles styles_for_schema(const TableStyles& rules, std::span<const std::pair<std::string, Type>> schema) {
    if (!rules) return nullptr;
    auto applies = [schema](const TableStyle& entry) {
        return !entry.column || style_column_index(schema, *entry.column).has_value();
    };
    // An empty list also passes this test, hence the extra check: the result is either null or a
    // list with at least one entry.
    if (std::all_of(rules->begin(), rules->end(), applies)) return rules->empty() ? nullptr : rules;
    auto out = std::make_shared<std::vector<TableStyle>>();
    for (const TableStyle& entry : *rules)
        if (applies(entry)) out->push_back(entry);
    if (out->empty()) return nullptr;
    return out;
}

// Copies the remaining entries even when none matched, unlike styles_for_schema, which hands back
// the shared list. When nothing remains the result is null, not an empty list.
TableStyles styles_without_column(const TableStyles& rules, std::string_view name) {
    if (!rules) return nullptr;
    auto out = std::make_shared<std::vector<TableStyle>>();
    for (const TableStyle& entry : *rules)
        if (!entry.column || !equals_ignoring_ascii_case(*entry.column, name)) out->push_back(entry);
    if (out->empty()) return nullptr;
    return out;
}

}  // namespace yolt
