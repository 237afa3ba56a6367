#pragma once
// What the passes over a delimited file and over a JSON lines file share: the walk over the
// file's windows, and the reading again of the chunks already merged, for columns whose kind
// changed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/ground/error.hpp"
#include "engine/ground/interrupt.hpp"
#include "engine/ground/parallel.hpp"
#include "files/loading/columns/column_merge.hpp"
#include "files/loading/input/file_windows.hpp"
#include "files/loading/input/raw_table.hpp"

namespace yolt {

// A chunk already merged, for reading its cells again.
struct ChunkRecord {
    uint64_t start = 0;
    uint64_t end = 0;
    size_t rows = 0;
};

// How many of the `left` chunks of a window the next batch reads: as many as there are slots,
// but one per worker before the first merge. The first merge settles what the first rows
// decide (which columns keep plain texts, their kinds) before more chunks are read as though
// every column could still take any kind and codes.
inline size_t batch_chunks(const ColumnMerge& merge, size_t workers, size_t slots, size_t left) {
    return std::min(merge.rows() == 0 ? std::min(workers, slots) : slots, left);
}

// Opens the file of a pass on `workers` threads, which start meanwhile; a file past what a table
// holds is refused as "{path}: {the file is too large}".
inline Result<DataFile> open_pass_file(const std::string& path, size_t workers) {
    Result<DataFile> opened = DataFile::open(path);
    if (!opened.ok()) return opened.take_failure();
    if (opened->stamp().size > kMaxRawTableBytes) return error_new(fmt::format("{}: {}", path, file_too_large_message()));
    start_workers(workers);
    advise_heap_for_load(opened->stamp().size);
    return opened;
}

// Reads the file from `start` a window at a time, in the two windows by turns when `read_ahead`.
// `read_window(window, in, next, next_read)` reads the window's records from `in` and answers
// where it stopped, at a record's start: `in` itself when no whole record starts there (the
// window is then read again twice as long). It sets `next_read` when it has read `next` from
// there meanwhile, and `changed` when it found the file changed, which answers false. A window
// past what a table holds is refused as "{path}: {the file is too large}".
template <class ReadWindow>
Result<bool> read_file_windows(const std::string& path, const DataFile& file, FileWindow (&windows)[2], uint64_t start,
                               size_t window_bytes, bool read_ahead, const bool& changed, ReadWindow&& read_window) {
    const auto too_large = [&] { return error_new(fmt::format("{}: {}", path, file_too_large_message())); };
    size_t current = 0;
    uint64_t position = start;
    size_t bytes = window_bytes;
    while (true) {
        FileWindow& window = windows[current];
        FileWindow* next = read_ahead ? &windows[1 - current] : nullptr;
        const size_t in = static_cast<size_t>(position - window.offset());
        if (in >= window.size() && window.at_end()) return true;
        if (window.offset() + window.size() > kMaxRawTableBytes) return too_large();
        bool next_read = false;
        const size_t stopped = TRY(read_window(window, in, next, next_read));
        if (changed) return false;
        if (window.at_end() && stopped >= window.size()) return true;
        if (stopped == in) {
            bytes *= 2;
            if (bytes > kMaxRawTableBytes + bytes / 2) return too_large();
            TRY_STATUS(window.read(file, position, bytes));
            continue;
        }
        position = window.offset() + stopped;
        if (next_read && next->offset() == position) {
            current = 1 - current;
        } else {
            TRY_STATUS(window.read(file, position, std::max(bytes, window_bytes)));
        }
    }
}

// Adds the cells of `columns` of the chunks merged so far to the merge again, chunk by chunk:
// `read_chunk(window, chunk)` reads the chunk's bytes, which `window` holds, and answers its
// cells, or none when they cannot be those merged before. False when the file changed
// meanwhile.
template <class ReadChunk>
Result<bool> read_chunks_again(const DataFile& file, const std::vector<ChunkRecord>& chunks, const std::vector<size_t>& columns,
                               ColumnMerge& merge, ReadChunk&& read_chunk) {
    if (!file.unchanged()) return false;
    TRY_STATUS(check_interrupt());
    FileWindow window;
    ChunkColumn run;
    size_t row = 0;
    for (const ChunkRecord& chunk : chunks) {
        if (chunk.rows == 0) continue;
        const size_t length = static_cast<size_t>(chunk.end - chunk.start);
        TRY_STATUS(window.read(file, chunk.start, length));
        if (window.size() != length) return false;
        const ChunkCells* cells = TRY(read_chunk(window, chunk));
        if (!cells || cells->rows != chunk.rows) return false;
        for (size_t column : columns) merge.add_again(column, cells->column(window.data(), column), run);
        row += chunk.rows;
    }
    return file.unchanged() && row == merge.rows();
}

}  // namespace yolt
