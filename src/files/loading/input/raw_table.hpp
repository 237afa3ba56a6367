#pragma once
// A data file read as texts: the header and, column by column, one cell text per row. The cells
// are views into one byte buffer (for a delimited file, the file itself), so reading a file
// copies no cell; only a quoted field whose doubled quotes are undone is copied, to a side
// buffer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/loading/input/file_bytes.hpp"
#include "engine/ground/large_blocks.hpp"

namespace yolt {

// Where a cell's text lies in its table's byte buffer, or in the side buffer when `length`
// has `kSideBit` set.
struct CellSpan {
    static constexpr uint32_t kSideBit = uint32_t{1} << 31;
    uint32_t offset = 0;
    uint32_t length = 0;
    size_t size() const { return length & ~kSideBit; }
};

// The cells of one column as stored.
using CellList = std::vector<CellSpan, BlockAllocator<CellSpan>>;

// The cells of one column, in row order: every `stride`-th span from the first (the cells of a
// chunk of a delimited file lie record by record).
class CellColumn {
public:
    CellColumn(const char* base, const char* side, std::span<const CellSpan> cells)
        : m_base(base), m_side(side), m_cells(cells.data()), m_size(cells.size()) {}
    CellColumn(const char* base, const char* side, const CellSpan* cells, size_t size, size_t stride)
        : m_base(base), m_side(side), m_cells(cells), m_size(size), m_stride(stride) {}
    size_t size() const { return m_size; }
    // Always inline: the scan loops read every cell through it.
    [[gnu::always_inline]] std::string_view operator[](size_t row) const {
        const CellSpan cell = m_cells[row * m_stride];
        if (cell.length & CellSpan::kSideBit) [[unlikely]]
            return std::string_view(m_side + cell.offset, cell.size());
        return std::string_view(m_base + cell.offset, cell.length);
    }

private:
    const char* m_base;
    const char* m_side;
    const CellSpan* m_cells;
    size_t m_size;
    size_t m_stride = 1;
};

// The longest cell text a `CellSpan` holds.
inline constexpr size_t kMaxCellSpanBytes = CellSpan::kSideBit - 1;
// The longest cell text the readers take: `kMaxCellSpanBytes`, or less while a `CellLimitScope`
// lives (tests).
size_t max_cell_bytes();
// For tests: the readers on every thread take cells of at most `bytes` while it lives.
class CellLimitScope {
public:
    explicit CellLimitScope(size_t bytes);
    ~CellLimitScope();
    CellLimitScope(const CellLimitScope&) = delete;
    CellLimitScope& operator=(const CellLimitScope&) = delete;

private:
    size_t m_previous;
};
// "{what} is longer than 2,147,483,647 bytes, the most a cell holds" (the limit in force).
std::string cell_too_long_message(std::string_view what);

// The inferred column types of a table, worked out once (schema_loading.cpp).
struct InferenceMemo;

// The records of a delimited file that had text in fields past the header's, which were
// dropped: how many, and the line (from 1) the first of them starts on.
struct LongRows {
    size_t rows = 0;
    size_t first_line = 0;
    friend bool operator==(const LongRows&, const LongRows&) = default;
};
// "{path}: 1 row has more fields than the header (first: line 3); the extra fields were
// dropped." (with "{} rows have" for several).
std::string long_rows_warning(std::string_view path, const LongRows& rows);

struct RawTable {
    // The column names as read (not normalised).
    std::vector<std::string> header;
    // One list per header name, each `row_count` long.
    std::vector<CellList> columns;
    size_t row_count = 0;
    // The bytes every cell views, and those of the cells copied aside.
    ByteBuffer bytes;
    std::string side;
    // Per column, when the reader knows (workbooks; else empty): whether its cells are
    // durations, every one that is not empty either a number the file shows in an elapsed-time
    // format or a text that reads as a duration, at least one of them a number. Their texts are
    // duration literals.
    std::vector<uint8_t> duration_columns;
    LongRows long_rows;
    // Filled on first use under the memo's own lock; inference is a pure function of the cells.
    mutable std::shared_ptr<InferenceMemo> inference_memo;

    CellColumn column(size_t index) const { return CellColumn(bytes.data(), side.data(), columns[index]); }
    std::string_view cell(size_t column_index, size_t row) const { return column(column_index)[row]; }
    bool is_duration_column(size_t index) const { return index < duration_columns.size() && duration_columns[index] != 0; }
};
using SharedRawTable = std::shared_ptr<const RawTable>;

// The largest buffer whose cells a `CellSpan` can address.
inline constexpr uint64_t kMaxRawTableBytes = UINT32_MAX - ByteBuffer::kPadding;
// "the file is larger than 4 GiB, the most yolt reads as a table".
std::string file_too_large_message();

// A table from texts (rows shorter than the header get empty cells, longer ones are cut): for
// readers that make their cell texts, such as the workbook reader, and for tests.
// Fails with `file_too_large_message` past `kMaxRawTableBytes` of cell text, and with
// "row {}: {cell_too_long_message}" for a cell past `max_cell_bytes` (rows from 1).
Result<RawTable> raw_table_from_rows(std::vector<std::string> header, const std::vector<std::vector<std::string>>& rows);

// The column clean-up after reading: the positions (ascending) of the columns to keep, those
// whose header text or some cell is not empty (a cell of blanks is not empty).
std::vector<size_t> used_column_positions(const RawTable& table);
// One name per kept position: the header text, or "column_{}" with the 1-based position in the
// file when the header text is empty.
std::vector<std::string> column_names_or_defaults(const std::vector<std::string>& header,
                                                  std::span<const size_t> positions);
// Keeps only the used columns, named by `column_names_or_defaults`.
void drop_unused_columns(RawTable& table);

}  // namespace yolt
