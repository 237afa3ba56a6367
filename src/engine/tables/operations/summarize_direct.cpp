#include "engine/tables/operations/summarize_direct.hpp"

#include <algorithm>
#include <array>

#include "engine/check/type_checker.hpp"
#include "engine/functions/aggregate.hpp"
#include "engine/tables/operations/summarize_exprs.hpp"
#include "engine/tables/workers.hpp"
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

// The checked pass, group by group: the sums of the positive and of the negative non-blank
// cells (ints, or decimal mantissas at the group's largest scale), and how many cells there
// are. Every partial sum
// in row order lies between minus the one and plus the other, so when both fit in the range
// in which the builtins add plainly (int64 for sums of ints, 96 bits for decimal totals),
// the builtins' running total never left it: it kept the larger scale at every step and was
// exact, and the same total at the same scale comes out. Both sums are independent of the
// order of the rows, so totals of row ranges merge into the same answer.
struct GroupTotal {
    unsigned __int128 parts[2] = {0, 0};  // the positive cells' magnitudes, the negative cells'
    int64_t count = 0;
    uint8_t scale = 0;   // decimals only
    bool unfit = false;  // a part reached the limit at some scale, so it would at the last one
};

constexpr unsigned __int128 kDecimalLimit = Decimal::kMaxMantissa;
// Addends below 2^62 are added without a test: fewer than 2^32 of them raise a part by less
// than 2^94, so a part tested below the limit last time stays far inside 128 bits, and the
// test at the end (or at the next rescale or large addend) still sees that it is too large.
constexpr uint64_t kPlainAddend = uint64_t{1} << 62;

// kPlainMantissa[d]: the largest 64-bit mantissa that stays a plain addend times 10^d.
constexpr std::array<uint64_t, Decimal::kMaxScale + 1> kPlainMantissa = [] {
    std::array<uint64_t, Decimal::kMaxScale + 1> table{};
    for (size_t digits = 0; digits < table.size(); ++digits)
        table[digits] = static_cast<uint64_t>(kPlainAddend / kPow10U128[digits]);
    return table;
}();

// Moves a group's parts to `scale` (not below its own), unless that takes a part to the limit.
inline void rescale(GroupTotal& sum, int scale) {
    if (scale <= sum.scale || sum.unfit) return;
    const unsigned __int128 factor = kPow10U128[static_cast<size_t>(scale - sum.scale)];
    for (unsigned __int128& part : sum.parts) {
        if (part >= kDecimalLimit / factor) {
            sum.unfit = true;
            return;
        }
        part *= factor;
    }
    sum.scale = static_cast<uint8_t>(scale);
}

inline void add_decimal(GroupTotal& sum, const Decimal& cell) {
    rescale(sum, cell.scale());
    if (sum.unfit) return;
    const size_t digits = static_cast<size_t>(sum.scale - cell.scale());
    const unsigned __int128 mantissa = cell.mantissa();
    unsigned __int128& part = sum.parts[cell.negative() ? 1 : 0];
    if (static_cast<uint64_t>(mantissa >> 64) == 0 && static_cast<uint64_t>(mantissa) <= kPlainMantissa[digits])
        [[likely]] {
        part += static_cast<uint64_t>(mantissa) * static_cast<uint64_t>(kPow10U128[digits]);
        return;
    }
    if (mantissa >= kDecimalLimit / kPow10U128[digits]) {
        sum.unfit = true;
        return;
    }
    part += mantissa * kPow10U128[digits];
    if (part >= kDecimalLimit) sum.unfit = true;
}

// Adds the cells of rows [begin, end) to `sums` (one per group).
void add_row_range(const Elements& cells, const RowGroups& groups, size_t begin, size_t end, std::span<GroupTotal> sums) {
    const BlankMask& blanks = cells.blank_mask();
    const bool any_blank = blanks.any();
    auto present = [&](size_t row) { return !any_blank || !blanks.test(row); };
    if (cells.layout() == ElementLayout::Int) {
        const std::span<const int64_t> ints = cells.ints();
        for (size_t row = begin; row < end; ++row) {
            if (!present(row)) continue;
            GroupTotal& sum = sums[groups.group_of_row[row]];
            ++sum.count;
            const int64_t item = ints[row];
            sum.parts[item < 0 ? 1 : 0] += item < 0 ? -static_cast<uint64_t>(item) : static_cast<uint64_t>(item);
        }
        return;
    }
    const std::span<const Decimal> decimals = cells.decimals();
    for (size_t row = begin; row < end; ++row) {
        if (!present(row)) continue;
        GroupTotal& sum = sums[groups.group_of_row[row]];
        ++sum.count;
        __builtin_prefetch(decimals.data() + row + 64);
        add_decimal(sum, decimals[row]);
    }
}

