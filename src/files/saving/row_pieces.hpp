#pragma once
// A table's rows written to a file in pieces made on the workers: each piece, a range of rows,
// is formatted into a buffer of its own, and the pieces go to the file in row order while the
// workers make the next ones. The bytes are the same for every
// number of workers (one worker formats straight into the file's buffer), and a failure is
// that of the first failing row.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/ground/error.hpp"
#include "files/saving/file_write.hpp"

namespace yolt {

// Appends the text of rows [begin, end) to `out`; called for ranges in any order and from
// several threads at once.
using RowPieceFormatter = std::function<Status(std::string& out, size_t begin, size_t end)>;

// Makes pieces [0, pieces) with `make` on up to `workers` workers and hands each to `take` in
// piece order, one at a time, while the next ones are made (at most two pieces a worker in
// flight). `make(piece, worker, out)` appends piece `piece` to `out`, an empty buffer; `worker`
// (below `workers`) names the worker's own scratch. With one worker the pieces are made and
// taken one after another on the caller. Answers the message of the first failing piece (the
// interrupt's when Ctrl-C came first), after which nothing more is taken.
using PieceMaker = std::function<Status(size_t piece, size_t worker, std::string& out)>;
using PieceTaker = std::function<void(std::string_view piece)>;
std::optional<std::string> make_pieces_in_order(size_t pieces, size_t workers, const PieceMaker& make,
                                                const PieceTaker& take);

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
    // The length written so far; `done(out.data() + used)` goes back to it.
    size_t used() const { return m_used; }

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
