#pragma once
// A table's style rules on a worksheet: each rule that has a spreadsheet form becomes a
// conditional format (highlights as formula rules, two- and three-colour scales, data bars);
// the others are resolved here into fixed fills that the cell writer paints.
#include <optional>
#include <string>

#include "engine/values/styles.hpp"
#include "engine/values/value.hpp"

namespace yolt {

class StyleSheet;

// A fixed fill: the background and the text colour on it.
struct CellFill {
    Color fill;
    Color text;
};

// The fixed fills of the rules left over: their resolved looks, by column and row; empty when
// there are none.
struct CellFills {
    StyleGrid grid;
    // The fill of a cell with its text colour (the fill's contrast when the look has none).
    std::optional<CellFill> at(size_t column, size_t row) const;
    // Whether some cell of the column has a fill.
    bool any_in(size_t column) const;
};

// The worksheet's part of the rules: its conditional formats, the extension that data bars
// need (both XML, empty when there are none) and the fixed fills of the rest.
struct SheetRules {
    std::string formats;
    std::string extensions;
    CellFills fills;
};

// The rules of `table` (a table value), their looks added to `styles`. Nothing comes of a table
// without columns or rows; a rule naming a column the table lacks leaves no trace.
SheetRules sheet_rules(const Value& table, StyleSheet& styles);

}  // namespace yolt
