#include "engine/tables/operations/summarize_direct.hpp"

#include <algorithm>
#include <array>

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
struct GroupTotal {
    __int128 total = 0;
    int64_t count = 0;
    uint8_t scale = 0;  // decimals only
    bool unfit = false;
};
struct GroupTotals {
    std::vector<GroupTotal> groups;
    bool ints = true;
};

constexpr __int128 kDecimalLimit = static_cast<__int128>(Decimal::kMaxMantissa);
// A total is tested against 2^94 only when it is rescaled or takes a large addend; in between
// it takes fewer than 2^32 plain addends of at most 2^62 each, so every partial sum stays
// below 2^95, inside the 96-bit limit, without a test per cell.
constexpr __int128 kTotalRoom = static_cast<__int128>(1) << 94;
constexpr uint64_t kPlainAddend = uint64_t{1} << 62;

// kPlainMantissa[d]: the largest 64-bit mantissa that stays a plain addend times 10^d.
constexpr std::array<uint64_t, Decimal::kMaxScale + 1> kPlainMantissa = [] {
    std::array<uint64_t, Decimal::kMaxScale + 1> table{};
    for (size_t digits = 0; digits < table.size(); ++digits)
        table[digits] = static_cast<uint64_t>(kPlainAddend / kPow10U128[digits]);
    return table;
}();

bool within_room(__int128 total) { return total <= kTotalRoom && total >= -kTotalRoom; }

// Adds the decimal `cell` to a group's total at the group's scale. A group whose total would
// leave the room is marked unfit (the evaluator then sums it, with the builtin's rounding or
// error); within the room every partial sum fits in 96 bits, as the builtin's does.
inline void add_decimal(GroupTotal& sum, const Decimal& cell) {
    if (cell.scale() > sum.scale) [[unlikely]] {
        // The total moves to the larger scale, as the builtin's addition aligns it; a group's
        // scale rises at most 28 times.
        const __int128 factor = static_cast<__int128>(kPow10U128[static_cast<size_t>(cell.scale() - sum.scale)]);
        if (sum.total > kTotalRoom / factor || sum.total < -kTotalRoom / factor) {
            sum.unfit = true;
            return;
        }
        sum.total *= factor;
        sum.scale = static_cast<uint8_t>(cell.scale());
    }
    const size_t digits = static_cast<size_t>(sum.scale - cell.scale());
    const unsigned __int128 mantissa = cell.mantissa();
    if (static_cast<uint64_t>(mantissa >> 64) == 0 && static_cast<uint64_t>(mantissa) <= kPlainMantissa[digits])
        [[likely]] {
        const int64_t addend = static_cast<int64_t>(static_cast<uint64_t>(mantissa) * static_cast<uint64_t>(kPow10U128[digits]));
        sum.total += cell.negative() ? -addend : addend;
        return;
    }
    if (mantissa > static_cast<unsigned __int128>(kTotalRoom) / kPow10U128[digits]) {
        sum.unfit = true;
        return;
    }
    const __int128 addend = static_cast<__int128>(mantissa * kPow10U128[digits]);
    sum.total += cell.negative() ? -addend : addend;
    if (!within_room(sum.total)) sum.unfit = true;
}

std::optional<GroupTotals> group_totals(const Elements& cells, const RowGroups& groups, bool int64_steps) {
    // Ints or decimals in their typed storage; anything else has no plain total.
    if (cells.layout() != ElementLayout::Decimal && cells.layout() != ElementLayout::Int) return std::nullopt;
    if (cells.size() >= (size_t{1} << 32)) return std::nullopt;
    GroupTotals sums;
    sums.ints = cells.layout() == ElementLayout::Int;
    sums.groups.resize(groups.count());
    const BlankMask& blanks = cells.blank_mask();
    const bool any_blank = blanks.any();
    auto present = [&](size_t row) { return !any_blank || !blanks.test(row); };
    if (sums.ints) {
        const std::span<const int64_t> ints = cells.ints();
        for (size_t row = 0; row < ints.size(); ++row) {
            if (!present(row)) continue;
            GroupTotal& sum = sums.groups[groups.group_of_row[row]];
            ++sum.count;
            sum.total += ints[row];
            const bool fits = int64_steps ? (sum.total >= INT64_MIN && sum.total <= INT64_MAX)
                                          : (sum.total < kDecimalLimit && sum.total > -kDecimalLimit);
            if (!fits) sum.unfit = true;
        }
        return sums;
    }
    const std::span<const Decimal> decimals = cells.decimals();
    for (size_t row = 0; row < decimals.size(); ++row) {
        if (!present(row)) continue;
        GroupTotal& sum = sums.groups[groups.group_of_row[row]];
        ++sum.count;
        __builtin_prefetch(decimals.data() + row + 64);
        if (!sum.unfit) add_decimal(sum, decimals[row]);
    }
    return sums;
}

Decimal total_decimal(__int128 total, int scale) {
    const bool negative = total < 0;
    return Decimal::from_parts(static_cast<unsigned __int128>(negative ? -total : total), scale, negative);
}

// sum: an int for ints, else a decimal at the cells' scale; unknown for a group without
// values or whose running total left the plain range.
std::optional<DirectResults> sum_cells(const Elements& cells, const RowGroups& groups) {
    const std::optional<GroupTotals> sums = group_totals(cells, groups, true);
    if (!sums) return std::nullopt;
    DirectResults results = unknown_results(groups.count());
    for (size_t group = 0; group < groups.count(); ++group) {
        const GroupTotal& sum = sums->groups[group];
        if (sum.count == 0 || sum.unfit) continue;
        results.values[group] = sums->ints ? Value::integer(static_cast<int64_t>(sum.total))
                                           : Value::decimal(total_decimal(sum.total, sum.scale));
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
        const GroupTotal& sum = sums->groups[group];
        if (sum.count == 0 || sum.unfit) continue;
        Result<Decimal> mean = decimal_div(total_decimal(sum.total, sum.scale), Decimal::from_int(sum.count));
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
