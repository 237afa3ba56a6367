#pragma once
// The collection constructors array, column, matrix and table, the sizes rowcount and
// colcount, and the element-type rule they share with summarize, extend and set_column.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The one element type of a non-empty list: the type itself when all are equal, T? for T
// and blank, none otherwise (int and decimal are not promoted).
std::optional<Type> common_element_type(std::span<const Type> types);
// `common_element_type` of the values' static types, else the first value's type.
Type infer_element_type(std::span<const Value> values);
// The element type `array` and `column` build with: `common_element_type` of the values'
// static types, else their union, as the check typed the values (`int | error` arguments
// holding an int and an error value).
Type constructor_element_type(std::span<const Value> values);

// The type of a column type word ("int", "tonnage?", ...: one of `column_type_words`, with "?"
// for the optional column), matched exactly; none for any other text.
std::optional<Type> parse_column_type_word(std::string_view word);
// A column list "name:text, qty:tonnage?" as (normalised name, type) pairs in order.
Result<std::vector<std::pair<std::string, Type>>> parse_column_specs(std::string_view text);
// The empty table of a literal column list; a failure carries `position`.
Result<Value> table_from_column_specs(std::string_view text, std::optional<size_t> position);

}  // namespace yolt
