#pragma once
// One pass over a workbook's sheet, as the pass over a delimited file: the sheet's reader gives
// its bytes a window of whole rows at a time (inflating them on a thread of its own while the
// rows before are read), the rows of each window are parsed into cells on every core, and they
// are merged in sheet order into typed columns through the same plans, inference and builders
// (column_merge). No list of the sheet's cells is kept.
//
// The rows are those the whole-sheet reader (workbook/source) gives, and so are the columns: the
// header is the first row with a text, rows without one are left out, the range runs from the
// first to the last column any cell of the sheet has, and a column without a header text is
// named after its place in that range. What that reader sorts out from the cells it stores (rows
// out of order, a cell given twice, a range found to start further left after the header, a
// range far larger than its values, more text than a table holds) the pass leaves to it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ground/error.hpp"
#include "files/loading/passes/delimited_scan.hpp"

namespace yolt {

// What a reader makes of a run of rows: each row's cells, their texts in one buffer.
struct SheetChunk {
    struct Row {
        uint64_t number = 0;  // 0-based, when `numbered`
        // Without a number of its own, the row follows the one before it.
        bool numbered = false;
        // The row the cells name (when they name one), which must be the row's own.
        std::optional<uint64_t> cells_row;
        uint32_t repeat = 1;
        size_t first_cell = 0;
        size_t end_cell = 0;
        bool has_text = false;
        // Its cells as the file writes them (a cell repeated across columns once).
        uint32_t written = 0;
    };
    struct Cell {
        uint32_t column = 0;
        uint32_t count = 1;  // the columns it repeats across
        uint32_t offset = 0;
        uint32_t length = 0;  // its text in `texts`; 0 for a cell that only counts for the range
        bool duration = false;
    };
    std::vector<Row> rows;
    std::vector<Cell> cells;
    std::string texts;
    // The reader's failure at a row of the chunk (the rows before it are read).
    std::optional<ExpressionError> failure;
    // Something the pass leaves to the whole-sheet reader.
    bool unusual = false;

    void clear();
    // A new row, and a cell of it with its text (valid UTF-8 made of it).
    Row& add_row();
    void add_cell(uint32_t column, std::string_view text, bool duration, uint32_t count = 1);
};

// The bytes of a window: their room is kept from one use to the next, and what is added is not
// cleared first.
class WindowBytes {
public:
    char* data() { return m_data.get(); }
    const char* data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    // The room kept for them.
    size_t capacity() const { return m_capacity; }
    std::string_view view() const { return std::string_view(m_data.get(), m_size); }
    void clear() { m_size = 0; }
    // Keeps the first `size` bytes (at most the size there is).
    void shrink(size_t size) { m_size = std::min(m_size, size); }
    // Drops the first `count` bytes (at most the size there is); the others move to the front.
    void drop_front(size_t count);
    void append(std::string_view bytes);
    // Room for `count` more bytes after the others, which the caller writes and then adds.
    char* room(size_t count);
    void added(size_t count) { m_size += count; }

private:
    std::unique_ptr<char[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// A window of a sheet's bytes holding whole rows, and where each row lies in it.
struct SheetWindow {
    struct RowBytes {
        size_t begin = 0;
        size_t end = 0;
    };
    WindowBytes bytes;
    std::vector<RowBytes> rows;
    // How many bytes of the sheet's stream come before the window.
    uint64_t offset = 0;
    // The reader met something it leaves to the whole-sheet reader.
    bool unusual = false;
};

// A sheet's rows as its format reads them.
class SheetRows {
public:
    virtual ~SheetRows() = default;
    // Fills `window` with the rows that follow, about `want` bytes of them (a row is never cut);
    // false when no rows follow.
    virtual Result<bool> next(SheetWindow& window, size_t want) = 0;
    // Reads rows [first, end) of the window into `chunk`, from any thread and several runs at
    // once (the bytes of the rows may be written over).
    virtual void parse(SheetWindow& window, size_t first, size_t end, SheetChunk& chunk) const = 0;
    // About how many bytes the sheet's rows take (0 when the reader can't tell), for the room
    // the columns are given.
    virtual uint64_t size_hint() const { return 0; }
    // Whether a row past the sheet's last row is refused (by the whole-sheet reader, which then
    // reads the sheet) rather than left out with every row after it.
    virtual bool refuses_rows_past_end() const { return false; }
};
using SheetRowsOpener = std::function<Result<std::unique_ptr<SheetRows>>()>;

// The sheet (`sheet` its name) from the rows that `open` gives, read from the start each time it
// is called. Nothing when the pass leaves the sheet to the whole-sheet reader; a failure is the
// reader's (without the path).
Result<std::optional<ScannedFile>> scan_sheet_rows(const SheetRowsOpener& open, const ScanPlanner& planner,
                                                   const ScanOptions& options);

}  // namespace yolt
