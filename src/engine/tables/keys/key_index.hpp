#pragma once
// `KeyIndex`: an open-addressing hash index that gives every distinct key a dense id in
// order of first insertion. It stores only hashes and ids; the caller says whether the key
// it holds equals the key behind an id, so keys can be rows of typed columns without ever
// being materialised. Iteration order of the slots is never exposed: ids follow insertion.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace yolt {

class KeyIndex {
public:
    explicit KeyIndex(size_t expected = 0) { reserve(expected); }

    size_t size() const { return m_count; }

    // The id of the key with `hash` for which `same(id)` holds, or a new id (== size()
    // before the call) with `inserted` set.
    template <class Same>
    uint32_t find_or_insert(uint64_t hash, Same&& same, bool& inserted) {
        if ((m_count + 1) * 2 > m_slots.size()) grow();
        size_t slot = hash & m_mask;
        while (true) {
            Slot& entry = m_slots[slot];
            if (entry.id == 0) {
                entry.id = static_cast<uint32_t>(m_count + 1);
                entry.hash = hash;
                inserted = true;
                return static_cast<uint32_t>(m_count++);
            }
            if (entry.hash == hash && same(entry.id - 1)) {
                inserted = false;
                return entry.id - 1;
            }
            slot = (slot + 1) & m_mask;
        }
    }

    template <class Same>
    std::optional<uint32_t> find(uint64_t hash, Same&& same) const {
        if (m_count == 0) return std::nullopt;
        size_t slot = hash & m_mask;
        while (true) {
            const Slot& entry = m_slots[slot];
            if (entry.id == 0) return std::nullopt;
            if (entry.hash == hash && same(entry.id - 1)) return entry.id - 1;
            slot = (slot + 1) & m_mask;
        }
    }

private:
    struct Slot {
        uint64_t hash = 0;
        uint32_t id = 0;  // id + 1, 0 for an empty slot
    };
    void reserve(size_t expected) {
        size_t capacity = 16;
        while (capacity < expected * 2) capacity *= 2;
        m_slots.assign(capacity, Slot{});
        m_mask = capacity - 1;
    }
    void grow() {
        std::vector<Slot> old = std::move(m_slots);
        const size_t capacity = old.empty() ? 16 : old.size() * 2;
        m_slots.assign(capacity, Slot{});
        m_mask = capacity - 1;
        for (const Slot& entry : old) {
            if (entry.id == 0) continue;
            size_t slot = entry.hash & m_mask;
            while (m_slots[slot].id != 0) slot = (slot + 1) & m_mask;
            m_slots[slot] = entry;
        }
    }

    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    size_t m_count = 0;
};

}  // namespace yolt
