/*
 * Reads regular files by position through one descriptor and fills a reusable window with bytes
 * ready for scanning. DataFile::open checks the file type and takes the stamp; read_at then serves
 * the windows, the line counting and the text checks. A window read runs begin_read, read_piece
 * for each index, then end_read, which joins the results. Different threads may take different
 * pieces, since each writes its own record and its own stretch of the buffer, but begin_read must
 * come before them and end_read after all have finished.
 */
#include "files/loading/input/file_windows.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "engine/ground/large_blocks.hpp"
#include "files/formats/delimited/reader.hpp"

namespace yolt {
namespace {

ExpressionError system_failure(const std::string& path, int error_number) {
    return error_new(fmt::format("{}: {}", path, std::strerror(error_number)));
}

}  // namespace

Result<DataFile> DataFile::open(const std::string& path) {
    DataFile file;
    file.m_path = path;
    // Non-blocking, so that a FIFO without a writer cannot hang the open; only regular files
    // are read.
    file.m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.m_fd < 0) return system_failure(path, errno);
    struct stat info {};
    // Asks the descriptor, not the path, so type and stamp belong to the file that was opened even
    // if the path is replaced meanwhile. On an early return the destructor of `file` closes the
    // descriptor.
    if (::fstat(file.m_fd, &info) != 0) return system_failure(path, errno);
    // Opening a directory read-only succeeds, so the usual system error is produced by hand.
    if (S_ISDIR(info.st_mode)) return system_failure(path, EISDIR);
    if (!S_ISREG(info.st_mode)) return error_new(fmt::format("{}: not a regular file", path));
    file.m_stamp = file_stamp_of(info);
    return file;
}

DataFile::DataFile(DataFile&& other) noexcept
    : m_fd(other.m_fd), m_path(std::move(other.m_path)), m_stamp(other.m_stamp) {
    // -1 marks a DataFile that owns no descriptor; without it both objects would close the same
    // one.
    other.m_fd = -1;
}

DataFile& DataFile::operator=(DataFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        m_stamp = other.m_stamp;
        other.m_fd = -1;
    }
    return *this;
}

DataFile::~DataFile() {
    if (m_fd >= 0) ::close(m_fd);
}

bool DataFile::unchanged() const {
    struct stat info {};
    // A failing fstat counts as changed.
    return ::fstat(m_fd, &info) == 0 && file_stamp_of(info) == m_stamp;
}

Result<size_t> DataFile::read_at(uint64_t offset, char* into, size_t length) const {
    size_t total = 0;
    while (total < length) {
        // pread takes its own offset and leaves the descriptor's position alone, so threads can
        // share one DataFile. The loop goes on after partial reads and interrupts, so a result
        // below `length` means the end of the file was reached.
        const ssize_t got = ::pread(m_fd, into + total, length - total, static_cast<off_t>(offset + total));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return system_failure(m_path, errno);
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    return total;
}

// The piece in which a file is read to count lines or look for bytes that are not text.
constexpr size_t kCountingBytes = size_t{1} << 20;

Result<size_t> line_at_offset(const DataFile& file, uint64_t offset, bool record_lines) {
    std::string piece(kCountingBytes, '\0');
    size_t lines = 1;
    bool carried = false;
    uint64_t at = 0;
    while (at < offset) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kCountingBytes, offset - at));
        const size_t got = TRY(file.read_at(at, piece.data(), want));
        // The file may have become shorter than `offset`; the lines counted so far are then the
        // answer.
        if (got == 0) break;
        const std::string_view bytes(piece.data(), got);
        if (record_lines) {
            lines += count_record_line_ends(bytes, carried);
        } else {
            lines += static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
        }
        at += got;
    }
    if (record_lines && carried) {
        // A carriage return just before the offset counts unless a line feed follows it.
        char next = '\n';
        (void)TRY(file.read_at(offset, &next, 1));
        // `next` starts as a line feed, so at the end of the file, where nothing is read, the
        // carriage return adds no line.
        if (next != '\n') ++lines;
    }
    return lines;
}

