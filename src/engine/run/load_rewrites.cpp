/*
 * Turns calls of file and schema builtins into calls whose path and schema are plain literal
 * texts. One entry point starts from a declared name in the schema position and spells its fields
 * out as a schema text; the other starts from a literal schema text and replaces the library types
 * and enums in it. A text built by the first may still hold enum names, which the second knows how
 * to convert. Both copy the argument list, edit the copy and build a new node at the old call's
 * position, so the call they are given stays as it was.
 */
#include "engine/run/load_rewrites.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "engine/ground/quoting.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/run/members.hpp"
#include "engine/values/constructors.hpp"

namespace yolt {
namespace {

// The pointer leads into the table's own entry, so it is usable only as long as that entry lives.
// Null stands both for an unknown name and for an entry that has no declared item.
const DeclaredItem* item_named(std::string_view name, const FunctionTable& table) {
    const Builtin* entry = table.find(name);
    return entry && entry->item ? &*entry->item : nullptr;
}

// Callers pass the position of the schema or path argument being replaced, so an error about the
// new literal points at text the user wrote.
ExprPtr text_literal(std::string text, uint64_t pos) { return make_expr(Expr::Literal{Value::text(std::move(text))}, pos); }

// The schema argument when it is written as a literal text.
const std::string* literal_schema(const Expr::Call& call, const Builtin& entry) {
    // The call may leave the schema argument out, so its index is checked against the argument
    // count before it is used.
    if (!entry.schema_arg || call.args.size() <= *entry.schema_arg) return nullptr;
    const auto* literal = call.args[*entry.schema_arg]->as<Expr::Literal>();
    return literal && literal->value.is(ValueKind::Text) ? &literal->value.as_text() : nullptr;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// The pieces are views into `text`, which must outlive them and stay unchanged while they are in
// use.
std::vector<std::string_view> split_at_commas(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        pieces.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) return pieces;
        start = comma + 1;
    }
}

std::string join_pieces(const std::vector<std::string>& pieces) { return join_texts(pieces, ", "); }

std::string_view without_question_marks(std::string_view type) {
    while (type.ends_with('?')) type.remove_suffix(1);
    return type;
}

// `alias::container` of an imported shipping module becomes the container column type.
Result<std::string> library_type_piece(std::string_view piece, const FunctionTable& table, uint64_t pos) {
    // The first colon parts the column name from its type. For "box: shipping::container" it
    // stands at 3, the type is "shipping::container" and its "::" at 8 ends the alias, so the
    // answer is "box:container". The alias is looked up, so a module imported under another name
    // works too. A bare "shipping::container" has its first colon at 8, leaving the type
    // ":container" without "::", and comes back unchanged.
    const size_t colon = piece.find(':');
    if (colon == std::string_view::npos) return std::string(trim_white_space(piece));
    const std::string_view name = trim_white_space(piece.substr(0, colon));
    const std::string_view type = trim_white_space(piece.substr(colon + 1));
    if (type.find("::") == std::string_view::npos) return std::string(trim_white_space(piece));
    // An enum of a module is also written with "::". It is left for the enum step of the caller;
    // the question marks are dropped for the lookup only and stay in the returned piece.
    if (find_enum_type(without_question_marks(type), table)) return std::string(trim_white_space(piece));
    const size_t split = type.find("::");
    const DeclaredItem* alias = item_named(type.substr(0, split), table);
    const auto* module = alias ? std::get_if<DeclaredItem::Module>(&alias->node) : nullptr;
    if (module && module->module_name == "shipping" && trim_white_space(type.substr(split + 2)) == "container") {
        return fmt::format("{}:container", name);
    }
    return error_new(fmt::format("{} in the schema isn't a known library type. Library types are named after their "
                                 "imported module, e.g. shipping::container after 'import \"shipping\" as shipping'.",
                                 quote_text(type)),
                     pos);
}

}  // namespace

