/*
 * Turns a written type into a checked one by recursion: unions, function types, tables and
 * containers are taken apart, their parts resolved, and the whole rebuilt. At the leaves a bare
 * built-in word stands for itself and any other name is looked up among the declarations. The
 * context and position travel unchanged through the recursion, so an error deep inside a type is
 * reported at the place of the whole annotation.
 */
#include "engine/check/type_annotations.hpp"

#include <array>

#include <fmt/format.h>

#include "engine/check/type_construction.hpp"

namespace yolt {
namespace {

// Table, array, column and matrix are absent because resolve_declared_type handles them earlier,
// by kind, and demands a schema or an element type.
constexpr std::array<std::string_view, 21> kBuiltinTypeWords = {
    "int",   "decimal", "boolean",  "text",    "char",    "date",     "time",
    "datetime", "duration", "currency", "tonnage", "percent", "complex",  "fraction",
    "color", "bitstring", "blob",   "container", "type",  "blank",    "error",
};

bool starts_with_capital(std::string_view name) { return !name.empty() && name[0] >= 'A' && name[0] <= 'Z'; }

ExpressionError unknown_name_error(Type written, std::string_view context, size_t position) {
    const std::string& name = written.name();
    // A capital first letter or a '::' suggests a declared name, so the message explains how to
    // declare one. A lower-case name such as 'integr' gets the shorter message.
    if (starts_with_capital(name) || name.find("::") != std::string::npos)
        return error_new(fmt::format("Unknown type {} in the {} type. A type variable must be declared with 'for any {}'; "
                                     "a struct, enum or alias must be declared (or imported) first.",
                                     name, context, name),
                         position);
    return error_new(fmt::format("Unknown or unsupported {} type {}.", context, fmt_type(written)), position);
}

// A name looked up among the declarations of the table.
Result<Type> resolve_declared_name(Type written, std::string_view context, size_t position, const FunctionTable& table) {
    const Builtin* entry = table.find(written.name());
    // An entry without a declaration does not name a type and ends in the unknown-type error.
    if (entry && entry->item) {
        const auto& node = entry->item->node;
        // The struct test comes before the check for written fields, so the declared fields
        // replace any that the written type carries. They are cloned for the new type, and the
        // name is taken from the entry and not from the annotation.
        if (const auto* declared = std::get_if<DeclaredItem::Struct>(&node))
            return Type::with_fields(entry->name, clone_named_types(declared->fields));
        // Enums, aliases and type variables take no fields; writing some makes the name unknown.
        if (!written.has_fields()) {
            if (const auto* declared = std::get_if<DeclaredItem::Enum>(&node))
                return declared->error_set ? Type::error_set_type(entry->name) : Type::named(entry->name);
            // The target is returned as stored, with no further resolving here.
            if (const auto* alias = std::get_if<DeclaredItem::TypeAlias>(&node)) return alias->target;
            if (const auto* variable = std::get_if<DeclaredItem::TypeVariable>(&node)) return variable->type;
        }
    }
    return unknown_name_error(written, context, position);
}

}  // namespace

bool is_builtin_type_word(std::string_view name) {
    for (std::string_view word : kBuiltinTypeWords)
        if (word == name) return true;
    return false;
}

Result<Type> resolve_declared_type(Type written, std::string_view context, size_t position, const FunctionTable& table) {
    const std::string& name = written.name();
    const TypeKind kind = written.kind();
    if (kind == TypeKind::TypeVar) return written;
    // Whether a union is supported is judged after its members are resolved, because an alias
    // among them may itself stand for a union or for a type already present. The message still
    // shows the type as written.
    if (is_union_type(written)) {
        std::vector<Type> members;
        members.reserve(written.fields().size());
        for (const TypeField& field : written.fields())
            members.push_back(TRY(resolve_declared_type(field.ty, context, position, table)));
        Type joined = make_union(std::move(members));
        if (!is_supported_union(joined))
            return error_new(fmt::format("The {} type {} is a general union, which isn't supported yet; a union may have "
                                         "one ordinary type plus blank and/or error (e.g. int?, decimal | error).",
                                         context, fmt_type(written)),
                             position);
        return joined;
    }
    if (std::optional<std::pair<std::vector<Type>, Type>> signature = function_type_params(written)) {
        std::vector<Type> params;
        params.reserve(signature->first.size());
        for (Type param : signature->first) params.push_back(TRY(resolve_declared_type(param, context, position, table)));
        Type result = TRY(resolve_declared_type(signature->second, context, position, table));
        return make_function_type(std::move(params), result);
    }
    if (kind == TypeKind::Table) {
        // A schema of only '..' passes this test, since the marker is stored as a field.
        if (!written.has_fields())
            return error_new(fmt::format("A bare 'table' {} type isn't allowed: write its schema, e.g. table{{customer: "
                                         "text, rate: currency}}, or table{{..}} for any table.",
                                         context),
                             position);
        std::vector<TypeField> fields;
        fields.reserve(written.fields().size());
        for (const TypeField& field : written.fields()) {
            // The marker is copied as it stands, because its type is no annotation to resolve.
            if (field.label && *field.label == "..") {
                fields.push_back(field);
                continue;
            }
            fields.push_back(TypeField{field.label, TRY(resolve_declared_type(field.ty, context, position, table))});
        }
        return Type::with_fields("table", std::move(fields));
    }
    if (kind == TypeKind::Array || kind == TypeKind::Column || kind == TypeKind::Matrix) {
        // Exactly one unlabelled field is accepted: array{int} passes, while array{int, text} and
        // array{x: int} are refused. The size is tested before the first field is read.
        if (!written.has_fields() || written.fields().size() != 1 || written.fields()[0].label)
            return error_new(fmt::format("Unknown or unsupported {} type {}: {} needs its element type, e.g. {}{{int}}.",
                                         context, fmt_type(written), name, name),
                             position);
        Type element = TRY(resolve_declared_type(written.fields()[0].ty, context, position, table));
        return Type::with_fields(name, {TypeField{std::nullopt, element}});
    }
    // A bare built-in word is settled before the table is asked, so a declaration of the same name
    // cannot take its place. With fields, it goes on to the lookup like any other name.
    if (!written.has_fields() && is_builtin_type_word(name)) return written;
    return resolve_declared_name(written, context, position, table);
}

Type drop_open_schema_marker(Type type) {
    // A bare table has no field list to filter and is returned as it is.
    if (type.kind() != TypeKind::Table || !type.has_fields()) return type;
    std::vector<TypeField> fields;
    fields.reserve(type.fields().size());
    // Unlabelled fields are kept, and so is the order: table{customer: text, ..} becomes
    // table{customer: text}. A schema of only '..' is rebuilt with an empty field list.
    for (const TypeField& field : type.fields())
        if (!field.label || *field.label != "..") fields.push_back(field);
    return Type::with_fields("table", std::move(fields));
}

}  // namespace yolt
