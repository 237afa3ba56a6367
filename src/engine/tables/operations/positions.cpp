// Small operations on positions and single columns: fill_down and fill_up fill blank cells
// from their neighbours, index_of finds a value, pull takes a column out of a table, zip
// pairs two sequences into a table and near tests two amounts against a tolerance. Every
// column they keep or hand out whole is shared, never copied.
#include <fmt/format.h>

#include "engine/functions/builtin_args.hpp"
#include "engine/tables/args.hpp"
#include "engine/tables/blocks.hpp"
#include "engine/tables/operations/entries.hpp"
#include "engine/tables/keys/value_keys.hpp"
#include "engine/operators/operators.hpp"

namespace yolt {
namespace {

// ---- fill_down, fill_up ----

Result<Type> check_fill(std::span<const Type> types, const Expr& call) {
    // This check comes first because the column name check reads its names from `types[0]`, which
    // has to be a table type by then.
    TRY_STATUS(check_table_first_arg(types, call));
    TRY(check_column_name_args(call, table_type_column_names(types[0])));
    // The type comes back unchanged: a column that may hold blanks still may after the fill, since
    // blanks at the start of the scan have nothing to copy.
    return types[0];
}

// Each blank cell takes the nearest non-blank cell above it (down) or below it (up); blanks
// before the first value in the direction of the scan stay blank. The filled column is a
// gather of the source positions, so it keeps the column's layout.
Elements filled_column(const Elements& cells, FillDirection direction) {
    // Without blanks the fill would change nothing, so the same storage is handed back and no
    // positions are built.
    if (!cells.has_blanks()) return cells;
    const size_t rows = cells.size();
    std::vector<size_t> sources(rows, kNoElement);
    // Position of the latest non-blank cell met so far. For cells [blank, A, blank, B] the sources
    // become [none, 1, 1, 3] going down and [1, 1, 3, 3] going up; an entry left at kNoElement
    // comes out blank.
    size_t last = kNoElement;
    for (size_t step = 0; step < rows; ++step) {
        // Going up, the rows are visited from the end: with 4 rows, steps 0 to 3 read rows 3, 2,
        // 1, 0. As `step` is below `rows`, the unsigned subtraction can't wrap.
        const size_t row = direction == FillDirection::Down ? step : rows - 1 - step;
        if (!cells.is_blank(row)) last = row;
        sources[row] = last;
    }
    return cells.gather_or_blank(sources);
}

Result<Value> eval_fill(FillDirection direction, std::span<Value> args) {
    const char* name = direction == FillDirection::Down ? "fill_down" : "fill_up";
    if (!args[0].is(ValueKind::Table)) return error_new(fmt::format("{}() requires a table.", name));
    const TablePayload& table = args[0].as_table();
    const std::vector<size_t> positions = resolve_column_indices(table.schema, collect_text_values(args.subspan(1)));
    // The list of columns is copied so that the argument's own table keeps its cells; just the
    // named positions are replaced below. Filling a position a second time would change nothing.
    std::vector<Elements> columns = table.columns;
    for (size_t position : positions) columns[position] = filled_column(columns[position], direction);
    // A fill alters no column's name, type or place, so the schema and the style rules carry over
    // as they are.
    return Value::table(table.schema, std::move(columns), table.rules);
}

// ---- index_of ----

Result<Type> check_index_of(std::span<const Type> types, const Expr& call) {
    const std::optional<Type> element = sequence_element_type(types[0]);
    if (!element) return error_new("index_of() takes an array or column, then the value to find.", call.pos);
    // Blankness is ignored on both sides, so an int? column can be searched for an int and the
    // reverse; an int column searched for a text is refused.
    if (non_blank_type(*element) != non_blank_type(types[1]))
        return error_new(fmt::format("index_of() looks for {} values, not {}.", fmt_type(*element), fmt_type(types[1])),
                         call.pos);
    // A value that isn't found is a normal outcome and gives blank, so the result type has to
    // admit it.
    return make_union({Type::int_(), Type::blank()});
}

Result<Value> eval_index_of(std::span<Value> args) {
    const Elements* values = sequence_elements(args[0]);
    if (!values) return Value::blank();
    // The key comparison works on positions in two element lists, so the wanted value is wrapped
    // in a list of its own and read at position 0.
    const Elements wanted{args[1]};
    // Positions count from 0 and the scan stops at the first match: looking for 7 in [5, 7, 7]
    // gives 1.
    for (size_t position = 0; position < values->size(); ++position)
        if (element_keys_equal(*values, position, wanted, 0)) return Value::integer(static_cast<int64_t>(position));
    return Value::blank();
}

// ---- pull ----

Result<Type> check_pull(std::span<const Type> types, const Expr& call) {
    TRY_STATUS(check_table_first_arg(types, call));
    const std::string column = TRY(check_column_name_arg(call, 1, table_type_column_names(types[0])));
    const std::optional<size_t> position = schema_field_position(types[0].fields(), column);
    // The name was just accepted against this same table type, so a failed lookup is an internal
    // contradiction and not a user's mistake.
    YOLT_CHECK(position.has_value());
    return Type::with_fields("column", {TypeField{column, types[0].fields()[*position].ty}});
}

Result<Value> eval_pull(std::span<Value> args) {
    if (!args[0].is(ValueKind::Table)) return error_new("pull() requires a table.");
    const TablePayload& table = args[0].as_table();
    const std::vector<std::string> names = collect_text_values(args.subspan(1));
    YOLT_CHECK(!names.empty());
    // One name goes in, so the front index is the column to take.
    const size_t position = resolve_column_indices(table.schema, std::span<const std::string>(names.data(), 1)).front();
    const auto& [name, type] = table.schema[position];
    return Value::column(name, table.columns[position], type);
}

// ---- zip ----

Result<Type> check_zip(std::span<const Type> types, const Expr& call) {
    const std::optional<Type> first = sequence_element_type(types[0]);
    const std::optional<Type> second = sequence_element_type(types[1]);
    if (!first || !second) return error_new("zip() takes two arrays or columns.", call.pos);
    // These two field names and their order must stay the same as in the schema that eval_zip
    // builds.
    return Type::with_fields("table", {TypeField{"first", *first}, TypeField{"second", *second}});
}

Result<Value> eval_zip(std::span<Value> args) {
    const Elements* first = sequence_elements(args[0]);
    const Elements* second = sequence_elements(args[1]);
    // An argument that yields no elements counts as an empty sequence, so it pairs only with
    // another of length 0.
    const Elements first_cells = first ? *first : Elements();
    const Elements second_cells = second ? *second : Elements();
    // Lengths are compared before pairing, and the longer sequence is never cut: 3 cells against 2
    // is an error.
    if (first_cells.size() != second_cells.size())
        return error_with(ErrorCategory::Value, fmt::format("zip() needs sequences of the same length ({} vs {}).",
                                                            first_cells.size(), second_cells.size()));
    return Value::table({{"first", sequence_value_element_type(args[0])}, {"second", sequence_value_element_type(args[1])}},
                        {first_cells, second_cells});
}

// ---- near ----

Result<Type> check_near(std::span<const Type> types, const Expr& call) {
    // The types must be equal as they stand, with no conversion: an int beside a decimal is
    // refused.
    if (types[1] != types[0] || types[2] != types[0])
        return error_new(fmt::format("near()'s arguments must all be the same type, as in near([tons], [declared], "
                                     "0.5t); got {}, {} and {}.",
                                     fmt_type(types[0]), fmt_type(types[1]), fmt_type(types[2])),
                         call.pos);
    const std::string shown = fmt_type(types[0]);
    // The test goes by the printed type name, so a type passes only if it prints as exactly one of
    // these five.
    if (shown != "int" && shown != "decimal" && shown != "currency" && shown != "tonnage" && shown != "percent")
        return error_new(fmt::format("near() compares numbers or quantities, not {}.", shown), call.pos);
    return Type::boolean();
}

// `x op y` through the operator table, for the values' own types.
Result<Value> apply_near_operator(std::string_view op, const Value& x, const Value& y) {
    const Type left = static_type_of(x);
    const Type right = static_type_of(y);
    // The operator is looked up at evaluation from the types of the values in hand, and a pair
    // without one becomes an error instead of a false result.
    const std::optional<ResolvedOperator> resolved = resolve_binary_operator(op, left, right);
    if (!resolved) return error_new(fmt::format("near() can't apply {} to {} and {}.", op, fmt_type(left), fmt_type(right)));
    return (*resolved)(x, y);
}

// The one-sided test x - y <= tolerance; a comparison that is not a boolean counts as false.
Result<bool> near_within(const Value& x, const Value& y, const Value& tolerance) {
    const Value difference = TRY(apply_near_operator("-", x, y));
    const Value within = TRY(apply_near_operator("<=", difference, tolerance));
    return within.is(ValueKind::Bool) && within.as_bool();
}

Result<Value> eval_near(std::span<Value> args) {
    // Testing both directions replaces an absolute value. For 10, 12 and tolerance 1, 10 - 12 = -2
    // passes but 12 - 10 = 2 fails, so the answer is false; with tolerance 2 both pass, as the
    // limit is included. An error in either step is passed on, and the second step is skipped once
    // the first is false.
    if (!TRY(near_within(args[0], args[1], args[2]))) return Value::boolean(false);
    return Value::boolean(TRY(near_within(args[1], args[0], args[2])));
}

}  // namespace

Builtin fill_entry(FillDirection direction) {
    // One function serves both builtins. The direction is captured by value because the builtin
    // outlives this call.
    return builtin_new(direction == FillDirection::Down ? "fill_down" : "fill_up", 2, std::nullopt, check_fill,
                       [direction](std::span<Value> args) { return eval_fill(direction, args); });
}

Builtin index_of_entry() { return builtin_new("index_of", 2, 2, check_index_of, eval_index_of); }
Builtin pull_entry() { return builtin_new("pull", 2, 2, check_pull, eval_pull); }
Builtin zip_entry() { return builtin_new("zip", 2, 2, check_zip, eval_zip); }
Builtin near_entry() { return builtin_new("near", 3, 3, check_near, eval_near); }

}  // namespace yolt
