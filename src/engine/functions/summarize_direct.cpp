/*
 * Computes simple aggregates for all groups in passes over one column, instead of evaluating the
 * expression group by group. direct_aggregate recognises the expression, makes sure its names mean
 * what they seem to, and hands the column to the routine for that aggregate. There are two ways to
 * decline: an empty optional turns down the whole expression, and a known flag of 0 turns down a
 * single group. The caller has to obtain those results in another way. The routines need
 * groups.group_of_row to hold a valid group for every row.
 */
#include "engine/functions/summarize_direct.hpp"

#include "engine/check/type_checker.hpp"
#include "engine/functions/aggregate.hpp"
#include "engine/functions/summarize_exprs.hpp"
#include "engine/functions/value_ordering.hpp"
#include "engine/operators/number_arithmetic.hpp"

namespace yolt {
namespace {

enum class DirectKind : uint8_t { GroupRows, Count, Sum, Avg, Min, Max };

// The last column whose lower-cased name is `lower` (as a row scope binds names).
std::optional<size_t> scope_column(const TablePayload& table, std::string_view lower) {
    std::optional<size_t> found;
    // There is no early exit, so a later duplicate replaces an earlier match: among A, b, a the
    // name a gives position 2. The argument must already be lower-cased.
    for (size_t position = 0; position < table.schema.size(); ++position)
        if (lower_row_name(table.schema[position].first) == lower) found = position;
    return found;
}

bool unshadowed_builtin(std::string_view name, const Environment& env) {
    const auto& entries = builtin_registry().entries();
    const auto found = entries.find(name);
    // The environment must resolve the name to the very same builtin object, so a different
    // function under that name fails the pointer comparison. A variable of that name also rules it
    // out.
    return found != entries.end() && env.functions().find(name) == found->second.get() && !env.find_variable(name);
}

// Every group starts as unknown; a routine sets the flag only once it has stored a value.
DirectResults unknown_results(size_t groups) {
    DirectResults results;
    results.values.resize(groups);
    results.known.assign(groups, 0);
    return results;
}

DirectResults count_cells(const Elements& cells, const RowGroups& groups) {
    DirectResults results = unknown_results(groups.count());
    std::vector<int64_t> counts(groups.count(), 0);
    for (size_t row = 0; row < cells.size(); ++row) counts[groups.group_of_row[row]] += count_non_blank(cells.at(row));
    for (size_t group = 0; group < counts.size(); ++group) {
        // A group with only blank cells has a valid count of 0, so every group is known here,
        // unlike in sum and avg.
        results.values[group] = Value::integer(counts[group]);
        results.known[group] = 1;
    }
    return results;
}

// Per group: the exact total of the non-blank cells (ints, or decimal mantissas of one
// scale), how many there are, and whether a running total left the range in which the
// builtins add plainly (int64 for sums of ints, 96 bits for decimal totals).
struct GroupTotals {
    std::vector<__int128> totals;
    std::vector<int64_t> counts;
    std::vector<uint8_t> unfit;
    bool ints = true;
    int scale = 0;
};

// int64_steps picks the range for int columns: sum passes true because its result is an int, avg
// passes false because its total becomes a decimal. Decimal columns use the 96-bit limit either
// way. The first pass only decides whether the column qualifies.
std::optional<GroupTotals> group_totals(const Elements& cells, const RowGroups& groups, bool int64_steps) {
    GroupTotals sums;
    bool decimals = true;
    int scale = -1;
    for (const Value& cell : cells) {
        if (cell.is_blank()) continue;
        sums.ints = sums.ints && cell.is_int();
        if (cell.is_decimal()) {
            // Mantissas can be added directly only at one scale. The first decimal sets it, and a
            // cell at scale 1 among cells at scale 2 turns the whole column down.
            decimals = decimals && (scale < 0 || cell.as_decimal().scale() == scale);
            scale = cell.as_decimal().scale();
        } else {
            decimals = false;
        }
    }
    // A mix of ints and decimals fails both tests and is declined. A column of blanks passes both
    // and is treated as ints, with all counts 0.
    if (!sums.ints && !decimals) return std::nullopt;
    sums.scale = sums.ints ? 0 : scale;
    const size_t count = groups.count();
    sums.totals.assign(count, 0);
    sums.counts.assign(count, 0);
    sums.unfit.assign(count, 0);
    constexpr __int128 kLimit = static_cast<__int128>(Decimal::kMaxMantissa);
    for (size_t row = 0; row < cells.size(); ++row) {
        const Value cell = cells.at(row);
        if (cell.is_blank()) continue;
        const uint32_t group = groups.group_of_row[row];
        ++sums.counts[group];
        __int128& total = sums.totals[group];
        if (sums.ints) {
            total += cell.as_int();
        } else {
            const __int128 magnitude = static_cast<__int128>(cell.as_decimal().mantissa());
            total += cell.as_decimal().negative() ? -magnitude : magnitude;
        }
        // Tested after each row and never reset, because the builtins add step by step. The
        // largest int64, then 1, then -1 ends in range, but its running total left it, so the
        // group is marked unfit.
        const bool fits = int64_steps && sums.ints ? (total >= INT64_MIN && total <= INT64_MAX)
                                                   : (total < kLimit && total > -kLimit);
        if (!fits) sums.unfit[group] = 1;
    }
    return sums;
}

// Splits the signed total into magnitude and sign: -1234 at scale 2 becomes 1234, 2 and negative,
// which is -12.34.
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
        if (sums->counts[group] == 0 || sums->unfit[group]) continue;
        const __int128 total = sums->totals[group];
        // The narrowing cast loses nothing, since an int total outside int64 has already marked
        // its group unfit.
        results.values[group] = sums->ints ? Value::integer(static_cast<int64_t>(total))
                                           : Value::decimal(total_decimal(total, sums->scale));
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
        // Skipping groups without values also keeps the division below from having a zero divisor.
        if (sums->counts[group] == 0 || sums->unfit[group]) continue;
        Result<Decimal> mean =
            decimal_div(total_decimal(sums->totals[group], sums->scale), Decimal::from_int(sums->counts[group]));
        // A failed division leaves just this group unknown; the others keep their results. For the
        // ints 1 and 2 the total 3 is divided by 2, giving 1.5.
        if (!mean.ok()) continue;
        results.values[group] = Value::decimal(*mean);
        results.known[group] = 1;
    }
    return results;
}

