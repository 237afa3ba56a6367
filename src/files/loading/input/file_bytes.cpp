#include "files/loading/input/file_bytes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/ground/large_blocks.hpp"
#include "engine/ground/text_helpers.hpp"
#include "files/loading/input/file_windows.hpp"

namespace yolt {
namespace {

uint64_t load_word(const unsigned char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// The length of the run from `bytes` (at most `size` bytes) that is plain ASCII, in whole steps
// of 64 bytes (so it may stop short of the first byte that is not).
size_t ascii_prefix(const unsigned char* bytes, size_t size) {
    size_t pos = 0;
#if defined(__SSE2__)
    for (; pos + 64 <= size; pos += 64) {
        __m128i high = _mm_setzero_si128();
        for (int part = 0; part < 4; ++part) {
            high = _mm_or_si128(high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + pos + 16 * part)));
        }
        if (_mm_movemask_epi8(high) != 0) break;
    }
#else
    (void)bytes;
    (void)size;
#endif
    return pos;
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return file_stamp_of(info);
}

FileStamp file_stamp_of(const struct stat& info) {
    auto nanoseconds = [](const struct timespec& time) {
        return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    };
    return FileStamp{static_cast<uint64_t>(info.st_size), nanoseconds(info.st_mtim), static_cast<uint64_t>(info.st_dev),
                     static_cast<uint64_t>(info.st_ino), nanoseconds(info.st_ctim)};
}

ByteBuffer::ByteBuffer(size_t size) {
    reserve(size);
    m_size = size;
}

void ByteBlockRelease::operator()(char* block) const noexcept { release_block(block, bytes); }

void ByteBuffer::reserve(size_t capacity) {
    if (m_bytes && capacity <= m_capacity) return;
    std::unique_ptr<char[], ByteBlockRelease> bytes(static_cast<char*>(allocate_block(capacity + kPadding)),
                                           ByteBlockRelease{capacity + kPadding});
    if (m_size > 0) std::memcpy(bytes.get(), m_bytes.get(), m_size);
    std::memset(bytes.get() + capacity, '\n', kPadding);
    m_bytes = std::move(bytes);
    m_capacity = capacity;
}

void ByteBuffer::shrink(size_t size) {
    if (size >= m_size) return;
    m_size = size;
    std::memset(m_bytes.get() + m_size, '\n', std::min(kPadding, m_capacity + kPadding - m_size));
}

void ByteBuffer::append(std::string_view bytes) {
    if (m_size + bytes.size() > m_capacity || !m_bytes) reserve(std::max<size_t>(64, std::max(m_capacity * 2, m_size + bytes.size())));
    if (!bytes.empty()) std::memcpy(m_bytes.get() + m_size, bytes.data(), bytes.size());
    m_size += bytes.size();
}

Result<FileBytes> read_file_bytes(const std::string& path) {
    Result<DataFile> opened = DataFile::open(path);
    if (!opened.ok()) return opened.take_failure();
    const DataFile& file = *opened;
    FileBytes result;
    result.stamp = file.stamp();
    // The size is a hint: a file that grows while it is read is read to its end.
    size_t capacity = static_cast<size_t>(result.stamp.size);
    ByteBuffer bytes(capacity);
    size_t total = TRY(file.read_at(0, bytes.data(), capacity));
    while (total == capacity) {
        // Probe for more before growing, so an exact size costs no copy.
        char probe;
        if (TRY(file.read_at(total, &probe, 1)) == 0) break;
        ByteBuffer grown(std::max<size_t>(64, capacity * 2));
        if (total > 0) std::memcpy(grown.data(), bytes.data(), total);
        grown.data()[total++] = probe;
        bytes = std::move(grown);
        capacity = bytes.size();
        total += TRY(file.read_at(total, bytes.data() + total, capacity - total));
    }
    bytes.shrink(total);
    result.bytes = std::move(bytes);
    return result;
}

std::optional<TextFault> find_text_fault(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t pos = 0;
    while (pos < size) {
        // Whole blocks of ASCII without a NUL first: the common case of a data file.
        pos += ascii_prefix(bytes + pos, size - pos);
        // Then the block that holds something else (or the short tail), a byte or a sequence
        // at a time.
        const size_t stop = std::min(size, pos + 64);
        while (pos < stop) {
            if (pos + 8 <= size) {
                const uint64_t word = load_word(bytes + pos);
                if ((word & kHighBits) == 0) {
                    pos += 8;
                    continue;
                }
            }
            if (bytes[pos] < 0x80) {
                ++pos;
                continue;
            }
            const std::optional<size_t> invalid = first_invalid_utf8(text.substr(pos, std::min<size_t>(4, size - pos)));
            if (invalid && *invalid == 0) return TextFault{pos};
            // One well-formed sequence: its length follows from the lead byte.
            pos += bytes[pos] < 0xE0 ? 2 : bytes[pos] < 0xF0 ? 3 : 4;
        }
    }
    return std::nullopt;
}

size_t line_number_at(std::string_view bytes, size_t offset) {
    offset = std::min(offset, bytes.size());
    return 1 + static_cast<size_t>(std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

std::string text_fault_message(std::string_view bytes, const TextFault& fault) {
    return text_fault_message_at(line_number_at(bytes, fault.offset), static_cast<unsigned char>(bytes[fault.offset]));
}

std::string text_fault_message_at(size_t line, unsigned char byte) {
    return fmt::format("line {}: the file is not valid UTF-8 text (byte 0x{:02X}; save it as UTF-8)", line, byte);
}

bool starts_with_utf16_mark(std::string_view bytes) {
    return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

}  // namespace yolt
