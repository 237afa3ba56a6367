#include "files/formats/workbook/source.hpp"

#include <fmt/format.h>

#include "engine/ground/interrupt.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/ground/text_helpers.hpp"
#include "files/loading/cells/cell_values.hpp"
#include "files/formats/workbook/file.hpp"

namespace yolt {
namespace {

ExpressionError sheet_is_empty(const std::string& path, const std::string& sheet) {
    return error_new(fmt::format("{}: sheet {} is empty", path, quote_text(sheet)));
}

// Which columns hold durations: a stored duration in each, and every other cell that is not
// empty a text that reads as one (the writer stores a duration with months as its text).
class DurationColumns {
public:
    explicit DurationColumns(size_t columns) : m_stored(columns, 0), m_other(columns, 0) {}
    void add(size_t column, std::string_view text, bool stored) {
        if (stored) {
            m_stored[column] = 1;
        } else if (!m_other[column] && !trim_white_space(text).empty() && !parse_cell_as_type(text, Type::duration()).ok()) {
            m_other[column] = 1;
        }
    }
    std::vector<uint8_t> finish() const {
        std::vector<uint8_t> out(m_stored.size(), 0);
        for (size_t column = 0; column < out.size(); ++column) out[column] = m_stored[column] && !m_other[column];
        return out;
    }

private:
    std::vector<uint8_t> m_stored;
    std::vector<uint8_t> m_other;  // a cell that is no duration
};

// The rows of a sheet's cells from the header row on: `width` texts per row, the header being
// the first row with a text and every row without one left out.
Result<RawTable> sheet_rows(const SheetCells& cells, const std::string& path, const std::string& sheet) {
    const auto& entries = cells.entries();
    if (const std::optional<uint32_t> row = cells.too_long_row()) {
        return error_new(fmt::format("{}: sheet {}, row {}: {}", path, quote_text(sheet), *row + 1, cell_too_long_message("a cell")));
    }
    if (entries.empty()) return sheet_is_empty(path, sheet);
    uint32_t first_column = UINT32_MAX;
    uint32_t last_column = 0;
    for (const SheetCells::Entry& entry : entries) {
        first_column = std::min(first_column, entry.column);
        last_column = std::max(last_column, entry.column);
    }
    const size_t width = last_column - first_column + 1;

    // The runs of entries of each row that has a text.
    struct RowRun {
        size_t begin;
        size_t end;
    };
    std::vector<RowRun> rows;
    for (size_t begin = 0, runs = 0; begin < entries.size(); ++runs) {
        TRY_STATUS(check_interrupt_at(runs));
        size_t end = begin;
        bool has_text = false;
        while (end < entries.size() && entries[end].row == entries[begin].row) has_text |= entries[end++].length > 0;
        if (has_text) rows.push_back(RowRun{begin, end});
        begin = end;
    }
    if (rows.empty()) return sheet_is_empty(path, sheet);

    // Columns empty from the header down are left out; a kept column without a header text is
    // named after its place in the sheet's range.
    std::vector<bool> used(width, false);
    for (const RowRun& run : rows) {
        for (size_t k = run.begin; k < run.end; ++k) {
            if (entries[k].length > 0) used[entries[k].column - first_column] = true;
        }
    }
    std::vector<int32_t> kept_index(width, -1);
    std::vector<std::string> header_texts(width);
    for (size_t k = rows[0].begin; k < rows[0].end; ++k) header_texts[entries[k].column - first_column] = std::string(cells.text(entries[k]));
    RawTable table;
    for (size_t position = 0; position < width; ++position) {
        if (!used[position]) continue;
        kept_index[position] = static_cast<int32_t>(table.header.size());
        table.header.push_back(header_texts[position].empty() ? fmt::format("column_{}", position + 1)
                                                               : std::move(header_texts[position]));
    }
    // The cells' bytes in one buffer of their exact size (growing it would copy a big sheet's
    // texts at once).
    uint64_t text_bytes = 0;
    uint64_t values = 0;
    for (size_t k = rows.size() > 1 ? rows[1].begin : entries.size(); k < entries.size(); ++k) {
        text_bytes += entries[k].length;
        values += entries[k].length > 0 ? 1 : 0;
    }
    if (too_sparse(uint64_t{rows.size() - 1} * table.header.size(), values)) {
        return error_new(fmt::format("{}: {}", path, too_sparse_sheet(sheet, rows.size() - 1, table.header.size(), values).message));
    }
    if (text_bytes > kMaxRawTableBytes) return error_new(fmt::format("{}: {}", path, file_too_large_message()));
    table.columns.resize(table.header.size());
    table.row_count = rows.size() - 1;
    for (CellList& column : table.columns) column.reserve(table.row_count);
    table.bytes = ByteBuffer(static_cast<size_t>(text_bytes));
    table.bytes.shrink(0);
    DurationColumns durations(table.header.size());
    for (size_t r = 1; r < rows.size(); ++r) {
        TRY_STATUS(check_interrupt_at(r));
        for (CellList& column : table.columns) column.push_back(CellSpan{0, 0});
        for (size_t k = rows[r].begin; k < rows[r].end; ++k) {
            const int32_t index = kept_index[entries[k].column - first_column];
            const std::string_view text = cells.text(entries[k]);
            if (index < 0 || text.empty()) continue;
            durations.add(static_cast<size_t>(index), text, entries[k].duration);
            table.columns[static_cast<size_t>(index)].back() =
                CellSpan{static_cast<uint32_t>(table.bytes.size()), static_cast<uint32_t>(text.size())};
            table.bytes.append(text);
        }
    }
    table.duration_columns = durations.finish();
    return table;
}

}  // namespace

Result<std::vector<std::string>> list_workbook_sheets(const std::string& path) {
    Result<std::unique_ptr<WorkbookFile>> workbook = open_workbook_file(path);
    if (!workbook.ok()) return error_new(fmt::format("{}: {}", path, workbook.error().message));
    return (*workbook)->sheet_names();
}

Result<RawTable> read_workbook_rows(const std::string& path, const std::optional<std::string>& sheet) {
    Result<std::unique_ptr<WorkbookFile>> opened = open_workbook_file(path);
    if (!opened.ok()) return error_new(fmt::format("{}: {}", path, opened.error().message));
    const WorkbookFile& workbook = **opened;
    const std::vector<std::string>& names = workbook.sheet_names();
    size_t chosen = 0;
    if (sheet) {
        chosen = names.size();
        for (size_t index = 0; index < names.size() && chosen == names.size(); ++index) {
            if (equals_ignoring_ascii_case(names[index], *sheet)) chosen = index;
        }
        if (chosen == names.size()) {
            return error_new(fmt::format("{}: no sheet named {} (sheets: {})", path, quote_text(*sheet), join_texts(names, ", ")));
        }
    } else if (names.empty()) {
        return error_new(fmt::format("{}: the workbook has no sheets", path));
    }
    Result<SheetCells> cells = workbook.read_sheet(chosen);
    if (!cells.ok()) return error_new(fmt::format("{}: {}", path, cells.error().message));
    return sheet_rows(*cells, path, names[chosen]);
}

}  // namespace yolt
