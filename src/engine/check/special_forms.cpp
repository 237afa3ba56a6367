/*
 * Types the forms whose result depends on how an operand is written, such as the type named in a
 * cast or the variable tested by 'is', and not just on operand types. Each form calls back into
 * check_types for its subexpressions, handing branches and arms an environment extended with
 * narrowed or bound variables. The helpers for match split its work into scope building, joining
 * and listing what is uncovered, and leave the order of these steps to their caller. Data travels
 * through arguments and results, except for the error types of 'try', which are collected in a
 * frame opened and closed around a function body.
 */
#include "engine/check/special_forms.hpp"

#include <fmt/format.h>

#include "engine/run/evaluator.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/check/generics.hpp"
#include "engine/operators/operators.hpp"
#include "engine/syntax/parser.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/check/type_construction.hpp"

namespace yolt {
namespace {

std::string description_of(Type type) { return type_description(fmt_type(type)); }

// Gives null for an unknown name, for an entry that carries no declaration and for a declaration
// of another kind. The pointer refers to the entry's own item, so it must not outlive that item.
const DeclaredItem::Enum* enum_item(const FunctionTable& table, std::string_view name) {
    const Builtin* entry = table.find(name);
    if (!entry || !entry->item) return nullptr;
    return std::get_if<DeclaredItem::Enum>(&entry->item->node);
}

// Lets a pattern leave out the module prefix, but only at a '::' boundary. For 'geo::Point' and
// 'Point' the sizes are 10 and 5, and the two characters at index 3 are '::', so they match.
// 'geo::MyPoint' has 'My' there and is refused. The size test also keeps the subtraction from
// wrapping below zero.
bool struct_name_matches(std::string_view type_name, std::string_view pattern) {
    if (type_name == pattern) return true;
    return type_name.size() > pattern.size() + 2 && type_name.ends_with(pattern) &&
           type_name.substr(type_name.size() - pattern.size() - 2, 2) == "::";
}

}  // namespace

bool is_enum_declaration(const FunctionTable& table, std::string_view name) { return enum_item(table, name) != nullptr; }

Result<Type> check_cast_call(const Expr& call_expr, const TypeEnv& vars, const FunctionTable& table,
                             const RowTypes* row) {
    const auto& call = *call_expr.as<Expr::Call>();
    // A wrong argument count and a second argument that is no plain name both end as null, so one
    // message serves both. The count is tested first because args[1] may not exist.
    const Expr::Identifier* target = call.args.size() == 2 ? call.args[1]->as<Expr::Identifier>() : nullptr;
    if (!target)
        return error_new("cast() takes a value and a type, e.g. cast(x, DECIMAL) or cast(1, T).", call_expr.pos);
    const std::string& name = target->name;
    // Type variables are looked up before the upper-case test below; a variable named T is all
    // upper case too and would otherwise be taken for a built-in target.
    if (const Builtin* entry = table.find(name); entry && entry->item) {
        if (const auto* variable = std::get_if<DeclaredItem::TypeVariable>(&entry->item->node)) {
            const Type argument = TRY(check_types(*call.args[0], vars, table, row));
            if (accepts_with_promotion(variable->type, argument)) return variable->type;
            return error_new(fmt::format("cast(\u2026, {0}) from {1} needs 'where {0} accepts {1}'.", name,
                                         fmt_type(argument)),
                             call_expr.pos);
        }
    }
    // An all upper-case target is typed as a member expression on the value: cast(x, DECIMAL)
    // becomes the member 'decimal' of x, with 'DECIMAL' kept as the written form. Both spellings
    // therefore follow the same rules.
    if (upper_case_simple(name) == name) {
        const Expr member(Expr::Member{ascii_lower(name), name, call.args[0]}, call_expr.pos);
        Result<Type> typed = check_types(member, vars, table, row);
        // An error that already has a position keeps it, as it may point inside the value; only
        // one without gets the place of the call.
        if (!typed.ok() && !typed.error().position) typed.error().position = call_expr.pos;
        return typed;
    }
    return error_new(fmt::format("cast()'s target {} isn't a type variable or a built-in cast target (like DECIMAL).",
                                 quote_text(name)),
                     call_expr.pos);
}

// An empty optional means the call is not the narrowing form and says nothing about its validity.
// A filled one is final, even when it holds an error.
std::optional<Result<Type>> check_if_call(const Expr& call_expr, const TypeEnv& vars, const FunctionTable& table,
                                          const RowTypes* row) {
    const auto& call = *call_expr.as<Expr::Call>();
    if (call.args.size() != 3) return std::nullopt;
    const Builtin* entry = table.find(call.name);
    // The form is recognised by a flag on the table entry, not by the name 'if'.
    if (!entry || !entry->narrows_type_tests) return std::nullopt;
    const auto* test = call.args[0]->as<Expr::Binary>();
    if (!test || test->op != "is") return std::nullopt;
    // Only a plain variable can be narrowed, because narrowing works by giving its name a new type
    // in each branch's environment.
    const auto* subject = test->left->as<Expr::Identifier>();
    if (!subject) return std::nullopt;
    std::optional<Type> declared = vars.find(subject->name);
    if (!declared) return std::nullopt;
    // The lambda gives TRY a function returning Result<Type> to leave early from, so a failure
    // inside becomes the content of the optional.
    return [&]() -> Result<Type> {
        // The test is typed for its errors alone and its type is dropped.
        TRY(check_types(*call.args[0], vars, table, row));
        const auto* literal = test->right->as<Expr::Literal>();
        if (!literal || !literal->value.is(ValueKind::Type)) YOLT_FAULT("the parser always puts a type literal after 'is'");
        const Type narrowed = mark_error_sets(literal->value.as_type(), table);
        const Type then_type = TRY(check_types(*call.args[1], vars.with(subject->name, narrowed), table, row));
        // For x declared as 'int | blank' and tested with 'is int', the then branch sees int and
        // the else branch sees blank. When nothing is left over, the else branch keeps the
        // declared type of x.
        const std::optional<Type> rest = union_difference(*declared, narrowed);
        const Type else_type = rest ? TRY(check_types(*call.args[2], vars.with(subject->name, *rest), table, row))
                                    : TRY(check_types(*call.args[2], vars, table, row));
        if (std::optional<Type> joined = join_types(then_type, else_type)) return *joined;
        return error_new(fmt::format("Both branches of if() must have the same type (got {} and {}).",
                                     fmt_type(then_type), fmt_type(else_type)),
                         call_expr.pos);
    }();
}

Type mark_error_sets(Type written, const FunctionTable& table) {
    auto mark = [&table](Type member) {
        // A type with fields is returned untouched, so names nested inside it, such as an array's
        // element type, are not marked.
        if (member.has_fields()) return member;
        const DeclaredItem::Enum* declared = enum_item(table, member.name());
        if (declared && declared->error_set) return Type::error_set_type(member.name());
        return member;
    };
    // A union is taken apart and rebuilt, because the error-set flag belongs to its members and
    // not to the union.
    if (std::optional<std::vector<Type>> members = union_members(written)) {
        for (Type& member : *members) member = mark(member);
        return make_union(std::move(*members));
    }
    return mark(written);
}

Status check_is_test(Type subject, Type tested, size_t position) {
    const std::vector<Type> subject_members = union_members_or_self(subject);
    // The whole of a tested union must fit: a subject of 'int | blank' allows 'is int' but refuses
    // 'is int | text', since text is not among its members.
    for (Type member : union_members_or_self(tested)) {
        if (!type_in_list(member, subject_members))
            return error_new(fmt::format("A value of type {} can never be {}.", fmt_type(subject), fmt_type(tested)),
                             position);
    }
    return {};
}

Result<Type> check_in_operator(const Expr& node, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row) {
    const auto& binary = *node.as<Expr::Binary>();
    const Type subject = TRY(check_types(*binary.left, vars, table, row));
    const auto* range = binary.right->as<Expr::Call>();
    // `range` is null when the right side is not a call, so it may be used only after bounds are
    // reported. This relies on range_form_bounds doing so just for calls with at least two
    // arguments.
    if (const RangeBounds bounds = range_form_bounds(*binary.right, table); bounds != RangeBounds::None) {
        const Type low = TRY(check_types(*range->args[0], vars, table, row));
        const Type high = TRY(check_types(*range->args[1], vars, table, row));
        // The lower end always belongs to the range; only the upper end varies. With an exclusive
        // range from 1 to 5, the value 1 passes '1 <= 1' while 5 fails '5 < 5'.
        const std::string_view op = bounds == RangeBounds::Exclusive ? "<" : "<=";
        if (resolve_binary_operator("<=", low, subject) && resolve_binary_operator(op, subject, high))
            return Type::boolean();
        return error_new(fmt::format("'in' can't test {} against a range of {} to {}; they must be comparable{}with "
                                     "'<='.",
                                     description_of(subject), description_of(low), description_of(high),
                                     std::string(22, ' ')),
                         node.pos);
    }
    const Type haystack = TRY(check_types(*binary.right, vars, table, row));
    // The element type is the single field of the array or column. One without it has nothing to
    // compare against and falls through to the last error.
    if ((haystack.kind() == TypeKind::Column || haystack.kind() == TypeKind::Array) && haystack.fields().size() == 1) {
        const Type element = haystack.fields()[0].ty;
        auto is_enum = [&table](std::string_view name) { return is_enum_declaration(table, name); };
        // Membership follows the rules of equality, so the subject need not have exactly the
        // element's type.
        if (check_equality_types(subject, element, is_enum)) return Type::boolean();
        return error_new(fmt::format("'in' can't look for {} among {} elements.", description_of(subject),
                                     description_of(element)),
                         node.pos);
    }
    return error_new(fmt::format("'in' needs a range, array, or column on its right, got {}.{}", description_of(haystack),
                                 haystack.is(TypeKind::Text) ? " To look for text inside text, use contains(text, part)." : ""),
                     node.pos);
}

// Builds the scope for the arm's body on top of the outer variables, which stay unchanged. The
// subject must itself have fields and match by name, with or without its module prefix.
Result<TypeEnv> check_match_pattern(const StructPattern& pattern, Type subject, const TypeEnv& vars,
                                    const FunctionTable& table, const RowTypes* row) {
    if (!subject.has_fields() || !struct_name_matches(subject.name(), pattern.type_name))
        return error_with(ErrorCategory::Type,
                          fmt::format("A value of type {} can never be a {}.", fmt_type(subject), pattern.type_name),
                          pattern.pos);
    TypeEnv scope = vars;
    for (const StructPatternField& field : pattern.fields) {
        const TypeField* found = nullptr;
        // Unlabelled fields can never be named by a pattern, and the first field with the label
        // wins.
        for (const TypeField& candidate : subject.fields())
            if (!found && candidate.label && *candidate.label == field.name) found = &candidate;
        if (!found)
            return error_with(ErrorCategory::Type,
                              fmt::format("{} has no field {}.", pattern.type_name, quote_text(field.name)), pattern.pos);
        // A bare field name does no test; it becomes a variable of the field's type.
        if (!field.value) {
            scope = scope.with(field.name, found->ty);
            continue;
        }
        // The value is typed with the outer variables and not with `scope`, so it cannot use a
        // variable bound by a neighbouring field. If a pattern binds x and tests y against x, that
        // x is the outer one.
        const Type wanted = TRY(check_types(*field.value, vars, table, row));
        auto is_enum = [&table](std::string_view name) { return is_enum_declaration(table, name); };
        if (!check_equality_types(found->ty, wanted, is_enum))
            return error_with(ErrorCategory::Type,
                              fmt::format("{}'s {} field ({}) can't be compared to {} with '=='.", pattern.type_name,
                                          quote_text(field.name), fmt_type(found->ty), fmt_type(wanted)),
                              field.value->pos);
    }
    return scope;
}

// The first arm sets the running type and each later arm may change it, so an arm is checked
// against the join of all arms before it. On failure the running type is left as it was.
Status join_match_arm_types(std::optional<Type>& running, Type arm, size_t position) {
    if (!running) {
        running = arm;
        return {};
    }
    std::optional<Type> joined = join_types(*running, arm);
    if (!joined)
        return error_new(
            fmt::format("A match's arms must all have the same type; got {} and {}.", fmt_type(*running), fmt_type(arm)),
            position);
    running = *joined;
    return {};
}

// Names are compared as exact text and the result keeps the order of declaration. For variants A,
// B and C with A and C covered, it is a list holding only B.
std::optional<std::vector<std::string>> missing_enum_variants(std::string_view name,
                                                              std::span<const std::string> covered,
                                                              const FunctionTable& table) {
    const DeclaredItem::Enum* declared = enum_item(table, name);
    if (!declared) return std::nullopt;
    std::vector<std::string> missing;
    for (const std::string& variant : declared->variants) {
        bool seen = false;
        for (const std::string& done : covered) seen = seen || done == variant;
        if (!seen) missing.push_back(variant);
    }
    return missing;
}

std::vector<std::string> missing_union_members(std::span<const Type> members, std::span<const Type> covered) {
    std::vector<std::string> missing;
    for (Type member : members)
        if (!type_in_list(member, covered)) missing.push_back(fmt_type(member));
    return missing;
}

std::vector<Type> resolve_fnref_arguments(const Builtin& entry, std::vector<Type> args, const FunctionTable& table) {
    bool any_reference = false;
    // Without a reference among them the arguments go back as they came, before any signature is
    // taken apart.
    for (Type arg : args) any_reference = any_reference || fnref_target(arg).has_value();
    if (!any_reference) return args;
    const std::optional<Type> declared = entry.declared_type ? entry.declared_type : entry.generic_type;
    if (!declared) return args;
    std::optional<std::pair<std::vector<Type>, Type>> signature = function_type_params(*declared);
    if (!signature) return args;
    const std::vector<Type>& params = signature->first;
    // Arguments beyond the declared parameters are left alone, and so are missing ones; a wrong
    // count is not reported here.
    const size_t count = std::min(args.size(), params.size());
    // Ordinary arguments go first so that type variables are bound before a reference needs them,
    // wherever it stands. Given an array{T} parameter, a T to T function parameter and an
    // array{int} argument, T becomes int and the reference is then tried as int to int. Failed
    // unification is ignored, as this function reports no errors.
    TypeBindings bindings;
    for (size_t index = 0; index < count; ++index)
        if (!fnref_target(args[index])) (void)unify_types(params[index], args[index], bindings);
    for (size_t index = 0; index < count; ++index) {
        std::optional<std::string_view> target = fnref_target(args[index]);
        if (!target) continue;
        const Type wanted = substitute_type_vars(params[index], bindings);
        std::optional<std::pair<std::vector<Type>, Type>> wanted_signature = function_type_params(wanted);
        // A parameter that is no function type, or still has an unbound type variable, gives no
        // concrete signature to try, so the reference stays as it is.
        if (!wanted_signature || contains_type_var(wanted)) continue;
        TypeEnv scope;
        std::vector<ExprPtr> call_args;
        for (size_t position = 0; position < wanted_signature->first.size(); ++position) {
            std::string name = fmt::format("__argument_{}", position);
            // The environment must take the name before it is moved into the identifier on the
            // next line.
            scope = scope.with(name, wanted_signature->first[position]);
            call_args.push_back(make_expr(Expr::Identifier{std::move(name)}, 0));
        }
        // A call to the referenced function with variables of the wanted parameter types shows
        // whether it fits, using the ordinary rules for calls. Position 0 is harmless because an
        // error from this trial is dropped.
        const Expr trial(Expr::Call{std::string(*target), std::move(call_args)}, 0);
        Result<Type> typed = check_types(trial, scope, table, nullptr);
        // Only a fitting reference is replaced by the declared function type; one that fails keeps
        // its reference type for the caller to deal with.
        if (typed.ok() && type_accepts(wanted_signature->second, *typed)) args[index] = wanted;
    }
    return args;
}

std::pair<Result<Type>, std::vector<Type>> check_fn_body(const FnDecl& decl, const TypeEnv& params,
                                                         const FunctionTable& table) {
    // The push needs its matching pop on every path, so the body's result is stored whole and not
    // unwrapped with TRY, which would return early and leave the frame open. The collected types
    // are therefore returned even when the body fails.
    push_try_type_frame();
    Result<Type> result = check_types(*decl.body, params, table, nullptr);
    return {std::move(result), pop_try_type_frame()};
}

void record_try_error_type(Type type) { record_try_types(type); }

}  // namespace yolt
