/*
 * Writes table rows as JSON lines. The JsonLinesRecords constructor prepares what is the same for
 * every row, the quoted keys and the text columns' spans, and append_rows then joins them with
 * each cell's value from append_json_value. json_lines_text runs this over all the rows at once.
 */
#include "files/formats/json_lines/writer.hpp"

#include <algorithm>

#include "engine/ground/interrupt.hpp"
#include "files/formats/cell_text.hpp"
#include "files/formats/json_lines/json_text.hpp"

namespace yolt {
namespace {

// One value as JSON; `scratch` holds the cell text of a value written as a string.
Status append_json_value(std::string& out, std::string& scratch, const Elements& cells, const TextSpan& texts,
                         size_t row) {
    if (cells.is_blank(row)) {
        out += "null";
        return {};
    }
    switch (cells.layout()) {
        case ElementLayout::Int:
        case ElementLayout::Decimal:
        case ElementLayout::Bool: return append_element_cell_text(out, cells, row);
        case ElementLayout::Text: append_json_string(out, texts[row]); return {};
        // The kind can differ from row to row here, so each value decides: numbers and booleans go
        // out bare, others leave the switch to be quoted.
        case ElementLayout::Boxed: {
            const Value& value = cells.values()[row];
            if (value.is_number() || value.is(ValueKind::Bool)) return append_cell_text(out, value);
            break;
        }
        case ElementLayout::Date:
        case ElementLayout::DateTime:
        case ElementLayout::Time:
        case ElementLayout::Char: break;
    }
    // The text is appended, so the previous value's must go first; the buffer is reused between
    // cells.
    scratch.clear();
    TRY_STATUS(append_element_cell_text(scratch, cells, row));
    append_json_string(out, scratch);
    return {};
}

}  // namespace

JsonLinesRecords::JsonLinesRecords(const TablePayload& table) : m_table(table) {
    // Only columns that have both a schema entry and data are written.
    const size_t columns = std::min(table.schema.size(), table.columns.size());
    m_keys.resize(columns);
    m_texts.resize(columns);
    for (size_t column = 0; column < columns; ++column) {
        if (table.columns[column].layout() == ElementLayout::Text) m_texts[column] = table.columns[column].texts();
        append_json_string(m_keys[column], table.schema[column].first);
        // A column named price is kept as "price": with its quotes and colon.
        m_keys[column] += ':';
    }
}

// Writes only to `out` and its own scratch, which is what lets threads share one object. On
// failure `out` keeps what was appended so far, possibly part of a line.
Status JsonLinesRecords::append_rows(std::string& out, size_t begin, size_t end) const {
    std::string scratch;
    for (size_t row = begin; row < end; ++row) {
        TRY_STATUS(check_interrupt_at(row));
        out += '{';
        for (size_t column = 0; column < m_keys.size(); ++column) {
            if (column > 0) out += ',';
            out += m_keys[column];
            TRY_STATUS(append_json_value(out, scratch, m_table.columns[column], m_texts[column], row));
        }
        out += "}\n";
    }
    return {};
}

Result<std::string> json_lines_text(const TablePayload& table) {
    std::string out;
    TRY_STATUS(JsonLinesRecords(table).append_rows(out, 0, table.row_count()));
    return out;
}

}  // namespace yolt
