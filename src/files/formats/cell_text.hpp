#pragma once
// The texts of values in the files save writes: table files, CSV and TSV fields, and the JSON
// strings of JSON lines. Each reads back as the same value through the cell readers of
// cell_values.hpp: numbers and amounts normalised (2.50 as 2.5, $12.5, 12.5t, 25%, 12.5 EUR),
// booleans as true and false, the other scalars as they are displayed.
#include <string>

#include "engine/ground/error.hpp"
#include "engine/values/elements.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// "can't write a {} value to a workbench file", with the display of the value's static type:
// for fractions, blanks and every value that is not a scalar.
ExpressionError unwritable_cell_error(const Value& value);

// Appends the cell text of `value`, or fails with `unwritable_cell_error`.
Status append_cell_text(std::string& out, const Value& value);
Result<std::string> render_table_file_cell(const Value& value);

// Appends the cell text of element `row` of `column`, which the caller found not blank; the
// typed layouts are written without making a value.
Status append_element_cell_text(std::string& out, const Elements& column, size_t row);

// The decimal normalised in plain notation: 2.50 gives 2.5, 3.0 gives 3, -0.50 gives -0.5.
void append_normalized_decimal(std::string& out, const Decimal& value);

// For writers that lay out many cells at once: the cell text of a non-blank element of an int,
// bool or decimal layout (64-bit mantissas), or of a date of the years 0 to 9999, written at
// `into`, which has room for `kTypedCellTextBound` bytes; answers the end, or null for any
// other element (whose text `append_element_cell_text` gives).
inline constexpr size_t kTypedCellTextBound = 64;
char* write_typed_cell_text(char* into, const Elements& column, size_t row);
// The parts of it: a decimal's normalised text (null for a mantissa beyond 64 bits) and a
// date's (null outside the years 0 to 9999).
char* write_normalized_decimal(char* into, const Decimal& value);
char* write_date_text(char* into, Date date);

}  // namespace yolt