// Adds `later`'s totals (of later rows) into `sum`.
void merge_totals(GroupTotal& sum, const GroupTotal& later) {
    sum.count += later.count;
    GroupTotal aligned = later;
    rescale(aligned, sum.scale);
    rescale(sum, aligned.scale);
    sum.unfit = sum.unfit || aligned.unfit;
    if (sum.unfit) return;
    for (size_t sign = 0; sign < 2; ++sign) {
        sum.parts[sign] += aligned.parts[sign];
        if (sum.parts[sign] >= kDecimalLimit) sum.unfit = true;
    }
}

// The fast pass: per group an exact total, kept in wrapping 128-bit arithmetic at the
// group's largest scale, and for all rows together the magnitudes of the cells by scale. When
// the magnitudes of every row, brought to the largest scale, add up to less than the limit,
// no partial sum of any group reaches it (nor wraps): then the totals are the builtins',
// without a test per cell. Otherwise (huge cells, very many large ones) `checked_totals`
// decides group by group. Both are independent of the order of the rows.
struct GroupSum {  // 24 bytes: with very many groups the pass is bound by memory
    uint64_t low = 0;  // the total, two's complement in two halves
    uint64_t high = 0;
    uint32_t count = 0;
    uint8_t scale = 0;
    unsigned __int128 total() const { return (static_cast<unsigned __int128>(high) << 64) | low; }
    void set_total(unsigned __int128 total) {
        low = static_cast<uint64_t>(total);
        high = static_cast<uint64_t>(total >> 64);
    }
};
struct RangeSums {
    std::vector<GroupSum> groups;
    std::array<unsigned __int128, Decimal::kMaxScale + 1> magnitudes{};  // by the cells' scale
    int top_scale = 0;
    bool wide = false;  // a mantissa beyond 64 bits, which the pass leaves out
};

void add_range_sums(const Elements& cells, const RowGroups& groups, size_t begin, size_t end, RangeSums& sums) {
    const BlankMask& blanks = cells.blank_mask();
    const bool any_blank = blanks.any();
    auto present = [&](size_t row) { return !any_blank || !blanks.test(row); };
    if (cells.layout() == ElementLayout::Int) {
        const std::span<const int64_t> ints = cells.ints();
        unsigned __int128 magnitudes = 0;
        for (size_t row = begin; row < end; ++row) {
            if (!present(row)) continue;
            GroupSum& sum = sums.groups[groups.group_of_row[row]];
            ++sum.count;
            const int64_t item = ints[row];
            sum.set_total(sum.total() + static_cast<unsigned __int128>(static_cast<__int128>(item)));
            magnitudes += item < 0 ? -static_cast<uint64_t>(item) : static_cast<uint64_t>(item);
        }
        sums.magnitudes[0] += magnitudes;
        return;
    }
    const std::span<const Decimal> decimals = cells.decimals();
    for (size_t row = begin; row < end; ++row) {
        if (!present(row)) continue;
        GroupSum& sum = sums.groups[groups.group_of_row[row]];
        ++sum.count;
        __builtin_prefetch(decimals.data() + row + 64);
        const Decimal& cell = decimals[row];
        const int scale = cell.scale();
        unsigned __int128 total = sum.total();
        if (scale > sum.scale) [[unlikely]] {
            total *= kPow10U128[static_cast<size_t>(scale - sum.scale)];
            sum.scale = static_cast<uint8_t>(scale);
            sums.top_scale = std::max(sums.top_scale, scale);
        }
        const unsigned __int128 mantissa = cell.mantissa();
        sums.wide = sums.wide || (mantissa >> 64) != 0;
        const unsigned __int128 addend = mantissa * kPow10U128[static_cast<size_t>(sum.scale - scale)];
        sum.set_total(total + (cell.negative() ? -addend : addend));
        sums.magnitudes[static_cast<size_t>(scale)] += static_cast<uint64_t>(mantissa);
    }
}

