/*
 * Turns a parsed `fn` into a function-table entry and carries out the calls made through it. The
 * declaration pass first enters a signature for each `fn`, so bodies can refer to functions
 * written later; it then orders the items by dependency and declares the bodies, filling the slots
 * through which the early entries forward. A full declaration resolves the types, checks requires
 * clauses and body, and packs the result into a definition shared by the entry's callbacks. A call
 * binds its arguments, tests the requires clauses and evaluates the body. Generic functions infer
 * their type variables twice: from static types in the check, from actual values in the binding.
 */
#include "engine/modules/user_functions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "engine/check/binding_rules.hpp"
#include "engine/modules/declarations.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "engine/check/generics.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/check/special_forms.hpp"
#include "engine/check/type_annotations.hpp"
#include "engine/check/type_construction.hpp"
#include "engine/modules/type_declarations.hpp"
#include "engine/ground/text_helpers.hpp"

namespace yolt {
namespace {

// ---- Parameters and the working table ----

Type parameter_scope_type(const ResolvedParam& param) {
    // The body sees a many parameter as the array of its collected arguments, while `param.type`
    // is the type of one element. A many parameter of integers therefore enters the scope as an
    // array with a single unnamed integer field.
    if (param.many) return Type::with_fields("array", {TypeField{std::nullopt, param.type}});
    return drop_open_schema_marker(param.type);
}

// Matches the plain decimal type and nothing wider: a union that contains decimal is a different
// type, so `promote_argument` leaves an integer meant for it unchanged.
bool is_exact_decimal(Type type) { return type == Type::decimal(); }

// What the table's own entries cover among a body's free names.
std::vector<std::string> names_outside(const std::vector<std::string>& names, const TypeEnv& scope,
                                       const FunctionTable& table) {
    // A name counts as outside when neither the scope (the parameters) nor the table (functions,
    // types, type variables) has it. An empty result means the expression is closed.
    std::vector<std::string> outside;
    for (const std::string& name : names)
        if (!scope.contains(name) && !table.contains(name)) outside.push_back(name);
    // Sorted so that the error messages list the names in a stable order.
    std::sort(outside.begin(), outside.end());
    return outside;
}

// What `declare_signature` works out and the later steps share. `working` is the caller's table
// plus this function's type variables; an empty `max_args` means no upper limit.
struct Declared {
    std::vector<ResolvedParam> params;
    std::vector<Type> type_vars;
    Type return_type;
    FunctionTable working;
    uint32_t min_args = 0;
    std::optional<uint32_t> max_args;
    size_t fixed_count = 0;
    bool generic = false;
    Type function_type;
};

// Steps shared by every mode: the name, type variables, parameters with their defaults and
// the return type.
Result<Declared> declare_signature(const FnDecl& decl, const FunctionTable& table, const TypeEnv& variable_types,
                                   DeclareMode mode, const DeclareOwn& own) {
    if (const Builtin* existing = table.find(decl.name)) {
        // In `Full` mode the table already holds this function's own `Signature` entry, which must
        // not count as a duplicate. It is recognised by address, so the caller has to pass the
        // very entry it inserted. Plain built-ins may be shadowed; other entries with the name are
        // an error.
        const bool own_signature = mode == DeclareMode::Full && existing == own.signature_entry;
        if (!existing->is_plain_builtin() && !own_signature)
            return error_new(fmt::format("Function {} already exists.", quote_text(decl.name)), decl.pos);
    }
    TRY_STATUS(check_not_variable(decl.name, decl.pos, variable_types));
    Declared declared;
    // A copy, because the type variables added below belong to this function alone and must not
    // show up in the caller's table.
    declared.working = table;
    for (const TypeVarDecl& variable : decl.type_vars) {
        if (const Builtin* existing = table.find(variable.name))
            return error_new(fmt::format("Type variable {} has the name of an existing {}; pick another name.",
                                         quote_text(variable.name), declared_kind_phrase(existing->item)),
                             variable.pos);
        std::vector<Type> accepts;
        // The accepted types are resolved against the outer table, not `working`, so they can't
        // name another type variable of the same function.
        for (Type written : variable.accepts)
            accepts.push_back(TRY(resolve_declared_type(written, "accepts", variable.pos, table)));
        Type type_var = make_type_var(variable.name, variable.supports, std::move(accepts));
        declared.type_vars.push_back(type_var);
        // Entered under its written name so that the parameter types and the return type below can
        // resolve it like a declared type.
        declared.working.insert(variable.name, declared_item_entry(variable.name, DeclaredItem{DeclaredItem::TypeVariable{type_var}},
                                                                   "a type variable"));
    }
    // Defaults are checked and evaluated without variables, so a default can't refer to another
    // parameter.
    const TypeEnv no_variables;
    for (const FnParam& param : decl.params) {
        const Type type = TRY(resolve_declared_type(param.ty, fmt::format("parameter {}", quote_text(param.name)), param.pos,
                                                    declared.working));
        ResolvedParam resolved{std::nullopt, param.name, type, param.many};
        if (param.default_value) {
            // The concrete type is known only once a call has bound the variables, so there is
            // nothing to check a default against here.
            if (contains_type_var(type))
                return error_new(
                    fmt::format("Parameter {} has a generic type, so it can't have a default.", quote_text(param.name)),
                    param.pos);
            const Expr& default_expr = *param.default_value;
            TRY_STATUS(check_const_expr(default_expr, fmt::format("The default for parameter {}", quote_text(param.name)),
                                        table));
            const Type default_type = TRY(check_types(default_expr, no_variables, table, nullptr));
            if (!type_accepts(type, default_type))
                return error_new(fmt::format("The default for parameter {} must be {}, got {}.", quote_text(param.name),
                                             fmt_type(type), fmt_type(default_type)),
                                 param.pos);
            // The default becomes a stored value, and calls that omit the argument reuse it
            // instead of evaluating the expression again. A `fn` statement passes through here in
            // both `Signature` and `Full` mode, so its defaults are evaluated in each.
            Result<Value> value = eval(default_expr, Environment(Variables(), table), nullptr);
            if (!value.ok()) {
                // A position set deeper inside the expression is more exact and is kept; the start
                // of the default is the fallback.
                if (!value.error().position) value.error().position = default_expr.pos;
                return value.take_failure();
            }
            resolved.default_value = std::move(value).value();
        }
        declared.params.push_back(std::move(resolved));
    }
    // Resolved in `working`, since the return type may name a type variable.
    declared.return_type = TRY(resolve_declared_type(decl.return_type, "return", decl.pos, declared.working));
    std::vector<Type> used;
    for (const ResolvedParam& param : declared.params)
        if (contains_type_var(param.type)) collect_type_vars(param.type, used);
    // Arguments are the only source of bindings. A variable T that appears in the return type but
    // in no parameter is therefore rejected here rather than at each call.
    for (size_t index = 0; index < declared.type_vars.size(); ++index) {
        if (!type_in_list(declared.type_vars[index], used))
            return error_new(fmt::format("Type variable {} isn't used by any parameter, so a call could never infer it.",
                                         decl.type_vars[index].name),
                             decl.pos);
    }
    std::vector<Type> param_types;
    for (const ResolvedParam& param : declared.params) {
        param_types.push_back(param.type);
        // A many parameter accepts zero arguments, so it adds nothing to the minimum. For a, b
        // with a default, and a many parameter, `fixed_count` is 2, `min_args` is 1 and `max_args`
        // stays empty.
        if (param.many) continue;
        ++declared.fixed_count;
        if (!param.default_value) ++declared.min_args;
    }
    const bool has_many = declared.fixed_count < declared.params.size();
    if (!has_many) declared.max_args = static_cast<uint32_t>(declared.fixed_count);
    declared.generic = !decl.type_vars.empty();
    declared.function_type = make_function_type(std::move(param_types), declared.return_type);
    return declared;
}

// Builds the entry for all three modes; they differ in the `eager` passed in and in what the
// caller adds afterwards. The check works from the signature alone, which is why a function can be
// checked against before its body has been.
Builtin entry_from(const FnDeclPtr& source, const Declared& declared, EagerFn eager,
                   const std::shared_ptr<const UserFnSignature>& signature) {
    const FnDecl& decl = *source;
    Builtin entry;
    entry.name = decl.name;
    entry.min_args = declared.min_args;
    entry.max_args = declared.max_args;
    // The callback shares ownership of the signature, so copies of the entry stay valid after the
    // declaration has returned.
    entry.check = [signature](std::span<const Type> arg_types, const Expr& call) {
        return user_fn_check(*signature, arg_types, call);
    };
    entry.eager = std::move(eager);
    entry.user_decl = source;
    // One of the two type fields is set, which also tells readers of the entry whether the
    // function type still contains type variables.
    if (declared.generic)
        entry.generic_type = declared.function_type;
    else
        entry.declared_type = declared.function_type;
    return entry;
}

std::shared_ptr<const UserFnDefinition> make_definition(const FnDecl& decl, const Declared& declared, ExprPtr body,
                                                        ErrorSourcePtr source) {
    UserFnDefinition made;
    made.params = declared.params;
    made.name = decl.name;
    made.requires_clauses = decl.requires_clauses;
    // The body runs against the table as it stood at this declaration, plus the type variables.
    // For a `fn` statement that table still holds the function's own `Signature` entry, so a
    // recursive call finds that entry and forwards through its slot.
    made.captured = declared.working;
    made.body = std::move(body);
    made.generic = declared.generic;
    made.return_type = declared.return_type;
    made.source = std::move(source);
    // Allows `user_fn_call` to bind arguments directly into a stack frame. A function without
    // parameters doesn't qualify and takes the general path; defaults don't matter here because
    // the call also compares the argument count.
    made.plain_params = !declared.generic && !declared.params.empty() &&
                        std::none_of(declared.params.begin(), declared.params.end(), [](const ResolvedParam& p) { return p.many; });
    for (const ResolvedParam& param : declared.params) made.param_names.emplace_back(param.name);
    return std::make_shared<const UserFnDefinition>(std::move(made));
}

// The evaluation behind a `Signature` entry. Callers may have captured that entry before the body
// was declared, so the slot is looked up at call time: once it is filled the call goes to the real
// function, until then it is an error.
Result<Value> user_fn_pending(const std::string& name, const DefinitionSlotPtr& slot, std::span<Value> args) {
    if (slot && slot->entry && slot->entry->eager) return slot->entry->eager(args);
    return error_new(fmt::format("{}() was called before its declaration finished.", name));
}

// A binary search, so `names` must be in ascending order.
bool referenced_in(std::string_view name, const std::vector<std::string>& names) {
    return std::binary_search(names.begin(), names.end(), name, std::less<>());
}

}  // namespace

// ---- Declaration ----

bool calls_function_named(const Expr& expr, std::string_view name) {
    if (const auto* call = expr.as<Expr::Call>(); call && call->name == name) return true;
    if (const auto* method = expr.as<Expr::MethodCall>()) {
        // For a method `push` and the name `Stack::push` (11 characters), the size test is 11 > 6
        // and the two characters at index 5 are `::`, so it matches. The strict comparison demands
        // a non-empty type name in front. The receiver's type isn't consulted: a `push` on a value
        // of another type matches as well.
        if (name.size() > method->name.size() + 2 && name.ends_with(method->name) &&
            name.substr(name.size() - method->name.size() - 2, 2) == "::")
            return true;
    }
    bool found = false;
    for_each_child(expr, [&](const ExprPtr& child) { found = found || calls_function_named(*child, name); });
    return found;
}

// `Signature` stops after the types and yields a forwarding entry; `Method` and `Full` go on to
// check the clauses and the body and yield a callable one. The steps run from outside in, so an
// error in the signature is reported before one in the body.
Result<Builtin> declare_user_function(const FnDeclPtr& source, const FunctionTable& table, const TypeEnv& variable_types,
                                      DeclareMode mode, const DeclareOwn& own) {
    YOLT_CHECK(source != nullptr);
    const FnDecl& decl = *source;
    Declared declared = TRY(declare_signature(decl, table, variable_types, mode, own));
    auto signature = std::make_shared<const UserFnSignature>(UserFnSignature{
        declared.params, decl.name, declared.return_type, declared.type_vars, declared.fixed_count, declared.generic});
    // The body is left alone here because functions it calls may not be in the table yet.
    if (mode == DeclareMode::Signature) {
        EagerFn pending = [name = decl.name, slot = own.slot](std::span<Value> args) {
            return user_fn_pending(name, slot, args);
        };
        Builtin entry = entry_from(source, declared, std::move(pending), signature);
        entry.forward_slot = own.slot;
        return entry;
    }
    // A method has no `Signature` entry or slot to forward through, so its body couldn't reach
    // itself. `Full` mode has both and allows recursion.
    if (mode == DeclareMode::Method && calls_function_named(*decl.body, decl.name))
        return error_new("Recursive functions are not supported yet.", decl.pos);
    // Contains the parameters and nothing else: the program's variables are left out on purpose,
    // so that a use of one is caught as a capture just below.
    TypeEnv scope;
    for (const ResolvedParam& param : declared.params) scope = scope.with(param.name, parameter_scope_type(param));
    std::vector<std::string> captured = names_outside(referenced_names(*decl.body), scope, declared.working);
    if (!captured.empty())
        return error_new(
            fmt::format("Function bodies cannot capture outer variables yet; found: {}.", join_texts(captured, ", ")), decl.pos);
    for (const RequiresClause& clause : decl.requires_clauses) {
        std::vector<std::string> outside = names_outside(referenced_names(*clause.condition), scope, declared.working);
        if (!outside.empty())
            return error_new(fmt::format("A requires clause may only use the parameters, constants and built-ins; found: {}.",
                                         join_texts(outside, ", ")),
                             clause.pos);
        const Type condition = TRY(check_types(*clause.condition, scope, declared.working, nullptr));
        // Exact equality: a condition whose type is a union of boolean and something else is
        // refused too.
        if (condition != Type::boolean())
            return error_new(
                fmt::format("A requires clause must be a boolean condition, but this is {}.", fmt_type(condition)),
                clause.pos);
    }
    // Returns the body's type and, separately, the types of the values that a `try` may hand back
    // early. Those bypass the body's normal result, so they are compared with the return type on
    // their own.
    auto [body_result, try_types] = check_fn_body(decl, scope, declared.working);
    const Type body_type = TRY(std::move(body_result));
    TRY_STATUS(surface_constant_errors(*decl.body, declared.working));
    const Type returns = declared.return_type;
    const std::vector<Type> members = union_members_or_self(returns);
    for (Type tried : try_types) {
        // Membership in the return union is required. With a return type of `integer | error`, a
        // tried `error` passes, while a tried type that isn't one of those two members is
        // reported.
        if (type_in_list(tried, members)) continue;
        return error_with(ErrorCategory::Type,
                          fmt::format("{}() uses try on a value that may be {}, so its return type must include {} (e.g. "
                                      "{} | {}).",
                                      decl.name, fmt_type(tried), fmt_type(tried), fmt_type(returns), fmt_type(tried)),
                          decl.pos);
    }
    // The loop above has nothing to say when `try_types` is empty, so the mere presence of a `try`
    // is tested as well: at least one member of the return type must be able to hold an error.
    if (contains_try(*decl.body)) {
        bool may_be_error = false;
        for (Type member : members) may_be_error = may_be_error || type_may_be_error(member);
        if (!may_be_error)
            return error_with(ErrorCategory::Type,
                              fmt::format("{}() uses try, so its return type must include error (e.g. {} | error).",
                                          decl.name, fmt_type(returns)),
                              decl.pos);
    }
    if (!type_accepts(returns, body_type))
        return error_new(fmt::format("{}() declares return type {}, but its body returns {}.", decl.name,
                                     type_display_name(returns), type_display_name(body_type)),
                         decl.pos);
    // The call closure and the entry share one definition, and with it one kernel cache.
    auto definition = make_definition(decl, declared, decl.body, own.source);
    EagerFn call = [definition](std::span<Value> args) { return user_fn_call(*definition, args); };
    Builtin entry = entry_from(source, declared, std::move(call), signature);
    entry.user_definition = definition;
    const bool has_many = declared.fixed_count < declared.params.size();
    // With a many parameter the clauses are left to run time. Otherwise the entry gets a check
    // that tests them at check time when the arguments are constants; its definition has no body
    // because only the clauses are evaluated.
    if (!has_many && !decl.requires_clauses.empty()) {
        auto precheck = make_definition(decl, declared, nullptr, nullptr);
        entry.literal_check = [precheck](std::span<const std::optional<Value>> constants, const Expr&) {
            return user_fn_requires_precheck(*precheck, constants);
        };
    }
    return entry;
}

// ---- Calls ----

Result<Type> user_fn_check(const UserFnSignature& signature, std::span<const Type> arg_types, const Expr& call) {
    TypeBindings bindings;
    for (size_t index = 0; index < arg_types.size(); ++index) {
        // Arguments past the fixed ones all map to the many parameter, which must therefore be
        // last. With two fixed parameters, arguments 0 and 1 go to parameters 0 and 1, and
        // arguments 2, 3 and on go to parameter 2. Without a many parameter a surplus argument
        // trips the check below, so the argument count must have been verified beforehand.
        const size_t param_index = index < signature.fixed_count ? index : signature.fixed_count;
        YOLT_CHECK(param_index < signature.params.size());
        const ResolvedParam& param = signature.params[param_index];
        std::optional<std::string> message;
        // `bindings` carries over from one argument to the next, so two arguments of type T are
        // matched against the same binding.
        if (signature.generic)
            message = unify_types(param.type, arg_types[index], bindings);
        else if (!type_accepts(param.type, arg_types[index]))
            message = fmt::format("must be {}, got {}", fmt_type(param.type), fmt_type(arg_types[index]));
        if (!message) continue;
        const std::string detail = message->starts_with("must") ? *message : fmt::format("doesn't fit: {}", *message);
        return error_new(fmt::format("{}() argument {} ({}) {}.", signature.name, index + 1, param.name, detail), call.pos);
    }
    if (!signature.generic) return signature.return_type;
    std::vector<Type> in_return;
    collect_type_vars(signature.return_type, in_return);
    // A bound variable must meet its constraints. An unbound one, such as the T of a many
    // parameter that received nothing, is an error only if the return type needs it.
    for (Type variable : signature.type_vars) {
        std::optional<TypeVarParts> parts = as_type_var(variable);
        YOLT_CHECK(parts.has_value());
        auto bound = bindings.find(parts->name);
        if (bound != bindings.end()) {
            if (std::optional<std::string> message = check_constraints_met(variable, bound->second))
                return error_new(fmt::format("{}(): {}.", signature.name, *message), call.pos);
            continue;
        }
        if (type_in_list(variable, in_return))
            return error_new(fmt::format("{}(): can't infer {} from these arguments.", signature.name, parts->name),
                             call.pos);
    }
    return substitute_type_vars(signature.return_type, bindings);
}

// Turns an integer into a decimal where the target is exactly decimal, directly or as the element
// type of an array. For an array of decimals, [1, 2.5] becomes a new array whose 1 is a decimal
// and whose 2.5 is unchanged. Other combinations return the value as it came.
Value promote_argument(Value value, Type target) {
    if (is_exact_decimal(target) && value.is_int()) return Value::decimal(Decimal::from_int(value.as_int()));
    if (target.kind() == TypeKind::Array && target.has_fields() && target.fields().size() == 1 &&
        is_exact_decimal(target.fields()[0].ty) && value.is(ValueKind::Array)) {
        const Elements& items = value.as_array().elements;
        ElementsBuilder promoted(items.size());
        for (const Value& item : items) promoted.push(promote_argument(item, Type::decimal()));
        return Value::array(promoted.finish(), Type::decimal());
    }
    return value;
}

// Pairs parameter names with values in three groups: fixed parameters, then the many parameter's
// array, then the inferred types. Problems aren't reported from here, since the return type has no
// room for an error.
std::vector<std::pair<std::string, Value>> bind_call_arguments(std::span<const ResolvedParam> params,
                                                               std::span<const Value> args, bool generic) {
    std::vector<std::pair<std::string, Value>> variables;
    const bool all_fixed = std::none_of(params.begin(), params.end(), [](const ResolvedParam& p) { return p.many; });
    if (!generic && all_fixed && args.size() == params.size()) {
        // The common call: one argument per parameter, nothing to infer or collect.
        variables.reserve(params.size());
        for (size_t index = 0; index < params.size(); ++index) variables.emplace_back(params[index].name, args[index]);
        return variables;
    }
    std::vector<const ResolvedParam*> fixed;
    const ResolvedParam* many = nullptr;
    for (const ResolvedParam& param : params) {
        if (!param.many)
            fixed.push_back(&param);
        else if (!many)
            many = &param;
    }
    TypeBindings bindings;
    if (generic) {
        // The static types aren't available at run time, so the variables are inferred again from
        // the values. The result of each match is dropped because this function can't report a
        // mismatch.
        for (size_t index = 0; index < args.size(); ++index) {
            const ResolvedParam* param = index < fixed.size() ? fixed[index] : many;
            if (param) (void)unify_types(param->type, value_type_of(args[index]), bindings);
        }
    }
    variables.reserve(params.size() + bindings.size());
    for (size_t index = 0; index < fixed.size(); ++index) {
        const ResolvedParam& param = *fixed[index];
        std::optional<Value> value;
        if (index < args.size())
            value = args[index];
        else if (param.default_value)
            value = *param.default_value;
        if (!value) continue;
        // The substituted type may turn out more general than this one value: if T is bound to
        // decimal, an integer passed for a T parameter is converted. In a non-generic function
        // fixed arguments are bound as passed.
        if (generic) value = promote_argument(std::move(*value), substitute_type_vars(param.type, bindings));
        variables.emplace_back(param.name, std::move(*value));
    }
    if (many) {
        Type element = many->type;
        // An empty `bindings` means there was no argument to infer from, so the array gets the
        // element type `blank`. With T bound to integer it becomes an array of integers.
        if (contains_type_var(element)) element = bindings.empty() ? named_type("blank") : substitute_type_vars(element, bindings);
        ValueList rest;
        // Starts after the last fixed parameter, so with two fixed parameters and five arguments
        // it collects three. With two arguments or fewer the array is empty but still bound.
        for (size_t index = fixed.size(); index < args.size(); ++index) rest.push_back(promote_argument(args[index], element));
        variables.emplace_back(many->name, Value::array(std::move(rest), element));
    }
    for (const auto& [name, type] : bindings) variables.emplace_back("%" + name, Value::type(type));
    return variables;
}

// Clauses are tested in order and the first that doesn't hold ends the test. A clause that can't
// be evaluated is a failed `Result`, whereas a false clause is a successful one carrying a
// message, so callers can treat the two differently.
Result<RequiresOutcome> check_requires(std::string_view function_name, std::span<const RequiresClause> clauses,
                                       std::span<const ResolvedParam> params, std::span<const Value> args,
                                       const Environment& env) {
    for (const RequiresClause& clause : clauses) {
        Result<Value> value = eval(*clause.condition, env, nullptr);
        if (!value.ok()) {
            if (!value.error().position) value.error().position = clause.condition->pos;
            return value.take_failure();
        }
        // Anything but the boolean true counts as not holding.
        if (value->is(ValueKind::Bool) && value->as_bool()) continue;
        const std::vector<std::string> mentioned = referenced_names(*clause.condition);
        std::vector<std::string> received;
        // Pairs up only the arguments really passed; a parameter that fell back to its default
        // isn't listed. For a clause `x > 0` called with -1 the message ends in `received: x =
        // -1`.
        const size_t count = std::min(params.size(), args.size());
        for (size_t index = 0; index < count; ++index) {
            if (!referenced_in(params[index].name, mentioned)) continue;
            received.push_back(fmt::format("{} = {}", params[index].name, format_value(args[index])));
        }
        return RequiresOutcome{
            fmt::format("{} requires {}\n  received: {}", function_name, clause.text, join_texts(received, ", "))};
    }
    return RequiresOutcome{};
}

Result<Value> user_fn_call(const UserFnDefinition& definition, std::span<Value> args) {
    // Int and boolean functions run as kernels (scalar_kernel.hpp); the rest never ask again.
    if (definition.kernel.state() != ScalarKernelCache::State::Unsupported) {
        // An empty answer means the kernel didn't handle this call, and the ordinary evaluation
        // below takes over with the same arguments.
        if (std::optional<Value> answered = call_scalar_kernel(definition, args)) return std::move(*answered);
    }
    // One argument per parameter binds straight into a frame on this stack; anything else goes
    // through `bind_call_arguments`. The table is the definition's own, borrowed.
    Variables::StackFrame frame;
    // A call that omits a defaulted argument has fewer arguments than names and so goes through
    // `bind_call_arguments`, which fills in the default.
    const bool plain = definition.plain_params && args.size() == definition.param_names.size();
    if (plain) {
        // The arguments are moved in unless a failing requires clause may still show them.
        const bool keep = !definition.requires_clauses.empty();
        for (size_t index = 0; index < args.size(); ++index)
            frame.bindings().emplace_back(definition.param_names[index], keep ? Value(args[index]) : std::move(args[index]));
    }
    // The environment borrows both the frame and the captured table. The frame is declared earlier
    // and so outlives it, and the caller must keep `definition` alive for the whole call.
    const Environment env = Environment::borrowing(
        plain ? Variables::over(frame) : Variables().with(bind_call_arguments(definition.params, args, definition.generic)),
        definition.captured);
    // Must come before `Leave` is constructed: if entering fails, the function returns here
    // without a matching leave. Once it succeeds, each later return leaves exactly once.
    TRY_STATUS(enter_function_call(definition.name));
    struct Leave {
        ~Leave() { leave_function_call(); }
    } leave;
    // Runs after entering, so the clauses are evaluated as part of this call, and before the body,
    // which can rely on them.
    if (!definition.requires_clauses.empty()) {
        Result<RequiresOutcome> requires_outcome =
            check_requires(definition.name, definition.requires_clauses, definition.params, args, env);
        if (!requires_outcome.ok()) return requires_outcome.take_failure();
        if (const auto* message = std::get_if<std::string>(&*requires_outcome))
            return error_with(ErrorCategory::Constraint, *message);
    }
    // The definition made for the check-time test has a null body and must not be called.
    YOLT_CHECK(definition.body != nullptr);
    const Expr& body = *definition.body;
    // Stack room is checked here, at the call; a fresh segment only when it runs low.
    Result<Value> result =
        stack_is_low() ? run_with_stack_room([&] { return eval(body, env, nullptr); }) : eval(body, env, nullptr);
    if (result.ok()) return result;
    ExpressionError& error = result.error();
    // A `try` in the body hands its error value back as this call's result.
    if (error.propagated) return Value(*error.propagated);
    if (!error.position) error.position = body.pos;
    // A module's body fails at a place in the module's own text.
    if (definition.source && !error.source) error.source = definition.source;
    // The innermost failing call fills in the trace and outer calls find it non-empty, so it shows
    // the deepest point. It is read while `leave` is still alive, when this call is still on the
    // call stack.
    if (error.trace.empty()) error.trace = current_call_trace();
    return result;
}

// Reports a clause only when the constants prove it false. A call with no arguments has no
// unknowns, so its clauses are tested against the defaults.
Status user_fn_requires_precheck(const UserFnDefinition& definition, std::span<const std::optional<Value>> constants) {
    ValueList args;
    args.reserve(constants.size());
    for (const std::optional<Value>& constant : constants) {
        // One argument without a known value is enough to leave the whole test to run time.
        if (!constant) return {};
        args.push_back(*constant);
    }
    Environment env(Variables().with(bind_call_arguments(definition.params, args, definition.generic)),
                    definition.captured);
    Result<RequiresOutcome> outcome =
        check_requires(definition.name, definition.requires_clauses, definition.params, args, env);
    // A clause that fails to evaluate isn't reported here; the same failure comes up if the call
    // is really made.
    if (!outcome.ok()) return {};
    if (const auto* message = std::get_if<std::string>(&*outcome)) return error_with(ErrorCategory::Constraint, *message);
    return {};
}

// ---- Declaration pass ----

Status declare_function_statements(const std::vector<const Stmt*>& items, DeclarationContext& context,
                                   DeclarationResult& result) {
    // Works on the caller's table in place. An error returns at once, and entries inserted up to
    // that point stay in the table.
    FunctionTable& functions = *context.functions;
    struct Pending {
        BuiltinPtr entry;
        DefinitionSlotPtr slot;
    };
    // Runs parallel to `items`; positions that hold an impl block stay empty.
    std::vector<std::optional<Pending>> pending(items.size());
    for (size_t index = 0; index < items.size(); ++index) {
        const auto* fn = items[index]->as<Stmt::Fn>();
        if (!fn) continue;
        const FnDecl& decl = *fn->decl;
        // The warning is for the program's own functions; a module may reuse a built-in's name
        // silently.
        if (!context.module_name) {
            if (const Builtin* existing = functions.find(decl.name); existing && existing->is_plain_builtin())
                push_warning(fmt::format("fn {0} shadows the built-in {0}(); calls to {0}() in this script use yours.",
                                         decl.name));
        }
        YOLT_CHECK(context.imports && context.imports->slots);
        DefinitionSlotPtr slot = context.imports->slots->make();
        Builtin signature =
            TRY(declare_user_function(fn->decl, functions, *context.variable_types, DeclareMode::Signature, DeclareOwn{slot}));
        // The same pointer goes into the table and into `pending`, because the `Full` declaration
        // recognises its own entry by address.
        auto entry = std::make_shared<const Builtin>(std::move(signature));
        functions.insert(decl.name, entry);
        pending[index] = Pending{entry, slot};
    }
    // Callees first where the dependencies allow; a cycle keeps source order.
    auto item_names = [](const Stmt& item) {
        std::vector<std::string> names;
        if (const auto* fn = item.as<Stmt::Fn>()) names.push_back(fn->decl->name);
        if (const auto* impl = item.as<Stmt::Impl>())
            for (const FnDeclPtr& method : impl->methods) names.push_back(method->name);
        return names;
    };
    // `dependencies[i]` lists the items that item i uses. An impl block is one item, so what any
    // of its methods uses counts for the whole block.
    std::vector<std::vector<size_t>> dependencies(items.size());
    for (size_t index = 0; index < items.size(); ++index) {
        std::vector<FnDeclPtr> bodies;
        if (const auto* fn = items[index]->as<Stmt::Fn>()) bodies.push_back(fn->decl);
        if (const auto* impl = items[index]->as<Stmt::Impl>()) bodies = impl->methods;
        NameSet names;
        NameSet methods;
        for (const FnDeclPtr& decl : bodies) {
            NameSet body_names;
            collect_dependency_names(*decl->body, body_names, methods);
            // A parameter hides a function of the same name, so using it isn't a dependency. Names
            // are gathered per body first, so that one method's parameter doesn't erase a real use
            // in another method of the block.
            for (const FnParam& param : decl->params) body_names.erase(param.name);
            names.insert(body_names.begin(), body_names.end());
        }
        // An item is compared with itself too, so a function that calls itself lists itself as a
        // dependency.
        for (size_t other = 0; other < items.size(); ++other) {
            const bool is_impl = items[other]->as<Stmt::Impl>() != nullptr;
            bool depends = false;
            for (const std::string& name : item_names(*items[other]))
                depends = depends || (is_impl ? methods.contains(name) : names.contains(name));
            if (depends) dependencies[index].push_back(other);
        }
    }
    DependencyOrder ordered = dependency_order(dependencies);
    std::vector<size_t> order = ordered.order;
    if (!ordered.unplaced.empty()) {
        // The partial order is dropped altogether: one unplaced item puts the whole list back in
        // source order. This still works because the `Signature` entries let a body be checked
        // before its callees are declared.
        order.clear();
        for (size_t index = 0; index < items.size(); ++index) order.push_back(index);
    }
    // Each definition captures the table as it is at its turn. A callee declared earlier is
    // captured as its finished entry, one declared later as its forwarding entry.
    for (size_t index : order) {
        if (const auto* impl = items[index]->as<Stmt::Impl>()) {
            // The methods are already in the table when this returns; the loop below records them
            // for the caller as well.
            std::vector<std::pair<std::string, BuiltinPtr>> methods =
                TRY(declare_impl_block(*impl, functions, *context.variable_types, context.source));
            for (auto& [name, entry] : methods) {
                if (context.definitions) (*context.definitions)[name] = entry;
                result.type_entries.emplace_back(name, entry);
            }
            continue;
        }
        const FnDeclPtr& decl = items[index]->as<Stmt::Fn>()->decl;
        YOLT_CHECK(pending[index].has_value());
        const Pending& own = *pending[index];
        Builtin full = TRY(declare_user_function(decl, functions, *context.variable_types, DeclareMode::Full,
                                                 DeclareOwn{own.slot, own.entry.get(), context.source}));
        auto entry = std::make_shared<const Builtin>(std::move(full));
        // From here on, forwarding entries captured by earlier bodies reach the real function. The
        // table entry itself is replaced on the next line, so later bodies don't need the detour.
        if (!own.slot->entry) own.slot->entry = entry;
        insert_declared_name(functions, context.definitions, decl->name, entry);
        result.declared.emplace_back(decl->name, entry);
    }
    return {};
}

}  // namespace yolt
