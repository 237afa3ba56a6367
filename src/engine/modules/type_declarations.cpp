/*
 * Turns struct, enum and alias statements into entries of the function table, and impl blocks into
 * method entries named after their struct. A type declaration checks its name, resolves any types
 * it mentions through that same table, and inserts its entry as its last step, so a failed one
 * adds no entry and can be tried again. declare_type_statements relies on this to accept types in
 * whatever order they are written. An impl block looks its struct up in the table, so the struct
 * has to be declared first.
 */
#include "engine/modules/type_declarations.hpp"

#include <fmt/format.h>

#include "engine/check/binding_rules.hpp"
#include "engine/modules/declarations.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/check/type_annotations.hpp"
#include "engine/modules/user_functions.hpp"

namespace yolt {
namespace {

Status check_new_type_name(std::string_view name, size_t position, const FunctionTable& table,
                           const TypeEnv& variable_types) {
    if (table.contains(name)) return error_new(fmt::format("{} already exists.", name), position);
    return check_not_variable(name, position, variable_types);
}

// The target is resolved before the alias is inserted, so the alias cannot be found through its
// own entry. The table key is the plain name, while the entry carries registered_name, which may
// be qualified by a module.
Result<BuiltinPtr> declare_alias(const Stmt::TypeAlias& alias, std::string registered_name, FunctionTable& table,
                                 const TypeEnv& variable_types) {
    if (const Builtin* existing = table.find(alias.name))
        return error_new(fmt::format("{} is already declared as {}.", quote_text(alias.name),
                                     declared_kind_phrase(existing->item)),
                         alias.pos);
    TRY_STATUS(check_not_variable(alias.name, alias.pos, variable_types));
    const Type target =
        TRY(resolve_declared_type(alias.target, fmt::format("alias {}", quote_text(alias.name)), alias.pos, table));
    auto entry = std::make_shared<const Builtin>(
        declared_item_entry(std::move(registered_name), DeclaredItem{DeclaredItem::TypeAlias{target}}, "a type alias"));
    table.insert(alias.name, entry);
    return BuiltinPtr(entry);
}

// The statement must be a struct, an enum or a type alias: the last case is dereferenced without a
// test.
const std::string& type_statement_name(const Stmt& statement) {
    if (const auto* declared = statement.as<Stmt::Struct>()) return declared->name;
    if (const auto* declared = statement.as<Stmt::Enum>()) return declared->name;
    return statement.as<Stmt::TypeAlias>()->name;
}

Result<BuiltinPtr> declare_type_statement(const Stmt& statement, std::string registered_name, FunctionTable& table,
                                          const TypeEnv& variable_types) {
    if (const auto* declared = statement.as<Stmt::Struct>())
        return declare_struct(*declared, std::move(registered_name), table, variable_types);
    if (const auto* declared = statement.as<Stmt::Enum>())
        return declare_enum(*declared, std::move(registered_name), table, variable_types);
    return declare_alias(*statement.as<Stmt::TypeAlias>(), std::move(registered_name), table, variable_types);
}

}  // namespace

Result<BuiltinPtr> declare_enum(const Stmt::Enum& declaration, std::string registered_name, FunctionTable& table,
                                const TypeEnv& variable_types) {
    TRY_STATUS(check_new_type_name(declaration.name, declaration.pos, table, variable_types));
    auto entry = std::make_shared<const Builtin>(
        enum_type_entry(std::move(registered_name), declaration.variants, declaration.is_error_set));
    table.insert(declaration.name, entry);
    return BuiltinPtr(entry);
}

// Field types and defaults see the table as it stands before the struct's own entry is added.
// Defaults are evaluated here, once, and kept as values by field name, so with fields x and y = 0
// the entry has two fields and one default.
Result<BuiltinPtr> declare_struct(const Stmt::Struct& declaration, std::string registered_name, FunctionTable& table,
                                  const TypeEnv& variable_types) {
    TRY_STATUS(check_new_type_name(declaration.name, declaration.pos, table, variable_types));
    std::vector<std::pair<std::string, Type>> fields;
    std::vector<std::pair<std::string, Value>> defaults;
    // Left empty so that a default cannot use the variables around the declaration.
    const TypeEnv no_variables;
    for (const StructFieldDecl& field : declaration.fields) {
        const Type type =
            TRY(resolve_declared_type(field.ty, fmt::format("field {}", field.name), declaration.pos, table));
        fields.emplace_back(field.name, type);
        if (!field.default_value) continue;
        const Expr& default_expr = *field.default_value;
        const std::string context = fmt::format("The default for {}'s field {}", declaration.name, field.name);
        // The order matters: the expression is evaluated only after it has passed as constant and
        // its type fits the field.
        TRY_STATUS(check_const_expr(default_expr, context, table));
        const Type default_type = TRY(check_types(default_expr, no_variables, table, nullptr));
        if (!type_accepts(type, default_type))
            return error_new(fmt::format("{} must be {}, got {}.", context, fmt_type(type), fmt_type(default_type)),
                             default_expr.pos);
        Result<Value> value = eval(default_expr, Environment(Variables(), table), nullptr);
        if (!value.ok()) {
            if (!value.error().position) value.error().position = default_expr.pos;
            return value.take_failure();
        }
        defaults.emplace_back(field.name, std::move(value).value());
    }
    Builtin built = struct_type_entry(std::move(registered_name), std::move(fields));
    built.field_defaults = std::move(defaults);
    auto entry = std::make_shared<const Builtin>(std::move(built));
    table.insert(declaration.name, entry);
    return BuiltinPtr(entry);
}

// Rebuilds nested types, keeping names and labels: in an impl of Point, an array of Self becomes
// an array of Point. self_type is put in as it is and not walked again, so the depth of the given
// type bounds the recursion.
Type replace_self_type(Type type, Type self_type) {
    if (!type.has_fields()) return type.kind() == TypeKind::Self ? self_type : type;
    std::vector<TypeField> fields;
    fields.reserve(type.fields().size());
    for (const TypeField& field : type.fields()) fields.push_back(TypeField{field.label, replace_self_type(field.ty, self_type)});
    return Type::with_fields(type.name(), std::move(fields));
}

Result<std::vector<std::pair<std::string, BuiltinPtr>>> declare_impl_block(const Stmt::Impl& block, FunctionTable& table,
                                                                           const TypeEnv& variable_types,
                                                                           const ErrorSourcePtr& source) {
    const Builtin* found = table.find(block.type_name);
    if (!found)
        return error_new(fmt::format("Unknown struct {0}. Declare it with 'struct {0} {{ ... }}' before its impl block.",
                                     block.type_name),
                         block.pos);
    // The item is tested first because an entry may lack one. An alias of a struct is refused as
    // well, since its entry holds a TypeAlias.
    const DeclaredItem::Struct* declared = found->item ? std::get_if<DeclaredItem::Struct>(&found->item->node) : nullptr;
    if (!declared)
        return error_new(fmt::format("{} is {}, not a struct — only a struct can have an impl block.", block.type_name,
                                     declared_kind_phrase(found->item)),
                         block.pos);
    // Taken from the entry, not the block, so in a module named shapes the block for Point yields
    // methods such as shapes::Point::area. The loop below inserts into the table and no longer
    // reads this entry.
    const std::string struct_name = found->name;
    const Type self_type = Type::with_fields(struct_name, clone_named_types(declared->fields));
    std::vector<std::pair<std::string, BuiltinPtr>> methods;
    for (const FnDeclPtr& method : block.methods) {
        if (method->params.empty())
            return error_new(fmt::format("{}() needs a 'self: Self' parameter to be a method of {}.", method->name,
                                         block.type_name),
                             method->pos);
        if (method->params[0].name != "self")
            return error_new(fmt::format("A method's first parameter must be named 'self', not {}.", method->params[0].name),
                             method->params[0].pos);
        // A copy, since the parsed declaration is shared and keeps its plain name and its Self
        // types.
        FnDecl full = *method;
        full.name = fmt::format("{}::{}", struct_name, method->name);
        for (FnParam& param : full.params) param.ty = replace_self_type(param.ty, self_type);
        full.return_type = replace_self_type(full.return_type, self_type);
        if (full.params[0].ty != self_type)
            return error_new(fmt::format("{}()'s 'self' must be typed 'Self' (i.e. {}), got {}.", method->name,
                                         block.type_name, fmt_type(full.params[0].ty)),
                             method->params[0].pos);
        const std::string full_name = full.name;
        auto declaration = std::make_shared<const FnDecl>(std::move(full));
        Builtin built = TRY(declare_user_function(declaration, table, variable_types, DeclareMode::Method, DeclareOwn{nullptr, nullptr, source}));
        auto entry = std::make_shared<const Builtin>(std::move(built));
        // Inserted at once, so the table passed for the next method already holds this one.
        table.insert(full_name, entry);
        methods.emplace_back(full_name, entry);
    }
    return methods;
}

// Works in rounds: a statement that fails is put off and tried again once others have been
// declared. With struct A using B written before B, the first round declares B and the second A. A
// round either shortens the list or ends the work, so there are at most as many rounds as
// statements.
Status declare_type_statements(const std::vector<const Stmt*>& types, DeclarationContext& context,
                               DeclarationResult& result) {
    FunctionTable& functions = *context.functions;
    std::vector<std::pair<std::string, BuiltinPtr>> declared;
    std::vector<const Stmt*> pending = types;
    while (!pending.empty()) {
        std::vector<const Stmt*> next;
        std::optional<ExpressionError> first_failure;
        for (const Stmt* statement : pending) {
            const std::string& name = type_statement_name(*statement);
            std::string registered = context.module_name ? fmt::format("{}::{}", *context.module_name, name) : name;
            Result<BuiltinPtr> entry = declare_type_statement(*statement, std::move(registered), functions,
                                                              *context.variable_types);
            if (entry.ok()) {
                declared.emplace_back(name, std::move(entry).value());
                continue;
            }
            if (!first_failure) first_failure = std::move(entry.error());
            next.push_back(statement);
        }
        // No statement succeeded, so another round would see the same table. Two structs that need
        // each other, an unknown type or a taken name end here, with the first failure of this
        // round.
        if (next.size() == pending.size()) {
            YOLT_CHECK(first_failure.has_value());
            return std::move(*first_failure);
        }
        pending = std::move(next);
    }
    // Published only after all types are in, so on failure the definitions and the result stay
    // untouched. The order is that of success, not of the source: B comes before A in the example
    // above.
    for (auto& [name, entry] : declared) {
        if (context.definitions) (*context.definitions)[name] = entry;
        // The names differ when a module name was added; the type is then entered under both.
        if (entry->name != name) {
            insert_declared_name(functions, context.definitions, entry->name, entry);
            result.type_entries.emplace_back(entry->name, entry);
        }
        result.declared.emplace_back(name, entry);
    }
    return {};
}

}  // namespace yolt
