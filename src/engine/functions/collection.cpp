/*
 * Builds arrays, columns, matrices and tables, and answers the row and column counts of the last
 * two. Each builtin pairs a check, which sees static types and the literal texts in the call, with
 * an evaluation that tests again what only the values can show, such as equal lengths. For array
 * and column the element type comes from common_element_type: where it finds none, the check
 * fails, while the evaluation falls back to a union. Column spec texts go through one parser, used
 * by both the check and the evaluation of table, so the two derive the same schema.
 */
#include "engine/functions/collection.hpp"

#include <string>
#include <unordered_set>

#include <fmt/format.h>
#include <utf8proc.h>

#include "engine/functions/builtin_args.hpp"
#include "engine/functions/ranges.hpp"
#include "engine/functions/registrars.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/values/constructors.hpp"

namespace yolt {

// Needs at least one type, because the first is read unconditionally. The registered minimum
// argument counts of array and column provide it.
std::optional<Type> common_element_type(std::span<const Type> types) {
    bool all_equal = true;
    for (Type type : types) all_equal = all_equal && type_eq(type, types.front());
    if (all_equal) return types.front();
    const Type joined = make_union(std::vector<Type>(types.begin(), types.end()));
    // The one mixture allowed is a single type together with blank, and the blank is looked for in
    // second place only. Int with blank gives the two-member union; int with text gives none.
    if (joined.kind() == TypeKind::Union && joined.fields().size() == 2 && joined.fields()[1].ty == Type::blank()) return joined;
    return std::nullopt;
}

namespace {

std::vector<Type> static_types_of(std::span<const Value> values) {
    std::vector<Type> types;
    types.reserve(values.size());
    for (const Value& value : values) types.push_back(static_type_of(value));
    return types;
}

}  // namespace

// Where the values have no common type, the first value's type stands for all of them: 1 followed
// by a text gives int. Needs at least one value.
Type infer_element_type(std::span<const Value> values) {
    const std::vector<Type> types = static_types_of(values);
    if (std::optional<Type> common = common_element_type(types)) return *common;
    return types.front();
}

// Differs from infer_element_type only for mixed values, where it keeps a union of all their types
// and so does not describe later values by the type of the first.
Type constructor_element_type(std::span<const Value> values) {
    std::vector<Type> types = static_types_of(values);
    if (std::optional<Type> common = common_element_type(types)) return *common;
    return make_union(std::move(types));
}

// Takes off one trailing `?`, looks up the rest and makes the result optional, so `text?` is found
// as `text`. The comparison respects case; parse_column_specs lowers the word beforehand.
std::optional<Type> parse_column_type_word(std::string_view word) {
    const bool optional = !word.empty() && word.back() == '?';
    const std::string_view base = optional ? word.substr(0, word.size() - 1) : word;
    for (std::string_view known : column_type_words()) {
        if (known == base) return optional ? make_optional(Type::named(base)) : Type::named(base);
    }
    return std::nullopt;
}

namespace {

// Changes only the bytes A to Z, so the bytes of multi-byte UTF-8 characters pass through intact.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Lowers one code point at a time by the Unicode mapping, so `É` and `é` come out equal, which
// lower_ascii would not achieve. The reserved size is only a first estimate, as a lowered
// character can take a different number of bytes.
std::string lower_full(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : collect_chars(text)) append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    return out;
}

}  // namespace

