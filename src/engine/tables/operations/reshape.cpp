// unpivot turns columns of one type into attribute and value rows (wide to long), transpose
// turns rows into columns, split_column splits a text column at a delimiter into new text
// columns in its place. New column names are normalised; the results carry no style rules.
#include <fmt/format.h>

#include "engine/functions/builtin_args.hpp"
#include "engine/tables/args.hpp"
#include "engine/tables/blocks.hpp"
#include "engine/tables/cells.hpp"
#include "engine/tables/operations/entries.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/values/constructors.hpp"

namespace yolt {
namespace {

// The text of literal argument `index`, or "{}'s {} must be literal text." naming `what`.
Result<std::string> literal_name_arg(const Expr& call, size_t index, std::string_view what) {
    // Names of output columns have to be readable from the expression itself, because the checks
    // build the result's type before anything is evaluated.
    const std::optional<std::string_view> text = literal_text_arg(call, index);
    if (!text) return error_new(fmt::format("{}'s {} must be literal text.", call_name(call), what), call.pos);
    return std::string(*text);
}

// The texts of an evaluated `array()` of texts (none for any other value).
std::vector<std::string> array_texts(const Value& value) {
    if (!value.is(ValueKind::Array)) return {};
    // The elements are boxed first because the text collector works on values, whatever layout the
    // array is stored in.
    return collect_text_values(value.as_array().elements.to_values());
}

// ---- unpivot ----

Result<Type> check_unpivot(std::span<const Type> types, const Expr& call) {
    TRY_STATUS(check_table_first_arg(types, call));
    const std::vector<std::string> listed = TRY(literal_text_array_arg(call, 1, "columns"));
    const std::string attribute = TRY(literal_name_arg(call, 2, "attribute column name"));
    const std::string value = TRY(literal_name_arg(call, 3, "value column name"));
    std::optional<Type> shared;
    for (const std::string& name : listed) {
        const TypeField column = TRY(join_key_column(types[0], name, call.pos));
        // The first listed column sets the type and the others must equal it, since their cells
        // end up in one value column. An int beside an int? is already a mismatch.
        if (!shared) {
            shared = column.ty;
        } else if (column.ty != *shared) {
            return error_new(fmt::format("unpivot()'s columns must share a type; {} is {}, not {}.", quote_text(name),
                                         fmt_type(column.ty), fmt_type(*shared)),
                             call.pos);
        }
    }
    // An empty list would leave no type for the value column, so the code from here on relies on
    // at least one listed name.
    YOLT_CHECK(shared.has_value());
    std::vector<TypeField> fields;
    for (const TypeField& field : types[0].fields()) {
        bool is_listed = false;
        // Names are matched by the column name rule and not by plain equality, and a field without
        // a label is compared as an empty name.
        for (const std::string& name : listed) is_listed = is_listed || column_names_match(field.label.value_or(""), name);
        if (!is_listed) fields.push_back(field);
    }
    // Kept columns come first, then attribute, then value. eval_unpivot appends in the same order,
    // and the two must change together.
    fields.push_back(TypeField{normalize_column_name(attribute), Type::text()});
    fields.push_back(TypeField{normalize_column_name(value), *shared});
    return Type::with_fields("table", std::move(fields));
}

// Output row r * listed + l holds input row r's kept cells, the name of listed column l and
// its cell. With one listed column every column but the attribute comes through shared.
Result<Value> eval_unpivot(std::span<Value> args) {
    if (!args[0].is(ValueKind::Table)) return error_new("unpivot() requires a table.");
    const TablePayload& table = args[0].as_table();
    const std::vector<std::string> listed_names = array_texts(args[1]);
    const std::vector<size_t> listed = resolve_column_indices(table.schema, listed_names);
    // The later calls to `front()` need at least one listed column, and `as_text()` needs the two
    // names to be texts.
    YOLT_CHECK(!listed.empty() && args[2].is(ValueKind::Text) && args[3].is(ValueKind::Text));
    // Both the schema and the columns below are built from this one list, which keeps names and
    // cells in step.
    const std::vector<size_t> kept = other_column_indices(0, table.columns.size(), listed);
    const size_t rows = table.row_count();
    const size_t per_row = listed.size();

    Schema schema = schema_columns_at(table.schema, kept);
    std::vector<Elements> columns;
    columns.reserve(kept.size() + 2);
    // Maps each output row to its input row. With 2 rows and listed columns jan and feb it is [0,
    // 0, 1, 1], so each kept cell appears once per listed column.
    const std::vector<size_t> repeated = per_row == 1 ? std::vector<size_t>() : repeat_each_positions(rows, per_row);
    for (size_t position : kept)
        columns.push_back(per_row == 1 ? table.columns[position] : table.columns[position].gather(repeated));

    // Views are enough here, as the names belong to the table's schema, which `args` keeps alive.
    // They are the schema's spellings and not those of the argument.
    std::vector<std::string_view> attributes;
    attributes.reserve(rows * per_row);
    for (size_t row = 0; row < rows; ++row)
        for (size_t position : listed) attributes.push_back(table.schema[position].first);
    columns.push_back(Elements::from_texts(std::span<const std::string_view>(attributes)));

    // With one listed column the output has as many rows as the input, so its cells are already
    // the value column.
    if (per_row == 1) {
        columns.push_back(table.columns[listed.front()]);
    } else {
        ElementsBuilder values(rows * per_row);
        // Rows run outside and listed columns inside, just as in the attribute loop. Swapping the
        // loops here alone would put cells beside the wrong names: jan, feb, jan, feb needs jan
        // and feb of row 0 before those of row 1.
        for (size_t row = 0; row < rows; ++row)
            for (size_t position : listed) push_cell(values, table.columns[position], row);
        columns.push_back(values.finish());
    }
    schema.emplace_back(normalize_column_name(args[2].as_text()), Type::text());
    // Taking the first listed column's type is enough, because check_unpivot demands that they all
    // share it.
    schema.emplace_back(normalize_column_name(args[3].as_text()), table.schema[listed.front()].second);
    return table_of(std::move(schema), std::move(columns));
}

// ---- transpose ----

Result<Type> check_transpose(std::span<const Type> types, const Expr& call) {
    TRY_STATUS(check_table_first_arg(types, call));
    // Text is the fallback when the table type lists no fields; eval_transpose falls back the same
    // way for an empty schema.
    Type shared = Type::text();
    if (types[0].has_fields() && !types[0].fields().empty()) {
        shared = types[0].fields().front().ty;
        // An output column gathers one cell from every input column, so a single type must fit
        // them all.
        for (const TypeField& field : types[0].fields())
            if (field.ty != shared) return error_new("transpose() needs columns that all share one type.", call.pos);
    }
    // The leading column takes the name "column" before the loop starts, so a new name that
    // normalises to it is refused like any other duplicate.
    std::vector<TypeField> fields{TypeField{"column", Type::text()}};
    for (size_t index = 1; index < types.size(); ++index) {
        // Names are compared after normalising, so two spellings that become the same name clash.
        const std::string name = normalize_column_name(TRY(literal_name_arg(call, index, "new column names")));
        for (const TypeField& earlier : fields)
            if (earlier.label == name)
                return error_new(fmt::format("transpose() would make two columns named {}.", quote_text(name)), call.pos);
        fields.push_back(TypeField{name, shared});
    }
    return Type::with_fields("table", std::move(fields));
}

// Output column r + 1 holds input row r's cells in schema order.
Result<Value> eval_transpose(std::span<Value> args) {
    if (!args[0].is(ValueKind::Table)) return error_new("transpose() requires a table.");
    const TablePayload& table = args[0].as_table();
    const std::vector<std::string> names = collect_text_values(args.subspan(1));
    // The row count is known only at evaluation. Requiring equality also keeps `row` within the
    // columns in the loop below, which runs over the names.
    if (names.size() != table.row_count())
        return error_with(ErrorCategory::Value,
                          fmt::format("transpose() needs one name per row: the table has {} rows, and {} names were given.",
                                      table.row_count(), names.size()));
    const Type shared = table.schema.empty() ? Type::text() : table.schema.front().second;
    Schema schema{{"column", Type::text()}};
    // For columns a = [1, 2] and b = [3, 4] with the names x and y, the result is column = [a, b],
    // x = [1, 3] and y = [2, 4].
    std::vector<Elements> columns{Elements(column_name_values(table.schema))};
    for (size_t row = 0; row < names.size(); ++row) {
        ElementsBuilder cells(table.columns.size());
        for (const Elements& column : table.columns) push_cell(cells, column, row);
        schema.emplace_back(normalize_column_name(names[row]), shared);
        columns.push_back(cells.finish());
    }
    return table_of(std::move(schema), std::move(columns));
}

// ---- split_column ----

Result<Type> check_split_column(std::span<const Type> types, const Expr& call) {
    TRY_STATUS(check_table_first_arg(types, call));
    const std::string column = TRY(check_column_name_arg(call, 1, table_type_column_names(types[0])));
    const std::optional<size_t> position = schema_field_position(types[0].fields(), column);
    YOLT_CHECK(position.has_value());
    const Type column_type = types[0].fields()[*position].ty;
    const Type optional_text = optional_type(Type::text());
    if (column_type != Type::text() && column_type != optional_text)
        return error_new(fmt::format("split_column() splits a text column; {} is {}.", quote_text(column),
                                     fmt_type(column_type)),
                         call.pos);
    // The delimiter needn't be a literal, since it doesn't affect the result's type. Its emptiness
    // is therefore tested in eval_split_column.
    if (types[2] != Type::text()) return error_new("split_column()'s delimiter must be text.", call.pos);
    const std::vector<std::string> names = TRY(literal_text_array_arg(call, 3, "new column names"));
    std::vector<TypeField> fields;
    // The new columns take the split column's place: splitting b of a, b, c into x and y gives a,
    // x, y, c. As b itself is dropped, a new column may reuse its name.
    for (size_t index = 0; index < types[0].fields().size(); ++index) {
        if (index != *position) {
            fields.push_back(types[0].fields()[index]);
            continue;
        }
        // The new columns are text? even when the source is text, because a row with too few parts
        // leaves blanks.
        for (const std::string& name : names) fields.push_back(TypeField{normalize_column_name(name), optional_text});
    }
    // Comparing every pair catches new names that clash with each other as well as with the
    // columns that stay.
    for (size_t index = 0; index < fields.size(); ++index) {
        for (size_t earlier = 0; earlier < index; ++earlier)
            if (fields[earlier].label == fields[index].label)
                return error_new(fmt::format("split_column() would make two columns named {}.",
                                             quote_text(fields[index].label.value_or(""))),
                                 call.pos);
    }
    return Type::with_fields("table", std::move(fields));
}

// Appends the parts of `text` cut at the first `parts - 1` delimiters (the last part keeps the
// rest) to the new columns, and blanks to the columns past the parts found.
void push_split_parts(std::string_view text, std::string_view delimiter, std::vector<ElementsBuilder>& parts) {
    // With "-" as the delimiter, "a-b-c" into 2 parts gives "a" and "b-c"; into 4 it gives "a",
    // "b", "c" and a blank. An empty text gives an empty first part, not a blank.
    size_t start = 0;
    size_t part = 0;
    // Written as `part + 1 <` because `parts.size() - 1` would wrap around for an empty list.
    for (; part + 1 < parts.size(); ++part) {
        const size_t found = text.find(delimiter, start);
        if (found == std::string_view::npos) break;
        parts[part].push_text(text.substr(start, found - start));
        // The whole delimiter is skipped. After a trailing one, `start` equals the text's length,
        // which `substr` accepts, so "a-" ends in an empty part.
        start = found + delimiter.size();
    }
    if (part < parts.size()) parts[part++].push_text(text.substr(start));
    for (; part < parts.size(); ++part) parts[part].push_blank();
}

Result<Value> eval_split_column(std::span<Value> args) {
    if (!args[0].is(ValueKind::Table)) return error_new("split_column() requires a table.");
    const TablePayload& table = args[0].as_table();
    YOLT_CHECK(args[1].is(ValueKind::Text) && args[2].is(ValueKind::Text));
    const std::string& delimiter = args[2].as_text();
    // An empty delimiter would be found at `start` each time without moving it, so the pieces
    // would be empty and the last part would hold the whole text.
    if (delimiter.empty()) return error_with(ErrorCategory::Value, "split_column()'s delimiter can't be empty.");
    const std::vector<std::string> names = array_texts(args[3]);
    const std::vector<std::string> column_name{args[1].as_text()};
    const size_t split = resolve_column_indices(table.schema, column_name).front();
    const Elements& cells = table.columns[split];
    const size_t rows = cells.size();
    std::vector<ElementsBuilder> parts;
    parts.reserve(names.size());
    for (size_t index = 0; index < names.size(); ++index) parts.emplace_back(rows);
    // A text? column is kept as texts with a blank mask, or boxed when it holds only blanks.
    const bool text_layout = cells.layout() == ElementLayout::Text;
    // The layout decides the accessor: `texts()` is read only for the text layout and `values()`
    // only for the other.
    const TextSpan texts = text_layout ? cells.texts() : TextSpan();
    for (size_t row = 0; row < rows; ++row) {
        // Each row adds exactly one cell to every builder, here or in push_split_parts, so the new
        // columns stay as long as the shared ones.
        if (cells.is_blank(row) || (!text_layout && !cells.values()[row].is(ValueKind::Text))) {
            for (ElementsBuilder& part : parts) part.push_blank();
            continue;
        }
        push_split_parts(text_layout ? texts[row] : std::string_view(cells.values()[row].as_text()), delimiter, parts);
    }
    Schema schema;
    std::vector<Elements> columns;
    for (size_t position = 0; position < table.schema.size(); ++position) {
        if (position != split) {
            schema.push_back(table.schema[position]);
            columns.push_back(table.columns[position]);
            continue;
        }
        // This branch runs for one position only, so each builder is finished once. The order must
        // match the fields in check_split_column.
        for (size_t index = 0; index < names.size(); ++index) {
            schema.emplace_back(normalize_column_name(names[index]), optional_type(Type::text()));
            columns.push_back(parts[index].finish());
        }
    }
    return table_of(std::move(schema), std::move(columns));
}

}  // namespace

Builtin unpivot_entry() { return builtin_new("unpivot", 4, 4, check_unpivot, eval_unpivot); }
// There is no upper limit on arguments, since the call passes one name for each row.
Builtin transpose_entry() { return builtin_new("transpose", 2, std::nullopt, check_transpose, eval_transpose); }
Builtin split_column_entry() { return builtin_new("split_column", 4, 4, check_split_column, eval_split_column); }

}  // namespace yolt
