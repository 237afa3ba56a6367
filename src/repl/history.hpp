#pragma once
// The editor's in-memory history: at most a fixed number of entries, oldest dropped first;
// an entry equal to the most recent one is not added again. Nothing is read or written.
#include <cstddef>
#include <deque>
#include <string>

namespace yolt {

inline constexpr size_t kHistoryLimit = 100;

class History {
public:
    explicit History(size_t limit = kHistoryLimit) : m_limit(limit) {}
    // False when the entry was not added (empty, or the same as the last one).
    bool add(std::string entry);
    size_t size() const { return m_entries.size(); }
    // Oldest first.
    const std::string& at(size_t index) const { return m_entries[index]; }

private:
    size_t m_limit;
    std::deque<std::string> m_entries;
};

}  // namespace yolt
