#pragma once
// The reader of comma- and tab-separated text: RFC 4180 quoting (a field enclosed in double
// quotes may hold the delimiter and line breaks; two double quotes inside it stand for one), the
// first record the header, white space trimmed from every name and field, empty lines skipped.
// A double quote opens a quoted field only as the field's first byte; anywhere else, a blank
// before it included, it is text. A record shorter than the header gets empty cells; one that
// is longer loses its extra fields, and the records that lost text are counted (`LongRows`), so
// that none is dropped unseen.
//
// The reader works over a buffer that may hold only part of a file: it reads the records that
// start in a stretch of it, so a large file is read in chunks at record boundaries (see
// files/loading/delimited_scan). It never writes into the buffer: a quoted field whose doubled
// quotes are undone is copied to a side buffer.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ground/error.hpp"
#include "files/loading/input/raw_table.hpp"

namespace yolt {

// A record that breaks the quoting or field rules. Its message needs the line it is on, which
// the caller counts (`count_record_line_ends`) up to `offset`.
struct DelimitedFault {
    // Interrupted: Ctrl-C was pressed while the records were read (checked every few thousand).
    // FieldTooLong: a field past `max_cell_bytes` (`offset` is where it starts).
    enum class Kind : uint8_t { UnclosedQuote, TextAfterQuote, FieldTooLong, Interrupted };
    Kind kind = Kind::UnclosedQuote;
    size_t offset = 0;  // in the buffer read
};
// "line {}: a quoted field has no closing quote" and the others, at that line.
std::string delimited_fault_message(const DelimitedFault& fault, size_t line);

// The line ends in `bytes` as the reader counts lines: a line feed, a carriage return and line
// feed (one), or a lone carriage return. `carried_return` says that the byte before `bytes` was
// a carriage return not yet counted, and says the same of the last byte on return.
size_t count_record_line_ends(std::string_view bytes, bool& carried_return);

// The cells of the records read from a stretch of a buffer, record by record (`width` cells
// each), so that a field costs one store; or, with `by_columns`, in one list per column (for a
// table read whole).
struct ChunkCells {
    CellList spans;
    bool by_columns = false;
    std::vector<CellList> columns;
    // The quoted fields whose doubled quotes were undone (cells with `CellSpan::kSideBit`).
    std::string side;
    size_t width = 0;
    size_t rows = 0;
    // Empties the cells, keeping their room, for `count` columns.
    void reset(size_t count);
    CellColumn column(const char* base, size_t index) const {
        if (by_columns) return CellColumn(base, side.data(), columns[index]);
        return CellColumn(base, side.data(), spans.data() + index, rows, width);
    }
};

// The buffer a reading works over: `size` bytes, with at least `ByteBuffer::kPadding` readable
// bytes after them; `at_end` when they run to the end of the file (else more bytes follow, and
// a record that runs past `size` is left for a later read).
struct DelimitedBytes {
    const char* data = nullptr;
    size_t size = 0;
    bool at_end = true;
    char delimiter = ',';
};

// How a reading ended. `end` is a record boundary: where the first record at or after the
// stretch's end starts, or with `incomplete` the start of a record that runs past the bytes.
// `long_rows` counts the records read whose fields past the header's held text, which were
// dropped; `first_long_row` is where the first of them starts.
struct ChunkRead {
    size_t end = 0;
    bool incomplete = false;
    std::optional<DelimitedFault> fault;
    size_t long_rows = 0;
    size_t first_long_row = 0;
};

// The header record, after a byte-order mark and empty lines. `names` is empty for bytes that
// hold no record; `incomplete` when the header runs past bytes that are not the file's end.
struct DelimitedHeader {
    std::vector<std::string> names;
    size_t data_start = 0;
    bool incomplete = false;
    std::optional<DelimitedFault> fault;
};
DelimitedHeader read_delimited_header(const DelimitedBytes& bytes);

// Reads the records that start in [start, stretch_end) of the bytes (`start` a record
// boundary) into `cells`, which `reset` to `width` columns first. A record that starts before
// `stretch_end` is read to its end, wherever that is.
ChunkRead read_delimited_records(const DelimitedBytes& bytes, size_t width, size_t start, size_t stretch_end,
                                 ChunkCells& cells);

// Reads the bytes (a leading UTF-8 byte-order mark skipped) into a table whose cells view the
// same buffer, with its `long_rows`. A failure's message has no path: "line {}: ..." for
// malformed quoting or bytes that are not UTF-8 text.
Result<RawTable> parse_delimited_text(ByteBuffer bytes, char delimiter);

// Reads the file at `path`; a failure is "{path}: {message}".
Result<RawTable> read_delimited_rows(const std::string& path, char delimiter);

}  // namespace yolt
