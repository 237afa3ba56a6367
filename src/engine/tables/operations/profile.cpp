// profile: one row per column of a table with its name, type, filled and blank counts, the
// number of distinct values and the display text of its smallest and largest value. Every
// cell is read once from the column's storage; only the two extremes become new texts.
#include <fmt/format.h>

#include "engine/tables/keys/sort_orders.hpp"
#include "engine/functions/stable_sort.hpp"
#include "engine/functions/value_ordering.hpp"
#include "engine/tables/args.hpp"
#include "engine/tables/blocks.hpp"
#include "engine/tables/cells.hpp"
#include "engine/tables/operations/entries.hpp"
#include "engine/tables/keys/value_keys.hpp"
#include "engine/values/text_forms/formatting.hpp"

namespace yolt {
namespace {

Schema profile_schema() {
    const Type optional_text = optional_type(Type::text());
    return {{"column", Type::text()},  {"type", Type::text()}, {"count", Type::int_()}, {"blanks", Type::int_()},
            {"distinct", Type::int_()}, {"min", optional_text},  {"max", optional_text}};
}

Result<Type> check_profile(std::span<const Type> types, const Expr& call) {
    TRY_STATUS(check_table_first_arg(types, call));
    std::vector<TypeField> fields;
    for (const auto& [name, type] : profile_schema()) fields.push_back(TypeField{name, type});
    return Type::with_fields("table", std::move(fields));
}

// The smallest and largest non-blank cell as a stable ascending sort would place them first
// and last: the first of the smallest and the last of the largest. None when the column is
// not ordered (no value, its first two values do not compare, or its amounts are in more
// than one currency).
struct Extremes {
    size_t smallest = kNoElement;
    size_t largest = kNoElement;
};

// Cells of one typed kind are ordered totally (booleans and chars not at all), so one pass
// finds both ends.
template <class Items>
Extremes typed_extremes(const Elements& cells, Items items) {
    const BlankMask& blanks = cells.blank_mask();
    const bool any_blank = blanks.any();
    Extremes found;
    size_t filled = 0;
    for (size_t row = 0; row < cells.size(); ++row) {
        if (any_blank && blanks.test(row)) continue;
        ++filled;
        if constexpr (std::is_same_v<Items, std::span<const uint8_t>> || std::is_same_v<Items, std::span<const uint32_t>>) {
            if (filled > 1) return Extremes{};
            found = Extremes{row, row};
        } else {
            if (found.smallest == kNoElement) {
                found = Extremes{row, row};
                continue;
            }
            if (compare_items(items[row], items[found.smallest]) == ValueOrder::Less) found.smallest = row;
            if (compare_items(items[row], items[found.largest]) != ValueOrder::Less) found.largest = row;
        }
    }
    return found;
}

// Boxed cells may mix kinds that do not compare: they go through the stable sort itself.
Extremes boxed_extremes(std::span<const Value> values) {
    std::vector<size_t> filled;
    for (size_t row = 0; row < values.size(); ++row)
        if (!values[row].is_blank()) filled.push_back(row);
    if (filled.empty()) return Extremes{};
    if (filled.size() >= 2 && compare_values(values[filled[0]], values[filled[1]]) == ValueOrder::Incomparable)
        return Extremes{};
    // Nor do amounts in different currencies: no single smallest or largest among them.
    if (!check_picked_units(values).ok()) return Extremes{};
    stable_merge_sort(filled, [&](size_t a, size_t b) { return profile_value_less(values[a], values[b]); });
    return Extremes{filled.front(), filled.back()};
}

Extremes column_extremes(const Elements& cells) {
    return visit_elements(cells, [&](auto items) {
        if constexpr (std::is_same_v<decltype(items), std::span<const Value>>) {
            return boxed_extremes(items);
        } else {
            return typed_extremes(cells, items);
        }
    });
}

Result<Value> eval_profile(std::span<Value> args) {
    if (!args[0].is(ValueKind::Table)) return error_new("profile() requires a table.");
    const TablePayload& table = args[0].as_table();
    const size_t count = std::min(table.schema.size(), table.columns.size());
    std::vector<std::string> names;
    std::vector<std::string> types;
    std::vector<int64_t> filled;
    std::vector<int64_t> blanks;
    std::vector<int64_t> distinct;
    ElementsBuilder smallest(count);
    ElementsBuilder largest(count);
    for (size_t position = 0; position < count; ++position) {
        const Elements& cells = table.columns[position];
        const size_t blank = blank_count(cells);
        names.push_back(table.schema[position].first);
        types.push_back(fmt_type(table.schema[position].second));
        filled.push_back(static_cast<int64_t>(cells.size() - blank));
        blanks.push_back(static_cast<int64_t>(blank));
        distinct.push_back(static_cast<int64_t>(count_distinct_keys(cells)));
        const Extremes extremes = column_extremes(cells);
        if (extremes.smallest == kNoElement) {
            smallest.push_blank();
            largest.push_blank();
        } else {
            smallest.push_text(format_value(cells.at(extremes.smallest)));
            largest.push_text(format_value(cells.at(extremes.largest)));
        }
    }
    std::vector<Elements> columns;
    columns.push_back(Elements::from_texts(std::span<const std::string>(names)));
    columns.push_back(Elements::from_texts(std::span<const std::string>(types)));
    columns.push_back(Elements::from_ints(std::move(filled)));
    columns.push_back(Elements::from_ints(std::move(blanks)));
    columns.push_back(Elements::from_ints(std::move(distinct)));
    columns.push_back(smallest.finish());
    columns.push_back(largest.finish());
    return table_of(profile_schema(), std::move(columns));
}

}  // namespace

Builtin profile_entry() { return builtin_new("profile", 1, 1, check_profile, eval_profile); }

}  // namespace yolt