// Reads `name:type` items separated by commas and stops at the first one that is wrong. The
// columns keep the order in which they are written, which table_from_rows relies on when it fills
// them by position.
Result<std::vector<std::pair<std::string, Type>>> parse_column_specs(std::string_view text) {
    std::vector<std::pair<std::string, Type>> columns;
    std::unordered_set<std::string> seen;  // a set, so that wide schemas check in linear time
    size_t start = 0;
    // After the last piece `start` is one past the size, which ends the loop: `a:int` has size 5,
    // the missing comma is taken as 5, and `start` becomes 6.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view piece = trim_white_space(text.substr(start, comma - start));
        start = comma + 1;
        // Empty pieces are allowed, so doubled or trailing commas do no harm: `a:int,,b:int,`
        // still defines two columns.
        if (piece.empty()) continue;
        // Only the first colon splits the item. Any later one stays in the type word, so `a:b:c`
        // looks up the type `b:c`.
        const size_t colon = piece.find(':');
        if (colon == std::string_view::npos) {
            return error_new(fmt::format("Schema item {} must use name:type.", piece));
        }
        const std::string_view written = trim_white_space(piece.substr(0, colon));
        if (written.empty()) return error_new("Column name cannot be empty.");
        std::string name = normalize_column_name(written);
        if (name.empty()) {
            return error_new(fmt::format("Column name {} has no letters or digits to build a column name from.",
                                         written));
        }
        // Compared after normalizing, so two different spellings that normalize to the same name
        // are duplicates.
        if (!seen.insert(name).second) return error_new(fmt::format("Duplicate column name {}.", name));
        const std::string word = lower_ascii(trim_white_space(piece.substr(colon + 1)));
        const std::optional<Type> type = parse_column_type_word(word);
        if (!type) {
            std::string choices;
            for (std::string_view known : column_type_words()) {
                if (!choices.empty()) choices += ", ";
                choices += known;
            }
            return error_new(fmt::format("Unknown type {}. Choose from: {}.", word, choices));
        }
        columns.emplace_back(std::move(name), *type);
    }
    // Reached when the text held nothing but commas and white space.
    if (columns.empty()) return error_new("Define at least one column, for example name:text, qty:tonnage.");
    return columns;
}

// Makes a table with the parsed schema and no rows. A parse error gets the given position in place
// of its own: check_table passes the call's offset, while the evaluations pass none.
Result<Value> table_from_column_specs(std::string_view text, std::optional<size_t> position) {
    Result<std::vector<std::pair<std::string, Type>>> parsed = parse_column_specs(text);
    if (!parsed.ok()) {
        ExpressionError error = std::move(parsed.error());
        error.position = position;
        return error;
    }
    // The size has to be read here, before the schema is moved out in the next statement.
    std::vector<Elements> columns(parsed->size());
    return make_table(std::move(parsed.value()), std::move(columns));
}

namespace {

// Uses one unlabelled field, the shape that sequence_element_type reads back.
Type array_of(Type element) { return Type::with_fields("array", {TypeField{std::nullopt, element}}); }

// ---- array ----

Result<Type> check_array(std::span<const Type> types, const Expr& call) {
    // Ints with a blank among them pass with an optional element type, while an int beside a text
    // is refused.
    const std::optional<Type> element = common_element_type(types);
    if (!element) return check_failure(call, "array()'s values must all be the same type.");
    return array_of(*element);
}

Result<Value> eval_array(std::span<Value> args) {
    // The element type must be worked out first, since the next statement moves the values out of
    // `args`.
    const Type element = constructor_element_type(args);
    return make_array(ValueList(std::make_move_iterator(args.begin()), std::make_move_iterator(args.end())), element);
}

// ---- column ----

Result<Type> check_column(std::span<const Type> types, const Expr& call) {
    const std::optional<std::string_view> written = literal_text_arg(call, 0);
    // The name becomes part of the static type, so it has to be known from the call itself, before
    // anything is evaluated.
    if (!written) return check_failure(call, "column()'s first argument must be a literal text column name.");
    const std::string name = normalize_column_name(*written);
    if (name.empty()) {
        return check_failure(call, fmt::format("column()'s name {} has no letters or digits to build a column name from.",
                                               quote_text(*written)));
    }
    // Leaves out the name. With at least two arguments registered for column, there is at least
    // one value to take a type from.
    const std::optional<Type> element = common_element_type(types.subspan(1));
    if (!element) return check_failure(call, "column()'s values must all be the same type.");
    return Type::with_fields("column", {TypeField{name, *element}});
}

Result<Value> eval_column(std::span<Value> args) {
    if (!args[0].is(ValueKind::Text)) return error_new("column()'s first argument must be a text column name.");
    // Normalized as in check_column, so the value carries the same name as its static type.
    std::string name = normalize_column_name(args[0].as_text());
    const std::span<Value> values = args.subspan(1);
    const Type element = constructor_element_type(values);
    return make_column(std::move(name),
                       ValueList(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end())), element);
}

// ---- matrix ----

Result<Type> check_matrix(std::span<const Type> types, const Expr& call) {
    // Works in two passes, so an argument that is not an array is reported before any mismatch
    // between rows. The first pass also guarantees that the second can dereference each row's
    // element type.
    std::optional<Type> element;
    for (Type type : types) {
        if (type.kind() != TypeKind::Array || !sequence_element_type(type)) {
            return check_failure(call, "matrix()'s arguments must all be array().");
        }
    }
    for (Type type : types) {
        const Type row_element = *sequence_element_type(type);
        // Rows are compared for equality and not joined: a row of ints beside a row of ints with a
        // blank is refused, although array() accepts each of them alone.
        if (element && !type_eq(*element, row_element)) {
            return check_failure(call, "matrix()'s rows must all have the same element type.");
        }
        element = row_element;
    }
    return Type::with_fields("matrix", {TypeField{std::nullopt, *element}});
}

