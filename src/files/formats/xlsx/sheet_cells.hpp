#pragma once
// The cells of a worksheet as XML: the bold header row and the data rows, a range of rows at a
// time on any thread. Each cell is written with its spreadsheet type (number, boolean, inline
// text, or a blank that carries a format) and the index of its look in the styles part; every
// look is made before any row is written (in column order, then in the order of the rows), so
// the bytes of a row do not depend on which rows were written before it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/elements.hpp"
#include "engine/values/value.hpp"

namespace yolt {

class StyleSheet;
struct CellFills;

// The longest text a cell holds, in characters.
inline constexpr size_t kMaxCellCharacters = 32'767;

class SheetCellWriter {
public:
    // Plans the cells of the table's first `columns` columns: each cell's look from the
    // column's type, money amounts, colour values and `fills`, added to `styles`.
    SheetCellWriter(const TablePayload& table, size_t columns, const CellFills& fills, StyleSheet& styles);

    // The header row (sheet row 1): the column names in bold, none without columns. Fails as a
    // text cell does.
    Status append_header(std::string& out) const;
    // The rows of data rows [begin, end) (sheet rows begin + 2 on); a row without a cell to
    // write is left out. Fails at the first text that a workbook can't hold; reads the
    // interrupt flag.
    Status append_rows(std::string& out, size_t begin, size_t end) const;
    // At least the bytes `append_rows` writes for all the data rows: each cell at its longest for
    // its column's layout and looks, a text at its longest escaped, seven bytes for each byte of
    // the column's display texts (`text_bytes`, as measured), or, when `scan_texts`, what the
    // texts of text columns take escaped, scanned on the workers.
    uint64_t most_rows_bytes(const std::vector<uint64_t>& text_bytes, bool scan_texts) const;

private:
    struct Column {
        const Elements* values = nullptr;
        ElementLayout layout = ElementLayout::Boxed;
        bool has_blanks = false;
        // The items of a typed layout or the boxed values (for texts, their span) and the
        // blanks of a typed layout, read without a call per cell.
        const void* items = nullptr;
        TextSpan texts;
        const BlankMask* blanks = nullptr;
        std::string letters;
        uint32_t style = 0;                // the look of a cell with nothing of its own
        std::vector<uint32_t> row_styles;  // each row's look, when they differ
    };
    void plan_row_styles(const CellFills& fills, const std::vector<std::string>& number_formats, StyleSheet& styles);

    const TablePayload& m_table;
    uint32_t m_header_style = 0;
    std::vector<Column> m_columns;
};

}  // namespace yolt