Result<std::optional<TextFault>> text_fault_from(const DataFile& file, uint64_t offset) {
    // Read with an overlap of a few bytes, so that a sequence across two pieces is whole.
    std::string piece(kCountingBytes + 8, '\0');
    while (true) {
        const size_t got = TRY(file.read_at(offset, piece.data(), piece.size()));
        if (got == 0) return std::optional<TextFault>();
        const bool last = got < piece.size();
        // The next piece starts at a character: a sequence across the cut is checked whole
        // here (its bytes before the cut are no fault, else one is found before it).
        size_t checked = last ? got : kCountingBytes;
        while (!last && checked > kCountingBytes - 3 && (static_cast<unsigned char>(piece[checked]) & 0xC0) == 0x80) --checked;
        if (std::optional<TextFault> fault = find_text_fault(std::string_view(piece.data(), got))) {
            // A fault at or past `checked` may only be a sequence cut off by the end of the piece.
            // It is left to the next round, which starts at `checked` and sees those bytes again.
            // For example, a three-byte character starting one byte before the 1 MiB mark moves
            // `checked` back by one, so the next piece begins with its lead byte.
            if (fault->offset < checked || last) return std::optional<TextFault>(TextFault{offset + fault->offset});
        }
        if (last) return std::optional<TextFault>();
        offset += checked;
    }
}

void advise_heap_for_load(uint64_t bytes) {
    // A small load's heap fits what is there already.
    constexpr uint64_t kAdvisedFrom = uint64_t{1} << 20;
    constexpr uint64_t kHeapPerByte = 2;
    constexpr uint64_t kScratch = uint64_t{8} << 20;
    if (bytes < kAdvisedFrom) return;
    // Capping before the multiplication keeps the product from overflowing. A 100 MiB file asks
    // for 2 * 100 + 8 = 208 MiB.
    advise_heap_huge_pages(static_cast<size_t>(std::min<uint64_t>(bytes, uint64_t{1} << 40) * kHeapPerByte + kScratch));
}

ExpressionError text_failure_at(const DataFile& file, const TextFault& fault) {
    Result<size_t> line = line_at_offset(file, fault.offset, false);
    // If the file can't be read again to describe the fault, that read's failure is reported
    // instead.
    if (!line.ok()) return std::move(line.error());
    char byte = 0;
    Result<size_t> got = file.read_at(fault.offset, &byte, 1);
    if (!got.ok()) return std::move(got.error());
    return error_new(fmt::format("{}: {}", file.path(), text_fault_message_at(*line, static_cast<unsigned char>(byte))));
}

// The size of the pieces of a read that several threads share.
constexpr size_t kPieceBytes = size_t{512} << 10;

Status FileWindow::read(const DataFile& file, uint64_t offset, size_t length) {
    begin_read(offset, length);
    for (size_t piece = 0; piece < pieces(); ++piece) read_piece(file, piece);
    return end_read();
}

void FileWindow::reserve(size_t length) {
    if (m_bytes && m_capacity >= length) return;
    const size_t bytes = length + ByteBuffer::kPadding;
    // The old block is freed before the new one is allocated, so the two never take memory
    // together; the window's earlier contents are lost.
    m_bytes.reset();
    m_bytes = std::unique_ptr<char[], ByteBlockRelease>(static_cast<char*>(allocate_block(bytes)), ByteBlockRelease{bytes});
    m_capacity = length;
}

void FileWindow::begin_read(uint64_t offset, size_t length) {
    reserve(length);
    m_offset = offset;
    m_length = length;
    m_pieces.clear();
    // A length of 1280 KiB gives pieces of 512, 512 and 256 KiB. A length of 0 still gives one
    // empty piece, so the list is never empty.
    for (size_t begin = 0; begin < length || m_pieces.empty(); begin += kPieceBytes) {
        m_pieces.push_back(Piece{begin, std::min(kPieceBytes, length - begin), 0, std::nullopt});
    }
}

void FileWindow::read_piece(const DataFile& file, size_t index) {
    Piece& piece = m_pieces[index];
    Result<size_t> got = file.read_at(m_offset + piece.begin, m_bytes.get() + piece.begin, piece.length);
    if (got.ok()) {
        piece.got = *got;
    } else {
        // The failure is kept in the piece, for end_read to return once the reads are done.
        piece.failure = std::move(got.error());
    }
}

Status FileWindow::end_read() {
    size_t got = 0;
    for (Piece& piece : m_pieces) {
        if (piece.failure) return std::move(*piece.failure);
        got += piece.got;
        // Bytes after a short piece would leave a gap, so counting stops there: with 512, 100 and
        // 256 KiB read, the window holds 612 KiB. A failure in a later piece is then not reported.
        if (piece.got < piece.length) break;
    }
    m_size = got;
    // Only a short read shows the end: a file that stops exactly at the window's last byte leaves
    // this false.
    m_at_end = got < m_length;
    // The padding follows the bytes actually read, overwriting what an earlier, longer read may
    // have left there.
    std::memset(m_bytes.get() + got, '\n', ByteBuffer::kPadding);
    return {};
}

}  // namespace yolt