// The kind all non-blank cells share when the value ordering orders them totally (ints
// apart from decimals, since a group mixing them changes the result's kind).
bool totally_ordered_cells(const Elements& cells) {
    std::optional<std::pair<ValueKind, bool>> shared;
    for (const Value& cell : cells) {
        if (cell.is_blank()) continue;
        const ValueKind kind = cell.kind();
        if (kind != ValueKind::Number && kind != ValueKind::Text && kind != ValueKind::Date &&
            kind != ValueKind::DateTime && kind != ValueKind::Time)
            return false;
        // Ints and decimals share the Number kind, so the second member tells them apart. The test
        // covers the whole column, so 3 in one group and 2.5 in another is enough to decline it.
        const std::pair<ValueKind, bool> this_kind{kind, cell.is_int()};
        if (shared && *shared != this_kind) return false;
        shared = this_kind;
    }
    return true;
}

// min: the first of equal smallest values; max: the last of equal largest (as the builtins).
std::optional<DirectResults> pick_cells_per_group(const Elements& cells, const RowGroups& groups, bool smallest) {
    if (!totally_ordered_cells(cells)) return std::nullopt;
    const size_t count = groups.count();
    // SIZE_MAX marks a group that has no non-blank cell yet; one that keeps it to the end stays
    // unknown.
    std::vector<size_t> chosen(count, SIZE_MAX);
    for (size_t row = 0; row < cells.size(); ++row) {
        if (cells.at(row).is_blank()) continue;
        size_t& pick = chosen[groups.group_of_row[row]];
        if (pick == SIZE_MAX) {
            pick = row;
            continue;
        }
        const bool greater = compare_values(cells.at(pick), cells.at(row)) == ValueOrder::Greater;
        // For min only a strictly smaller cell replaces the pick, so 4, 2, 2 chooses the second
        // row. For max an equal cell replaces it too, so 2, 4, 4 chooses the third. This relies on
        // the ordering check above, since an incomparable pair would also count as not greater.
        if (smallest ? greater : !greater) pick = row;
    }
    DirectResults results = unknown_results(count);
    for (size_t group = 0; group < count; ++group) {
        if (chosen[group] == SIZE_MAX) continue;
        results.values[group] = cells.at(chosen[group]);
        results.known[group] = 1;
    }
    return results;
}

}  // namespace

std::optional<DirectResults> direct_aggregate(const Expr& expression, const TablePayload& table, const RowGroups& groups,
                                              const Environment& env) {
    if (const auto* column = expression.as<Expr::ColumnRef>()) {
        // A bare column is answered only when it is the group row count; any other one is
        // declined.
        if (lower_row_name(column->name) != kGroupRowsColumn) return std::nullopt;
        DirectResults results = unknown_results(groups.count());
        for (size_t group = 0; group < groups.count(); ++group) {
            // Counts all rows of the group, whether or not their cells are blank.
            results.values[group] = Value::integer(static_cast<int64_t>(groups.members(group).size()));
            results.known[group] = 1;
        }
        return results;
    }
    const auto* call = expression.as<Expr::Call>();
    // Only a call with one plain column as its argument qualifies. A nested expression such as a
    // product inside sum is declined.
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
    // The group row count is answered only on its own, not as an argument, and the function name
    // must still mean the builtin.
    if (lower == kGroupRowsColumn || !unshadowed_builtin(call->name, env)) return std::nullopt;
    // A column named like the function would be a row-scope name of the call.
    if (scope_column(table, lower_row_name(call->name))) return std::nullopt;
    const std::optional<size_t> position = scope_column(table, lower);
    // A name that matches no column is declined rather than reported as an error here.
    if (!position) return std::nullopt;
    const Elements& cells = table.columns[*position];
    switch (kind) {
        case DirectKind::Count: return count_cells(cells, groups);
        case DirectKind::Sum: return sum_cells(cells, groups);
        case DirectKind::Avg: return average_cells(cells, groups);
        case DirectKind::Min: return pick_cells_per_group(cells, groups, true);
        case DirectKind::Max: return pick_cells_per_group(cells, groups, false);
        case DirectKind::GroupRows: break;
    }
    return std::nullopt;
}

}  // namespace yolt
