#pragma once
// A table's style rules on a worksheet: each rule that has a spreadsheet form becomes a
// conditional format (highlights as formula rules, two- and three-colour scales, data bars);
// the others are resolved here into fixed fills that the cell writer paints.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/values/styles.hpp"
#include "engine/values/value.hpp"

struct lxw_workbook;
struct lxw_worksheet;

namespace yolt {

// A fixed fill: the background and the text colour on it.
struct CellFill {
    Color fill;
    Color text;
};

// The fixed fills of the rules left over: their resolved looks, by column and row; empty when
// there are none.
struct CellFills {
    StyleGrid grid;
    std::optional<std::string> failure;  // the writer's error text
    // The fill of a cell with its text colour (the fill's contrast when the look has none).
    std::optional<CellFill> at(size_t column, size_t row) const;
};

// Adds the conditional formats of `table`'s rules to `sheet` (a table value) and answers the
// fixed fills of the rest. Nothing is added for a table without columns or rows; a rule
// naming a column the table lacks leaves no trace.
CellFills add_sheet_styles(const Value& table, lxw_workbook* workbook, lxw_worksheet* sheet);

// A colour as the writer takes it: r, g and b (alpha dropped), black included.
uint32_t workbook_rgb(Color colour);

}  // namespace yolt
