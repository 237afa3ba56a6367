/*
 * Opens the path, checks what the descriptor refers to, then reads it into a growing buffer; each
 * failure after the open closes the descriptor before it returns.
 */
#include "engine/ground/file_reading.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace yolt {

RegularFileBytes read_regular_file(const std::string& path, size_t max_bytes) {
    RegularFileBytes result;
    auto failure = [&](int error_number) {
        result.not_found = error_number == ENOENT || error_number == ENOTDIR;
        result.text = std::strerror(error_number);
        return result;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return failure(errno);
    struct stat info {};
    // Asks the descriptor, not the path, so the file checked is the one read even if the path is
    // replaced meanwhile.
    if (::fstat(fd, &info) != 0) {
        // `close` may overwrite errno.
        const int saved = errno;
        ::close(fd);
        return failure(saved);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        if (S_ISDIR(info.st_mode)) return failure(EISDIR);
        result.text = "not a regular file";
        return result;
    }
    std::string bytes;
    size_t got_total = 0;
    // A file longer than the limit is cut there and still ok; a limit of 0 gives empty text.
    while (got_total < max_bytes) {
        // Grows with the file instead of reserving the whole limit up front.
        if (bytes.size() == got_total) bytes.resize(std::min(max_bytes, std::max<size_t>(4096, got_total * 2)));
        const ssize_t got = ::read(fd, bytes.data() + got_total, bytes.size() - got_total);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            return failure(saved);
        }
        if (got == 0) break;
        got_total += static_cast<size_t>(got);
    }
    ::close(fd);
    // Drops the zero-filled tail that no read reached.
    bytes.resize(got_total);
    result.ok = true;
    result.text = std::move(bytes);
    return result;
}

}  // namespace yolt
