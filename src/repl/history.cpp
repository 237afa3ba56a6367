/*
 * Appends entries at the back and drops the oldest beyond the limit; a limit of zero refuses every
 * entry.
 */
#include "repl/history.hpp"

namespace yolt {

bool History::add(std::string entry) {
    if (m_limit == 0 || entry.empty()) return false;
    if (!m_entries.empty() && m_entries.back() == entry) return false;
    m_entries.push_back(std::move(entry));
    while (m_entries.size() > m_limit) m_entries.pop_front();
    return true;
}

}  // namespace yolt
