/*
 * Turns a table's columns into delimited text by appending to a string the caller owns. The
 * constructor works out once per column what the row loop needs: whether cells can skip the
 * quoting check, whether blanks must be looked for, and the text span. Each cell is written bare
 * at the end of the output, then enclosed in place if its bytes call for it. Both append methods
 * are const and change only `out`.
 */
#include "files/formats/delimited/writer.hpp"

#include "engine/ground/interrupt.hpp"
#include "files/formats/cell_text.hpp"

namespace yolt {
namespace {

bool needs_quotes(std::string_view field, char delimiter) {
    for (char c : field) {
        if (c == delimiter || c == '"' || c == '\n' || c == '\r') return true;
    }
    return false;
}

void append_quoted(std::string& out, std::string_view field) {
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// Encloses the field written from `start` to the end of `out`, when it needs it.
void quote_in_place(std::string& out, size_t start, char delimiter) {
    const std::string_view field = std::string_view(out).substr(start);
    if (!needs_quotes(field, delimiter)) return;
    // The copy is needed because `field` views `out` itself, whose bytes the resize and the
    // appends below overwrite.
    const std::string copy(field);
    out.resize(start);
    append_quoted(out, copy);
}

// Layouts whose cell texts never hold a delimiter, a quote or a line break.
bool plain_layout(ElementLayout layout) {
    switch (layout) {
        case ElementLayout::Int:
        case ElementLayout::Decimal:
        case ElementLayout::Bool:
        case ElementLayout::Date:
        case ElementLayout::DateTime:
        case ElementLayout::Time: return true;
        case ElementLayout::Boxed:
        case ElementLayout::Char:
        case ElementLayout::Text: return false;
    }
    return false;
}

}  // namespace

DelimitedRecords::DelimitedRecords(const TablePayload& table, char delimiter) : m_table(table), m_delimiter(delimiter) {
    for (const Elements& cells : table.columns) {
        m_plain.push_back(plain_layout(cells.layout()) ? 1 : 0);
        m_has_blanks.push_back(cells.has_blanks() ? 1 : 0);
        m_texts.push_back(cells.layout() == ElementLayout::Text ? cells.texts() : TextSpan());
    }
}

void DelimitedRecords::append_header(std::string& out) const {
    const auto& schema = m_table.schema;
    for (size_t column = 0; column < schema.size(); ++column) {
        if (column > 0) out += m_delimiter;
        const std::string& name = schema[column].first;
        if (needs_quotes(name, m_delimiter) || (name.empty() && schema.size() == 1)) {
            append_quoted(out, name);
        } else {
            out += name;
        }
    }
    out += '\n';
}

Status DelimitedRecords::append_rows(std::string& out, size_t begin, size_t end) const {
    const size_t columns = m_table.columns.size();
    for (size_t row = begin; row < end; ++row) {
        // A failure here or in a cell returns at once, leaving in `out` the records already
        // written and perhaps part of one.
        TRY_STATUS(check_interrupt_at(row));
        const size_t record_start = out.size();
        for (size_t column = 0; column < columns; ++column) {
            if (column > 0) out += m_delimiter;
            const Elements& cells = m_table.columns[column];
            // The delimiter is already written, so a blank between 1 and 3 gives 1,,3.
            if (m_has_blanks[column] && cells.is_blank(row)) continue;
            // Taken after the delimiter, so that quoting encloses the field alone.
            const size_t start = out.size();
            if (cells.layout() == ElementLayout::Text) out += m_texts[column][row];
            else TRY_STATUS(append_element_cell_text(out, cells, row));
            if (!m_plain[column]) quote_in_place(out, start, m_delimiter);
        }
        // With two or more columns an all-blank record still holds its delimiters, so only a
        // single column can leave the line empty.
        if (out.size() == record_start && columns == 1) out += "\"\"";
        out += '\n';
    }
    return {};
}

Result<std::string> delimited_text(const TablePayload& table, char delimiter) {
    const DelimitedRecords records(table, delimiter);
    const size_t rows = table.row_count();
    std::string out;
    // An estimate of ten bytes a cell and a line feed, header included: 3 rows of 2 columns
    // reserve 4 * 21 = 84 bytes. Longer text just grows the string.
    out.reserve((rows + 1) * (table.columns.size() * 10 + 1));
    records.append_header(out);
    TRY_STATUS(records.append_rows(out, 0, rows));
    return out;
}

}  // namespace yolt
