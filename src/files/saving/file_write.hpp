#pragma once
// Replacing a file's contents without ever leaving it half written: the bytes go to a
// temporary file in the same folder, which is then renamed over the target.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace yolt {

// Writes `bytes` to `path` through a temporary sibling file and a rename. An existing file
// keeps its permission bits, and a link is followed so the file it names is replaced. A file
// that may not be written is refused as an in-place write would be. A target that is neither
// a regular file nor a folder (a device such as /dev/null, a FIFO) is written in place, since
// a rename would replace it. Answers nothing on success, else the system's error text.
//
// An interrupt keeps the old file up to the rename, the last step; one that comes while the
// rename replaces the file is spent on the save, whose result then stands (the request is
// cleared), so that an entry never answers "interrupted" for a file it did replace. A replaced
// file is noted in the `ReplacedFilesRecord` that lives.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The bytes of a file made in pieces: append to `text()` and call `spill()` now and then; a
// spill writes out what was appended once it passes a megabyte, so a large file never lies
// whole in memory. After a failed write, later bytes are dropped and the failure is kept.
// Without a file (a negative `fd`) every byte is kept in `text()`.
class FileSpill {
public:
    explicit FileSpill(int fd) : m_fd(fd) {}
    std::string& text() { return m_text; }
    void spill() {
        if (m_text.size() >= kSpillBytes) write_out();
    }
    // Writes what was appended and then `bytes`, without copying them.
    void write(std::string_view bytes);
    // The error number of the first failed write (0 when none failed), after writing the rest.
    int finish();

private:
    static constexpr size_t kSpillBytes = size_t{1} << 20;
    void write_out();
    // Writes `bytes` and now and then asks the system to start putting the file on disk, so
    // that the final sync finds little left to do.
    void write_bytes(std::string_view bytes);
    int m_fd;
    int m_error = 0;
    uint64_t m_written = 0;
    uint64_t m_synced = 0;
    std::string m_text;
};

// Makes the file's bytes with `produce` and writes them as `write_file_atomically` does. A
// failure `produce` answers (a message) is answered as it is, and nothing is left behind.
using FileProducer = std::function<std::optional<std::string>(FileSpill&)>;
std::optional<std::string> write_file_atomically_from(const std::filesystem::path& path, const FileProducer& produce);

}  // namespace yolt
