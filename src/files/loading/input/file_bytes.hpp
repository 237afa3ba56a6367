#pragma once
// A data file's bytes in one buffer, its stamp (size and modification time) and the check that
// the bytes are text: UTF-8 (a NUL is a character like any other). Every reader of the file
// bridge starts here, so a file is read once, whole.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "engine/ground/error.hpp"

namespace yolt {

// What tells a rewritten file from the one read before: its size in bytes, its modification
// time in nanoseconds, and the file itself (device and inode: a file renamed over the path or a
// retargeted symlink is another file) with its change time, which no one can set back, so a
// rewrite that keeps the size and the modification time (set back, or within a coarse clock's
// tick) is told apart too.
struct FileStamp {
    uint64_t size = 0;
    int64_t modified_ns = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t changed_ns = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file at `path` (a symlink's target), or nothing when the system can't tell it.
std::optional<FileStamp> file_stamp(const std::string& path);
// The stamp of what `stat` or `fstat` reported.
FileStamp file_stamp_of(const struct stat& info);

// Gives a buffer's block back (large_blocks.hpp).
struct ByteBlockRelease {
    size_t bytes = 0;
    void operator()(char* block) const noexcept;
};

// An owned run of bytes. `kPadding` bytes past the end are always readable (and hold line
// feeds), so a scanner may read a whole word or vector at a time without testing the end.
class ByteBuffer {
public:
    static constexpr size_t kPadding = 64;

    ByteBuffer() = default;
    // `size` bytes whose contents are left to the caller.
    explicit ByteBuffer(size_t size);
    ByteBuffer(ByteBuffer&&) noexcept = default;
    ByteBuffer& operator=(ByteBuffer&&) noexcept = default;

    char* data() { return m_bytes.get(); }
    const char* data() const { return m_bytes.get(); }
    size_t size() const { return m_size; }
    std::string_view view() const { return std::string_view(m_bytes.get(), m_size); }
    std::string_view view(size_t offset, size_t length) const { return std::string_view(m_bytes.get() + offset, length); }

    // Drops bytes from the end (`size` at most the current size).
    void shrink(size_t size);
    // Appends bytes, growing the room by doubling.
    void append(std::string_view bytes);

private:
    void reserve(size_t capacity);
    std::unique_ptr<char[], ByteBlockRelease> m_bytes;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// A file read whole, with the stamp of what was read.
struct FileBytes {
    ByteBuffer bytes;
    FileStamp stamp;
};

// Reads a regular file whole. A failure is "{path}: {system text}".
Result<FileBytes> read_file_bytes(const std::string& path);

// Where bytes stop being text (a byte that is not UTF-8), for the error of a reader.
struct TextFault {
    size_t offset = 0;
};
// The first malformed UTF-8 sequence, or nothing when the bytes are text.
std::optional<TextFault> find_text_fault(std::string_view bytes);
// "line {}: ..." describing a fault, the line counted from 1 at the start of `bytes`.
std::string text_fault_message(std::string_view bytes, const TextFault& fault);
// The same for a fault on that line whose byte is `byte`.
std::string text_fault_message_at(size_t line, unsigned char byte);
// The bytes' first line number (from 1) at `offset`: one plus the line feeds before it.
size_t line_number_at(std::string_view bytes, size_t offset);

// Whether a UTF-16 byte-order mark starts the bytes (a file saved in the wrong encoding).
bool starts_with_utf16_mark(std::string_view bytes);
inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

}  // namespace yolt
