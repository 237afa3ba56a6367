#include "files/saving/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "engine/ground/interrupt.hpp"

namespace yolt {

namespace fs = std::filesystem;

namespace {

std::string error_text(int error_number) { return std::strerror(error_number); }

// In pieces of at most this many bytes, so an interrupt is read between them.
constexpr size_t kWritePiece = size_t{4} << 20;

bool write_all(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        if (interrupt_requested()) {
            errno = EINTR;
            return false;
        }
        const ssize_t wrote = ::write(fd, bytes.data() + done, std::min(bytes.size() - done, kWritePiece));
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// A device or a FIFO is written as it is: renaming a new file over it would replace it. Its
// bytes are made first, so a failing producer writes nothing.
std::optional<std::string> write_in_place(const fs::path& target, const FileProducer& produce) {
    FileSpill kept(-1);
    if (std::optional<std::string> produced = produce(kept)) return produced;
    // Without blocking, so a FIFO nobody reads fails instead of hanging; then blocking writes.
    const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return error_text(errno);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const bool written = write_all(fd, kept.text());
    const int saved = errno;
    if (::close(fd) != 0 && written) return error_text(errno);
    if (!written) return error_text(saved);
    return std::nullopt;
}

}  // namespace

void FileSpill::write_bytes(std::string_view bytes) {
    if (m_error != 0) return;
    if (!write_all(m_fd, bytes)) {
        m_error = errno;
        return;
    }
    m_written += bytes.size();
    // Writing back starts in the background; the sync at the end still waits for all of it.
    constexpr uint64_t kSyncStep = uint64_t{4} << 20;
    if (m_written - m_synced >= kSyncStep) {
        (void)::sync_file_range(m_fd, static_cast<off_t>(m_synced), static_cast<off_t>(m_written - m_synced),
                                SYNC_FILE_RANGE_WRITE);
        m_synced = m_written;
    }
}

void FileSpill::write_out() {
    if (m_fd < 0) return;  // keeps every byte
    write_bytes(m_text);
    m_text.clear();
}

void FileSpill::write(std::string_view bytes) {
    if (m_fd < 0) {
        m_text += bytes;
        return;
    }
    write_out();
    write_bytes(bytes);
}

int FileSpill::finish() {
    write_out();
    return m_error;
}

std::optional<std::string> write_file_atomically(const fs::path& path, std::string_view bytes) {
    return write_file_atomically_from(path, [bytes](FileSpill& spill) -> std::optional<std::string> {
        spill.write(bytes);
        return std::nullopt;
    });
}

std::optional<std::string> write_file_atomically_from(const fs::path& path, const FileProducer& produce) {
    fs::path target = path;
    std::error_code link_error;
    if (fs::is_symlink(path, link_error)) {
        fs::path resolved = fs::canonical(path, link_error);
        if (!link_error) target = resolved;
    }

    mode_t mode = 0666;
    bool existed = false;
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return error_text(EISDIR);
        if (!S_ISREG(info.st_mode)) return write_in_place(target, produce);
        // A rename would replace a read-only file; refuse it as writing in place would.
        if (::access(target.c_str(), W_OK) != 0) return error_text(errno);
        mode = info.st_mode & 07777;
        existed = true;
    } else if (errno != ENOENT) {
        return error_text(errno);
    }

    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    // The temporary name is the target's, cut short where it would pass the longest name a
    // folder entry may have, so any name that can be written can be saved.
    std::string stem = target.filename().string();
    constexpr size_t kDecoration = sizeof(".") - 1 + sizeof(".tmp.XXXXXX") - 1;
    if (stem.size() + kDecoration > NAME_MAX) stem.resize(NAME_MAX - kDecoration);
    std::string pattern = (folder / ("." + stem + ".tmp.XXXXXX")).string();
    std::optional<PendingRemoval> pending;  // a signal that ends the process (Ctrl-C, SIGTERM, SIGHUP) removes it too
    const int fd = make_temporary_file(pattern, pending);
    if (fd < 0) return error_text(errno);

    auto abandon = [&](int error_number) {
        ::close(fd);
        ::unlink(pattern.c_str());
        return error_text(error_number);
    };
    FileSpill spill(fd);
    // A producer that throws (an internal fault, memory running out) leaves no file behind either.
    struct RemovedUnlessProduced {
        int fd;
        const std::string& path;
        bool produced = false;
        ~RemovedUnlessProduced() {
            if (produced) return;
            ::close(fd);
            ::unlink(path.c_str());
        }
    } removal{fd, pattern};
    std::optional<std::string> failure = produce(spill);
    removal.produced = !failure;
    if (failure) return failure;
    if (const int failed = spill.finish(); failed != 0) return abandon(failed);
    if (!existed) {
        // A new file gets the usual mode under the process's umask.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    // A replaced file keeps its owner and group. Only a privileged process can give a file
    // away; for anyone else the new file stays theirs, as with any editor's save.
    if (existed && (info.st_uid != ::geteuid() || info.st_gid != ::getegid())) {
        if (::fchown(fd, info.st_uid, info.st_gid) != 0 && errno != EPERM) return abandon(errno);
    }
    if (::fchmod(fd, mode) != 0) return abandon(errno);
    if (::fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(pattern.c_str());
        return error_text(saved);
    }
    // The last point where an interrupt keeps the old file: after the long steps.
    if (interrupt_requested()) {
        ::unlink(pattern.c_str());
        return error_text(EINTR);
    }
    if (::rename(pattern.c_str(), target.c_str()) != 0) {
        const int saved = errno;
        ::unlink(pattern.c_str());
        return error_text(saved);
    }
    // Replaced: an interrupt since the check above came too late to keep the old file, but it
    // still stops what follows; the REPL then names the file saved.
    note_replaced_file(path.string());
    return std::nullopt;
}

}  // namespace yolt
