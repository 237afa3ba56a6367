#pragma once
// Small readers shared by the checks and evaluations of the core builtins: literal arguments
// of a call node, the element type of a sequence type, the elements of an array or column
// value, and the one-collection rule of the aggregates.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/syntax/ast.hpp"
#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The argument expressions of a call node (empty for any other node).
std::span<const ExprPtr> call_args(const Expr& call);
// The text of argument `index` when it is written as a literal text.
std::optional<std::string_view> literal_text_arg(const Expr& call, size_t index);
// Whether argument `index` is the literal "∞" (the decimal of largest magnitude).
bool is_literal_infinity_arg(const Expr& call, size_t index);

// A check failure: the message at the call's offset, without category.
inline ExpressionError check_failure(const Expr& call, std::string message) { return error_new(std::move(message), call.pos); }

// For argument types that are all int or decimal: decimal when one is decimal, else int
// (also for no types). Nullopt when some type is neither.
std::optional<Type> numbers_type(std::span<const Type> types);
// The element type of an "array" or "column" type carrying its one field.
std::optional<Type> sequence_element_type(Type type);
// Whether the type is named "array" or "column" (with or without its field).
bool is_sequence_type(Type type);

// The elements of an array or column value; null for any other value.
const Elements* sequence_elements(const Value& value);
// The element type of an array or column value (blank for any other value).
Type sequence_value_element_type(const Value& value);
// The one-collection rule: exactly one array or column argument stands for its elements
// (shared), every other argument list for itself.
Elements one_collection(std::span<const Value> args);

}  // namespace yolt
