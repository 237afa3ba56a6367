#include "engine/functions/summarize_direct.hpp"

#include "engine/check/type_checker.hpp"
#include "engine/functions/aggregate.hpp"
#include "engine/functions/summarize_exprs.hpp"

namespace yolt {
namespace {

enum class DirectKind : uint8_t { GroupRows, Count, Sum };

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

DirectResults count_cells(const ValueList& cells, const RowGroups& groups) {
    DirectResults results = unknown_results(groups.count());
    std::vector<int64_t> counts(groups.count(), 0);
    for (size_t row = 0; row < cells.size(); ++row) counts[groups.group_of_row[row]] += count_non_blank(cells[row]);
    for (size_t group = 0; group < counts.size(); ++group) {
        results.values[group] = Value::integer(counts[group]);
        results.known[group] = 1;
    }
    return results;
}

// Sums of ints (checked), or of decimals of one scale as exact mantissa sums; a group whose
// running total leaves what the builtin adds plainly, or that has no values, stays unknown.
std::optional<DirectResults> sum_cells(const ValueList& cells, const RowGroups& groups) {
    bool ints = true;
    bool decimals = true;
    int scale = -1;
    for (const Value& cell : cells) {
        if (cell.is_blank()) continue;
        ints = ints && cell.is_int();
        if (cell.is_decimal()) {
            decimals = decimals && (scale < 0 || cell.as_decimal().scale() == scale);
            scale = cell.as_decimal().scale();
        } else {
            decimals = false;
        }
    }
    if (!ints && !decimals) return std::nullopt;
    const size_t count = groups.count();
    DirectResults results = unknown_results(count);
    std::vector<uint8_t> failed(count, 0);
    std::vector<uint8_t> seen(count, 0);
    if (ints) {
        std::vector<int64_t> totals(count, 0);
        for (size_t row = 0; row < cells.size(); ++row) {
            if (cells[row].is_blank()) continue;
            const uint32_t group = groups.group_of_row[row];
            seen[group] = 1;
            if (__builtin_add_overflow(totals[group], cells[row].as_int(), &totals[group])) failed[group] = 1;
        }
        for (size_t group = 0; group < count; ++group) {
            if (!seen[group] || failed[group]) continue;
            results.values[group] = Value::integer(totals[group]);
            results.known[group] = 1;
        }
        return results;
    }
    // The builtin adds decimals of one scale plainly while the total stays finite and fits.
    constexpr __int128 kLimit = static_cast<__int128>(Decimal::kMaxMantissa);
    std::vector<__int128> totals(count, 0);
    for (size_t row = 0; row < cells.size(); ++row) {
        if (cells[row].is_blank()) continue;
        const uint32_t group = groups.group_of_row[row];
        seen[group] = 1;
        const Decimal& d = cells[row].as_decimal();
        const __int128 magnitude = static_cast<__int128>(d.mantissa());
        __int128& total = totals[group];
        total += d.negative() ? -magnitude : magnitude;
        if (total >= kLimit || total <= -kLimit) failed[group] = 1;
    }
    for (size_t group = 0; group < count; ++group) {
        if (!seen[group] || failed[group]) continue;
        const __int128 total = totals[group];
        const bool negative = total < 0;
        results.values[group] =
            Value::decimal(Decimal::from_parts(static_cast<unsigned __int128>(negative ? -total : total), scale, negative));
        results.known[group] = 1;
    }
    return results;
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
    const DirectKind kind = call->name == "sum" ? DirectKind::Sum : DirectKind::Count;
    if (call->name != "sum" && call->name != "count") return std::nullopt;
    const std::string lower = lower_row_name(argument->name);
    if (lower == kGroupRowsColumn || !unshadowed_builtin(call->name, env)) return std::nullopt;
    // A column named like the function would be a row-scope name of the call.
    if (scope_column(table, lower_row_name(call->name))) return std::nullopt;
    const std::optional<size_t> position = scope_column(table, lower);
    if (!position) return std::nullopt;
    const ValueList& cells = table.columns[*position]->values;
    if (kind == DirectKind::Count) return count_cells(cells, groups);
    return sum_cells(cells, groups);
}

}  // namespace yolt
