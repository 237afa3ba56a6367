// groupby(t, group column, aggregate column, aggregate): one row per distinct value of the
// group column, in order of first appearance, with the sum, avg, min, max or row count of the
// aggregate column over the group's rows. Two cells are in one group exactly when `value_eq`
// holds (an int and a decimal of one amount are two groups; 1.5 and 1.50 one; every blank
// one), found through a hash that agrees with that equality (or by code, for a coded text
// column). The aggregates give what the builtins sum, avg, min and max give on each group's
// cells: sums and averages of plain numbers in one pass over the rows, the rest per group.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/ground/interrupt.hpp"
#include "engine/functions/aggregate.hpp"
#include "engine/functions/builtin_args.hpp"
#include "engine/tables/keys/key_index.hpp"
#include "engine/functions/minmax.hpp"
#include "engine/tables/keys/row_keys.hpp"
#include "engine/tables/operations/summarize_direct.hpp"
#include "engine/tables/args.hpp"
#include "engine/tables/blocks.hpp"
#include "engine/tables/verbs/entries.hpp"
#include "engine/tables/verbs/support.hpp"
#include "engine/tables/keys/value_keys.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/values/constructors.hpp"

namespace yolt {
namespace {

// ---- the aggregates ----

// The order of the names in the message that lists them.
constexpr std::string_view kAggregates[] = {"sum", "avg", "min", "max", "count"};

bool listed(std::string_view type, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names)
        if (type == name) return true;
    return false;
}

// Whether the aggregate takes a column of this displayed type; the check's error otherwise.
Status aggregate_column_type_ok(std::string_view aggregate, std::string_view type) {
    if (aggregate == "sum") {
        if (listed(type, {"int", "decimal", "currency", "tonnage", "percent", "duration", "complex"}))
            return Status();
    } else if (aggregate == "avg") {
        if (listed(type, {"int", "decimal", "currency", "tonnage", "percent", "complex"})) return Status();
        return error_new("avg() over a column requires a numeric, quantity, or complex column.");
    } else if (listed(type, {"int", "decimal", "date", "datetime", "time", "currency", "tonnage", "percent",
                             "text", "fraction"})) {
        return Status();
    }
    return error_new(fmt::format("{}() over a column requires a compatible type.", aggregate));
}

// The result column's type name: avg of ints or decimals is a decimal, every other aggregate
// keeps the column's type.
std::string aggregate_result_type_name(std::string_view aggregate, std::string_view type) {
    if (aggregate == "avg" && (type == "int" || type == "decimal")) return "decimal";
    return std::string(type);
}

std::string aggregate_list() {
    std::string out = "[";
    for (std::string_view name : kAggregates) {
        if (out.size() > 1) out += ", ";
        out += quote_text(name);
    }
    return out + "]";
}

// ---- check ----

Result<Type> check_groupby(std::span<const Type> types, const Expr& call) {
    const std::span<const TypeField> fields = TRY(table_fields_first_arg(types, call));
    std::unordered_map<std::string, const TypeField*> by_key;
    for (const TypeField& field : fields)
        by_key.emplace(column_name_key(field.label.value_or(std::string())), &field);
    const std::optional<std::string_view> group = literal_text_arg(call, 1);
    if (!group) return literal_text_required(call, "group column");
    const std::optional<std::string_view> column = literal_text_arg(call, 2);
    if (!column) return literal_text_required(call, "aggregate column");
    const std::optional<std::string_view> aggregate = literal_text_arg(call, 3);
    if (!aggregate) return literal_text_required(call, "aggregate function");
    const auto group_field = by_key.find(column_name_key(*group));
    if (group_field == by_key.end()) return missing_column_error(*group, call.pos);
    const TypeField& grouped = *group_field->second;
    if (*aggregate == "count")
        return Type::with_fields("table", {grouped, TypeField{std::string("count"), Type::int_()}});
    if (!listed(*aggregate, {"sum", "avg", "min", "max"}))
        return error_new(fmt::format("groupby()'s aggregate function must be one of {}.", aggregate_list()),
                         call.pos);
    const auto aggregated = by_key.find(column_name_key(*column));
    if (aggregated == by_key.end()) return missing_column_error(*column, call.pos);
    const std::string type = fmt_type(aggregated->second->ty);
    Status accepted = aggregate_column_type_ok(*aggregate, type);
    if (!accepted.ok()) {
        accepted.error().position = call.pos;
        return accepted.take_failure();
    }
    return Type::with_fields("table",
                             {grouped, TypeField{fmt::format("{}_{}", *aggregate, *column),
                                                 Type::named(aggregate_result_type_name(*aggregate, type))}});
}

// ---- grouping ----

// A hash that agrees with `value_eq`: the value-key hash wherever the key rules and
// `value_eq` agree, decimal parts by value for complex numbers, and the kind alone for the
// values `value_eq` compares element by element (collections, structs, functions, lazy
// sequences), which then meet in one chain of the index.
uint64_t group_hash(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Complex:
            return combine_key_hash(decimal_key_hash(value.as_complex().real),
                                    decimal_key_hash(value.as_complex().imag));
        case ValueKind::Column:
        case ValueKind::Table:
        case ValueKind::Array:
        case ValueKind::Matrix:
        case ValueKind::Struct:
        case ValueKind::Function:
        case ValueKind::Lazy:
            return mix_key_hash(key_hash_seed() ^ static_cast<uint64_t>(value.kind()));
        case ValueKind::Number:
        case ValueKind::Bool:
        case ValueKind::Text:
        case ValueKind::Date:
        case ValueKind::DateTime:
        case ValueKind::Time:
        case ValueKind::Duration:
        case ValueKind::Bitstring:
        case ValueKind::Fraction:
        case ValueKind::Blob:
        case ValueKind::Color:
        case ValueKind::Quantity:
        case ValueKind::Blank:
        case ValueKind::Char:
        case ValueKind::ContainerNumber:
        case ValueKind::Type:
        case ValueKind::Enum:
            return value_key_hash(value);
    }
    return 0;
}

