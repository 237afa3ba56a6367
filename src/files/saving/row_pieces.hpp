#pragma once
// A table's rows written to a file in pieces made on the workers: each piece, a range of rows,
// is formatted into a buffer of its own, a batch of pieces at a time, and the pieces go to the
// file in row order while the workers make the next batch. The bytes are the same for every
// number of workers (one worker formats straight into the file's buffer), and a failure is
// that of the first failing row.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "engine/ground/error.hpp"
#include "files/saving/file_write.hpp"

namespace yolt {

// Appends the text of rows [begin, end) to `out`; called for ranges in any order and from
// several threads at once.
using RowPieceFormatter = std::function<Status(std::string& out, size_t begin, size_t end)>;

// Writes the text of rows [0, rows) through `spill`, after what it holds already; answers the
// message of the first failing piece (the interrupt's when Ctrl-C came first), after which
// nothing more is written.
std::optional<std::string> spill_rows_in_pieces(FileSpill& spill, size_t rows, const RowPieceFormatter& format);

// Writing into a string's own buffer through a pointer, for a formatter that lays out many small
// parts: `room(n)` answers where to write, with at least `n` bytes of room, and `done(end)`
// marks what was written; the string ends at the mark when the cursor goes away.
class TextCursor {
public:
    explicit TextCursor(std::string& out) : m_out(out), m_used(out.size()) {}
    ~TextCursor() { m_out.resize(m_used); }
    TextCursor(const TextCursor&) = delete;
    TextCursor& operator=(const TextCursor&) = delete;
    char* room(size_t bytes) {
        if (m_used + bytes > m_out.size()) [[unlikely]]
            m_out.resize(std::max(m_used + bytes, 2 * m_out.size() + kFirstRoom));
        return m_out.data() + m_used;
    }
    void done(const char* end) { m_used = static_cast<size_t>(end - m_out.data()); }

private:
    static constexpr size_t kFirstRoom = size_t{16} << 10;
    std::string& m_out;
    size_t m_used;
};

// The rows in one piece (tests use smaller pieces to cut small tables).
size_t row_piece_rows();
class ScopedRowPieceRows {
public:
    explicit ScopedRowPieceRows(size_t rows);
    ~ScopedRowPieceRows();
    ScopedRowPieceRows(const ScopedRowPieceRows&) = delete;
    ScopedRowPieceRows& operator=(const ScopedRowPieceRows&) = delete;
};

}  // namespace yolt
