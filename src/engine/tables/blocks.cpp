/*
 * Supplies the steps from which table operations are put together: turning names into positions,
 * selecting schema entries, and making output columns from chosen rows. An operation typically
 * resolves its names first, then works with positions, which index the schema and the column list
 * alike. Row lists drive the copying, and their order is the order of the output rows. The
 * functions hold no state, though take_rows also watches for a requested interrupt and then gives
 * a table without rows.
 */
#include "engine/tables/blocks.hpp"

#include <fmt/format.h>

#include "engine/ground/interrupt.hpp"
#include "engine/tables/args.hpp"
#include "engine/tables/workers.hpp"
#include "engine/values/constructors.hpp"

namespace yolt {

std::optional<size_t> find_column_index(const Schema& schema, std::string_view name) {
    for (size_t index = 0; index < schema.size(); ++index)
        if (column_names_match(schema[index].first, name)) return index;
    return std::nullopt;
}

std::vector<size_t> resolve_column_indices(const Schema& schema, std::span<const std::string> names) {
    std::vector<size_t> positions;
    positions.reserve(names.size());
    for (const std::string& name : names) {
        std::optional<size_t> found = find_column_index(schema, name);
        // A missing name is a fault and not a user error, because the earlier check reports
        // unknown columns at the call's position.
        if (!found) YOLT_FAULT("a column name that the check let through is missing");
        positions.push_back(*found);
    }
    return positions;
}

Result<std::vector<Value>> table_arguments(std::string_view builtin, std::span<const Value> values) {
    std::vector<Value> tables;
    tables.reserve(values.size());
    for (const Value& value : values) {
        // The first value of another kind ends the call, and the tables gathered before it are
        // dropped.
        if (!value.is(ValueKind::Table)) return error_new(fmt::format("{}() requires a table.", builtin));
        tables.push_back(value);
    }
    return tables;
}

std::vector<std::string> collect_text_values(std::span<const Value> values) {
    std::vector<std::string> texts;
    for (const Value& value : values)
        if (value.is(ValueKind::Text)) texts.push_back(value.as_text());
    return texts;
}

std::vector<std::string> key_names_from_value(const Value& value) {
    if (value.is(ValueKind::Text)) return {value.as_text()};
    if (value.is(ValueKind::Array)) return collect_text_values(value.as_array().elements.to_values());
    // Any other kind gives an empty list instead of an error, and array elements that are not
    // texts are left out, so the result can be shorter than the array.
    return {};
}

std::vector<size_t> other_column_indices(size_t begin, size_t end, size_t first, size_t second) {
    std::vector<size_t> others;
    // With begin 0, end 5, first 1 and second 3 the result is 0, 2, 4. Excluded positions may be
    // equal or lie outside the range; they then simply remove fewer entries.
    for (size_t index = begin; index < end; ++index)
        if (index != first && index != second) others.push_back(index);
    return others;
}

std::vector<size_t> other_column_indices(size_t begin, size_t end, std::span<const size_t> listed) {
    std::vector<size_t> others;
    for (size_t index = begin; index < end; ++index) {
        bool found = false;
        // Each position scans the whole list, so listed needs no order and may hold duplicates.
        for (size_t taken : listed) found = found || taken == index;
        if (!found) others.push_back(index);
    }
    return others;
}

Schema other_schema_columns(const Schema& schema, std::string_view first, std::string_view second) {
    Schema others;
    for (const auto& entry : schema)
        if (entry.first != first && entry.first != second) others.push_back(entry);
    return others;
}

Schema other_schema_columns(const Schema& schema, std::span<const std::string> names) {
    Schema others;
    for (const auto& entry : schema) {
        bool named = false;
        for (const std::string& name : names) named = named || column_names_match(entry.first, name);
        if (!named) others.push_back(entry);
    }
    return others;
}

Schema schema_columns_at(const Schema& schema, std::span<const size_t> positions) {
    Schema picked;
    picked.reserve(positions.size());
    for (size_t position : positions) {
        YOLT_CHECK(position < schema.size());
        picked.push_back(schema[position]);
    }
    return picked;
}

// The pointers lead into the span, so the values must outlive the result and stay where they are.
std::vector<const Value*> non_blank_values(std::span<const Value> values) {
    std::vector<const Value*> kept;
    for (const Value& value : values)
        if (!value.is_blank()) kept.push_back(&value);
    return kept;
}

ValueList row_cells(const TablePayload& table, size_t row) {
    ValueList cells;
    cells.reserve(table.columns.size());
    for (const Elements& column : table.columns) cells.push_back(column.at(row));
    return cells;
}

ValueList column_name_values(const Schema& schema) {
    ValueList names;
    names.reserve(schema.size());
    for (const auto& entry : schema) names.push_back(Value::text(entry.first));
    return names;
}

Elements pick_cells(const Elements& column, std::span<const size_t> rows, size_t workers) {
    return column.gather(rows, workers);
}

Elements optional_match_column(const Elements& column, std::span<const size_t> rows, size_t workers) {
    // Unlike pick_cells, this accepts kNoRow in the list and makes a blank cell for it.
    return column.gather_or_blank(rows, workers);
}

Elements union_output_column(const TablePayload& first, const TablePayload& second, size_t column, size_t partner,
                             std::span<const RowSource> sources) {
    YOLT_CHECK(column < first.columns.size() && partner < second.columns.size());
    const Elements& mine = first.columns[column];
    const Elements& theirs = second.columns[partner];
    ElementsBuilder cells(sources.size());
    // Sources {false, 2} and {true, 0} give row 2 of the first table's column, then row 0 of the
    // partner column. Each row must exist in the table it names.
    for (const RowSource& source : sources) cells.push((source.second ? theirs : mine).at(source.row));
    return cells.finish();
}

Value table_of(Schema schema, std::vector<Elements> columns) { return Value::table(std::move(schema), std::move(columns)); }

Value take_rows(const Value& table, std::span<const size_t> rows) {
    const TablePayload& source = table.as_table();
    // Interrupted: the table without rows, for the caller's next check point to fail.
    const auto interrupted = [&] { return interrupt_requested() && !rows.empty(); };
    if (interrupted()) [[unlikely]] return take_rows(table, {});
    // The interrupt is tested again for each column, so a wide table stops between columns as well
    // as within a gather.
    std::vector<Elements> columns = collect_columns<Elements>(source.columns.size(), rows.size(), [&](size_t column, size_t workers) {
        return interrupted() ? Elements() : source.columns[column].gather_unless_interrupted(rows, workers);
    });
    // Columns may be empty or cut short if the interrupt came during the gather, so they are
    // discarded before a table is built from them.
    if (interrupted()) [[unlikely]] return take_rows(table, {});
    return Value::table(source.schema, std::move(columns), source.rules);
}

}  // namespace yolt
