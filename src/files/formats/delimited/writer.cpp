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

Result<std::string> delimited_text(const TablePayload& table, char delimiter) {
    const size_t columns = table.columns.size();
    const size_t rows = table.row_count();
    std::string out;
    out.reserve((rows + 1) * (columns * 10 + 1));
    for (size_t column = 0; column < table.schema.size(); ++column) {
        if (column > 0) out += delimiter;
        const std::string& name = table.schema[column].first;
        if (needs_quotes(name, delimiter) || (name.empty() && table.schema.size() == 1)) {
            append_quoted(out, name);
        } else {
            out += name;
        }
    }
    out += '\n';
    std::vector<bool> plain(columns);
    std::vector<bool> has_blanks(columns);
    for (size_t column = 0; column < columns; ++column) {
        plain[column] = plain_layout(table.columns[column].layout());
        has_blanks[column] = table.columns[column].has_blanks();
    }
    for (size_t row = 0; row < rows; ++row) {
        TRY_STATUS(check_interrupt_at(row));
        const size_t record_start = out.size();
        for (size_t column = 0; column < columns; ++column) {
            if (column > 0) out += delimiter;
            const Elements& cells = table.columns[column];
            if (has_blanks[column] && cells.is_blank(row)) continue;
            const size_t start = out.size();
            TRY_STATUS(append_element_cell_text(out, cells, row));
            if (!plain[column]) quote_in_place(out, start, delimiter);
        }
        if (out.size() == record_start && columns == 1) out += "\"\"";
        out += '\n';
    }
    return out;
}

}  // namespace yolt
