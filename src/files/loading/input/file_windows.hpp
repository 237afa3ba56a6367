#pragma once
// A data file read a stretch at a time with `pread` into buffers that are reused, so a file of
// any size is read in bounded memory and a stretch can be read again later. The file is not
// mapped: a file that another program truncates while it is mapped turns the next read of a
// lost page into SIGBUS, a crash, where `pread` just reads fewer bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/ground/large_blocks.hpp"
#include "files/loading/input/file_bytes.hpp"

namespace yolt {

// How often a pass over a file starts again when the file changes under it, before it reads
// the file whole.
inline constexpr int kMaxPassStarts = 3;

class DataFile {
public:
    // Opens a regular file; a failure is "{path}: {system text}", as `read_file_bytes` gives.
    static Result<DataFile> open(const std::string& path);
    DataFile(DataFile&& other) noexcept;
    DataFile& operator=(DataFile&& other) noexcept;
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;
    ~DataFile();

    const std::string& path() const { return m_path; }
    // The size and modification time when it was opened.
    const FileStamp& stamp() const { return m_stamp; }
    // Whether the file still has that stamp.
    bool unchanged() const;
    // Up to `length` bytes at `offset` (fewer only at the end of the file); a failure is
    // "{path}: {system text}".
    Result<size_t> read_at(uint64_t offset, char* into, size_t length) const;

private:
    DataFile() = default;
    int m_fd = -1;
    std::string m_path;
    FileStamp m_stamp;
};

// The line (from 1) of the file at `offset`: one plus its line feeds before it, or with
// `record_lines` its line ends as the delimited reader counts them (`count_record_line_ends`).
Result<size_t> line_at_offset(const DataFile& file, uint64_t offset, bool record_lines);
// The first byte at or after `offset` of the file that is not UTF-8 text.
Result<std::optional<TextFault>> text_fault_from(const DataFile& file, uint64_t offset);
// "{path}: line {}: the file is not valid UTF-8 text ..." for that byte.
ExpressionError text_failure_at(const DataFile& file, const TextFault& fault);

// Asks for huge pages under as much of the heap's free top as a load of `bytes` of text takes
// from there (the columns shorter than a mapped block, the chunks' scratch), before any of it
// is touched: where the system maps each small page afresh at a high cost, those first touches
// would be a large share of the load.
void advise_heap_for_load(uint64_t bytes);

// A reused buffer holding a stretch of a file, with `ByteBuffer::kPadding` line feeds after it.
class FileWindow {
public:
    FileWindow() = default;
    FileWindow(FileWindow&&) noexcept = default;
    FileWindow& operator=(FileWindow&&) noexcept = default;
    // Reads [offset, offset + length) of the file (less at its end), keeping the room for the
    // next read.
    Status read(const DataFile& file, uint64_t offset, size_t length);
    // The same read in pieces that several threads may take at once: `begin_read`, then
    // `read_piece` for every piece below `pieces()` (any order, any thread), then `end_read`.
    // The window holds the bytes up to the first piece that came short.
    void begin_read(uint64_t offset, size_t length);
    // Room for a read of `length` bytes, without reading.
    void reserve(size_t length);
    size_t pieces() const { return m_pieces.size(); }
    void read_piece(const DataFile& file, size_t piece);
    Status end_read();
    // The memory of the reads: the room for the longest so far.
    MemoryRange memory() const { return MemoryRange{m_bytes.get(), m_capacity}; }
    const char* data() const { return m_bytes.get(); }
    size_t size() const { return m_size; }
    uint64_t offset() const { return m_offset; }
    // The stretch runs to the end of the file (the read got fewer bytes than asked for).
    bool at_end() const { return m_at_end; }

private:
    // A piece of a read: the bytes it got, or its failure.
    struct Piece {
        size_t begin = 0;
        size_t length = 0;
        size_t got = 0;
        std::optional<ExpressionError> failure;
    };
    std::vector<Piece> m_pieces;
    size_t m_length = 0;
    std::unique_ptr<char[], ByteBlockRelease> m_bytes;
    size_t m_capacity = 0;
    size_t m_size = 0;
    uint64_t m_offset = 0;
    bool m_at_end = false;
};

}  // namespace yolt