Result<Value> eval_matrix(std::span<Value> args) {
    std::vector<ValueList> rows;
    rows.reserve(args.size());
    for (const Value& arg : args) {
        const Elements* values = sequence_elements(arg);
        if (!arg.is(ValueKind::Array) || !values) return error_new("matrix()'s arguments must all be array().");
        // Array types carry no length, so rows of unequal size can only be found here. Each row is
        // measured against the first.
        if (!rows.empty() && values->size() != rows.front().size()) {
            return error_new(fmt::format("matrix()'s rows must all have the same number of elements ({} vs {}).",
                                         rows.front().size(), values->size()));
        }
        rows.push_back(values->to_values());
    }
    // The first row's element type stands for the matrix; check_matrix requires the others to
    // equal it. `args` was only read above, so the first argument is still intact.
    return make_matrix(args[0].as_array().element_type, std::move(rows));
}

// ---- table ----

// The table's fields match the row type's: same count, labels equal ignoring ASCII case,
// equal types, same order.
bool rows_fit_schema(Type row_type, const TablePayload& table) {
    if (!row_type.has_fields() || row_type.fields().size() != table.schema.size()) return false;
    for (size_t index = 0; index < table.schema.size(); ++index) {
        const TypeField& field = row_type.fields()[index];
        const std::string label = field.label ? lower_ascii(*field.label) : std::string();
        if (label != lower_ascii(table.schema[index].first) || !type_eq(field.ty, table.schema[index].second)) return false;
    }
    return true;
}

Result<Type> check_table(std::span<const Type> types, const Expr& call) {
    const std::optional<std::string_view> specs = literal_text_arg(call, 0);
    // Separates the spec forms, a literal text alone or followed by an array of rows, from the
    // form made of columns. A text that is not a literal goes on to the column loop and is refused
    // there.
    if (specs && types.size() <= 2) {
        // Builds the actual empty table, so that the static type comes from the same schema the
        // evaluation will use and a faulty spec is reported at the call.
        const Value table = TRY(table_from_column_specs(*specs, call.pos));
        if (types.size() == 2) {
            // An array type without an element type leaves this empty and is refused like a row of
            // the wrong shape.
            const std::optional<Type> row_type = types[1].kind() == TypeKind::Array ? sequence_element_type(types[1]) : std::nullopt;
            if (!row_type || !rows_fit_schema(*row_type, table.as_table())) {
                return check_failure(call, fmt::format("table()'s second argument must be an array of rows shaped like "
                                                       "the first argument's fields; got {}.",
                                                       fmt_type(types[1])));
            }
        }
        return static_type_of(table);
    }
    std::vector<TypeField> fields;
    std::vector<std::string> taken;
    for (Type type : types) {
        // The label must be present, because it is read below as the column's name.
        if (type.kind() != TypeKind::Column || !type.has_fields() || type.fields().size() != 1 || !type.fields()[0].label) {
            return check_failure(call, "table()'s arguments must all be column().");
        }
        const std::string& name = *type.fields()[0].label;
        // Duplicates are found without regard to case, over the whole of Unicode, but the field
        // keeps the name as it was written.
        std::string lowered = lower_full(name);
        for (const std::string& earlier : taken) {
            if (earlier == lowered) return check_failure(call, fmt::format("table() has a duplicate column name: {}.", name));
        }
        taken.push_back(std::move(lowered));
        fields.push_back(TypeField{name, type.fields()[0].ty});
    }
    return Type::with_fields("table", std::move(fields));
}

// Parses the specs again and fills the columns from the rows by position, without looking at the
// field labels. It therefore depends on rows_fit_schema having matched the order of the fields.
Result<Value> table_from_rows(const std::string& specs, const Elements& rows) {
    const Value empty = TRY(table_from_column_specs(specs, std::nullopt));
    // Refers into `empty`, which must live until the schema is copied from it at the end.
    const TablePayload& table = empty.as_table();
    std::vector<ElementsBuilder> builders(table.schema.size());
    for (const Value& row : rows) {
        if (!row.is(ValueKind::Struct)) continue;
        const auto& fields = row.as_struct().fields;
        // Bounded by both counts, so a row with more fields than the schema cannot reach past the
        // builders.
        for (size_t index = 0; index < fields.size() && index < builders.size(); ++index) {
            builders[index].push(fields[index].second);
        }
    }
    std::vector<Elements> columns;
    columns.reserve(builders.size());
    for (ElementsBuilder& builder : builders) columns.push_back(builder.finish());
    return make_table(table.schema, std::move(columns));
}

