#pragma once
// Box-drawn tables for the terminal: every row and column, each column as wide as its
// widest text, numeric columns right-aligned; with colour on, cells take their type's
// colour, colour values show as swatches, and resolved style rules paint fills and bars.
// The widths come from one pass over the cells; the lines are then written one by one, so
// a table of any length prints in the memory of its longest line.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/style.hpp"
#include "terminal/text_out.hpp"
#include "engine/values/styles.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The drawn table, lines joined by "\n", no final line break. `value` must be a table; its
// style rules are resolved only while colour is on.
std::string render_table_value(const Value& value, bool colour);
// The same, written to `out` line by line; fails only when `out` does (Ctrl-C, a failed write).
Status write_table_value(const Value& value, bool colour, TextOut& out);
// `styles` may be shorter than the table either way: cells beyond it take their type colour.
std::string render_table_styled(const TablePayload& table, const Styling& styling, const StyleGrid& styles);
Status write_table_styled(const TablePayload& table, const Styling& styling, const StyleGrid& styles, TextOut& out);

// One horizontal line: runs of width + 2 "─" joined by `junction`, between `left` and `right`.
std::string render_border_line(const std::vector<size_t>& widths, const Styling& styling, std::string_view left,
                               std::string_view junction, std::string_view right);
void append_border_line(std::string& out, const std::vector<size_t>& widths, const Styling& styling,
                        std::string_view left, std::string_view junction, std::string_view right);

}  // namespace yolt
