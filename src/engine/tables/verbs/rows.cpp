// append, setcell and droprow: a row added at the end, one cell replaced, one row removed.
// Values must have exactly their column's type (no widening: an int does not go into a
// decimal column, nor a decimal into a decimal? column). setcell makes only the changed
// column anew and shares the others; append and droprow rebuild every column in its own
// layout. Results keep the input's style rules.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/functions/builtin_args.hpp"
#include "engine/tables/args.hpp"
#include "engine/tables/blocks.hpp"
#include "engine/tables/verbs/entries.hpp"
#include "engine/tables/verbs/support.hpp"
#include "engine/values/constructors.hpp"

namespace yolt {
namespace {

// The elements of `cells` with `replacement` at `row` (or after the last one when `row` is
// the size), in the layout the values call for.
Elements with_element(const Elements& cells, size_t row, const Value& replacement) {
    const size_t count = cells.size();
    ElementsBuilder builder(row == count ? count + 1 : count);
    visit_elements(cells, [&](auto items) {
        const bool boxed = std::is_same_v<decltype(items), std::span<const Value>>;
        for (size_t index = 0; index < count; ++index) {
            if (index == row) {
                builder.push(replacement);
            } else if (!boxed && cells.is_blank(index)) {
                builder.push_blank();
            } else if constexpr (std::is_same_v<decltype(items), TextSpan>) {
                builder.push_text(items[index]);
            } else if constexpr (std::is_same_v<decltype(items), std::span<const int64_t>>) {
                builder.push_int(items[index]);
            } else {
                builder.push(item_value(items, index));
            }
        }
    });
    if (row == count) builder.push(replacement);
    return builder.finish();
}

// A struct type's fields match the schema: as many, in order, names equal ignoring ASCII
// case (a nameless field has the empty name), types equal.
bool schema_eq(std::span<const TypeField> fields, std::span<const TypeField> schema) {
    if (fields.size() != schema.size()) return false;
    for (size_t index = 0; index < fields.size(); ++index) {
        const std::string_view field =
            fields[index].label ? std::string_view(*fields[index].label) : std::string_view();
        const std::string_view column =
            schema[index].label ? std::string_view(*schema[index].label) : std::string_view();
        if (!column_names_match(field, column) || !type_eq(fields[index].ty, schema[index].ty)) return false;
    }
    return true;
}

// A struct type: a declared name with fields (a table type is never a row).
bool is_struct_type(Type type) { return type.kind() == TypeKind::Named && type.has_fields(); }

// The row index argument: an int, not negative and below the row count.
Result<size_t> row_index_arg(const Value& value, std::string_view verb, size_t rows) {
    if (!value.is_int()) return error_new(fmt::format("{}'s row index must be an int.", verb));
    const int64_t index = value.as_int();
    if (index < 0 || static_cast<uint64_t>(index) >= rows)
        return error_with(
            ErrorCategory::Index,
            fmt::format("{}: row {} is out of range (table has {} row(s)).", verb, index, rows));
    return static_cast<size_t>(index);
}

// ---- append ----

Result<Type> check_append(std::span<const Type> types, const Expr& call) {
    const std::span<const TypeField> schema = TRY(table_fields_first_arg(types, call));
    if (types.size() == 2 && is_struct_type(types[1]) && schema_eq(types[1].fields(), schema))
        return types[0];
    const size_t given = types.size() - 1;
    if (given != schema.size())
        return error_new(fmt::format("append() expected {} row values, got {}.", schema.size(), given),
                         call.pos);
    for (size_t index = 0; index < schema.size(); ++index) {
        if (type_eq(types[index + 1], schema[index].ty)) continue;
        return error_new(fmt::format("append() value for column {} must be {}, got {}.",
                                     schema[index].label.value_or(std::string()),
                                     fmt_type(schema[index].ty), fmt_type(types[index + 1])),
                         call.pos);
    }
    return types[0];
}

// Whether the one value after the table is a row record rather than the one column's cell:
// a struct, unless the table's single column holds structs of its type.
bool is_struct_row(const TablePayload& table, std::span<const Value> values) {
    if (values.size() != 1 || !values[0].is(ValueKind::Struct)) return false;
    if (table.schema.size() != 1) return true;
    const Type column = table.schema[0].second;
    return !(column.kind() == TypeKind::Named && column.name() == values[0].as_struct().type_name);
}

Result<Value> eval_append(std::span<Value> args) {
    if (!args[0].is(ValueKind::Table)) return table_required("append()");
    const TablePayload& table = args[0].as_table();
    const std::span<const Value> given = args.subspan(1);
    std::vector<Value> row;
    if (is_struct_row(table, given)) {
        for (const auto& field : given[0].as_struct().fields) row.push_back(field.second);
    } else {
        row.assign(given.begin(), given.end());
    }
    std::vector<Elements> columns = table.columns;
    const size_t count = std::min(row.size(), columns.size());
    for (size_t index = 0; index < count; ++index)
        columns[index] = with_element(columns[index], columns[index].size(), row[index]);
    const Value result = TRY(make_table(table.schema, std::move(columns)));
    return with_input_rules(result, args[0]);
}

// ---- setcell ----

Result<Type> check_setcell(std::span<const Type> types, const Expr& call) {
    const std::span<const TypeField> schema = TRY(table_fields_first_arg(types, call));
    if (types[1] != Type::int_())
        return error_new("setcell()'s second argument (a row index) must be an int.", call.pos);
    const std::optional<std::string_view> name = literal_text_arg(call, 2);
    if (!name) return literal_text_required(call, "third argument (a column name)");
    const TypeField* column = find_field(schema, *name);
    if (!column) return missing_column_error(*name, call.pos);
    if (!type_eq(types[3], column->ty))
        return error_new(fmt::format("setcell(): the value for column {} must be {}, got {}.",
                                     *name, fmt_type(column->ty), fmt_type(types[3])),
                         call.pos);
    return types[0];
}

Result<Value> eval_setcell(std::span<Value> args) {
    if (!args[0].is(ValueKind::Table)) return table_required("setcell()");
    const TablePayload& table = args[0].as_table();
    const size_t row = TRY(row_index_arg(args[1], "setcell()", table.row_count()));
    if (!args[2].is(ValueKind::Text)) return error_new("setcell()'s column name must be text.");
    const std::optional<size_t> column = find_column_index(table.schema, args[2].as_text());
    if (!column) return missing_column_error(args[2].as_text(), std::nullopt);
    std::vector<Elements> columns = table.columns;
    columns[*column] = with_element(columns[*column], row, args[3]);
    const Value result = TRY(make_table(table.schema, std::move(columns)));
    return with_input_rules(result, args[0]);
}

// ---- droprow ----

Result<Type> check_droprow(std::span<const Type> types, const Expr& call) {
    TRY(table_fields_first_arg(types, call));
    if (types[1] != Type::int_())
        return error_new("droprow()'s second argument (a row index) must be an int.", call.pos);
    return types[0];
}

Result<Value> eval_droprow(std::span<Value> args) {
    if (!args[0].is(ValueKind::Table)) return table_required("droprow()");
    const TablePayload& table = args[0].as_table();
    const size_t row = TRY(row_index_arg(args[1], "droprow()", table.row_count()));
    std::vector<size_t> kept;
    kept.reserve(table.row_count() - 1);
    for (size_t index = 0; index < table.row_count(); ++index)
        if (index != row) kept.push_back(index);
    return take_rows(args[0], kept);
}

}  // namespace

Builtin append_entry() { return builtin_new("append", 1, std::nullopt, check_append, eval_append); }
Builtin setcell_entry() { return builtin_new("setcell", 4, 4, check_setcell, eval_setcell); }
Builtin droprow_entry() { return builtin_new("droprow", 2, 2, check_droprow, eval_droprow); }

}  // namespace yolt
