#pragma once
// Generic functions: type variables with capabilities ('where T supports add') and accepted
// types ('T accepts int'), unification of declared parameter types with argument types,
// substitution of the bindings, constraint checks and the typing of operators on type
// variables. All pure functions of Types; failures are message texts that the callers
// position and prefix.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"
#include "engine/values/type.hpp"

namespace yolt {

// The capability words a where clause may name.
inline constexpr std::string_view kCapabilityWords[] = {"add", "subtract", "multiply", "divide", "equal", "ordered"};

// Type-variable name -> the type bound to it, one map per checked call.
using TypeBindings = std::map<std::string, Type, std::less<>>;

struct TypeVarParts {
    std::string name;
    std::vector<std::string> supports;
    std::vector<Type> accepts;
};

// The "typevar" record: supports sorted and distinct, "ordered" bringing "equal".
Type make_type_var(std::string_view name, std::vector<std::string> capabilities, std::vector<Type> accepts);
// The parts of a "typevar" with at least one field, read by position.
std::optional<TypeVarParts> as_type_var(Type type);
bool is_type_var(Type type);
bool contains_type_var(Type type);
// Appends every distinct type variable met depth-first (not looking inside a type variable).
void collect_type_vars(Type type, std::vector<Type>& out);
Type substitute_type_vars(Type type, const TypeBindings& bindings);
// Binds the type variables of `expected` against `actual`; none on success, else a message.
std::optional<std::string> unify_types(Type expected, Type actual, TypeBindings& bindings);
// A type variable's name; any other type's display.
std::string type_display_name(Type type);
bool accepts_with_promotion(Type declared, Type actual);
bool type_supports_capability(Type type, std::string_view word);
// An operator with a type-variable operand: none when neither operand is one, else the
// result type or an error holding only a message.
std::optional<Result<Type>> check_generic_operator(std::string_view op, Type left, Type right);
// Whether a bound type meets the variable's capabilities and accepted types.
std::optional<std::string> check_constraints_met(Type type_var, Type bound);

}  // namespace yolt
