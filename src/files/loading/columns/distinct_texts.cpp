/*
 * Numbers texts in order of first appearance through a hash table probed linearly, where a free
 * slot ends each search. A text's key is looked up first, and only a text not found takes the next
 * number and the free slot the search ended on. The tables double once more than half their slots
 * are taken, so a search meets a free slot.
 */
#include "files/loading/columns/distinct_texts.hpp"

#include <algorithm>

namespace yolt {

uint64_t distinct_detail::long_text_hash(std::string_view text) {
    uint64_t hash = 0x9E3779B97F4A7C15ULL * text.size();
    size_t pos = 0;
    // The strict bound leaves the last 1 to 8 bytes to the final load, which may overlap: 17 bytes
    // are read at 0, 8 and 9.
    for (; pos + 8 < text.size(); pos += 8) hash = mix(hash ^ load<uint64_t>(text.data() + pos));
    return mix(hash ^ load<uint64_t>(text.data() + text.size() - 8));
}

void grow_distinct_slots(std::vector<DistinctTextSlot>& slots) {
    std::vector<DistinctTextSlot> old(slots.size() * 2);
    old.swap(slots);
    const size_t mask = slots.size() - 1;
    for (const DistinctTextSlot& slot : old) {
        if (slot.code == 0) continue;
        // Entries are distinct, so the first free slot will do, and the stored key and size
        // suffice without reading the texts.
        size_t index = distinct_slot_of(slot.key, slot.size, mask);
        while (slots[index].code != 0) index = (index + 1) & mask;
        slots[index] = slot;
    }
}

void DistinctTextViews::clear() {
    // The table keeps its size, which the column's first runs set. The next run, whose texts
    // the column mostly holds already, takes few slots: a table far emptier than its size has
    // only its taken slots emptied (the texts themselves may be gone by now).
    if (m_taken.size() * 8 < m_slots.size()) {
        for (const uint32_t index : m_taken) m_slots[index] = DistinctTextSlot{};
    } else {
        std::fill(m_slots.begin(), m_slots.end(), DistinctTextSlot{});
    }
    m_taken.clear();
    m_entries.clear();
    m_most = kMaxCodedTexts;
}

void DistinctTextViews::release() {
    std::vector<std::string_view>().swap(m_entries);
    std::vector<DistinctTextSlot>().swap(m_slots);
    std::vector<uint32_t>().swap(m_taken);
}

uint32_t DistinctTextViews::add(std::string_view text, const DistinctTextKey& key, size_t index) {
    // Only new texts get here, so a full set still answers for those it holds.
    if (m_entries.size() >= m_most) return kNoTextCode;
    const auto code = static_cast<uint32_t>(m_entries.size());
    m_entries.push_back(text);
    m_slots[index] = DistinctTextSlot{key, static_cast<uint32_t>(text.size()), code + 1};
    m_taken.push_back(static_cast<uint32_t>(index));
    // Growing moves entries, so the noted slots are collected again; 16 slots grow at the ninth
    // text.
    if (m_entries.size() * 2 > m_slots.size()) {
        grow_distinct_slots(m_slots);
        m_taken.clear();
        for (size_t slot = 0; slot < m_slots.size(); ++slot) {
            if (m_slots[slot].code != 0) m_taken.push_back(static_cast<uint32_t>(slot));
        }
    }
    return code;
}

// The leading 0 offset makes the size zero, and lookups need a table that is not empty.
DistinctTexts::DistinctTexts() : m_offsets(1, 0), m_slots(16) {}

uint32_t DistinctTexts::code_of(std::string_view text) {
    const DistinctTextKey key = distinct_text_key(text);
    const size_t index = distinct_slot_for(m_slots, text, key, [&](uint32_t code) { return (*this)[code]; });
    if (m_slots[index].code != 0) return m_slots[index].code - 1;
    if (size() >= kMaxCodedTexts) return kNoTextCode;
    const auto code = static_cast<uint32_t>(size());
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    m_offsets.push_back(m_bytes.size());
    m_slots[index] = DistinctTextSlot{key, static_cast<uint32_t>(text.size()), code + 1};
    if (size() * 2 > m_slots.size()) grow_distinct_slots(m_slots);
    return code;
}

}  // namespace yolt
