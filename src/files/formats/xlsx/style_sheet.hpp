#pragma once
// The styles part of a written workbook: the cell formats that cells name by index (a number
// format, bold, a fill and a text colour) and the formats that conditional formats apply.
// Each distinct look is made once; indexes follow the order of first asking.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/values/value.hpp"

namespace yolt {

struct CellLook {
    std::string number_format;  // empty: the general format
    bool bold = false;
    std::optional<Color> fill;
    std::optional<Color> text;  // the font's colour; absent: the default
};

class StyleSheet {
public:
    // Index 0 is the plain look (cells that name none take it).
    StyleSheet();
    uint32_t cell_style(const CellLook& look);
    // The index of a conditional format's look: a background and a font colour.
    uint32_t conditional_style(Color fill, Color text);
    // The whole part (xl/styles.xml).
    std::string xml() const;

private:
    // Keys by value: colours as 24-bit numbers, -1 for none.
    using LookKey = std::tuple<std::string, bool, int64_t, int64_t>;
    struct Format {
        size_t number_format;  // 0 general, else the custom format's id
        size_t font;
        size_t fill;  // 0 none
    };
    size_t number_format_id(const std::string& code);
    size_t font_index(bool bold, std::optional<Color> colour);
    size_t fill_index(Color colour);

    std::map<LookKey, uint32_t> m_looks;
    std::vector<Format> m_formats;
    std::vector<std::string> m_number_formats;  // custom formats from id 164 on
    std::vector<std::pair<bool, int64_t>> m_fonts;
    std::vector<int64_t> m_fills;  // after the two fills every workbook starts with
    std::vector<std::pair<Color, Color>> m_conditional;
};

}  // namespace yolt