// Adds the sums of later rows.
void merge_range_sums(RangeSums& sums, const RangeSums& later) {
    for (size_t group = 0; group < sums.groups.size(); ++group) {
        GroupSum& sum = sums.groups[group];
        const GroupSum& other = later.groups[group];
        const int scale = std::max(sum.scale, other.scale);
        sum.set_total(sum.total() * kPow10U128[static_cast<size_t>(scale - sum.scale)] +
                      other.total() * kPow10U128[static_cast<size_t>(scale - other.scale)]);
        sum.scale = static_cast<uint8_t>(scale);
        sum.count += other.count;
    }
    for (size_t scale = 0; scale < sums.magnitudes.size(); ++scale) sums.magnitudes[scale] += later.magnitudes[scale];
    sums.top_scale = std::max(sums.top_scale, later.top_scale);
    sums.wide = sums.wide || later.wide;
}

// Whether the magnitudes, at the largest scale, stay within `limit`.
bool within_bound(const RangeSums& sums, unsigned __int128 limit) {
    if (sums.wide) return false;
    unsigned __int128 bound = 0;
    for (size_t scale = 0; scale <= static_cast<size_t>(sums.top_scale); ++scale) {
        const unsigned __int128 factor = kPow10U128[static_cast<size_t>(sums.top_scale) - scale];
        if (sums.magnitudes[scale] > (limit - bound) / factor) return false;
        bound += sums.magnitudes[scale] * factor;
    }
    return true;
}

// Runs `add(begin, end, sums)` over ranges of rows on the workers, each with sums for every
// group, and merges them in range order with `merge`. Many groups would make that costly.
template <class Sums, class Add, class Merge>
Sums ranged_sums(size_t rows, size_t group_count, Add add, Merge merge) {
    constexpr size_t kRangedGroupsAtMost = 4096;
    const size_t workers = group_count <= kRangedGroupsAtMost ? table_workers(rows) : 1;
    const std::vector<RowRange> ranges = row_ranges(rows, workers);
    std::vector<Sums> partial(ranges.size());
    parallel_for(ranges.size(), workers, [&](size_t range, size_t) { add(ranges[range].begin, ranges[range].end, partial[range]); });
    for (size_t range = 1; range < partial.size(); ++range) merge(partial[0], partial[range]);
    return std::move(partial[0]);
}

// The non-blank cells of each group, counted in ranges of rows on the workers.
DirectResults count_cells(const Elements& cells, const RowGroups& groups) {
    const size_t group_count = groups.count();
    const std::vector<int64_t> counts = ranged_sums<std::vector<int64_t>>(
        cells.size(), group_count,
        [&](size_t begin, size_t end, std::vector<int64_t>& range) {
            range.assign(group_count, 0);
            if (cells.is_typed()) {
                // Scalar cells: each non-blank one counts once.
                const BlankMask& blanks = cells.blank_mask();
                const bool any_blank = blanks.any();
                for (size_t row = begin; row < end; ++row)
                    if (!any_blank || !blanks.test(row)) ++range[groups.group_of_row[row]];
            } else {
                const std::span<const Value> values = cells.values();
                for (size_t row = begin; row < end; ++row) range[groups.group_of_row[row]] += count_non_blank(values[row]);
            }
        },
        [](std::vector<int64_t>& totals, const std::vector<int64_t>& later) {
            for (size_t group = 0; group < totals.size(); ++group) totals[group] += later[group];
        });
    DirectResults results = unknown_results(group_count);
    for (size_t group = 0; group < group_count; ++group) {
        results.values[group] = Value::integer(group < counts.size() ? counts[group] : 0);
        results.known[group] = 1;
    }
    return results;
}

// The totals group by group with the tests of `add_decimal`.
std::vector<GroupTotal> checked_totals(const Elements& cells, const RowGroups& groups) {
    return ranged_sums<std::vector<GroupTotal>>(
        cells.size(), groups.count(),
        [&](size_t begin, size_t end, std::vector<GroupTotal>& sums) {
            sums.resize(groups.count());
            add_row_range(cells, groups, begin, end, sums);
        },
        [](std::vector<GroupTotal>& sums, const std::vector<GroupTotal>& later) {
            for (size_t group = 0; group < sums.size(); ++group) merge_totals(sums[group], later[group]);
        });
}

