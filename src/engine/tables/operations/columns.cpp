// relocate moves one column next to another, keeping every column (shared) and the style
// rules; column_names lists a table's column names.
#include <fmt/format.h>

#include "engine/functions/builtin_args.hpp"
#include "engine/tables/args.hpp"
#include "engine/tables/blocks.hpp"
#include "engine/tables/cells.hpp"
#include "engine/tables/operations/entries.hpp"

namespace yolt {
namespace {

// Replays the move on the fields of the table type, so the result type lists the columns in the
// order `eval_relocate` gives them at run time. The two must keep the same steps.
Result<Type> check_relocate(std::span<const Type> types, const Expr& call) {
    TRY_STATUS(check_table_first_arg(types, call));
    const std::vector<std::string> columns = table_type_column_names(types[0]);
    const std::string moved = TRY(check_column_name_arg(call, 1, columns));
    // The word has to be known here because the column order of the result type depends on it.
    const std::optional<std::string_view> where = literal_text_arg(call, 2);
    if (!where) return error_new(fmt::format("{}'s third argument must be literal text.", call_name(call)), call.pos);
    if (*where != "after" && *where != "before")
        return error_new("relocate()'s third argument must be \"before\" or \"after\".", call.pos);
    const std::string other = TRY(check_column_name_arg(call, 3, columns));
    // Without this test, erasing the moved column would also remove the anchor, and the lookup
    // after the erase would fail its check.
    if (moved == other) return error_new("relocate() can't move a column next to itself.", call.pos);
    std::vector<TypeField> fields(types[0].fields().begin(), types[0].fields().end());
    const std::optional<size_t> from = schema_field_position(fields, moved);
    YOLT_CHECK(from.has_value());
    // A copy, since the erase below destroys or overwrites this slot.
    const TypeField field = fields[*from];
    fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(*from));
    // Looked up only after the erase, which shifts later columns left. Moving a after c in a, b,
    // c, d leaves b, c, d with c at 1, so `to` is 2 and the result is b, c, a, d.
    const std::optional<size_t> next_to = schema_field_position(fields, other);
    YOLT_CHECK(next_to.has_value());
    const size_t to = *next_to + (*where == "after" ? 1 : 0);
    fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(to), field);
    return Type::with_fields("table", std::move(fields));
}

Result<Value> eval_relocate(std::span<Value> args) {
    if (!args[0].is(ValueKind::Table)) return error_new("relocate() requires a table.");
    const TablePayload& table = args[0].as_table();
    const std::vector<std::string> texts = collect_text_values(args.subspan(1));
    YOLT_CHECK(texts.size() == 3);
    Schema schema = table.schema;
    std::vector<Elements> columns = table.columns;
    const size_t from = resolve_column_indices(schema, std::span<const std::string>(texts.data(), 1)).front();
    const auto entry = schema[from];
    const Elements cells = columns[from];
    // `schema` and `columns` run in parallel, so each erase and insert must hit both at the same
    // index.
    schema.erase(schema.begin() + static_cast<std::ptrdiff_t>(from));
    columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(from));
    const std::optional<size_t> next_to = find_column_index(schema, texts[2]);
    YOLT_CHECK(next_to.has_value());
    // Any word but "after" acts as "before" here; `check_relocate` has already refused others.
    // After the last column, `to` equals the size, which inserts at the end.
    const size_t to = *next_to + (texts[1] == "after" ? 1 : 0);
    schema.insert(schema.begin() + static_cast<std::ptrdiff_t>(to), entry);
    columns.insert(columns.begin() + static_cast<std::ptrdiff_t>(to), cells);
    return Value::table(std::move(schema), std::move(columns), table.rules);
}

Result<Type> check_column_names(std::span<const Type> types, const Expr& call) {
    TRY_STATUS(check_table_first_arg(types, call));
    return array_type_of(Type::text());
}

Result<Value> eval_column_names(std::span<Value> args) {
    if (!args[0].is(ValueKind::Table)) return error_new("column_names() requires a table.");
    // The element type is given outright, so it doesn't hang on the table having columns.
    return Value::array(column_name_values(args[0].as_table().schema), Type::text());
}

}  // namespace

// Exactly four arguments: `check_relocate` reads positions 1 to 3 without testing the count.
Builtin relocate_entry() { return builtin_new("relocate", 4, 4, check_relocate, eval_relocate); }
Builtin column_names_entry() { return builtin_new("column_names", 1, 1, check_column_names, eval_column_names); }

}  // namespace yolt
