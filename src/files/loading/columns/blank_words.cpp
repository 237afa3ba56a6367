/*
 * Holds an array of 64-bit words that read as zero until a bit is set. `reserve` takes small
 * blocks from the heap and larger ones as mapped pages, and `m_mapped_bytes` records which, so
 * that `release` gives them back the right way. `grow_to_rows` only moves `m_size` over room that
 * is already zero, which holds as long as nothing writes past `m_size`. `take` copies the used
 * words out and frees the block.
 */
#include "files/loading/columns/blank_words.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace yolt {
namespace {

// From here on the words are mapped: fresh pages are zero without a write, and the pages no
// bit is set in are never written.
constexpr size_t kMappedFromBytes = size_t{64} << 10;
constexpr size_t kPageBytes = 4096;

}  // namespace

BlankWords::BlankWords(BlankWords&& other) noexcept
    : m_words(std::exchange(other.m_words, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_mapped_bytes(std::exchange(other.m_mapped_bytes, 0)) {}

BlankWords& BlankWords::operator=(BlankWords&& other) noexcept {
    if (this != &other) {
        release();
        m_words = std::exchange(other.m_words, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_mapped_bytes = std::exchange(other.m_mapped_bytes, 0);
    }
    return *this;
}

void BlankWords::release() noexcept {
    if (m_mapped_bytes > 0) {
        ::munmap(m_words, m_mapped_bytes);
    } else {
        std::free(m_words);
    }
    m_words = nullptr;
    m_size = 0;
    m_capacity = 0;
    m_mapped_bytes = 0;
}

void BlankWords::reserve(size_t words) {
    if (words <= m_capacity) return;
    // Subtracting `kPageBytes` words leaves slack, so that neither the multiplication nor the
    // rounding up to whole pages below can wrap.
    if (words > SIZE_MAX / sizeof(uint64_t) - kPageBytes) throw std::bad_alloc();
    size_t bytes = words * sizeof(uint64_t);
    uint64_t* fresh = nullptr;
    size_t mapped = 0;
    if (bytes >= kMappedFromBytes) {
        // 8193 words are 65544 bytes, rounded up to 17 pages or 69632 bytes, so the capacity
        // becomes 8704 words.
        bytes = (bytes + kPageBytes - 1) / kPageBytes * kPageBytes;
        void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
        fresh = static_cast<uint64_t*>(block);
        mapped = bytes;
    } else {
        fresh = static_cast<uint64_t*>(std::calloc(words, sizeof(uint64_t)));
        if (!fresh) throw std::bad_alloc();
    }
    if (m_size > 0) std::memcpy(fresh, m_words, m_size * sizeof(uint64_t));
    // Kept aside because `release` sets `m_size` to 0.
    const size_t size = m_size;
    release();
    m_words = fresh;
    m_size = size;
    m_capacity = bytes / sizeof(uint64_t);
    m_mapped_bytes = mapped;
}

void BlankWords::grow_to_rows(size_t rows) {
    const size_t words = (rows + 63) / 64;
    if (words <= m_size) return;
    if (words > m_capacity) reserve(std::max(words, 2 * m_capacity));
    m_size = words;
}

std::vector<uint64_t> BlankWords::take() {
    // Words {5, 0, 0} come out as {5}.
    size_t used = m_size;
    while (used > 0 && m_words[used - 1] == 0) --used;
    std::vector<uint64_t> words(m_words, m_words + used);
    release();
    return words;
}

}  // namespace yolt
