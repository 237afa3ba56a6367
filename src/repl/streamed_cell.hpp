#pragma once
// A box cell whose text is written in pieces (a variable's value, which may be a table of a
// million rows), shown as box cells show texts: control characters and line breaks escaped.
// It is measured in one pass and drawn in another, neither holding the whole text.
#include <cstddef>
#include <functional>

#include "engine/values/text_forms/value_text_writer.hpp"
#include "terminal/text_out.hpp"

namespace yolt {

// Writes the text of the cell in `row` to the sink.
using CellPieces = std::function<Status(size_t row, TextPieceSink& sink)>;

// The display width of the escaped text; Ctrl-C stops it (the interrupted error).
Result<size_t> measure_streamed_cell(const CellPieces& pieces, size_t row);
// Appends the escaped text to `out`, handing full pieces on as it grows; true when a piece
// went out, which cut the line where it stood.
Result<bool> draw_streamed_cell(const CellPieces& pieces, size_t row, TextOut& out);

}  // namespace yolt
