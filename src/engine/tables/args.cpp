/*
 * Reads column names and keys out of a call's syntax tree and resolves them against a table's
 * columns, before anything is evaluated. The check functions pull literal texts from the arguments
 * through the local helpers, match them ignoring ASCII case, and return either the table's own
 * spelling or an error placed at the call. Once a name has that spelling, the schema lookups at
 * the end compare it exactly. The type helpers add blank to a type or take it away. Nothing here
 * keeps state.
 */
#include "engine/tables/args.hpp"

#include <fmt/format.h>

#include "engine/ground/quoting.hpp"

namespace yolt {
namespace {

// Only A to Z change, whatever the locale: 'Q' is 81, and 81 - 65 + 97 gives 113, which is 'q'.
// Bytes of multi-byte UTF-8 characters pass through unchanged.
char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The node must hold a Call, since std::get throws on any other alternative.
const std::vector<ExprPtr>& arguments_of(const Expr& call) { return std::get<Expr::Call>(call.node).args; }

// The pointer leads into the syntax tree, so it is valid only while the expression lives. Null
// covers a missing argument, a non-literal and a literal that is not text.
const std::string* literal_text(const ExprPtr& arg) {
    if (!arg) return nullptr;
    const auto* literal = arg->as<Expr::Literal>();
    if (!literal || !literal->value.is(ValueKind::Text)) return nullptr;
    return &literal->value.as_text();
}

// The texts of `array(...)` of literal texts; none when the argument is not such a call.
std::optional<std::vector<std::string>> literal_array_texts(const ExprPtr& arg) {
    if (!arg) return std::nullopt;
    const auto* array = arg->as<Expr::Call>();
    // The function name is compared exactly, unlike column names. A call with no arguments passes
    // and gives an empty list, which callers can tell apart from none.
    if (!array || array->name != "array") return std::nullopt;
    std::vector<std::string> texts;
    for (const ExprPtr& element : array->args) {
        const std::string* text = literal_text(element);
        // One element that is not literal text rejects the whole list, so a partial list never
        // gets out.
        if (!text) return std::nullopt;
        texts.push_back(*text);
    }
    return texts;
}

std::optional<std::string> find_column(std::span<const std::string> columns, std::string_view name) {
    for (const std::string& column : columns)
        if (column_names_match(column, name)) return column;
    return std::nullopt;
}

}  // namespace

bool column_names_match(std::string_view a, std::string_view b) {
    // Testing the lengths first lets the loop index b by a's length.
    if (a.size() != b.size()) return false;
    for (size_t index = 0; index < a.size(); ++index)
        if (fold_ascii(a[index]) != fold_ascii(b[index])) return false;
    return true;
}

const std::string& call_name(const Expr& call) { return std::get<Expr::Call>(call.node).name; }
std::string display_name(const Expr& call) { return call_name(call) + "()"; }

ExpressionError missing_column_error(std::string_view name, std::optional<size_t> position) {
    ExpressionError error = error_with(ErrorCategory::Name, fmt::format("Table has no column {}.", quote_text(name)));
    error.position = position;
    return error;
}

ExpressionError duplicate_column_error(std::string_view name, std::optional<size_t> position) {
    const std::string quoted = quote_text(name);
    // The last placeholder takes the raw name, because the format string supplies the quotes there
    // and the suffix has to fall inside them.
    ExpressionError error = error_with(
        ErrorCategory::Name,
        fmt::format("Both tables have a column {}. Rename one first, e.g. rename(b, {}, \"{}_2\").", quoted, quoted, name));
    error.position = position;
    return error;
}

Status check_table_first_arg(std::span<const Type> types, const Expr& call) {
    // The emptiness test must come first, as a call without arguments has no types[0] to read.
    if (!types.empty() && types[0].kind() == TypeKind::Table) return Status();
    return error_new(fmt::format("{}'s first argument must be a table.", display_name(call)), call.pos);
}

std::vector<std::string> table_type_column_names(Type table) {
    std::vector<std::string> names;
    if (!table.has_fields()) return names;
    // Fields without a label are skipped, so an index into this list can differ from the field's
    // position in the type.
    for (const TypeField& field : table.fields())
        if (field.label) names.push_back(*field.label);
    return names;
}

Result<std::string> check_column_name_arg(const Expr& call, size_t index, std::span<const std::string> columns) {
    // The index is not compared with the argument count, so callers must have established that the
    // argument exists.
    const std::string* text = literal_text(arguments_of(call)[index]);
    if (!text) return error_new(fmt::format("{}'s column name must be literal text.", call_name(call)), call.pos);
    std::optional<std::string> found = find_column(columns, *text);
    if (!found) return missing_column_error(*text, call.pos);
    return std::move(*found);
}

Result<std::vector<std::string>> check_column_name_args(const Expr& call, std::span<const std::string> columns) {
    const std::vector<ExprPtr>& args = arguments_of(call);
    std::vector<std::string> names;
    // Argument 0 is the table, so names start at 1; a call with the table alone gives an empty
    // list.
    for (size_t index = 1; index < args.size(); ++index) {
        const std::string* text = literal_text(args[index]);
        if (!text) return error_new(fmt::format("{}'s column names must be literal text.", call_name(call)), call.pos);
        std::optional<std::string> found = find_column(columns, *text);
        if (!found) return missing_column_error(*text, call.pos);
        // The comparison uses resolved names, so "Price" and "PRICE" count as the same column
        // twice, while the message quotes the text as the call wrote it.
        for (const std::string& earlier : names) {
            if (column_names_match(earlier, *found))
                return error_new(fmt::format("{}() names {} twice.", call_name(call), quote_text(*text)), call.pos);
        }
        names.push_back(std::move(*found));
    }
    return names;
}

Result<std::vector<std::string>> literal_text_array_arg(const Expr& call, size_t index, std::string_view what) {
    const std::vector<ExprPtr>& args = arguments_of(call);
    std::optional<std::vector<std::string>> texts;
    // An index past the last argument leaves texts empty and ends in the same error as an argument
    // of the wrong form.
    if (index < args.size()) texts = literal_array_texts(args[index]);
    if (!texts)
        return error_new(fmt::format("{}()'s {} must be array() of literal text.", call_name(call), what), call.pos);
    return std::move(*texts);
}

Result<std::vector<std::string>> join_key_arg(const Expr& call, size_t index) {
    const std::vector<ExprPtr>& args = arguments_of(call);
    if (index < args.size()) {
        // A single text becomes a list of one, so callers can treat simple and compound keys
        // alike.
        if (const std::string* text = literal_text(args[index])) return std::vector<std::string>{*text};
        if (std::optional<std::vector<std::string>> texts = literal_array_texts(args[index])) return std::move(*texts);
    }
    return error_new(
        fmt::format("{}()'s key must be literal text, or array() of literal text for a compound key.", call_name(call)),
        call.pos);
}

Type optional_type(Type type) { return make_union({type, Type::blank()}); }

Type non_blank_type(Type type) {
    if (!is_union_type(type)) return type;
    std::vector<Type> kept;
    for (const TypeField& member : type.fields())
        if (!member.ty.is(TypeKind::Blank)) kept.push_back(member.ty);
    // A union with no member besides blank is returned as it was, so make_union is not handed an
    // empty list.
    if (kept.empty()) return type;
    return make_union(std::move(kept));
}

Result<TypeField> join_key_column(Type table, std::string_view name, size_t position) {
    if (table.has_fields()) {
        for (const TypeField& field : table.fields())
            if (field.label && column_names_match(*field.label, name)) return field;
    }
    return missing_column_error(name, position);
}

std::optional<size_t> schema_field_position(std::span<const TypeField> fields, std::string_view name) {
    // Unlabelled fields count towards the position, so it indexes the field list itself and not
    // the list from table_type_column_names.
    for (size_t index = 0; index < fields.size(); ++index)
        if (fields[index].label && *fields[index].label == name) return index;
    return std::nullopt;
}

const std::pair<std::string, Type>* schema_entry_named(std::span<const std::pair<std::string, Type>> entries,
                                                       std::string_view name) {
    for (const auto& entry : entries)
        if (entry.first == name) return &entry;
    return nullptr;
}

}  // namespace yolt
