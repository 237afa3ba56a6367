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
        if ((m_count + 1) * 2 > m_ids.size()) grow();
        size_t slot = hash & m_mask;
        while (true) {
            const uint32_t stored = m_ids[slot];
            if (stored == 0) {
                m_ids[slot] = static_cast<uint32_t>(m_count + 1);
                m_hashes[slot] = hash;
                inserted = true;
                return static_cast<uint32_t>(m_count++);
            }
            if (m_hashes[slot] == hash && same(stored - 1)) {
                inserted = false;
                return stored - 1;
            }
            slot = (slot + 1) & m_mask;
        }
    }

    template <class Same>
    std::optional<uint32_t> find(uint64_t hash, Same&& same) const {
        if (m_count == 0) return std::nullopt;
        size_t slot = hash & m_mask;
        while (true) {
            const uint32_t stored = m_ids[slot];
            if (stored == 0) return std::nullopt;
            if (m_hashes[slot] == hash && same(stored - 1)) return stored - 1;
            slot = (slot + 1) & m_mask;
        }
    }

private:
    void reserve(size_t expected) {
        size_t capacity = 16;
        while (capacity < expected * 2) capacity *= 2;
        m_ids.assign(capacity, 0);
        m_hashes.assign(capacity, 0);
        m_mask = capacity - 1;
    }
    void grow() {
        std::vector<uint32_t> ids = std::move(m_ids);
        std::vector<uint64_t> hashes = std::move(m_hashes);
        const size_t capacity = ids.empty() ? 16 : ids.size() * 2;
        m_ids.assign(capacity, 0);
        m_hashes.assign(capacity, 0);
        m_mask = capacity - 1;
        for (size_t old = 0; old < ids.size(); ++old) {
            if (ids[old] == 0) continue;
            size_t slot = hashes[old] & m_mask;
            while (m_ids[slot] != 0) slot = (slot + 1) & m_mask;
            m_ids[slot] = ids[old];
            m_hashes[slot] = hashes[old];
        }
    }

    std::vector<uint32_t> m_ids;  // id + 1, 0 for an empty slot
    std::vector<uint64_t> m_hashes;
    size_t m_mask = 0;
    size_t m_count = 0;
};

}  // namespace yolt
