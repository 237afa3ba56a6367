/*
 * Writes the text of a value to a sink in pieces, so that a large value need not be built as one
 * string first. Short texts collect in `m_buffer`, which goes to the sink when it is full enough
 * and at the end of `write`; long ones bypass it after a flush that keeps the order. Structs,
 * arrays and columns are walked recursively. Tables and matrices take two passes, the first
 * measuring column widths, which stay in `m_widths` for later writes. `m_cell` is the shared
 * scratch space for one cell, valid only until the next cell is formatted.
 */
#include "engine/values/text_forms/value_text_writer.hpp"

#include <algorithm>
#include <span>

#include "engine/values/elements.hpp"
#include "engine/values/text_forms/formatting.hpp"

namespace yolt {

namespace {

// Small texts are gathered into pieces of this size; a text at least `kDirectBytes` long
// goes out as it is.
constexpr size_t kPieceBytes = size_t{16} << 10;
constexpr size_t kDirectBytes = size_t{4} << 10;
// Blob bytes and bits formatted per slice.
constexpr size_t kSliceItems = size_t{4} << 10;
// Cells measured between two polls of the sink.
constexpr size_t kPollStride = 4096;

size_t char_count(std::string_view text) {
    size_t count = 0;
    for (char byte : text)
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
    return count;
}

// The text of element `row`, the empty text past the end of a short column; the view lasts
// until the next call with the same `scratch`.
std::string_view element_text(const Elements& values, size_t row, std::string& scratch) {
    if (row >= values.size()) return {};
    // A text cell that is not blank is returned as a view into the column, without a copy; the
    // others are formatted into `scratch`.
    if (values.layout() == ElementLayout::Text && !values.blank_mask().test(row)) return values.texts()[row];
    scratch.clear();
    if (values.layout() == ElementLayout::Boxed)
        append_value_text(scratch, values.values()[row]);
    else
        append_value_text(scratch, values.at(row));
    return scratch;
}

// A run of one character, in pieces (a column as wide as a long cell has long rules).
template <class Grown>
Status append_run(std::string& buffer, size_t count, char fill, Grown&& grown) {
    // A count of 40,000 goes out as 16,384, 16,384 and 7,232 characters; a count of 0 adds
    // nothing.
    while (count > 0) {
        const size_t now = std::min(count, kPieceBytes);
        buffer.append(now, fill);
        count -= now;
        TRY_STATUS(grown());
    }
    return {};
}

}  // namespace

Status ValueTextWriter::write(const Value& value, TextPieceSink& sink) {
    // Has to be set before anything else, because flushing and polling go through it.
    m_sink = &sink;
    m_buffer.clear();
    Status written = this->value(value);
    if (!written.ok()) {
        // After a failure the unsent rest is dropped, so it cannot turn up in the next write.
        // Pieces the sink has already taken stay with it.
        m_buffer.clear();
        return written;
    }
    return flush();
}

Status ValueTextWriter::flush() {
    if (m_buffer.empty()) return {};
    Status written = m_sink->write(m_buffer);
    // Cleared even when the sink reports an error, so the same piece is never sent twice.
    m_buffer.clear();
    return written;
}

// To be called after appending to the buffer: it flushes once 16 KiB are reached. Short separators
// are appended without it and counted at the next call, so the buffer can run somewhat over that
// size.
Status ValueTextWriter::grown() {
    if (m_buffer.size() < kPieceBytes) return {};
    return flush();
}

Status ValueTextWriter::text(std::string_view text) {
    if (text.size() < kDirectBytes) {
        m_buffer.append(text);
        return grown();
    }
    // What is waiting in the buffer belongs before this text, so it must go out first.
    TRY_STATUS(flush());
    return m_sink->write(text);
}

Status ValueTextWriter::value(const Value& value) {
    // The kinds are listed without a default label, so that a compiler warning about unhandled
    // enum values can point to a newly added kind.
    switch (value.kind()) {
        case ValueKind::Text: return text(value.as_text());
        case ValueKind::Bitstring: {
            const std::vector<bool>& bits = value.as_bitstring();
            m_buffer += "b\"";
            for (size_t index = 0; index < bits.size(); ++index) {
                m_buffer += bits[index] ? '1' : '0';
                // Checked at bits 0, 4096, 8192 and so on, which limits what is added between two
                // checks to 4096 characters.
                if (index % kSliceItems == 0) TRY_STATUS(grown());
            }
            m_buffer += '"';
            return grown();
        }
        case ValueKind::Blob: {
            const std::span<const uint8_t> bytes = value.as_blob();
            m_buffer += "x\"";
            for (size_t start = 0; start < bytes.size(); start += kSliceItems) {
                // A full slice of 4096 bytes adds 8192 digits before the size is checked again.
                append_hex_bytes(bytes.subspan(start, std::min(kSliceItems, bytes.size() - start)), m_buffer);
                TRY_STATUS(grown());
            }
            m_buffer += '"';
            return grown();
        }
        case ValueKind::Column: {
            const ColumnPayload& column = value.as_column();
            TRY_STATUS(text(column.name));
            m_buffer += ": [";
            TRY_STATUS(elements(column.elements));
            m_buffer += ']';
            return grown();
        }
        case ValueKind::Array:
            m_buffer += '[';
            TRY_STATUS(elements(value.as_array().elements));
            m_buffer += ']';
            return grown();
        case ValueKind::Struct: {
            const StructPayload& payload = value.as_struct();
            // A struct of this type name shows only its first field, and only if that is a text;
            // otherwise "error: " stands alone.
            if (payload.type_name == "error") {
                m_buffer += "error: ";
                if (!payload.fields.empty() && payload.fields.front().second.is(ValueKind::Text))
                    return text(payload.fields.front().second.as_text());
                return grown();
            }
            TRY_STATUS(text(payload.type_name));
            m_buffer += " { ";
            bool first = true;
            for (const auto& [name, field_value] : payload.fields) {
                if (!first) m_buffer += ", ";
                first = false;
                TRY_STATUS(text(name));
                m_buffer += ": ";
                // The parameter hides the method of the same name, hence `this->`. Going through
                // the method lets a large nested value leave in pieces as well.
                TRY_STATUS(this->value(field_value));
            }
            m_buffer += " }";
            return grown();
        }
        case ValueKind::Table: return table(value);
        case ValueKind::Matrix: return matrix(value);
        case ValueKind::Number:
        case ValueKind::Bool:
        case ValueKind::Date:
        case ValueKind::DateTime:
        case ValueKind::Time:
        case ValueKind::Duration:
        case ValueKind::Fraction:
        case ValueKind::Color:
        case ValueKind::Quantity:
        case ValueKind::Complex:
        case ValueKind::Blank:
        case ValueKind::Char:
        case ValueKind::ContainerNumber:
        case ValueKind::Type:
        case ValueKind::Enum:
        case ValueKind::Function:
        case ValueKind::Lazy:
            // These kinds are formatted whole into the buffer, and its size is checked only
            // afterwards.
            append_value_text(m_buffer, value);
            return grown();
    }
    return {};
}

Status ValueTextWriter::elements(const Elements& values) {
    for (size_t index = 0; index < values.size(); ++index) {
        if (index > 0) m_buffer += ", ";
        switch (values.layout()) {
            // Only boxed elements can be arrays, tables or other nested values, so only they go
            // back through `value`.
            case ElementLayout::Boxed: TRY_STATUS(value(values.values()[index])); break;
            case ElementLayout::Text: TRY_STATUS(text(element_text(values, index, m_cell))); break;
            case ElementLayout::Int:
            case ElementLayout::Decimal:
            case ElementLayout::Bool:
            case ElementLayout::Date:
            case ElementLayout::DateTime:
            case ElementLayout::Time:
            case ElementLayout::Char:
                append_value_text(m_buffer, values.at(index));
                TRY_STATUS(grown());
                break;
        }
    }
    return {};
}

Result<const std::vector<size_t>*> ValueTextWriter::table_widths(const Value& value) {
    const TablePayload& table = value.as_table();
    // The key is the payload's address, so writing the same table again skips the measuring pass.
    if (auto found = m_widths.find(&table); found != m_widths.end()) return &found->second.columns;
    // A cell's length in bytes: the column is as wide as its name and its longest cell.
    std::vector<size_t> widths(table.schema.size());
    const size_t row_count = table.row_count();
    for (size_t column = 0; column < widths.size(); ++column) {
        widths[column] = table.schema[column].first.size();
        const Elements& values = table.columns[column];
        for (size_t row = 0; row < row_count; ++row) {
            // Lets the sink end a long measuring pass, during which nothing is written. With
            // 10,000 rows it is asked at rows 0, 4096 and 8192 of every column.
            if (row % kPollStride == 0) TRY_STATUS(m_sink->poll());
            widths[column] = std::max(widths[column], element_text(values, row, m_cell).size());
        }
    }
    return &m_widths.emplace(&table, Widths{value, std::move(widths)}).first->second.columns;
}

// The plain table: names padded to their column, a rule of dashes, then one line per row,
// cells joined by " | ". Widths count bytes, the padding counts characters, as
// `format_table_plain` does.
Status ValueTextWriter::table(const Value& value) {
    const TablePayload& table = value.as_table();
    if (table.schema.empty()) return text("(empty table)");
    const std::vector<size_t>& widths = *TRY(table_widths(value));
    auto grown = [this] { return this->grown(); };
    auto padded_right = [&](std::string_view cell, size_t width) -> Status {
        TRY_STATUS(text(cell));
        // If "é" is the longest cell, its column is 2 wide by bytes, and the cell gets one space
        // since it counts as one character. `cell` may be a view of `m_cell`, which stays
        // untouched until the next cell.
        const size_t chars = char_count(cell);
        return append_run(m_buffer, chars < width ? width - chars : 0, ' ', grown);
    };
    for (size_t column = 0; column < widths.size(); ++column) {
        if (column != 0) m_buffer += " | ";
        TRY_STATUS(padded_right(table.schema[column].first, widths[column]));
    }
    m_buffer += '\n';
    for (size_t column = 0; column < widths.size(); ++column) {
        // As long as the " | " of the other lines, so the crossings stand under the bars.
        if (column != 0) m_buffer += "-+-";
        TRY_STATUS(append_run(m_buffer, widths[column], '-', grown));
    }
    const size_t row_count = table.row_count();
    for (size_t row = 0; row < row_count; ++row) {
        // The line break comes before each row, so none follows the last one.
        m_buffer += '\n';
        for (size_t column = 0; column < widths.size(); ++column) {
            if (column != 0) m_buffer += " | ";
            // Formats the cell a second time; the measuring pass keeps only lengths, not texts.
            TRY_STATUS(padded_right(element_text(table.columns[column], row, m_cell), widths[column]));
        }
    }
    return this->grown();
}

Result<const std::vector<size_t>*> ValueTextWriter::matrix_widths(const Value& value) {
    const MatrixPayload& matrix = value.as_matrix();
    if (auto found = m_widths.find(&matrix); found != m_widths.end()) return &found->second.columns;
    // The first row sets the number of columns, so there must be one; `matrix` deals with a matrix
    // without rows before it asks for widths.
    std::vector<size_t> widths(matrix.rows.front().size(), 0);
    for (size_t index = 0; index < matrix.rows.size(); ++index) {
        if (index % kPollStride == 0) TRY_STATUS(m_sink->poll());
        const ValueList& row = matrix.rows[index];
        for (size_t column = 0; column < row.size() && column < widths.size(); ++column) {
            m_cell.clear();
            append_value_text(m_cell, row[column]);
            widths[column] = std::max(widths[column], m_cell.size());
        }
    }
    return &m_widths.emplace(&matrix, Widths{value, std::move(widths)}).first->second.columns;
}

// The plain matrix: rows on lines of their own inside "[" and "]", cells right-aligned to
// their column and joined by two spaces, then the element type on a line below.
Status ValueTextWriter::matrix(const Value& value) {
    const MatrixPayload& matrix = value.as_matrix();
    if (matrix.rows.empty()) {
        m_buffer += "[]\n";
        return text(fmt_type(matrix.element_type));
    }
    const std::vector<size_t>& widths = *TRY(matrix_widths(value));
    auto grown = [this] { return this->grown(); };
    m_buffer += '[';
    for (size_t row = 0; row < matrix.rows.size(); ++row) {
        if (row != 0) m_buffer += '\n';
        if (row % kPollStride == 0) TRY_STATUS(m_sink->poll());
        const ValueList& cells = matrix.rows[row];
        for (size_t column = 0; column < cells.size(); ++column) {
            if (column != 0) m_buffer += "  ";
            m_cell.clear();
            append_value_text(m_cell, cells[column]);
            // A cell beyond the columns of the first row was not measured and is written without
            // padding.
            const size_t width = column < widths.size() ? widths[column] : 0;
            const size_t chars = char_count(m_cell);
            // The padding goes first to align cells to the right: "42" in a column 5 wide follows
            // three spaces.
            TRY_STATUS(append_run(m_buffer, chars < width ? width - chars : 0, ' ', grown));
            TRY_STATUS(text(m_cell));
        }
    }
    m_buffer += "]\n";
    return text(fmt_type(matrix.element_type));
}

}  // namespace yolt
