#include "files/loading/columns/distinct_texts.hpp"

#include <algorithm>

namespace yolt {

uint64_t distinct_detail::long_text_hash(std::string_view text) {
    uint64_t hash = 0x9E3779B97F4A7C15ULL * text.size();
    size_t pos = 0;
    for (; pos + 8 < text.size(); pos += 8) hash = mix(hash ^ load<uint64_t>(text.data() + pos));
    return mix(hash ^ load<uint64_t>(text.data() + text.size() - 8));
}

void DistinctTextViews::clear() {
    m_entries.clear();
    // The next run of the column likely holds as many texts: the table keeps its size.
    std::fill(m_slots.begin(), m_slots.end(), Slot{});
}

void DistinctTextViews::release() {
    std::vector<std::string_view>().swap(m_entries);
    std::vector<Slot>().swap(m_slots);
}

uint32_t DistinctTextViews::add(std::string_view text, const DistinctTextKey& key, size_t index) {
    if (m_entries.size() >= kMaxCodedTexts) return kNoTextCode;
    const auto code = static_cast<uint32_t>(m_entries.size());
    m_entries.push_back(text);
    m_slots[index] = Slot{key, static_cast<uint32_t>(text.size()), code + 1};
    if (m_entries.size() * 2 > m_slots.size()) grow();
    return code;
}

void DistinctTextViews::grow() {
    std::vector<Slot> old(m_slots.size() * 2);
    old.swap(m_slots);
    const size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.code == 0) continue;
        size_t index = distinct_slot_of(slot.key, slot.size, mask);
        while (m_slots[index].code != 0) index = (index + 1) & mask;
        m_slots[index] = slot;
    }
}

DistinctTexts::DistinctTexts() : m_offsets(1, 0), m_slots(16) {}

std::pair<size_t, uint32_t> DistinctTexts::probe_of(std::string_view text) const {
    const DistinctTextKey key = distinct_text_key(text);
    const uint64_t mixed = distinct_detail::mix(key.low ^ distinct_detail::mix(key.high ^ text.size()));
    return {static_cast<size_t>(mixed) & (m_slots.size() - 1), static_cast<uint32_t>(mixed >> 32)};
}

uint32_t DistinctTexts::find(std::string_view text) const {
    const size_t mask = m_slots.size() - 1;
    const auto [start, tag] = probe_of(text);
    for (size_t index = start;; index = (index + 1) & mask) {
        const Slot slot = m_slots[index];
        if (slot.code == 0) return kNoTextCode;
        if (slot.tag == tag && (*this)[slot.code - 1] == text) return slot.code - 1;
    }
}

uint32_t DistinctTexts::code_of(std::string_view text) {
    const size_t mask = m_slots.size() - 1;
    const auto [start, tag] = probe_of(text);
    for (size_t index = start;; index = (index + 1) & mask) {
        const Slot slot = m_slots[index];
        if (slot.code == 0) {
            if (size() >= kMaxCodedTexts) return kNoTextCode;
            const auto code = static_cast<uint32_t>(size());
            m_bytes.insert(m_bytes.end(), text.begin(), text.end());
            m_offsets.push_back(m_bytes.size());
            m_slots[index] = Slot{code + 1, tag};
            if (size() * 2 > m_slots.size()) grow();
            return code;
        }
        if (slot.tag == tag && (*this)[slot.code - 1] == text) return slot.code - 1;
    }
}

void DistinctTexts::grow() {
    m_slots.assign(m_slots.size() * 2, Slot{});
    const size_t mask = m_slots.size() - 1;
    for (size_t code = 0; code < size(); ++code) {
        const auto [start, tag] = probe_of((*this)[static_cast<uint32_t>(code)]);
        size_t index = start;
        while (m_slots[index].code != 0) index = (index + 1) & mask;
        m_slots[index] = Slot{static_cast<uint32_t>(code + 1), tag};
    }
}

}  // namespace yolt