// The steps build on each other: the constant path is replaced first, then library types in the
// schema text, then enums in the text that results. `changed` gathers whether a step altered
// anything, and without a change the answer is a null pointer instead of an equal copy of the
// call.
Result<ExprPtr> rewrite_load_arguments(const Expr& call_expr, const Builtin& entry, const FunctionTable& table) {
    if (!entry.has_schema_rewrites()) return ExprPtr();
    const auto& call = std::get<Expr::Call>(call_expr.node);
    std::vector<ExprPtr> args = call.args;
    bool changed = false;
    // A constant holding a text stands for the literal path.
    if (entry.path_from_constant && !args.empty()) {
        if (const auto* identifier = args[0]->as<Expr::Identifier>()) {
            const DeclaredItem* item = item_named(identifier->name, table);
            const auto* constant = item ? std::get_if<DeclaredItem::Constant>(&item->node) : nullptr;
            if (constant && constant->value.is(ValueKind::Text)) {
                args[0] = text_literal(constant->value.as_text(), args[0]->pos);
                changed = true;
            }
        }
    }
    std::vector<std::pair<std::string, std::string>> enum_columns;
    const Expr::Call working{call.name, args};
    if (const std::string* schema = entry.schema_names_types ? literal_schema(working, entry) : nullptr) {
        const uint64_t schema_pos = args[*entry.schema_arg]->pos;
        // `schema` points into the literal's node, so the text is copied before it is edited and
        // the argument replaced.
        std::string text = *schema;
        if (text.find("::") != std::string::npos) {
            std::vector<std::string> pieces;
            for (std::string_view piece : split_at_commas(text)) pieces.push_back(TRY(library_type_piece(piece, table, schema_pos)));
            std::string joined = join_pieces(pieces);
            // A text whose pieces all come back as they were is no rewrite: checking the same
            // call again would rewrite it again without end.
            if (joined != text) {
                // `pieces` holds strings of its own, so `text` can be overwritten here although
                // the split views pointed into it.
                text = std::move(joined);
                changed = true;
            }
        }
        // Declared enums are loaded as text, then converted by their postfix cast.
        std::vector<std::string> pieces;
        for (std::string_view raw : split_at_commas(text)) {
            const std::string_view piece = trim_white_space(raw);
            const size_t colon = piece.find(':');
            if (colon == std::string_view::npos) {
                pieces.emplace_back(piece);
                continue;
            }
            const std::string_view name = trim_white_space(piece.substr(0, colon));
            std::string_view type = trim_white_space(piece.substr(colon + 1));
            const bool optional = type.ends_with('?');
            if (optional) type.remove_suffix(1);
            if (find_enum_type(type, table)) {
                pieces.push_back(fmt::format("{}:text{}", name, optional ? "?" : ""));
                // The enum name is copied because `type` is a view into `text`, which is replaced
                // before the casts are built. The cast uses the normalised column name, while the
                // schema piece keeps the name as written.
                enum_columns.emplace_back(normalize_column_name(name), std::string(type));
            } else {
                pieces.emplace_back(piece);
            }
        }
        // Without an enum the trimmed pieces are dropped and the text keeps its spacing, so
        // trimming alone never counts as a change.
        if (!enum_columns.empty()) text = join_pieces(pieces);
        if (changed || !enum_columns.empty()) {
            args[*entry.schema_arg] = text_literal(std::move(text), schema_pos);
            changed = true;
        }
        if (!enum_columns.empty()) {
            ExprPtr rewritten = make_expr(Expr::Call{call.name, std::move(args)}, call_expr.pos);
            // Each enum column wraps the call once more, the first one innermost. The schema
            // "id:int, color:Color?" is loaded as "id:int, color:text?", and the result goes
            // through set_column with the column color and the cast of that column to Color.
            for (const auto& [column, enum_name] : enum_columns) {
                ExprPtr column_ref = make_expr(Expr::ColumnRef{column}, schema_pos);
                std::string lowered = enum_name;
                std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                               [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
                ExprPtr cast = make_expr(Expr::Member{std::move(lowered), enum_name, std::move(column_ref)}, schema_pos);
                rewritten = make_expr(
                    Expr::Call{"set_column", {std::move(rewritten), text_literal(column, schema_pos), std::move(cast)}},
                    call_expr.pos);
            }
            return rewritten;
        }
    }
    if (!changed) return ExprPtr();
    return make_expr(Expr::Call{call.name, std::move(args)}, call_expr.pos);
}

// Handles only a bare identifier that names a struct or an alias of a table type; anything else in
// the schema position gives a null pointer and is left to other code. The fields of both forms are
// gathered in one list, in declared order, and then checked alike.
Result<ExprPtr> schema_from_type_arg(const Expr& call_expr, const Builtin& entry, const FunctionTable& table) {
    if (!entry.schema_arg) return ExprPtr();
    const auto& call = std::get<Expr::Call>(call_expr.node);
    const size_t index = *entry.schema_arg;
    if (call.args.size() <= index) return ExprPtr();
    const auto* identifier = call.args[index]->as<Expr::Identifier>();
    if (!identifier) return ExprPtr();
    const DeclaredItem* item = item_named(identifier->name, table);
    if (!item) return ExprPtr();
    const uint64_t pos = call.args[index]->pos;
    std::vector<std::pair<std::string, Type>> fields;
    if (const auto* declared = std::get_if<DeclaredItem::Struct>(&item->node)) {
        fields = declared->fields;
    } else if (const auto* alias = std::get_if<DeclaredItem::TypeAlias>(&item->node);
               alias && alias->target.kind() == TypeKind::Table) {
        for (const TypeField& field : alias->target.fields()) {
            if (field.label && *field.label == "..") {
                return error_new(fmt::format("{}'s schema is open (ends in ..); a load/table schema must list every column.",
                                             identifier->name),
                                 pos);
            }
            fields.emplace_back(field.label.value_or(std::string()), field.ty);
        }
    } else {
        return ExprPtr();
    }
    const std::span<const std::string_view> words = column_type_words();
    std::vector<std::string> pieces;
    for (const auto& [name, field_type] : fields) {
        Type column = field_type;
        bool optional = false;
        // A union of exactly two members with blank second is an optional column: a field note of
        // type text or blank becomes "note:text?". Other unions fail the word check below.
        if (is_union_type(field_type) && field_type.fields().size() == 2 && field_type.fields()[1].ty == Type::blank()) {
            column = field_type.fields()[0].ty;
            optional = true;
        }
        // An enum passes only for entries whose schema may name types. It goes into the text under
        // its own name, a form that rewrite_load_arguments turns into a text column and a cast.
        const bool enum_column = entry.schema_names_types && find_enum_type(column.name(), table);
        const bool word = !column.has_fields() && std::find(words.begin(), words.end(), column.name()) != words.end();
        if (!enum_column && !word) {
            std::vector<std::string> names(words.begin(), words.end());
            return error_new(fmt::format("{}'s field {} is {}, which a table column can't hold. Every field used as a "
                                         "table schema must be one of: {}.",
                                         identifier->name, quote_text(name), fmt_type(column), join_pieces(names)),
                             pos);
        }
        pieces.push_back(fmt::format("{}:{}{}", name, column.name(), optional ? "?" : ""));
    }
    std::vector<ExprPtr> args = call.args;
    args[index] = text_literal(join_pieces(pieces), pos);
    return make_expr(Expr::Call{call.name, std::move(args)}, call_expr.pos);
}

}  // namespace yolt
