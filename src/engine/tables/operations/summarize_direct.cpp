#include "engine/tables/operations/summarize_direct.hpp"

#include <algorithm>

#include "engine/check/type_checker.hpp"
#include "engine/functions/aggregate.hpp"
#include "engine/tables/operations/summarize_exprs.hpp"
#include "engine/functions/value_ordering.hpp"
#include "engine/operators/number_arithmetic.hpp"

namespace yolt {
namespace {

enum class DirectKind : uint8_t { GroupRows, Count, Sum, Avg, Min, Max };

// The last column whose lower-cased name is `lower` (as a row scope binds names).
std::optional<size_t> scope_column(const TablePayload& table, std::string_view lower) {
    std::optional<size_t> found;
    for (size_t position = 0; position < table.schema.size(); ++position)
        if (lower_row_name(table.schema[position].first) == lower) found = position;
    return found;
}

bool unshadowed_builtin(std::string_view name, const Environment& env) {
    const auto& entries = builtin_registry().entries();
    const auto found = entries.find(name);
    return found != entries.end() && env.functions().find(name) == found->second.get() && !env.find_variable(name);
}

DirectResults unknown_results(size_t groups) {
    DirectResults results;
    results.values.resize(groups);
    results.known.assign(groups, 0);
    return results;
}

DirectResults count_cells(const Elements& cells, const RowGroups& groups) {
    DirectResults results = unknown_results(groups.count());
    std::vector<int64_t> counts(groups.count(), 0);
    if (cells.is_typed()) {
        // Scalar cells: each non-blank one counts once.
        const BlankMask& blanks = cells.blank_mask();
        const bool any_blank = blanks.any();
        for (size_t row = 0; row < cells.size(); ++row)
            if (!any_blank || !blanks.test(row)) ++counts[groups.group_of_row[row]];
    } else {
        const std::span<const Value> values = cells.values();
        for (size_t row = 0; row < values.size(); ++row) counts[groups.group_of_row[row]] += count_non_blank(values[row]);
    }
    for (size_t group = 0; group < counts.size(); ++group) {
        results.values[group] = Value::integer(counts[group]);
        results.known[group] = 1;
    }
    return results;
}

// Per group: the exact total of the non-blank cells (ints, or decimal mantissas at the
// group's largest scale so far), how many there are, and whether a running total left the
// range in which the builtins add plainly (int64 for sums of ints, 96 bits for decimal
// totals). The builtins' running decimal total keeps the larger scale at every step and is
// exact while it fits in 96 bits, so the same total at the same scale comes out.
struct GroupTotals {
    std::vector<__int128> totals;
    std::vector<int64_t> counts;
    std::vector<uint8_t> unfit;
    std::vector<uint8_t> scales;  // per group, decimals only
    bool ints = true;
};

constexpr __int128 kDecimalLimit = static_cast<__int128>(Decimal::kMaxMantissa);

// `value` times 10^`digits` when the product stays below the decimal limit.
std::optional<__int128> scaled_within_limit(__int128 value, int digits) {
    if (digits == 0) return value;
    const __int128 factor = static_cast<__int128>(kPow10U128[static_cast<size_t>(digits)]);
    const __int128 magnitude = value < 0 ? -value : value;
    if (magnitude >= kDecimalLimit / factor + (kDecimalLimit % factor != 0)) return std::nullopt;
    return value * factor;
}

std::optional<GroupTotals> group_totals(const Elements& cells, const RowGroups& groups, bool int64_steps) {
    // Ints or decimals in their typed storage; anything else has no plain total.
    if (cells.layout() != ElementLayout::Decimal && cells.layout() != ElementLayout::Int) return std::nullopt;
    GroupTotals sums;
    sums.ints = cells.layout() == ElementLayout::Int;
    const BlankMask& blanks = cells.blank_mask();
    const bool any_blank = blanks.any();
    auto present = [&](size_t row) { return !any_blank || !blanks.test(row); };
    const size_t count = groups.count();
    sums.totals.assign(count, 0);
    sums.counts.assign(count, 0);
    sums.unfit.assign(count, 0);
    if (sums.ints) {
        const std::span<const int64_t> ints = cells.ints();
        for (size_t row = 0; row < ints.size(); ++row) {
            if (!present(row)) continue;
            const uint32_t group = groups.group_of_row[row];
            ++sums.counts[group];
            __int128& total = sums.totals[group];
            total += ints[row];
            const bool fits = int64_steps ? (total >= INT64_MIN && total <= INT64_MAX)
                                          : (total < kDecimalLimit && total > -kDecimalLimit);
            if (!fits) sums.unfit[group] = 1;
        }
        return sums;
    }
    sums.scales.assign(count, 0);
    const std::span<const Decimal> decimals = cells.decimals();
    for (size_t row = 0; row < decimals.size(); ++row) {
        if (!present(row)) continue;
        const uint32_t group = groups.group_of_row[row];
        ++sums.counts[group];
        if (sums.unfit[group]) continue;
        const Decimal& cell = decimals[row];
        __int128& total = sums.totals[group];
        uint8_t& scale = sums.scales[group];
        __int128 addend = static_cast<__int128>(cell.mantissa());
        if (cell.negative()) addend = -addend;
        if (cell.scale() != scale) {
            // Align to the larger scale, as the builtin's addition does.
            const std::optional<__int128> aligned = cell.scale() > scale
                                                        ? scaled_within_limit(total, cell.scale() - scale)
                                                        : scaled_within_limit(addend, scale - cell.scale());
            if (!aligned) {
                sums.unfit[group] = 1;
                continue;
            }
            if (cell.scale() > scale) {
                total = *aligned;
                scale = static_cast<uint8_t>(cell.scale());
            } else {
                addend = *aligned;
            }
        }
        total += addend;
        if (total >= kDecimalLimit || total <= -kDecimalLimit) sums.unfit[group] = 1;
    }
    return sums;
}

Decimal total_decimal(__int128 total, int scale) {
    const bool negative = total < 0;
    return Decimal::from_parts(static_cast<unsigned __int128>(negative ? -total : total), scale, negative);
}

Decimal group_total(const GroupTotals& sums, size_t group) {
    return total_decimal(sums.totals[group], sums.ints ? 0 : sums.scales[group]);
}

// sum: an int for ints, else a decimal at the cells' scale; unknown for a group without
// values or whose running total left the plain range.
std::optional<DirectResults> sum_cells(const Elements& cells, const RowGroups& groups) {
    const std::optional<GroupTotals> sums = group_totals(cells, groups, true);
    if (!sums) return std::nullopt;
    DirectResults results = unknown_results(groups.count());
    for (size_t group = 0; group < groups.count(); ++group) {
        if (sums->counts[group] == 0 || sums->unfit[group]) continue;
        results.values[group] = sums->ints ? Value::integer(static_cast<int64_t>(sums->totals[group]))
                                           : Value::decimal(group_total(*sums, group));
        results.known[group] = 1;
    }
    return results;
}

// avg: the decimal total divided by the count, as the builtin divides.
std::optional<DirectResults> average_cells(const Elements& cells, const RowGroups& groups) {
    const std::optional<GroupTotals> sums = group_totals(cells, groups, false);
    if (!sums) return std::nullopt;
    DirectResults results = unknown_results(groups.count());
    for (size_t group = 0; group < groups.count(); ++group) {
        if (sums->counts[group] == 0 || sums->unfit[group]) continue;
        Result<Decimal> mean = decimal_div(group_total(*sums, group), Decimal::from_int(sums->counts[group]));
        if (!mean.ok()) continue;
        results.values[group] = Value::decimal(*mean);
        results.known[group] = 1;
    }
    return results;
}

// min: the first of equal smallest values; max: the last of equal largest (as the builtins).
// Typed cells of one kind are ordered totally by the value ordering (ints and decimals each
// by number, texts by bytes, calendar values in time); boxed cells are left to the builtins.
template <class Items, class Greater>
std::optional<DirectResults> pick_items_per_group(const Elements& cells, Items items, const RowGroups& groups,
                                                  bool smallest, Greater greater) {
    const BlankMask& blanks = cells.blank_mask();
    const bool any_blank = blanks.any();
    const size_t count = groups.count();
    std::vector<size_t> chosen(count, SIZE_MAX);
    for (size_t row = 0; row < cells.size(); ++row) {
        if (any_blank && blanks.test(row)) continue;
        size_t& pick = chosen[groups.group_of_row[row]];
        if (pick == SIZE_MAX) {
            pick = row;
            continue;
        }
        const bool later_is_smaller = greater(items[pick], items[row]);
        if (smallest ? later_is_smaller : !later_is_smaller) pick = row;
    }
    DirectResults results = unknown_results(count);
    for (size_t group = 0; group < count; ++group) {
        if (chosen[group] == SIZE_MAX) continue;
        results.values[group] = cells.at(chosen[group]);
        results.known[group] = 1;
    }
    return results;
}

std::optional<DirectResults> pick_cells_per_group(const Elements& cells, const RowGroups& groups, bool smallest) {
    switch (cells.layout()) {
        case ElementLayout::Int:
            return pick_items_per_group(cells, cells.ints(), groups, smallest, [](int64_t a, int64_t b) { return a > b; });
        case ElementLayout::Decimal:
            return pick_items_per_group(cells, cells.decimals(), groups, smallest,
                                        [](const Decimal& a, const Decimal& b) { return Decimal::compare(a, b) > 0; });
        case ElementLayout::Text:
            return pick_items_per_group(cells, cells.texts(), groups, smallest,
                                        [](std::string_view a, std::string_view b) { return a > b; });
        case ElementLayout::Date:
            return pick_items_per_group(cells, cells.dates(), groups, smallest,
                                        [](Date a, Date b) { return a.days > b.days; });
        default: return std::nullopt;
    }
}

}  // namespace

std::optional<DirectResults> direct_aggregate(const Expr& expression, const TablePayload& table, const RowGroups& groups,
                                              const Environment& env) {
    if (const auto* column = expression.as<Expr::ColumnRef>()) {
        if (lower_row_name(column->name) != kGroupRowsColumn) return std::nullopt;
        DirectResults results = unknown_results(groups.count());
        for (size_t group = 0; group < groups.count(); ++group) {
            results.values[group] = Value::integer(static_cast<int64_t>(groups.members(group).size()));
            results.known[group] = 1;
        }
        return results;
    }
    const auto* call = expression.as<Expr::Call>();
    if (!call || call->args.size() != 1) return std::nullopt;
    const auto* argument = call->args[0]->as<Expr::ColumnRef>();
    if (!argument) return std::nullopt;
    DirectKind kind = DirectKind::Count;
    if (call->name == "sum") {
        kind = DirectKind::Sum;
    } else if (call->name == "avg") {
        kind = DirectKind::Avg;
    } else if (call->name == "min") {
        kind = DirectKind::Min;
    } else if (call->name == "max") {
        kind = DirectKind::Max;
    } else if (call->name != "count") {
        return std::nullopt;
    }
    const std::string lower = lower_row_name(argument->name);
    if (lower == kGroupRowsColumn || !unshadowed_builtin(call->name, env)) return std::nullopt;
    // A column named like the function would be a row-scope name of the call.
    if (scope_column(table, lower_row_name(call->name))) return std::nullopt;
    const std::optional<size_t> position = scope_column(table, lower);
    if (!position) return std::nullopt;
    const Elements& cells = table.columns[*position];
    switch (kind) {
        case DirectKind::Count: return count_cells(cells, groups);
        case DirectKind::Sum: return direct_sum(cells, groups);
        case DirectKind::Avg: return direct_avg(cells, groups);
        case DirectKind::Min: return pick_cells_per_group(cells, groups, true);
        case DirectKind::Max: return pick_cells_per_group(cells, groups, false);
        case DirectKind::GroupRows: break;
    }
    return std::nullopt;
}

std::optional<DirectResults> direct_sum(const Elements& cells, const RowGroups& groups) { return sum_cells(cells, groups); }
std::optional<DirectResults> direct_avg(const Elements& cells, const RowGroups& groups) {
    return average_cells(cells, groups);
}

}  // namespace yolt
