// The `Call` and `MethodCall` cases of `check_types`: what a call's name denotes (shared
// with the evaluator through `resolve_call`), arity, argument types with per-element
// arguments in a row scope of their own, and the entry's check callback.
#include <fmt/format.h>

#include "engine/run/call_dispatch.hpp"
#include "engine/operators/operators.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/check/special_forms.hpp"
#include "engine/check/type_checker.hpp"
#include "engine/check/type_construction.hpp"
#include "engine/run/checked_result.hpp"

namespace yolt {
namespace {

// Searches the whole subtree, so a [_] inside a nested call counts too. A column reference ends
// its branch whether or not it is the placeholder.
bool mentions_element_placeholder(const Expr& expr) {
    if (const auto* column = expr.as<Expr::ColumnRef>()) return column->name == "_";
    bool found = false;
    for_each_child(expr, [&found](const ExprPtr& child) { found = found || mentions_element_placeholder(*child); });
    return found;
}

// A `count(xs, v)` whose second argument is a predicate over `[_]`.
bool count_takes_predicate(const Expr::Call& call) {
    // count(xs, [_] > 3) takes a predicate. In count(xs, 3) the second argument has no placeholder
    // and is an ordinary value to compare with.
    return call.args.size() == 2 && mentions_element_placeholder(*call.args[1]);
}

// A column or array of `T?` seen as a column or array of T.
std::optional<Type> unwrap_optional_elements(Type type) {
    if ((type.kind() != TypeKind::Column && type.kind() != TypeKind::Array) || !type.has_fields() || type.fields().size() != 1)
        return std::nullopt;
    const TypeField& field = type.fields()[0];
    std::optional<std::vector<Type>> members = union_members(field.ty);
    // Blank has to be the second of exactly two members. An element type of number | blank gives
    // number, while number | blank | error has three members and is left alone.
    if (!members || members->size() != 2 || !(*members)[1].is(TypeKind::Blank)) return std::nullopt;
    return Type::with_fields(type.name(), {TypeField{field.label, (*members)[0]}});
}

// The row scope a builtin's per-element argument is typed in.
Result<RowTypes> element_row_scope(Type collection, const Builtin& entry, std::optional<Type> accumulator,
                                   size_t position) {
    // For a table the scope holds one name per labelled column; for a sequence it holds the
    // element as _ and, if there is one, the accumulator as acc. Any other collection is an error.
    RowTypes scope;
    if (is_table_schema_type(collection)) {
        for (const TypeField& field : collection.fields()) {
            // Keys are lower-cased because check_column_ref looks names up in that form. Fields
            // without a label can't be named and are skipped, and of two labels that differ only
            // in case the later one stays.
            if (field.label) scope[lower_row_name(*field.label)] = field.ty;
        }
        return scope;
    }
    const TypeKind kind = collection.kind();
    if (entry.element_over_sequences && (kind == TypeKind::Lazy || kind == TypeKind::Array || kind == TypeKind::Column) &&
        collection.has_fields()) {
        if (collection.fields().empty()) YOLT_FAULT("an element type without its field");
        scope["_"] = collection.fields()[0].ty;
        if (accumulator) scope["acc"] = *accumulator;
        return scope;
    }
    return error_new(fmt::format("{}()'s first argument must be a table.", entry.name), position);
}

Result<std::vector<Type>> check_argument_types(const Expr& expr, const Builtin& entry, const TypeEnv& vars,
                                               const FunctionTable& table, const RowTypes* row) {
    const auto& call = std::get<Expr::Call>(expr.node);
    std::vector<Type> types;
    types.reserve(call.args.size());
    // Without a per-element argument, all arguments are typed in the caller's own scope.
    if (!entry.element_arg) {
        for (const ExprPtr& arg : call.args) types.push_back(TRY(check_types(*arg, vars, table, row)));
        return types;
    }
    const size_t element = *entry.element_arg;
    // A builtin that needs the placeholder but was written without it, such as count(xs, 3), has
    // no per-element argument in this call. Its second argument must then not be typed in an
    // element scope.
    const bool counts_value = entry.element_needs_placeholder && !count_takes_predicate(call);
    for (size_t index = 0; index < call.args.size(); ++index) {
        // Besides the argument at the element index, later ones can be per-element too, as keys
        // that follow it, but only when the first argument is a table. At each step types holds
        // one type per argument already passed, so types[0] is the collection.
        const bool per_element =
            !counts_value && (index == element || (entry.element_keys_follow && index > element && !types.empty() &&
                                                   is_table_schema_type(types[0])));
        if (!per_element || types.empty()) {
            types.push_back(TRY(check_types(*call.args[index], vars, table, row)));
            continue;
        }
        // Stops early and returns fewer types than there are arguments. The entry's check then
        // receives the wrong first argument and has to report it, so it must not count on a full
        // list.
        if (entry.table_first_checked_by_entry && !is_table_schema_type(types[0])) break;
        std::optional<Type> accumulator;
        // The accumulator takes the type of the second argument, so that argument has to come
        // before the per-element one.
        if (entry.element_accumulator && types.size() >= 2) accumulator = types[1];
        Type collection = types[0];
        // A placeholder builtin sees elements without their blank member: over a column of number
        // | blank, [_] is a number. A collection that can't be unwrapped is used as it is.
        if (entry.element_needs_placeholder) collection = unwrap_optional_elements(collection).value_or(collection);
        RowTypes scope = TRY(element_row_scope(collection, entry, accumulator, expr.pos));
        // The new scope replaces the caller's row instead of extending it, so column names of an
        // outer row are not visible inside. Variables still are.
        types.push_back(TRY(check_types(*call.args[index], vars, table, &scope)));
    }
    return types;
}

// What the name written as the entry's per-element argument denotes (variables only).
ElementName element_name_of(const Expr& call, const Builtin& entry, const TypeEnv& vars) {
    // rewrite_call needs to know whether a bare name given as the per-element argument is a
    // variable, and whether that variable can be called. NotVariable also covers an argument that
    // isn't such a name.
    const std::string* name = element_function_name(call, entry.element_arg);
    if (!name) return ElementName::NotVariable;
    std::optional<Type> variable = vars.find(*name);
    if (!variable) return ElementName::NotVariable;
    return is_function_like(*variable) ? ElementName::FunctionVariable : ElementName::OtherVariable;
}

// The order matters: a rewritten call is typed in place of the original, then come arity, the
// entry's own typing, the check of constant arguments, and only then the argument types and the
// entry's check. Later steps can rely on an argument count that was accepted.
Result<Type> check_entry_call(const Expr& expr, const Builtin& entry, const TypeEnv& vars, const FunctionTable& table,
                              const RowTypes* row) {
    const auto& call = std::get<Expr::Call>(expr.node);
    ExprPtr replacement = TRY(rewrite_call(expr, entry, table, element_name_of(expr, entry, vars)));
    if (replacement) {
        const Type type = TRY(check_types(*replacement, vars, table, row));
        // The checked result was recorded for the replacement expression, so it is copied to the
        // original node as well.
        if (entry.types_result_from_file) copy_checked_result(*replacement, expr);
        return type;
    }
    TRY_STATUS(check_call_arity(entry, call.args.size(), expr.pos));
    // An entry with its own typing receives the unevaluated expression and types the arguments
    // itself, so none of the steps below run for it.
    if (entry.own_typing && entry.is_plain_builtin()) return entry.own_typing(expr, vars, table, row);
    if (entry.literal_check) {
        // Lets folding see through names declared as constants. Any other name gives no value, so
        // an argument that uses it doesn't fold.
        auto constant_of = [&table](std::string_view name) -> std::optional<Value> {
            const Builtin* found = table.find(name);
            if (!found || !found->item) return std::nullopt;
            if (const auto* constant = std::get_if<DeclaredItem::Constant>(&found->item->node)) return constant->value;
            return std::nullopt;
        };
        std::vector<std::optional<Value>> constants;
        constants.reserve(call.args.size());
        // The list keeps one slot per argument, with nullopt where an argument isn't constant, so
        // positions still match the call.
        for (const ExprPtr& arg : call.args) constants.push_back(fold_constant_expr(*arg, constant_of));
        Status checked = entry.literal_check(constants, expr);
        if (!checked.ok()) {
            // The callback's error is placed at the call, replacing any position it had.
            checked.error().position = expr.pos;
            return checked.take_failure();
        }
    }
    std::vector<Type> types = TRY(check_argument_types(expr, entry, vars, table, row));
    // Only a call with a single argument drops blanks from the element type, so a column of number
    // | blank is checked as a column of number.
    if (types.size() == 1 && entry.drops_blank_elements && entry.is_plain_builtin()) {
        if (std::optional<Type> unwrapped = unwrap_optional_elements(types[0])) types[0] = *unwrapped;
    }
    // Function-reference arguments take the callee's declared parameter types.
    types = resolve_fnref_arguments(entry, std::move(types), table);
    YOLT_CHECK(static_cast<bool>(entry.check));
    if (!entry.types_result_from_file) return entry.check(types, expr);
    const Type type = TRY(entry.check(types, expr));
    // The type is recorded for this node because it depends on a file, not only on the argument
    // types.
    record_checked_result(expr, type);
    return type;
}

// A variable hides a row name of the same spelling. Row names are considered so that a function
// held by the current row can be called.
std::optional<Type> find_call_variable(std::string_view name, const TypeEnv& vars, const RowTypes* row) {
    if (std::optional<Type> variable = vars.find(name)) return variable;
    if (row) {
        auto found = row->find(name);
        if (found != row->end()) return found->second;
    }
    return std::nullopt;
}

Result<Type> check_variable_call(const Expr& expr, std::optional<Type> variable, const TypeEnv& vars,
                                 const FunctionTable& table, const RowTypes* row) {
    const auto& call = std::get<Expr::Call>(expr.node);
    if (!variable) return unknown_function_error(call.name, expr.pos);
    // A function reference is typed as a direct call of its target. EntryOnly leaves variables out
    // of that lookup; otherwise a variable named like its own target would be found again and the
    // check would not end.
    if (std::optional<std::string_view> target = fnref_target(*variable)) {
        ExprPtr replacement = make_call_expr(std::string(*target), call.args, expr.pos);
        return check_call(*replacement, vars, table, row, CallLookup::EntryOnly);
    }
    // A function value has parameter and result types of its own. The count must match exactly,
    // then the arguments are typed from left to right and the first mismatch is reported at that
    // argument.
    std::optional<std::pair<std::vector<Type>, Type>> signature = function_type_params(*variable);
    if (!signature) return unknown_function_error(call.name, expr.pos);
    const std::vector<Type>& params = signature->first;
    if (call.args.size() != params.size())
        return error_new(fmt::format("{}() requires exactly {} argument{}.", call.name, params.size(),
                                     params.size() == 1 ? "" : "s"),
                         expr.pos);
    for (size_t index = 0; index < params.size(); ++index) {
        const Type type = TRY(check_types(*call.args[index], vars, table, row));
        if (!type_accepts(params[index], type))
            return error_new(fmt::format("{}() argument {} must be {}, got {}.", call.name, index + 1,
                                         fmt_type(params[index]), fmt_type(type)),
                             call.args[index]->pos);
    }
    return signature->second;
}

}  // namespace

Result<Type> check_call(const Expr& expr, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row,
                        CallLookup lookup) {
    const auto& call = std::get<Expr::Call>(expr.node);
    std::optional<Type> variable;
    // The variable is looked up before the call is resolved, because resolve_call needs to know
    // whether the name is a callable variable, another variable or none.
    if (lookup == CallLookup::WithVariables) variable = find_call_variable(call.name, vars, row);
    const CallVariable kind = !variable                    ? CallVariable::None
                              : is_function_like(*variable) ? CallVariable::Function
                                                            : CallVariable::Other;
    CallResolution resolution = resolve_call(call, table, kind);
    // The narrowing form of `if` is typed before the other routes.
    if (resolution.route != CallRoute::Introspection) {
        // An introspection call is left out since its value is already known. For other routes an
        // empty result means that this isn't the narrowing form, and the chosen route continues.
        if (std::optional<Result<Type>> narrowed = check_if_call(expr, vars, table, row)) return std::move(*narrowed);
    }
    switch (resolution.route) {
        case CallRoute::Introspection:
            return static_type_of(*resolution.introspected);
        case CallRoute::CastForm:
            return check_cast_call(expr, vars, table, row);
        case CallRoute::Entry:
            return check_entry_call(expr, *resolution.entry, vars, table, row);
        case CallRoute::Qualified:
            return resolve_qualified_call(call.name, table, expr.pos);
        case CallRoute::Variable:
            return check_variable_call(expr, variable, vars, table, row);
    }
    YOLT_FAULT("unknown call route");
}

// A receiver can be a module, an unknown name or a value, and they are tried in that order. The
// first two must come before the receiver is typed, since a module name or an unknown name would
// fail there as an expression.
Result<Type> check_method_call(const Expr& expr, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row) {
    const auto& method = std::get<Expr::MethodCall>(expr.node);
    if (const auto* alias = method.receiver->as<Expr::Identifier>()) {
        const Builtin* module = table.find(alias->name);
        if (module && module->item && std::holds_alternative<DeclaredItem::Module>(module->item->node)) {
            // A module is only a prefix, so m.f(1) becomes the call m::f(1) with one argument and
            // no receiver.
            std::string key = alias->name + "::" + method.name;
            if (!table.contains(key)) return module_member_error(alias->name, method.name, table, expr.pos);
            ExprPtr replacement = make_call_expr(std::move(key), method.args, expr.pos);
            return check_types(*replacement, vars, table, row);
        }
    }
    // `name::member(...)` where `name` is nothing at all reads as a call of a module member.
    if (const auto* prefix = method.receiver->as<Expr::Identifier>();
        prefix && !vars.contains(prefix->name) && !table.contains(prefix->name))
        return resolve_qualified_call(prefix->name + "::" + method.name, table, expr.pos);
    const Type receiver = TRY(check_types(*method.receiver, vars, table, row));
    // Methods live in the function table under the receiver's type name, so a method area on a
    // struct Box is found as Box::area.
    const std::string key = receiver.name() + "::" + method.name;
    const Builtin* entry = table.find(key);
    if (!entry)
        return error_new(fmt::format("{} has no method {}.", type_description(fmt_type(receiver)), quote_text(method.name)),
                         expr.pos);
    std::vector<Type> types;
    types.reserve(method.args.size() + 1);
    // The receiver is the first argument and counts towards the arity: box.scale(2) passes two
    // types, so the entry must accept two arguments.
    types.push_back(receiver);
    for (const ExprPtr& arg : method.args) types.push_back(TRY(check_types(*arg, vars, table, row)));
    TRY_STATUS(check_call_arity(*entry, types.size(), expr.pos));
    const Expr node(Expr::Call{key, {}}, expr.pos);
    return entry->check(types, node);
}

}  // namespace yolt
