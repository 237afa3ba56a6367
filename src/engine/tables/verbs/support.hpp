#pragma once
// Small rules shared by the table verbs' checks and evaluations.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "engine/ground/error.hpp"
#include "engine/syntax/ast.hpp"
#include "engine/values/type.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The fields of argument `index`'s table type, or "{}'s first argument must be a table." (the
// checks need the column list, so a table type without one is refused the same way).
Result<std::span<const TypeField>> table_fields_first_arg(std::span<const Type> types, const Expr& call);

// The key under which select's and drop's name sets hold a column name: its full lower-case
// form.
std::string column_name_key(std::string_view name);

// "{}'s {} must be literal text." with the name the call was written with.
ExpressionError literal_text_required(const Expr& call, std::string_view what);

// "{} requires a table." (the evaluations' guard; `what` is "select()", "lookup()'s
// reference" ...).
ExpressionError table_required(std::string_view what);

// The first schema entry whose name matches ignoring ASCII case.
const TypeField* find_field(std::span<const TypeField> fields, std::string_view name);

// `result` with the style rules of `input` that still apply to it: whole-row rules and those
// of a column `result` has.
Value with_input_rules(const Value& result, const Value& input);

}  // namespace yolt
