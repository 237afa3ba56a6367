/*
 * Each styling call pairs a check, which reads the argument types and the call's syntax, with an
 * evaluation that builds the value. The checks of the calls that take a table answer the table's
 * own type unchanged, since a style rule alters no column. The two highlights are lazy: their
 * predicate arrives as an expression, is captured with the variables it names and tried on the
 * current rows before the rule is added. The interpolate entry shares the colour and numeric type
 * tests but answers a color directly. Checks and evaluations index arguments by position, relying
 * on the argument counts given at registration.
 */
#include "engine/tables/styles.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/functions/builtin_args.hpp"
#include "engine/tables/args.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/elements.hpp"
#include "engine/values/numbers/quantity.hpp"
#include "engine/values/styles.hpp"

namespace yolt {
namespace {

// ---- Checks ----

Status check_table_first(std::span<const Type> types, const Expr& call) {
    // The emptiness test must come first, because types[0] is read right after it; the callers in
    // turn read types[0] only once this has passed.
    if (!types.empty() && is_table_schema_type(types[0])) return Status();
    return error_with(ErrorCategory::Type, fmt::format("{}() takes a table first.", call_name(call)), call.pos);
}

ExpressionError check_error(const Expr& call, std::string message) {
    return error_with(ErrorCategory::Type, std::move(message), call.pos);
}

// Exactly one element type, exactly `color`.
bool is_color_sequence_type(Type type) {
    // Both an array and a table column of colors qualify. A type with no field is refused before
    // fields()[0] is read.
    if (type.name() != "array" && type.name() != "column") return false;
    return type.has_fields() && type.fields().size() == 1 && is_color_type(type.fields()[0].ty);
}

// Tests every type from `first` to the end, so one loop covers the required fill and the optional
// text color. With highlight, first is 3: a four-argument call tests index 3 alone, a
// five-argument call tests 3 and 4.
Status check_fill_colors(std::span<const Type> types, size_t first, const Expr& call) {
    for (size_t index = first; index < types.size(); ++index)
        if (!is_color_type(types[index]))
            return check_error(call, fmt::format("{}()'s fill (and text color, if given) must be colors.", call_name(call)));
    return Status();
}

Result<Type> check_highlight(std::span<const Type> types, const Expr& call) {
    TRY_STATUS(check_table_first(types, call));
    // Called only for its error; the column's type is not needed, as a highlight may sit on a
    // column of any type.
    TRY(resolve_style_column(call, types[0]));
    if (types[2] != Type::boolean())
        return check_error(call, "color::highlight's predicate must be a boolean row expression, like [tons] > 100t.");
    TRY_STATUS(check_fill_colors(types, 3, call));
    return types[0];
}

Result<Type> check_highlight_row(std::span<const Type> types, const Expr& call) {
    TRY_STATUS(check_table_first(types, call));
    if (types[1] != Type::boolean())
        return check_error(call, "color::highlight_row's predicate must be a boolean row expression, like [status] == "
                                 "\"Cancelled\".");
    TRY_STATUS(check_fill_colors(types, 2, call));
    return types[0];
}

// The column is resolved before its type is judged, so an unknown name is reported as such and not
// as a non-numeric column. The message quotes the name as the table declares it, not as the call
// spells it.
Result<Type> check_scale_column(std::span<const Type> types, const Expr& call) {
    TRY_STATUS(check_table_first(types, call));
    const auto [name, type] = TRY(resolve_style_column(call, types[0]));
    if (!is_numeric_scale_type(type))
        return check_error(call, fmt::format("color::scale_column colors a numeric column; {} is {}.", quote_text(name),
                                             fmt_type(type)));
    if (!is_color_sequence_type(types[2]))
        return check_error(call, "color::scale_column's colors must be an array of colors, low to high.");
    return types[0];
}

Result<Type> check_bars(std::span<const Type> types, const Expr& call) {
    TRY_STATUS(check_table_first(types, call));
    const auto [name, type] = TRY(resolve_style_column(call, types[0]));
    if (!is_numeric_scale_type(type))
        return check_error(call, fmt::format("color::bars draws a numeric column; {} is {}.", quote_text(name),
                                             fmt_type(type)));
    if (!is_color_type(types[2])) return check_error(call, "color::bars's bar color must be a color.");
    return types[0];
}

Result<Type> check_clear(std::span<const Type> types, const Expr& call) {
    TRY_STATUS(check_table_first(types, call));
    // With one argument there is no column to resolve, and the call clears the whole table's
    // rules.
    if (types.size() == 2) TRY(resolve_style_column(call, types[0]));
    return types[0];
}

Result<Type> check_interpolate(std::span<const Type> types, const Expr& call) {
    // The size test guards the indexing that follows it. Value, lo and hi must have equal types,
    // so an int with two decimals is refused even though each is numeric alone.
    const bool fits = types.size() == 4 && types[0] == types[1] && types[0] == types[2] &&
                      is_numeric_scale_type(types[0]) && is_color_sequence_type(types[3]);
    if (!fits)
        return check_error(call, "color::interpolate takes (value, lo, hi, colors: array{color}), with value, lo and "
                                 "hi one numeric type.");
    return Type::color();
}

// ---- Evaluations ----

std::vector<Color> color_stops(const Value& colors) {
    // A value that is not a sequence gives no stops, and elements that are not colors are skipped.
    // The result can therefore be shorter than the sequence or empty, which is why callers test
    // its size and not the argument's.
    std::vector<Color> stops;
    if (const Elements* elements = sequence_elements(colors)) {
        stops.reserve(elements->size());
        for (size_t index = 0; index < elements->size(); ++index)
            if (elements->kind_at(index) == ValueKind::Color) stops.push_back(elements->at(index).as_color());
    }
    return stops;
}

Result<Value> table_argument(const Value& value, std::string_view function) {
    if (!value.is(ValueKind::Table)) return error_new(fmt::format("{}() requires a table.", function));
    return value;
}

Value with_style(const Value& table, TableStyle entry) {
    return table_with_rules(table, styles_with(table.as_table().rules, std::move(entry)));
}

// The highlight's predicate and the record a formula writer reads. The predicate keeps the
// caller's scope as an immutable snapshot; the record keeps the values of the variables the
// expression names. A trial over the current rows surfaces a predicate that fails now.
Result<TableStyle::Highlight> capture_predicate(const ExprPtr& expr, const Value& table, const Environment& env) {
    // The source is filled while still mutable and only then moved into the highlight.
    auto source = std::make_shared<PredicateSource>();
    source->expression = expr;
    for (std::string& name : referenced_names(*expr)) {
        // A referenced name that finds no variable in the environment is left out of the record.
        if (const Value* value = env.find_variable(name)) source->values.emplace_back(std::move(name), *value);
    }
    TableStyle::Highlight highlight;
    highlight.source = std::move(source);
    highlight.predicate = row_predicate(expr, env);
    const TablePayload& payload = table.as_table();
    // The trial discards each row's true or false and looks only for an error, so the first
    // failing row ends the call. A table without rows skips it, and the predicate is then accepted
    // untried.
    if (payload.row_count() > 0) {
        const RowPredicate::RowTest test = highlight.predicate->bind(table, {});
        for (size_t row = 0; row < payload.row_count(); ++row) TRY(test(row));
    }
    return highlight;
}

// Serves both highlights. The order of steps decides which error is seen first: table, column,
// predicate trial, fill, then text color. The predicate argument is never passed to eval_at,
// because it has a value only per row.
Result<Value> eval_highlight_entry(std::span<const ExprPtr> args, const Environment& env, const RowScope* row,
                                   bool whole_row) {
    const std::string_view function = whole_row ? "color::highlight_row" : "color::highlight";
    const Value table = TRY(table_argument(TRY(eval_at(*args[0], env, row)), function));
    std::optional<std::string> column;
    if (!whole_row) column = TRY(eval_at(*args[1], env, row)).as_text();
    // The column argument shifts everything after it by one. For highlight the predicate is
    // argument 2, fill 3 and text color 4; for highlight_row they are 1, 2 and 3. These indexes
    // must agree with the ones given to lazy_styling at registration.
    const size_t predicate_index = whole_row ? 1 : 2;
    TableStyle::Highlight highlight = TRY(capture_predicate(args[predicate_index], table, env));
    highlight.fill = TRY(eval_at(*args[predicate_index + 1], env, row)).as_color();
    // The text color is present only when the call is longer than the fill's index plus one:
    // highlight needs 5 arguments (5 > 4), highlight_row needs 4 (4 > 3).
    if (args.size() > predicate_index + 2) highlight.text_color = TRY(eval_at(*args[predicate_index + 2], env, row)).as_color();
    return with_style(table, TableStyle{std::move(column), {}, std::move(highlight)});
}

Result<Value> eval_highlight(std::span<const ExprPtr> args, const Environment& env, const RowScope* row) {
    return eval_highlight_entry(args, env, row, false);
}

Result<Value> eval_highlight_row(std::span<const ExprPtr> args, const Environment& env, const RowScope* row) {
    return eval_highlight_entry(args, env, row, true);
}

Result<Value> eval_scale_column(std::span<Value> args) {
    std::vector<Color> stops = color_stops(args[2]);
    // The number of colors is not part of the argument's type, so it can only be tested here, once
    // the values are known.
    if (stops.size() < 2)
        return error_with(ErrorCategory::Value, "color::scale_column needs at least two colors, low to high.");
    const Value table = TRY(table_argument(args[0], "color::scale_column"));
    return with_style(table, TableStyle{args[1].as_text(), {}, TableStyle::Scale{std::move(stops)}});
}

Result<Value> eval_bars(std::span<Value> args) {
    const Value table = TRY(table_argument(args[0], "color::bars"));
    return with_style(table, TableStyle{args[1].as_text(), {}, TableStyle::Bars{args[2].as_color()}});
}

Result<Value> eval_clear(std::span<Value> args) {
    const Value table = TRY(table_argument(args[0], "color::clear"));
    const TableStyles& rules = table.as_table().rules;
    // A null rule list means no rules at all; with a column given, the other rules go through
    // styles_without_column instead.
    return table_with_rules(table, args.size() == 2 ? styles_without_column(rules, args[1].as_text()) : nullptr);
}

Result<Value> eval_interpolate(std::span<Value> args) {
    const std::vector<Color> stops = color_stops(args[3]);
    // One color is enough here, unlike scale_column, which needs two.
    if (stops.empty()) return error_with(ErrorCategory::Value, "color::interpolate needs at least one color.");
    const auto [value, lo, hi] = numeric_triple_as_f64(args[0], args[1], args[2]);
    // Gives the position of value between lo and hi: 30 between 20 and 40 gives 10 / 20 = 0.5.
    // Equal bounds would divide by zero, so they take the middle of the ramp. The ratio is not
    // limited to 0..1 here; 50 with the same bounds gives 1.5.
    const double t = lo != hi ? (value - lo) / (hi - lo) : 0.5;
    return Value::color(sample_color_ramp(stops, t));
}

NamespaceEntry styling_entry(std::string member, Builtin builtin) {
    return NamespaceEntry{std::move(member), std::move(builtin)};
}

// Builds a lazy entry so that the evaluation receives expressions instead of values. The
// element_arg field marks which argument is the row expression.
Builtin lazy_styling(std::string name, uint32_t min_args, uint32_t max_args, CheckFn check, LazyFn eval,
                     uint32_t predicate_index) {
    Builtin builtin = builtin_lazy(std::move(name), min_args, max_args, std::move(check), std::move(eval));
    builtin.element_arg = predicate_index;
    builtin.table_first_checked_by_entry = true;
    return builtin;
}

}  // namespace

bool is_text_type(Type type) { return type == Type::text(); }
bool is_color_type(Type type) { return type == Type::color(); }
bool is_percent_type(Type type) { return type == Type::percent(); }

bool is_numeric_scale_type(Type type) {
    // Blank is dropped and the union rebuilt, so `int?` comes down to a plain int. With two other
    // members left the type still has fields and fails the final test.
    if (is_union_type(type)) {
        std::vector<Type> members;
        for (const TypeField& field : type.fields())
            if (!field.ty.is(TypeKind::Blank)) members.push_back(field.ty);
        type = make_union(std::move(members));
    }
    static constexpr std::array<std::string_view, 7> kNames = {"int",      "decimal", "currency", "fraction",
                                                               "duration", "tonnage", "percent"};
    return !type.has_fields() && std::find(kNames.begin(), kNames.end(), type.name()) != kNames.end();
}

// Needs the column name at check time, hence the literal. It answers the declared label, so "TONS"
// finds a column declared "tons" and gives back "tons"; the first matching field wins, and fields
// without a label are passed over.
Result<std::pair<std::string, Type>> resolve_style_column(const Expr& call, Type table) {
    const std::optional<std::string_view> literal = literal_text_arg(call, 1);
    if (!literal)
        return check_error(call, fmt::format("{}()'s column must be literal text, like \"tons\".", call_name(call)));
    if (table.has_fields()) {
        for (const TypeField& field : table.fields())
            if (field.label && column_names_match(*field.label, *literal)) return std::pair(*field.label, field.ty);
    }
    return error_with(ErrorCategory::Name, fmt::format("Table has no column {}.", quote_text(*literal)), call.pos);
}

// The highlights go through lazy_styling because their predicate must stay unevaluated; the rest
// take ready values. The last argument, 2 or 1, is the predicate's index.
NamespaceEntries table_styling_functions() {
    NamespaceEntries entries;
    entries.push_back(styling_entry("interpolate", builtin_new("color::interpolate", 4, 4, check_interpolate, eval_interpolate)));
    entries.push_back(styling_entry("highlight", lazy_styling("color::highlight", 4, 5, check_highlight, eval_highlight, 2)));
    entries.push_back(
        styling_entry("highlight_row", lazy_styling("color::highlight_row", 3, 4, check_highlight_row, eval_highlight_row, 1)));
    entries.push_back(
        styling_entry("scale_column", builtin_new("color::scale_column", 3, 3, check_scale_column, eval_scale_column)));
    entries.push_back(styling_entry("bars", builtin_new("color::bars", 3, 3, check_bars, eval_bars)));
    entries.push_back(styling_entry("clear", builtin_new("color::clear", 1, 2, check_clear, eval_clear)));
    return entries;
}

}  // namespace yolt
