// concat_rows stacks tables under the union of their columns, concat_cols puts tables of one
// row count side by side, cross_join pairs every row of one table with every row of another.
// Columns that come through whole are shared; the results carry no style rules.
#include <fmt/format.h>

#include "engine/tables/args.hpp"
#include "engine/tables/blocks.hpp"
#include "engine/tables/cells.hpp"
#include "engine/tables/operations/entries.hpp"
#include "engine/ground/quoting.hpp"

namespace yolt {
namespace {

constexpr uint64_t kMaxCrossJoinRows = 10'000'000;

// ---- concat_rows ----

// The merged columns, or the first column that two tables give types that differ apart from
// blank (its name as the later table spells it, the merged type so far, the later type).
struct MergedSchema {
    Schema columns;
    std::optional<std::string> conflict;
};

std::string conflict_message(std::string_view name, Type merged, Type later) {
    return fmt::format("concat_rows(): column {} is {} in one table and {} in another.", quote_text(name),
                       fmt_type(merged), fmt_type(later));
}

// The union of the tables' columns in order of first appearance, spelled as the first table
// that has each; a union type (T?) wins over its plain type; a column that some table lacks
// becomes optional.
MergedSchema concat_rows_schema(std::span<const Schema> schemas) {
    Schema merged;
    std::vector<size_t> holders;   // per merged column: how many tables have it
    std::vector<size_t> last_seen;  // per merged column: the last table counted (+1)
    for (size_t table = 0; table < schemas.size(); ++table) {
        for (const auto& [name, type] : schemas[table]) {
            const std::optional<size_t> found = find_column_index(merged, name);
            if (!found) {
                merged.emplace_back(name, type);
                holders.push_back(1);
                last_seen.push_back(table + 1);
                continue;
            }
            Type& merged_type = merged[*found].second;
            if (non_blank_type(merged_type) != non_blank_type(type))
                return MergedSchema{{}, conflict_message(name, merged_type, type)};
            if (is_union_type(type)) merged_type = type;
            if (last_seen[*found] != table + 1) {
                last_seen[*found] = table + 1;
                ++holders[*found];
            }
        }
    }
    for (size_t column = 0; column < merged.size(); ++column)
        if (holders[column] < schemas.size()) merged[column].second = optional_type(merged[column].second);
    return MergedSchema{std::move(merged), std::nullopt};
}

Schema schema_of_type(Type table) {
    Schema schema;
    for (const TypeField& field : table.fields()) schema.emplace_back(field.label.value_or(""), field.ty);
    return schema;
}

std::vector<TypeField> fields_of_schema(const Schema& schema) {
    std::vector<TypeField> fields;
    fields.reserve(schema.size());
    for (const auto& [name, type] : schema) fields.push_back(TypeField{name, type});
    return fields;
}

Result<Type> check_concat_rows(std::span<const Type> types, const Expr& call) {
    std::vector<Schema> schemas;
    for (Type type : types) {
        if (!is_table_schema_type(type)) return error_new("concat_rows() takes tables.", call.pos);
        schemas.push_back(schema_of_type(type));
    }
    const MergedSchema merged = concat_rows_schema(schemas);
    if (merged.conflict) return error_new(*merged.conflict, call.pos);
    return Type::with_fields("table", fields_of_schema(merged.columns));
}

Result<Value> eval_concat_rows(std::span<Value> args) {
    const std::vector<Value> tables = TRY(table_arguments("concat_rows", args));
    std::vector<Schema> schemas;
    schemas.reserve(tables.size());
    for (const Value& table : tables) schemas.push_back(table.as_table().schema);
    MergedSchema merged = concat_rows_schema(schemas);
    if (merged.conflict) return error_new(std::move(*merged.conflict));
    // Tables without rows add nothing; the column of the one table that has rows comes
    // through shared.
    std::vector<const TablePayload*> filled;
    for (const Value& table : tables)
        if (table.as_table().row_count() > 0) filled.push_back(&table.as_table());
    std::vector<Elements> columns;
    columns.reserve(merged.columns.size());
    for (const auto& [name, type] : merged.columns) {
        if (filled.size() == 1) {
            if (const std::optional<size_t> position = find_column_index(filled.front()->schema, name)) {
                columns.push_back(filled.front()->columns[*position]);
                continue;
            }
        }
        std::vector<CellRun> runs;
        runs.reserve(filled.size());
        for (const TablePayload* payload : filled) {
            const std::optional<size_t> position = find_column_index(payload->schema, name);
            runs.push_back(CellRun{position ? &payload->columns[*position] : nullptr, payload->row_count()});
        }
        columns.push_back(concatenated_cells(runs));
    }
    return table_of(std::move(merged.columns), std::move(columns));
}

// ---- concat_cols and cross_join ----

// The fields of all the table types in order; a name met before (ignoring ASCII case) is the
// "Both tables have a column" error.
Result<std::vector<TypeField>> side_by_side_fields(std::span<const Type> types, const Expr& call) {
    std::vector<TypeField> fields;
    for (Type type : types) {
        for (const TypeField& field : type.fields()) {
            const std::string& name = field.label ? *field.label : std::string();
            for (const TypeField& earlier : fields)
                if (column_names_match(earlier.label.value_or(""), name)) return duplicate_column_error(name, call.pos);
            fields.push_back(field);
        }
    }
    return fields;
}

Result<Type> check_concat_cols(std::span<const Type> types, const Expr& call) {
    for (Type type : types)
        if (!is_table_schema_type(type)) return error_new("concat_cols() takes tables.", call.pos);
    return Type::with_fields("table", TRY(side_by_side_fields(types, call)));
}

Result<Value> eval_concat_cols(std::span<Value> args) {
    const std::vector<Value> tables = TRY(table_arguments("concat_cols", args));
    const size_t rows = tables.front().as_table().row_count();
    Schema schema;
    std::vector<Elements> columns;
    for (const Value& table : tables) {
        const TablePayload& payload = table.as_table();
        if (payload.row_count() != rows)
            return error_with(ErrorCategory::Value,
                              fmt::format("concat_cols() needs tables with the same number of rows ({} vs {}).", rows,
                                          payload.row_count()));
        schema.insert(schema.end(), payload.schema.begin(), payload.schema.end());
        columns.insert(columns.end(), payload.columns.begin(), payload.columns.end());
    }
    return table_of(std::move(schema), std::move(columns));
}

Result<Type> check_cross_join(std::span<const Type> types, const Expr& call) {
    if (!is_table_schema_type(types[0]) || !is_table_schema_type(types[1]))
        return error_new("cross_join() takes two tables.", call.pos);
    return Type::with_fields("table", TRY(side_by_side_fields(types, call)));
}

// Row k pairs a's row k / rb with b's row k % rb. The size limit is tested before anything
// is built; the product cannot wrap around.
Result<Value> eval_cross_join(std::span<Value> args) {
    const std::vector<Value> tables = TRY(table_arguments("cross_join", args));
    const TablePayload& a = tables[0].as_table();
    const TablePayload& b = tables[1].as_table();
    const uint64_t a_rows = a.row_count();
    const uint64_t b_rows = b.row_count();
    uint64_t rows = 0;
    if (__builtin_mul_overflow(a_rows, b_rows, &rows) || rows > kMaxCrossJoinRows)
        return error_with(ErrorCategory::Value, "cross_join() would make more than 10,000,000 rows.");
    Schema schema = a.schema;
    schema.insert(schema.end(), b.schema.begin(), b.schema.end());
    std::vector<Elements> columns;
    columns.reserve(schema.size());
    if (b_rows == 1) {
        columns.insert(columns.end(), a.columns.begin(), a.columns.end());
    } else {
        const std::vector<size_t> positions = repeat_each_positions(a_rows, b_rows);
        for (const Elements& column : a.columns) columns.push_back(column.gather(positions));
    }
    if (a_rows == 1) {
        columns.insert(columns.end(), b.columns.begin(), b.columns.end());
    } else {
        const std::vector<size_t> positions = repeat_run_positions(b_rows, a_rows);
        for (const Elements& column : b.columns) columns.push_back(column.gather(positions));
    }
    return table_of(std::move(schema), std::move(columns));
}

}  // namespace

Builtin concat_rows_entry() { return builtin_new("concat_rows", 2, std::nullopt, check_concat_rows, eval_concat_rows); }
Builtin concat_cols_entry() { return builtin_new("concat_cols", 2, std::nullopt, check_concat_cols, eval_concat_cols); }
Builtin cross_join_entry() { return builtin_new("cross_join", 2, 2, check_cross_join, eval_cross_join); }

}  // namespace yolt
