#pragma once
// The distinct texts of a text column as a load meets them, in order of first appearance, for
// dictionary-coded columns: a chunk's set views the texts where they lie, the column's set owns
// its bytes. Both give each text its number in that order.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/values/item_buffer.hpp"

namespace yolt {

// The most distinct texts a coded column holds; a column with more is kept as plain texts. A
// run of cells with more distinct texts than this gives up on codes at once, so the answer is
// the same however a file is cut into runs, and a column of ids costs little.
inline constexpr size_t kMaxCodedTexts = 4'096;
static_assert(kMaxCodedTexts < 0xFFFF, "a loaded column's codes are two bytes");
// What `code_of` answers when the set is full.
inline constexpr uint32_t kNoTextCode = UINT32_MAX;

// Two words that tell a text of up to 16 bytes from every other text of its length (its bytes,
// packed), or a hash of a longer one's bytes.
struct DistinctTextKey {
    uint64_t low = 0;
    uint64_t high = 0;
    friend bool operator==(const DistinctTextKey&, const DistinctTextKey&) = default;
};
inline constexpr size_t kPackedTextBytes = 16;

namespace distinct_detail {
inline uint64_t mix(uint64_t value) {
    value ^= value >> 31;
    value *= 0xbf58476d1ce4e5b9ULL;
    value ^= value >> 29;
    return value;
}
template <class T>
T load(const char* bytes) {
    T word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}
uint64_t long_text_hash(std::string_view text);
}  // namespace distinct_detail

// Reads stay within the text: two overlapping words cover 8 to 16 bytes (and 4 to 8), three
// bytes cover 1 to 3, so the words and the length say which text it is. This, the probe and
// the column set's `find` are always inline: they run for every text cell of a scan loop, which
// is too large for the compiler to inline them by itself.
[[gnu::always_inline]] inline DistinctTextKey distinct_text_key(std::string_view text) {
    using distinct_detail::load;
    const char* bytes = text.data();
    const size_t size = text.size();
    if (size >= 8 && size <= kPackedTextBytes) return DistinctTextKey{load<uint64_t>(bytes), load<uint64_t>(bytes + size - 8)};
    if (size >= 4 && size < 8) {
        return DistinctTextKey{load<uint32_t>(bytes) | (uint64_t{load<uint32_t>(bytes + size - 4)} << 32), 0};
    }
    if (size < 4) {
        if (size == 0) return DistinctTextKey{};
        const auto byte = [&](size_t at) { return uint64_t{static_cast<unsigned char>(bytes[at])}; };
        return DistinctTextKey{byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16, 0};
    }
    return DistinctTextKey{distinct_detail::long_text_hash(text), 1};
}

// The slot a key of a text of `size` bytes starts probing at.
inline size_t distinct_slot_of(const DistinctTextKey& key, size_t size, size_t mask) {
    return static_cast<size_t>(distinct_detail::mix(key.low ^ distinct_detail::mix(key.high ^ size))) & mask;
}

// A slot of a set's table: an entry's key and length beside its code + 1 (0 for a free slot),
// so that a probe reads one place.
struct DistinctTextSlot {
    DistinctTextKey key;
    uint32_t size = 0;
    uint32_t code = 0;
};

// The slot of the table (a power of two long, never full) that holds the text, or the free one
// where it would go. A text of up to 16 bytes is told by its key and length alone; a longer
// one's bytes are compared with the entry's (`entry(code)`), whose key matches only by chance.
template <class Entry>
[[gnu::always_inline]] inline size_t distinct_slot_for(const std::vector<DistinctTextSlot>& slots, std::string_view text,
                                                      const DistinctTextKey& key, Entry&& entry) {
    const auto size = static_cast<uint32_t>(text.size());
    const bool packed = text.size() <= kPackedTextBytes;
    const size_t mask = slots.size() - 1;
    for (size_t index = distinct_slot_of(key, size, mask);; index = (index + 1) & mask) {
        const DistinctTextSlot& slot = slots[index];
        if (slot.code == 0) return index;
        if (slot.key == key && slot.size == size && (packed || entry(slot.code - 1) == text)) return index;
    }
}

// The table twice as long, its entries in their new slots.
void grow_distinct_slots(std::vector<DistinctTextSlot>& slots);

// Distinct texts viewed in place (they must outlive the set), at most `kMaxCodedTexts`.
class DistinctTextViews {
public:
    void clear();
    // At most `most` texts (no more than `kMaxCodedTexts`) until the next `clear`.
    void limit(size_t most) { m_most = most; }
    // Empties the set and gives back its memory.
    void release();
    // The text's number, a new one when it is new; `kNoTextCode` when the set is full.
    uint32_t code_of(std::string_view text) {
        if (m_slots.empty()) m_slots.resize(kFirstSlots);
        const DistinctTextKey key = distinct_text_key(text);
        const size_t index = distinct_slot_for(m_slots, text, key, [&](uint32_t code) { return m_entries[code]; });
        if (m_slots[index].code == 0) return add(text, key, index);
        return m_slots[index].code - 1;
    }
    size_t size() const { return m_entries.size(); }
    std::string_view operator[](uint32_t code) const { return m_entries[code]; }

private:
    static constexpr size_t kFirstSlots = 16;
    uint32_t add(std::string_view text, const DistinctTextKey& key, size_t index);
    std::vector<std::string_view> m_entries;
    std::vector<DistinctTextSlot> m_slots;
    size_t m_most = kMaxCodedTexts;
    std::vector<uint32_t> m_taken;  // the slots taken, for `clear`
};

// Distinct texts with their own bytes, laid out as a text dictionary wants them.
class DistinctTexts {
public:
    DistinctTexts();
    // The text's number, a new one when it is new; `kNoTextCode` when the set is full.
    uint32_t code_of(std::string_view text);
    // The text's number, `kNoTextCode` when the set does not hold it; several threads may look
    // up at once while none adds.
    [[gnu::always_inline]] uint32_t find(std::string_view text) const {
        const size_t index = distinct_slot_for(m_slots, text, distinct_text_key(text), [&](uint32_t code) { return (*this)[code]; });
        return m_slots[index].code == 0 ? kNoTextCode : m_slots[index].code - 1;
    }
    size_t size() const { return m_offsets.size() - 1; }
    std::string_view operator[](uint32_t code) const {
        return std::string_view(m_bytes.data() + m_offsets[code], static_cast<size_t>(m_offsets[code + 1] - m_offsets[code]));
    }
    uint64_t byte_size() const { return m_offsets.back(); }
    // The entries' bytes and offsets (one more than the entries); the set is spent afterwards.
    Items<char> take_bytes() { return std::move(m_bytes); }
    Items<uint64_t> take_offsets() { return std::move(m_offsets); }

private:
    Items<char> m_bytes;
    Items<uint64_t> m_offsets;
    std::vector<DistinctTextSlot> m_slots;
};

}  // namespace yolt