// The rows of one column grouped by `value_eq`, groups in order of first appearance.
RowGroups group_by_value(const Elements& cells) {
    if (const std::optional<KeyCodes> codes = key_codes(cells)) return group_by_codes(*codes);
    const size_t rows = cells.size();
    std::vector<uint64_t> hashes(rows, 0);
    const bool boxed = cells.layout() == ElementLayout::Boxed;
    if (boxed) {
        const std::span<const Value> values = cells.values();
        for (size_t row = 0; row < rows; ++row) hashes[row] = group_hash(values[row]);
    } else {
        // Typed cells are scalars, whose value keys are exactly `value_eq`.
        fold_element_key_hashes(cells, hashes);
    }
    RowGroups groups;
    groups.group_of_row = Items<uint32_t>(rows);
    std::vector<size_t> first_rows;
    KeyIndex index;
    const auto group_each_row = [&](auto same) {
        for (size_t row = 0; row < rows; ++row) {
            bool inserted = false;
            const uint32_t id = index.find_or_insert(
                hashes[row], [&](uint32_t group) { return same(first_rows[group], row); }, inserted);
            if (inserted) first_rows.push_back(row);
            groups.group_of_row[row] = id;
        }
    };
    // Ints and texts compared from their typed views, read once (as `element_keys_equal` does).
    const BlankMask* blanks = boxed ? nullptr : &cells.blank_mask();
    const bool any_blank = blanks && blanks->any();
    const auto same_typed = [&](auto items) {
        return [items, blanks, any_blank](size_t first, size_t row) {
            if (any_blank) {
                const bool first_blank = blanks->test(first);
                const bool row_blank = blanks->test(row);
                if (first_blank || row_blank) return first_blank && row_blank;
            }
            return items[first] == items[row];
        };
    };
    if (boxed) {
        const std::span<const Value> values = cells.values();
        group_each_row([&](size_t first, size_t row) { return value_eq(values[first], values[row]); });
    } else if (cells.layout() == ElementLayout::Text) {
        group_each_row(same_typed(cells.texts()));
    } else if (cells.layout() == ElementLayout::Int) {
        group_each_row(same_typed(cells.ints()));
    } else {
        group_each_row([&](size_t first, size_t row) { return element_keys_equal(cells, first, cells, row); });
    }
    list_group_members(groups, first_rows.size());
    return groups;
}

// ---- evaluation ----

