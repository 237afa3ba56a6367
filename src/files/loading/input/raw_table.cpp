/*
 * Packs rows of cell texts into a column-wise table, trims the columns nobody filled, and words
 * the messages about size limits and overlong rows. Texts go row by row into one byte buffer while
 * each column collects offsets and lengths into it, so the later trimming moves lists of spans and
 * leaves the bytes where they are. The cell limit is one atomic for the whole process; scopes that
 * lower it put back the value they found, so nested ones must end in reverse order.
 */
#include "files/loading/input/raw_table.hpp"

#include <atomic>

#include <fmt/format.h>

#include "engine/values/text_forms/formatting.hpp"

namespace yolt {
namespace {

std::atomic<size_t> g_max_cell_bytes{kMaxCellSpanBytes};

}  // namespace

size_t max_cell_bytes() { return g_max_cell_bytes.load(std::memory_order_relaxed); }

// The cap keeps every accepted length below `kSideBit`, so a length can't be mistaken for the side
// buffer's mark.
CellLimitScope::CellLimitScope(size_t bytes) : m_previous(g_max_cell_bytes.exchange(std::min(bytes, kMaxCellSpanBytes))) {}

CellLimitScope::~CellLimitScope() { g_max_cell_bytes.store(m_previous); }

std::string cell_too_long_message(std::string_view what) {
    return fmt::format("{} is longer than {} bytes, the most a cell holds", what, group_thousands(std::to_string(max_cell_bytes())));
}

std::string file_too_large_message() { return "the file is larger than 4 GiB, the most yolt reads as a table"; }

std::string long_rows_warning(std::string_view path, const LongRows& rows) {
    return fmt::format("{}: {} {} more fields than the header (first: line {}); the extra fields were dropped.", path,
                       rows.rows, rows.rows == 1 ? "row has" : "rows have", rows.first_line);
}

Result<RawTable> raw_table_from_rows(std::vector<std::string> header,
                                     const std::vector<std::vector<std::string>>& rows) {
    RawTable table;
    table.header = std::move(header);
    table.columns.resize(table.header.size());
    table.row_count = rows.size();
    for (auto& column : table.columns) column.reserve(rows.size());
    const size_t longest = max_cell_bytes();
    for (size_t number = 0; number < rows.size(); ++number) {
        const std::vector<std::string>& row = rows[number];
        for (size_t index = 0; index < table.header.size(); ++index) {
            // The offset fits 32 bits because the check below runs before each append. With two
            // columns, the rows {"ab"} and {"c", "def"} give the spans (0,2), (2,0), (2,1), (3,3);
            // the missing cell still gets a span, which keeps the lists equally long.
            CellSpan cell{static_cast<uint32_t>(table.bytes.size()), 0};
            if (index < row.size()) {
                if (row[index].size() > longest) {
                    return error_new(fmt::format("row {}: {}", number + 1, cell_too_long_message("a cell")));
                }
                if (table.bytes.size() + row[index].size() > kMaxRawTableBytes) return error_new(file_too_large_message());
                table.bytes.append(row[index]);
                cell.length = static_cast<uint32_t>(row[index].size());
            }
            table.columns[index].push_back(cell);
        }
    }
    return table;
}

std::vector<size_t> used_column_positions(const RawTable& table) {
    std::vector<size_t> positions;
    for (size_t index = 0; index < table.header.size(); ++index) {
        bool used = !table.header[index].empty();
        // A named column skips this scan, and an unnamed one stops at its first cell with text.
        for (size_t row = 0; !used && row < table.row_count; ++row) used = table.columns[index][row].length > 0;
        if (used) positions.push_back(index);
    }
    return positions;
}

std::vector<std::string> column_names_or_defaults(const std::vector<std::string>& header,
                                                  std::span<const size_t> positions) {
    std::vector<std::string> names;
    names.reserve(positions.size());
    for (size_t position : positions) {
        names.push_back(header[position].empty() ? fmt::format("column_{}", position + 1) : header[position]);
    }
    return names;
}

void drop_unused_columns(RawTable& table) {
    const std::vector<size_t> positions = used_column_positions(table);
    std::vector<std::string> names = column_names_or_defaults(table.header, positions);
    // Equal names also mean that no kept header was empty, since an empty one would have become
    // "column_{}".
    if (positions.size() == table.header.size() && names == table.header) return;
    std::vector<CellList> kept;
    std::vector<uint8_t> durations;
    kept.reserve(positions.size());
    for (size_t position : positions) {
        kept.push_back(std::move(table.columns[position]));
        // The flags are indexed by position, so they must be filtered along with the columns; an
        // empty list stays empty.
        if (!table.duration_columns.empty()) durations.push_back(table.duration_columns[position]);
    }
    table.header = std::move(names);
    table.columns = std::move(kept);
    table.duration_columns = std::move(durations);
}

}  // namespace yolt
