#include "files/formats/json_lines/writer.hpp"

#include "engine/ground/interrupt.hpp"
#include "files/formats/cell_text.hpp"
#include "files/formats/json_lines/json_text.hpp"

namespace yolt {
namespace {

// One value as JSON; `scratch` holds the cell text of a value written as a string.
Status append_json_value(std::string& out, std::string& scratch, const Elements& cells, size_t row) {
    if (cells.is_blank(row)) {
        out += "null";
        return {};
    }
    switch (cells.layout()) {
        case ElementLayout::Int:
        case ElementLayout::Decimal:
        case ElementLayout::Bool: return append_element_cell_text(out, cells, row);
        case ElementLayout::Text: append_json_string(out, cells.texts()[row]); return {};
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
    scratch.clear();
    TRY_STATUS(append_element_cell_text(scratch, cells, row));
    append_json_string(out, scratch);
    return {};
}

}  // namespace

Result<std::string> json_lines_text(const TablePayload& table) {
    const size_t columns = std::min(table.schema.size(), table.columns.size());
    std::vector<std::string> keys(columns);
    for (size_t column = 0; column < columns; ++column) {
        append_json_string(keys[column], table.schema[column].first);
        keys[column] += ':';
    }
    std::string out;
    std::string scratch;
    const size_t rows = table.row_count();
    for (size_t row = 0; row < rows; ++row) {
        TRY_STATUS(check_interrupt_at(row));
        out += '{';
        for (size_t column = 0; column < columns; ++column) {
            if (column > 0) out += ',';
            out += keys[column];
            TRY_STATUS(append_json_value(out, scratch, table.columns[column], row));
        }
        out += "}\n";
    }
    return out;
}

}  // namespace yolt
