/*
 * Represents type variables as ordinary Type records and does the type work of generic calls and
 * generic bodies. For a call, unify_types fills the bindings from the argument types,
 * check_constraints_met tests a bound type against its variable's limits, and substitute_type_vars
 * puts the bindings into a declared type. Unification does not look at the limits, so a successful
 * binding still needs the constraint check. Within a generic body, check_generic_operator judges
 * operators by the capabilities the variable declares.
 */
#include "engine/check/generics.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "engine/operators/operators.hpp"

namespace yolt {
namespace {

// A number type that carries an error set is not bare, which keeps it out of the int and decimal
// widening rules below.
bool is_bare(Type type, TypeKind kind) { return type.is(kind) && !type.error_set(); }

bool resolves(std::string_view op, Type left, Type right) {
    return resolve_binary_operator(op, left, right).has_value();
}

// Stricter than resolves: an operator that exists for these operands but yields a different type
// does not count.
bool resolves_to(std::string_view op, Type left, Type right, Type wanted) {
    std::optional<ResolvedOperator> resolved = resolve_binary_operator(op, left, right);
    return resolved && resolved->result == wanted;
}

}  // namespace

Type make_type_var(std::string_view name, std::vector<std::string> capabilities, std::vector<Type> accepts) {
    const bool ordered = std::find(capabilities.begin(), capabilities.end(), "ordered") != capabilities.end();
    const bool equal = std::find(capabilities.begin(), capabilities.end(), "equal") != capabilities.end();
    // Must run before the sort, since it appends at the end. {"ordered", "add"} becomes add,
    // equal, ordered.
    if (ordered && !equal) capabilities.emplace_back("equal");
    std::sort(capabilities.begin(), capabilities.end());
    capabilities.erase(std::unique(capabilities.begin(), capabilities.end()), capabilities.end());
    std::vector<TypeField> supports;
    supports.reserve(capabilities.size());
    // Each word is stored as the name of a type, because a record's fields can hold only types;
    // as_type_var reads it back through name().
    for (const std::string& word : capabilities) supports.push_back(TypeField{std::nullopt, Type::named(word)});
    std::vector<TypeField> accepted;
    // Accepted types keep the given order and any duplicates, unlike the capabilities.
    accepted.reserve(accepts.size());
    for (Type type : accepts) accepted.push_back(TypeField{std::nullopt, type});
    // The order name, supports, accepts is a contract with as_type_var, which reads by index and
    // ignores the labels.
    return Type::with_fields("typevar", {TypeField{std::string("name"), Type::named(name)},
                                         TypeField{std::string("supports"), Type::with_fields("list", std::move(supports))},
                                         TypeField{std::string("accepts"), Type::with_fields("list", std::move(accepted))}});
}

std::optional<TypeVarParts> as_type_var(Type type) {
    if (type.kind() != TypeKind::TypeVar || !type.has_fields() || type.fields().empty()) return std::nullopt;
    auto fields = type.fields();
    TypeVarParts parts;
    parts.name = fields[0].ty.name();
    // A record with fewer than three fields is still valid; the missing lists simply stay empty.
    if (fields.size() > 1)
        for (const TypeField& field : fields[1].ty.fields()) parts.supports.push_back(field.ty.name());
    if (fields.size() > 2)
        for (const TypeField& field : fields[2].ty.fields()) parts.accepts.push_back(field.ty);
    return parts;
}

bool is_type_var(Type type) { return type.kind() == TypeKind::TypeVar && type.has_fields() && !type.fields().empty(); }

// Tests the kind alone, so a type variable without fields counts here although is_type_var rejects
// it. An explicit stack replaces recursion.
bool contains_type_var(Type type) {
    std::vector<Type> pending{type};
    while (!pending.empty()) {
        Type current = pending.back();
        pending.pop_back();
        if (current.kind() == TypeKind::TypeVar) return true;
        for (const TypeField& field : current.fields()) pending.push_back(field.ty);
    }
    return false;
}

void collect_type_vars(Type type, std::vector<Type>& out) {
    if (type.kind() == TypeKind::TypeVar) {
        if (!type_in_list(type, out)) out.push_back(type);
        return;
    }
    for (const TypeField& field : type.fields()) collect_type_vars(field.ty, out);
}

Type substitute_type_vars(Type type, const TypeBindings& bindings) {
    if (std::optional<TypeVarParts> variable = as_type_var(type)) {
        auto found = bindings.find(variable->name);
        if (found != bindings.end()) return found->second;
        // An unbound variable turns into a plain type with its name. unify_types relies on this,
        // passing empty bindings to show a declared type readably in its message.
        return Type::named(variable->name);
    }
    if (!type.has_fields()) return type;
    // Substitution can make members equal: with T bound to int, the union of T and int has int
    // twice. The members therefore go through make_union instead of being stored as they are.
    if (is_union_type(type)) {
        std::vector<Type> members;
        members.reserve(type.fields().size());
        for (const TypeField& field : type.fields()) members.push_back(substitute_type_vars(field.ty, bindings));
        return make_union(std::move(members));
    }
    if (!contains_type_var(type)) return Type::with_field_view(type.name(), type.fields());
    std::vector<TypeField> fields;
    fields.reserve(type.fields().size());
    for (const TypeField& field : type.fields())
        fields.push_back(TypeField{field.label, substitute_type_vars(field.ty, bindings)});
    return Type::with_fields(type.name(), std::move(fields));
}

// Bindings are written as the walk proceeds and are not rolled back, so after a failure the map
// may hold some of them.
std::optional<std::string> unify_types(Type expected, Type actual, TypeBindings& bindings) {
    if (std::optional<TypeVarParts> variable = as_type_var(expected)) {
        if (is_union_type(actual))
            return fmt::format("{} can't be the union {}; narrow it first", variable->name, fmt_type(actual));
        auto found = bindings.find(variable->name);
        if (found == bindings.end()) {
            bindings.emplace(variable->name, actual);
            return std::nullopt;
        }
        const Type bound = found->second;
        if (bound == actual) return std::nullopt;
        // The one widening rule: an int and a decimal unify as decimal.
        if (is_bare(bound, TypeKind::Int) && is_bare(actual, TypeKind::Decimal)) {
            // The earlier binding is widened in place, so argument order doesn't matter: int then
            // decimal ends as decimal, and decimal then int stays decimal through the next test.
            found->second = actual;
            return std::nullopt;
        }
        if (is_bare(bound, TypeKind::Decimal) && is_bare(actual, TypeKind::Int)) return std::nullopt;
        return fmt::format("{} and {} do not unify as {}", type_display_name(bound), type_display_name(actual),
                           variable->name);
    }
    if (contains_type_var(expected)) {
        // Around a variable the shapes must match exactly in name and field count; promotion is
        // not tried at this level. Field labels are not compared.
        if (!expected.has_fields() || !actual.has_fields() || expected.name() != actual.name() ||
            expected.fields().size() != actual.fields().size())
            return fmt::format("expected {}, got {}", fmt_type(substitute_type_vars(expected, {})), fmt_type(actual));
        auto expected_fields = expected.fields();
        auto actual_fields = actual.fields();
        for (size_t index = 0; index < expected_fields.size(); ++index) {
            // Fields share one set of bindings, so a variable met in an earlier field restricts
            // the later ones.
            if (std::optional<std::string> message = unify_types(expected_fields[index].ty, actual_fields[index].ty, bindings))
                return message;
        }
        return std::nullopt;
    }
    if (type_accepts(expected, actual)) return std::nullopt;
    return fmt::format("expected {}, got {}", fmt_type(expected), fmt_type(actual));
}

std::string type_display_name(Type type) {
    if (std::optional<TypeVarParts> variable = as_type_var(type)) return variable->name;
    return fmt_type(type);
}

bool accepts_with_promotion(Type declared, Type actual) {
    // For a type variable, only its listed types and the variable itself are accepted; number
    // promotion does not apply.
    if (std::optional<TypeVarParts> variable = as_type_var(declared))
        return type_in_list(actual, variable->accepts) || actual == declared;
    if (declared == actual) return true;
    const bool plain_number = is_bare(actual, TypeKind::Int) || is_bare(actual, TypeKind::Decimal);
    // Promotion goes one way: a declared currency takes a bare int or decimal, but a declared int
    // does not take a decimal.
    return plain_number && (declared.is(TypeKind::Currency) || declared.is(TypeKind::Decimal) || declared.is(TypeKind::Tonnage));
}

bool type_supports_capability(Type type, std::string_view word) {
    // For a type variable the declared words are the whole truth; no operator is tried. The tests
    // below are for concrete types.
    if (std::optional<TypeVarParts> variable = as_type_var(type))
        return std::find(variable->supports.begin(), variable->supports.end(), word) != variable->supports.end();
    if (word == "add") return resolves_to("+", type, type, type);
    if (word == "subtract") return resolves_to("-", type, type, type);
    if (word == "multiply") return resolves_to("*", type, type, type);
    if (word == "equal") {
        if (resolves("=", type, type)) return true;
        // A fallback for types on which "=" does not resolve: one without fields whose name starts
        // with a capital letter from A to Z counts as comparable.
        return !type.has_fields() && !type.name().empty() && type.name()[0] >= 'A' && type.name()[0] <= 'Z';
    }
    if (word == "ordered") return resolves("<", type, type);
    // Both divisors must work and give back the same type, because check_generic_operator lets a
    // generic value be divided by either.
    if (word == "divide")
        return resolves_to("/", type, Type::decimal(), type) && resolves_to("/", type, Type::int_(), type);
    // An unknown word counts as unsupported, so a constraint naming it fails instead of being
    // ignored.
    return false;
}

std::optional<Result<Type>> check_generic_operator(std::string_view op, Type left, Type right) {
    const bool left_generic = is_type_var(left);
    if (!left_generic && !is_type_var(right)) return std::nullopt;
    // With two type variables the left one is used in messages and capability checks. Where both
    // must match, differing operands are refused first, so the choice has no effect.
    const Type generic = left_generic ? left : right;
    const std::string name = type_display_name(generic);
    auto needs = [&](std::string_view word, Type result) -> Result<Type> {
        if (type_supports_capability(generic, word)) return result;
        return error_new(fmt::format("{} doesn't support {} here: declare it with 'where {} supports {}'.", name, op,
                                     name, word));
    };
    auto cannot_combine = [&]() -> Result<Type> {
        return error_new(fmt::format("{} can't combine {} and {}.", op, type_display_name(left), type_display_name(right)));
    };
    if (op == "+" || op == "-" || op == "*") {
        // The operands must be the identical type, so T + int is refused here even when T accepts
        // int.
        if (left != right) return cannot_combine();
        return needs(op == "+" ? "add" : op == "-" ? "subtract" : "multiply", generic);
    }
    if (op == "<" || op == ">" || op == "<=" || op == ">=") {
        if (left != right) return cannot_combine();
        return needs("ordered", Type::boolean());
    }
    if (op == "=" || op == "<>") {
        if (left != right) return cannot_combine();
        return needs("equal", Type::boolean());
    }
    if (op == "/") {
        // Division is the one operator with unlike operands: T / int gives T, while T / T and int
        // / T are refused.
        if (!left_generic || !(is_bare(right, TypeKind::Int) || is_bare(right, TypeKind::Decimal)))
            return error_new(fmt::format(
                "A generic {} can only be divided by a plain number (int or decimal), e.g. total / count.", name));
        return needs("divide", generic);
    }
    return cannot_combine();
}

std::optional<std::string> check_constraints_met(Type type_var, Type bound) {
    std::optional<TypeVarParts> variable = as_type_var(type_var);
    if (!variable) return std::nullopt;
    for (const std::string& word : variable->supports) {
        // The bound type may itself be a type variable, when one generic function calls another;
        // its own declared words then have to cover those required.
        if (!type_supports_capability(bound, word))
            return fmt::format("{} doesn't support {} (required of {})", type_display_name(bound), word, variable->name);
    }
    for (Type accepted : variable->accepts) {
        // The bound type stands as the declared side. For a variable that accepts int, a binding
        // to currency passes by promotion; for one that accepts decimal, a binding to int fails.
        if (!accepts_with_promotion(bound, accepted))
            return fmt::format("{} doesn't accept {} (required of {})", type_display_name(bound), fmt_type(accepted),
                               variable->name);
    }
    return std::nullopt;
}

}  // namespace yolt
