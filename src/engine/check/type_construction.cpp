/*
 * Builds function-reference and union types and takes them apart again. The union helpers go
 * through union_members_or_self, so a plain type is handled as a union of one member; they filter
 * that list and rebuild the rest with make_union. Where nothing is left they return nullopt, which
 * callers must test before using the type.
 */
#include "engine/check/type_construction.hpp"

#include <utility>

namespace yolt {

// The target's name is stored as a named type in the only field, which is where fnref_target reads
// it back.
Type fnref_type(std::string_view function_name) {
    return Type::with_fields("fnref", {TypeField{std::nullopt, Type::named(function_name)}});
}

std::optional<std::string_view> fnref_target(Type type) {
    if (type.kind() != TypeKind::FnRef || !type.has_fields() || type.fields().empty()) return std::nullopt;
    return std::string_view(type.fields()[0].ty.name());
}

// A function type without fields has no known signature and can't be called, so it doesn't count.
bool is_function_like(Type type) {
    if (type.kind() == TypeKind::Function) return type.has_fields();
    return type.kind() == TypeKind::FnRef && type.has_fields() && !type.fields().empty();
}

std::optional<std::vector<Type>> union_members(Type type) {
    if (type.kind() != TypeKind::Union || !type.has_fields()) return std::nullopt;
    return union_members_or_self(type);
}

bool is_blank_member(Type type) { return !type.error_set() && type.is(TypeKind::Blank); }

bool is_error_member(Type type) { return type.error_set() || type.is(TypeKind::Error); }

// Together with error_part this splits a type in two: number | blank | error gives number | blank
// here and error there.
std::optional<Type> non_error_part(Type type) {
    std::vector<Type> kept;
    for (Type member : union_members_or_self(type))
        if (!is_error_member(member)) kept.push_back(member);
    if (kept.empty()) return std::nullopt;
    return make_union(std::move(kept));
}

std::optional<Type> error_part(Type type) {
    std::vector<Type> kept;
    for (Type member : union_members_or_self(type))
        if (is_error_member(member)) kept.push_back(member);
    if (kept.empty()) return std::nullopt;
    return make_union(std::move(kept));
}

bool is_supported_union(Type type) {
    int ordinary = 0;
    for (Type member : union_members_or_self(type))
        if (!is_blank_member(member) && !is_error_member(member)) ++ordinary;
    // At most one member may be something other than blank or an error. number | blank | error
    // passes, number | string doesn't.
    return ordinary < 2;
}

std::optional<Type> join_types(Type a, Type b) {
    // Equal types are returned before the union test, so they join whatever their members are.
    if (a == b) return a;
    Type joined = make_union({a, b});
    if (!is_supported_union(joined)) return std::nullopt;
    return joined;
}

// Members of b that a lacks are ignored: number | blank minus blank | error leaves number.
std::optional<Type> union_difference(Type a, Type b) {
    std::vector<Type> removed = union_members_or_self(b);
    std::vector<Type> kept;
    for (Type member : union_members_or_self(a))
        if (!type_in_list(member, removed)) kept.push_back(member);
    if (kept.empty()) return std::nullopt;
    return make_union(std::move(kept));
}

bool type_may_be_error(Type type) { return type.error_set() || type.is(TypeKind::Error); }

}  // namespace yolt