// The totals of every group, from the fast pass when its bound holds, else checked.
class GroupTotals {
public:
    GroupTotals(bool ints, RangeSums plain) : m_ints(ints), m_plain(std::move(plain)) {}
    GroupTotals(bool ints, std::vector<GroupTotal> checked) : m_ints(ints), m_checked(std::move(checked)) {}
    bool ints() const { return m_ints; }
    // The signed total when the group has cells and its parts are within the limits.
    std::optional<__int128> total(size_t group, unsigned __int128 positive_limit, unsigned __int128 negative_limit) const {
        if (m_plain) {
            // The bound held for every group.
            const GroupSum& sum = m_plain->groups[group];
            if (sum.count == 0) return std::nullopt;
            return static_cast<__int128>(sum.total());
        }
        const GroupTotal& sum = m_checked[group];
        if (sum.count == 0 || sum.unfit || sum.parts[0] > positive_limit || sum.parts[1] > negative_limit) return std::nullopt;
        return static_cast<__int128>(sum.parts[0]) - static_cast<__int128>(sum.parts[1]);
    }
    int scale(size_t group) const { return m_plain ? m_plain->groups[group].scale : m_checked[group].scale; }
    int64_t count(size_t group) const { return m_plain ? m_plain->groups[group].count : m_checked[group].count; }

private:
    bool m_ints;
    std::optional<RangeSums> m_plain;
    std::vector<GroupTotal> m_checked;
};

// `int64_steps`: every partial sum of ints must stay within int64 (as `sum` adds them).
std::optional<GroupTotals> group_totals(const Elements& cells, const RowGroups& groups, bool int64_steps) {
    // Ints or decimals in their typed storage; anything else has no plain total.
    if (cells.layout() != ElementLayout::Decimal && cells.layout() != ElementLayout::Int) return std::nullopt;
    if (cells.size() >= (size_t{1} << 32)) return std::nullopt;
    const bool ints = cells.layout() == ElementLayout::Int;
    RangeSums sums = ranged_sums<RangeSums>(
        cells.size(), groups.count(),
        [&](size_t begin, size_t end, RangeSums& range) {
            range.groups.resize(groups.count());
            add_range_sums(cells, groups, begin, end, range);
        },
        merge_range_sums);
    constexpr unsigned __int128 kIntMax = INT64_MAX;
    if (within_bound(sums, ints && int64_steps ? kIntMax : kDecimalLimit - 1)) return GroupTotals(ints, std::move(sums));
    return GroupTotals(ints, checked_totals(cells, groups));
}

// The total as a decimal at the group's scale; the builtin's total starts from zero, so an
// exact zero is positive.
Decimal total_decimal(__int128 total, int scale) {
    const bool negative = total < 0;
    return Decimal::from_parts(static_cast<unsigned __int128>(negative ? -total : total), scale, negative);
}

// sum: an int for ints (every partial sum within int64), else a decimal at the group's scale;
// unknown for a group without values or whose running total could leave the plain range.
std::optional<DirectResults> sum_cells(const Elements& cells, const RowGroups& groups) {
    const std::optional<GroupTotals> sums = group_totals(cells, groups, true);
    if (!sums) return std::nullopt;
    DirectResults results = unknown_results(groups.count());
    constexpr unsigned __int128 kIntMax = INT64_MAX;
    for (size_t group = 0; group < groups.count(); ++group) {
        const std::optional<__int128> total = sums->ints() ? sums->total(group, kIntMax, kIntMax + 1)
                                                           : sums->total(group, kDecimalLimit - 1, kDecimalLimit - 1);
        if (!total) continue;
        results.values[group] = sums->ints() ? Value::integer(static_cast<int64_t>(*total))
                                             : Value::decimal(total_decimal(*total, sums->scale(group)));
        results.known[group] = 1;
    }
    return results;
}

// avg: the decimal total divided by the count, as the builtin divides (which totals ints
// exactly, whatever their partial sums, and decimals as `sum` does).
std::optional<DirectResults> average_cells(const Elements& cells, const RowGroups& groups) {
    const std::optional<GroupTotals> sums = group_totals(cells, groups, false);
    if (!sums) return std::nullopt;
    DirectResults results = unknown_results(groups.count());
    for (size_t group = 0; group < groups.count(); ++group) {
        // Fewer than 2^32 ints below 2^63 each keep both parts below the decimal limit.
        const std::optional<__int128> total = sums->total(group, kDecimalLimit - 1, kDecimalLimit - 1);
        if (!total) continue;
        Result<Decimal> mean = decimal_div(total_decimal(*total, sums->scale(group)), Decimal::from_int(sums->count(group)));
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
            results.values[group] = Value::integer(static_cast<int64_t>(groups.size_of(group)));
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
