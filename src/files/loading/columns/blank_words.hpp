#pragma once
// The blank bits of a column being built, one per row, in memory that reads as zero until a
// bit is set: the words for more rows need no zero fill as the column grows (a fill that, on
// the merge's one thread, wrote every word of a column without blanks), and a column without
// blanks hands over no words at all.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace yolt {

class BlankWords {
public:
    BlankWords() = default;
    BlankWords(BlankWords&& other) noexcept;
    BlankWords& operator=(BlankWords&& other) noexcept;
    BlankWords(const BlankWords&) = delete;
    BlankWords& operator=(const BlankWords&) = delete;
    ~BlankWords() { release(); }

    // Room for `words` words (a failed allocation throws std::bad_alloc).
    void reserve(size_t words);
    // Words for `rows` rows, the new ones zero; never fewer than there are.
    void grow_to_rows(size_t rows);
    // No words, and no room.
    void clear() { release(); }
    size_t size() const { return m_size; }
    uint64_t* data() { return m_words; }
    bool test(size_t row) const { return ((m_words[row >> 6] >> (row & 63)) & 1U) != 0; }
    // The words up to the last one with a bit set (none where no row is blank); leaves none.
    std::vector<uint64_t> take();

private:
    void release() noexcept;

    uint64_t* m_words = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
    size_t m_mapped_bytes = 0;  // 0 where the words come from the heap
};

}  // namespace yolt