// The column the check found: the first matching ignoring ASCII case, else (a name differing
// in the case of a non-ASCII letter, which the check's lower-case keys accept) the first
// whose full lower-case form is the name's.
std::optional<size_t> groupby_column(const Schema& schema, std::string_view name) {
    if (std::optional<size_t> found = find_column_index(schema, name)) return found;
    const std::string key = column_name_key(name);
    for (size_t position = 0; position < schema.size(); ++position)
        if (column_name_key(schema[position].first) == key) return position;
    return std::nullopt;
}

ExpressionError not_a_column(std::string_view name) {
    return error_new(fmt::format("groupby(): {} is not a column.", quote_text(name)));
}

Result<Value> eval_groupby(std::span<Value> args) {
    if (!args[0].is(ValueKind::Table)) return table_required("groupby()");
    if (!args[1].is(ValueKind::Text)) return error_new("groupby()'s group column must be text.");
    if (!args[2].is(ValueKind::Text)) return error_new("groupby()'s aggregate column must be text.");
    if (!args[3].is(ValueKind::Text)) return error_new("groupby()'s aggregate function must be text.");
    const TablePayload& table = args[0].as_table();
    const std::string& column_text = args[2].as_text();
    const std::string& aggregate = args[3].as_text();
    const std::optional<size_t> group_column = groupby_column(table.schema, args[1].as_text());
    if (!group_column) return not_a_column(args[1].as_text());
    const size_t rows = table.row_count();
    const Elements group_cells = table.columns[*group_column].slice(0, rows);
    const RowGroups groups = group_by_value(group_cells);
    TRY_STATUS(check_interrupt());
    std::vector<size_t> first_rows;
    first_rows.reserve(groups.count());
    for (size_t group = 0; group < groups.count(); ++group) first_rows.push_back(groups.first_row(group));
    Schema schema{table.schema[*group_column]};
    std::vector<Elements> columns{group_cells.gather(first_rows)};

    if (aggregate == "count") {
        std::vector<int64_t> counts;
        counts.reserve(groups.count());
        for (size_t group = 0; group < groups.count(); ++group)
            counts.push_back(static_cast<int64_t>(groups.members(group).size()));
        schema.emplace_back("count", Type::int_());
        columns.push_back(Elements::from_ints(std::move(counts)));
        return make_table(std::move(schema), std::move(columns));
    }
    const std::optional<size_t> aggregate_column = groupby_column(table.schema, column_text);
    if (!aggregate_column) return not_a_column(column_text);
    const Type column_type = table.schema[*aggregate_column].second;
    const std::string result_type = aggregate_result_type_name(aggregate, fmt_type(column_type));
    const Elements& cells = table.columns[*aggregate_column];
    const EagerFn min_max = aggregate == "min"   ? min_max_evaluator(pick_min_value)
                            : aggregate == "max" ? min_max_evaluator(pick_max_value)
                                                 : EagerFn();
    // Sums and averages of plain numbers come from one pass over the rows; a group it leaves
    // unknown is evaluated as every other aggregate is.
    std::optional<DirectResults> direct;
    if (aggregate == "sum") direct = direct_sum(cells, groups);
    if (aggregate == "avg") direct = direct_avg(cells, groups);
    ElementsBuilder results(groups.count());
    for (size_t group = 0; group < groups.count(); ++group) {
        TRY_STATUS(check_interrupt_at(group));
        if (direct && direct->known[group]) {
            results.push(std::move(direct->values[group]));
            continue;
        }
        Value values = Value::column(column_text, cells.gather(groups.members(group)), column_type);
        if (aggregate == "sum") {
            results.push(TRY(eval_sum(std::span<const Value>(&values, 1))));
        } else if (aggregate == "avg") {
            results.push(TRY(eval_avg(std::span<const Value>(&values, 1))));
        } else if (min_max) {
            results.push(TRY(min_max(std::span<Value>(&values, 1))));
        } else {
            return error_new(
                fmt::format("groupby()'s aggregate function must be one of {}.", aggregate_list()));
        }
    }
    schema.emplace_back(fmt::format("{}_{}", aggregate, column_text), Type::named(result_type));
    columns.push_back(results.finish());
    return make_table(std::move(schema), std::move(columns));
}

}  // namespace

Builtin groupby_entry() { return builtin_new("groupby", 4, 4, check_groupby, eval_groupby); }

}  // namespace yolt
