#pragma once
// A cell text read as one literal of the language, never run: a literal token (a number, an
// amount, a duration, a calendar value, a string, a char, true or false, ...) after an optional
// minus; a complex number as it is displayed (3+4i, 1-1i); or a duration whose groups carry
// their own signs, the display of a duration of mixed signs (1mo -1d).
#include <optional>
#include <string_view>

#include "engine/values/value.hpp"

namespace yolt {

// The literal's value; none for any other text (an expression, a name, a literal whose value
// does not fit its type).
std::optional<Value> cell_literal(std::string_view text);

}  // namespace yolt
