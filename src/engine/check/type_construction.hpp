#pragma once
// Building composite static types and taking them apart: named types, function references,
// union members, the error and non-error parts of a type and the join of two branch types.
// All pure; none fails ("none" is an empty optional).
#include <optional>
#include <string_view>
#include <vector>

#include "engine/values/type.hpp"

namespace yolt {

inline Type named_type(std::string_view name) { return Type::named(name); }
// "fnref" with one unlabelled field, the bare type named after the function.
Type fnref_type(std::string_view function_name);
// The referenced function's name, for an "fnref" with fields; none otherwise.
std::optional<std::string_view> fnref_target(Type type);
// "function" with fields present, or "fnref" with at least one field.
bool is_function_like(Type type);

// The members of a "union" with fields; none for any other type.
std::optional<std::vector<Type>> union_members(Type type);
bool is_blank_member(Type type);
// The bare "error" or any error set.
bool is_error_member(Type type);
// Without the error members, rebuilt as a union; none when nothing is left.
std::optional<Type> non_error_part(Type type);
// Only the error members; none when there are none.
std::optional<Type> error_part(Type type);
// At most one ordinary member.
bool is_supported_union(Type type);
// The type covering both branches, or none when the language cannot express it.
std::optional<Type> join_types(Type a, Type b);
// The members of `a` that are not members of `b`; none when nothing is left.
std::optional<Type> union_difference(Type a, Type b);
// True for the bare "error" and every error set (never for a union).
bool type_may_be_error(Type type);

}  // namespace yolt
