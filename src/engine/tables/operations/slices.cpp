// take, take_last and skip cut the first or last rows or elements off a table, array or
// column; distinct keeps the first row (or element) of every key. Both keep the input's style
// rules and share every column they keep whole: a slice or a de-duplication that keeps
// everything gives the input back.
#include <fmt/format.h>

#include "engine/functions/builtin_args.hpp"
#include "engine/tables/keys/row_keys.hpp"
#include "engine/tables/args.hpp"
#include "engine/tables/blocks.hpp"
#include "engine/tables/cells.hpp"
#include "engine/tables/operations/entries.hpp"

namespace yolt {
namespace {

std::string_view slice_name(SliceMode mode) {
    switch (mode) {
        case SliceMode::Take: return "take";
        case SliceMode::TakeLast: return "take_last";
        case SliceMode::Skip: return "skip";
    }
    return "take";
}

// The count is tested first, so a bad count is reported whatever the first argument is.
Result<Type> check_take_skip(std::span<const Type> types, const Expr& call) {
    if (!types[1].is(TypeKind::Int))
        return error_new(fmt::format("{}()'s count must be an int.", call_name(call)), call.pos);
    if (is_table_schema_type(types[0])) return types[0];
    if (const std::optional<Type> element = sequence_element_type(types[0])) return array_type_of(*element);
    return error_new(fmt::format("{}() takes a table, array or column, then a count.", call_name(call)), call.pos);
}

// The half-open range [begin, end) of the `length` positions that the mode keeps.
std::pair<size_t, size_t> slice_range(SliceMode mode, size_t length, uint64_t count) {
    const size_t kept = count < length ? static_cast<size_t>(count) : length;
    switch (mode) {
        case SliceMode::Take: return {0, kept};
        case SliceMode::TakeLast: return {length - kept, length};
        case SliceMode::Skip: return {kept, length};
    }
    return {0, kept};
}

Result<Value> eval_take_skip(SliceMode mode, std::span<Value> args) {
    if (!args[1].is_int() || args[1].as_int() < 0) return error_with(ErrorCategory::Value, "The count must be 0 or more.");
    const auto count = static_cast<uint64_t>(args[1].as_int());
    if (args[0].is(ValueKind::Table)) {
        const TablePayload& table = args[0].as_table();
        const auto [begin, end] = slice_range(mode, table.row_count(), count);
        if (begin == 0 && end == table.row_count()) return args[0];
        std::vector<Elements> columns;
        columns.reserve(table.columns.size());
        for (const Elements& column : table.columns) columns.push_back(column.slice(begin, end - begin));
        return Value::table(table.schema, std::move(columns), table.rules);
    }
    const Elements* values = sequence_elements(args[0]);
    if (!values) return Value::array(Elements(), Type::blank());
    const auto [begin, end] = slice_range(mode, values->size(), count);
    return Value::array(values->slice(begin, end - begin), sequence_value_element_type(args[0]));
}

Result<Type> check_distinct(std::span<const Type> types, const Expr& call) {
    if (types[0].kind() == TypeKind::Table) {
        TRY(check_column_name_args(call, table_type_column_names(types[0])));
        return types[0];
    }
    if (const std::optional<Type> element = sequence_element_type(types[0])) {
        if (types.size() > 1) return error_new("distinct() of an array or column takes no column names.", call.pos);
        return array_type_of(*element);
    }
    TRY_STATUS(check_table_first_arg(types, call));
    return types[0];
}

// The first position of every key among the elements, ascending (a blank is a key too).
std::vector<size_t> first_positions_by_key(const Elements& values) {
    TablePayload one_column;
    one_column.columns.push_back(values);
    const size_t key_column = 0;
    const RowKeys keys(one_column, std::span<const size_t>(&key_column, 1));
    return distinct_row_indices(keys, 0, values.size());
}

Result<Value> eval_distinct(std::span<Value> args) {
    if (const Elements* values = sequence_elements(args[0])) {
        const Type element = sequence_value_element_type(args[0]);
        // The items of a run are distinct.
        if (values->int_run()) return Value::array(*values, element);
        const std::vector<size_t> kept = first_positions_by_key(*values);
        if (kept.size() == values->size()) return Value::array(*values, element);
        return Value::array(values->gather(kept), element);
    }
    if (!args[0].is(ValueKind::Table)) return error_new("distinct() requires a table.");
    const TablePayload& table = args[0].as_table();
    std::vector<size_t> key_columns;
    if (args.size() > 1) {
        key_columns = resolve_column_indices(table.schema, collect_text_values(args.subspan(1)));
    } else {
        for (size_t position = 0; position < table.columns.size(); ++position) key_columns.push_back(position);
    }
    const RowKeys keys(table, key_columns);
    const std::vector<size_t> kept = distinct_row_indices(keys, 0, table.row_count());
    if (kept.size() == table.row_count()) return args[0];
    return take_rows(args[0], kept);
}

}  // namespace

Builtin slice_entry(SliceMode mode) {
    return builtin_new(std::string(slice_name(mode)), 2, 2, check_take_skip,
                       [mode](std::span<Value> args) { return eval_take_skip(mode, args); });
}

Builtin distinct_entry() { return builtin_new("distinct", 1, std::nullopt, check_distinct, eval_distinct); }

}  // namespace yolt