// Tells the same three forms apart by the kinds of the values, so here a spec text need not be a
// literal.
Result<Value> eval_table(std::span<Value> args) {
    if (args.size() == 2 && args[0].is(ValueKind::Text) && args[1].is(ValueKind::Array)) {
        return table_from_rows(args[0].as_text(), args[1].as_array().elements);
    }
    if (args.size() == 1 && args[0].is(ValueKind::Text)) return table_from_column_specs(args[0].as_text(), std::nullopt);
    std::vector<std::pair<std::string, Type>> schema;
    std::vector<Elements> columns;
    for (const Value& arg : args) {
        if (!arg.is(ValueKind::Column)) return error_new("table()'s arguments must all be column().");
        const ColumnPayload& column = arg.as_column();
        // The first column sets the row count. Its name can be read for the message, because
        // `schema` and `columns` always grow together.
        if (!columns.empty() && column.elements.size() != columns.front().size()) {
            return error_new(fmt::format("table()'s columns must all have the same number of rows ({} has {}, {} has {}).",
                                         schema.front().first, columns.front().size(), column.name,
                                         column.elements.size()));
        }
        schema.emplace_back(column.name, column.element_type);
        columns.push_back(column.elements);
    }
    // Columns are immutable and shared: the table keeps the same storage.
    return make_table(std::move(schema), std::move(columns));
}

// ---- rowcount, colcount ----

CheckFn table_or_matrix_check(std::string name) {
    // Held through a shared pointer, so copies of the returned check share one string that lives
    // as long as the last of them.
    auto held = std::make_shared<const std::string>(std::move(name));
    return [held](std::span<const Type> types, const Expr& call) -> Result<Type> {
        // The first type can be read without a size test, as both functions that use this check
        // are registered with exactly one argument.
        if (types[0].kind() != TypeKind::Table && types[0].kind() != TypeKind::Matrix) {
            return check_failure(call, fmt::format("{}() requires a table or matrix.", *held));
        }
        return Type::int_();
    };
}

Result<Value> eval_rowcount(std::span<Value> args) {
    if (args[0].is(ValueKind::Table)) return Value::integer(static_cast<int64_t>(args[0].as_table().row_count()));
    if (args[0].is(ValueKind::Matrix)) return Value::integer(static_cast<int64_t>(args[0].as_matrix().rows.size()));
    return error_new("rowcount() requires a table or matrix.");
}

Result<Value> eval_colcount(std::span<Value> args) {
    if (args[0].is(ValueKind::Table)) return Value::integer(static_cast<int64_t>(args[0].as_table().schema.size()));
    if (args[0].is(ValueKind::Matrix)) {
        const auto& rows = args[0].as_matrix().rows;
        // A matrix without rows has no first row to measure and counts 0 columns. Otherwise the
        // first row speaks for all, since eval_matrix only builds rows of equal length.
        return Value::integer(rows.empty() ? 0 : static_cast<int64_t>(rows.front().size()));
    }
    return error_new("colcount() requires a table or matrix.");
}

}  // namespace

void register_collection_functions(BuiltinRegistry& registry) {
    // The minimum counts matter to the checks: column needs a name and at least one value, and
    // array at least one value, before common_element_type may be called. The 0 given for table
    // marks its first argument as the schema text.
    const std::vector<Builtin> rows = {
        builtin_new("column", 2, std::nullopt, check_column, eval_column),
        builtin_with_schema_arg(builtin_new("table", 1, std::nullopt, check_table, eval_table), 0),
        builtin_new("rowcount", 1, 1, table_or_matrix_check("rowcount"), eval_rowcount),
        builtin_new("colcount", 1, 1, table_or_matrix_check("colcount"), eval_colcount),
        builtin_new("array", 1, std::nullopt, check_array, eval_array),
        builtin_new("matrix", 1, std::nullopt, check_matrix, eval_matrix),
    };
    for (const Builtin& row : rows) registry.insert(row);
    register_range_functions(registry);
}

}  // namespace yolt
