#pragma once
// The shared strings of a workbook (xlsx, xlsb): every text in one buffer, referred to by index.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace yolt {

class SharedTexts {
public:
    void add(std::string_view text) {
        m_bytes.append(text);
        m_ends.push_back(m_bytes.size());
    }
    size_t size() const { return m_ends.size(); }
    std::string_view operator[](size_t index) const {
        const size_t begin = index == 0 ? 0 : static_cast<size_t>(m_ends[index - 1]);
        return std::string_view(m_bytes).substr(begin, static_cast<size_t>(m_ends[index]) - begin);
    }

private:
    std::string m_bytes;
    std::vector<uint64_t> m_ends;
};

}  // namespace yolt
