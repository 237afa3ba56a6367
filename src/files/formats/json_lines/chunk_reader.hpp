#pragma once
// The JSON lines of a stretch of a buffer read into cells, row by row, for a pass that reads a
// file in chunks on several threads (files/loading/json_lines_scan). Each line's object gives
// one row; its members go to the columns of their keys: the keys known when the chunk is read
// (`JsonKeys`, which no chunk changes) have their columns laid out in every row, keys new to the
// chunk are kept aside in order of first appearance, and `widen_json_chunk` puts them in place
// once the pass has given them columns.
//
// The cells are those `parse_json_lines` makes of the same lines: a line of the common kind
// (members whose strings have no escapes, plain numbers, literals) is read by a fast scanner
// whose cells view the buffer; every other line (escapes, nested values, numbers to rewrite, and
// every fault) is read again by the strict reader, whose cell texts go to the side buffer and
// whose messages the chunk keeps.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "files/formats/delimited/reader.hpp"

namespace yolt {

// Hashes a key given as any text.
struct JsonKeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};
using JsonKeyColumns = std::unordered_map<std::string, uint32_t, JsonKeyHash, std::equal_to<>>;

// The keys that have columns, in column order.
class JsonKeys {
public:
    size_t size() const { return m_names.size(); }
    const std::vector<std::string>& names() const { return m_names; }
    const std::string& name(size_t column) const { return m_names[column]; }
    // The column of a key, or nothing.
    std::optional<uint32_t> find(std::string_view key) const;
    // The key's column: its own, or a new one after the others.
    uint32_t add(std::string_view key);

private:
    std::vector<std::string> m_names;
    JsonKeyColumns m_columns;
};

// A line that failed: where it starts in the buffer and the reader's message (without the line).
struct JsonLineFault {
    size_t offset = 0;
    std::string message;
};

// The rows read from a stretch.
struct JsonChunk {
    // One row per object line, as wide as the keys known when it was read (`cells.width`).
    ChunkCells cells;
    // Keys that had no column, in order of first appearance, and their cells: `key` indexes
    // `new_keys`.
    struct Extra {
        uint32_t row = 0;
        uint32_t key = 0;
        CellSpan cell;
    };
    std::vector<std::string> new_keys;
    std::vector<Extra> extras;
    // The first line that failed; the rows before it are read.
    std::optional<JsonLineFault> fault;
    // Where the reading stopped: the end of the stretch, or the failing line.
    size_t end = 0;
    // Ctrl-C was pressed while the lines were read.
    bool interrupted = false;
};

// Reads the lines that start in [start, stretch_end) of `bytes` (`start` the start of a line, and
// `stretch_end` one too or the end of `bytes`), which are followed by `ByteBuffer::kPadding` line
// feeds (a `FileWindow`'s). `first_in_file`
// says that `start` is the file's first byte, where a UTF-8 byte-order mark is skipped. Cells of
// more than `max_cell_bytes()` fail their line.
void read_json_chunk(std::string_view bytes, size_t start, size_t stretch_end, bool first_in_file, const JsonKeys& keys,
                     JsonChunk& chunk);

// Lays the chunk's rows out `width` cells wide (at least their width): the new keys' cells go to
// the columns `new_columns` gives them (one per new key), every other added cell is empty.
void widen_json_chunk(JsonChunk& chunk, size_t width, const std::vector<uint32_t>& new_columns);

}  // namespace yolt
