#pragma once
// Box-drawn tables for the terminal: every row and column, each column as wide as its
// widest text, numeric columns right-aligned; with colour on, cells take their type's
// colour, colour values show as swatches, and resolved style rules paint fills and bars.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/style.hpp"
#include "engine/values/styles.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The drawn table, lines joined by "\n", no final line break. `value` must be a table; its
// style rules are resolved only while colour is on.
std::string render_table_value(const Value& value, bool colour);
// `styles` may be shorter than the table either way: cells beyond it take their type colour.
std::string render_table_styled(const TablePayload& table, const Styling& styling, const StyleGrid& styles);

// One horizontal line: runs of width + 2 "─" joined by `junction`, between `left` and `right`.
std::string render_border_line(const std::vector<size_t>& widths, const Styling& styling, std::string_view left,
                               std::string_view junction, std::string_view right);

}  // namespace yolt
