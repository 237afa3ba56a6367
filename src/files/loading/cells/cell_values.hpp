#pragma once
// Cell texts as values of a declared column type. Every cell is read as one literal of its type:
// through the text conversions of the cast table where the type has one, as one literal of the
// language otherwise (tonnage 12.5t, percent 25%, durations, complex numbers). A cell is never
// run as source text.
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The value of one cell for a column type without "?" (one of the sixteen column type words).
// The failure's message comes from the conversion ("abc is not a valid integer."); for a type
// read as a literal it is "Expected {}, got {}." for a literal of another type, else
// "Cannot cast text to {}: {}".
Result<Value> parse_cell_as_type(std::string_view text, Type type);

// A cell that did not convert: its 0-based row and the conversion's message.
struct CellProblem {
    size_t row = 0;
    std::string message;
};

}  // namespace yolt
