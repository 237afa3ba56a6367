/*
 * Collects the distinct looks that cells and conditional formats ask for, hands back a small index
 * for each, and finally writes them all as one XML part. A cell look is broken into a number
 * format, a font and a fill, each kept in its own list, and the stored format holds only their
 * ids. The lists only grow at the end, so an index already given out stays valid. The XML reflects
 * the looks added up to that call, so ask for every look first.
 */
#include "files/formats/xlsx/style_sheet.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "files/formats/xlsx/xml_text.hpp"

namespace yolt {
namespace {

constexpr size_t kFirstCustomFormat = 164;  // the ids below belong to the built-in formats
constexpr size_t kFixedFills = 2;           // none and gray125, which every workbook starts with

// Packs red, green and blue into 24 bits: 255, 128, 0 gives 0xFF8000. The fourth component is left
// out, so colours differing only there share a key. Black is 0, which is why no colour must be -1.
int64_t colour_key(std::optional<Color> colour) {
    if (!colour) return -1;
    return int64_t{colour->r} << 16 | int64_t{colour->g} << 8 | colour->b;
}

// Undoes the packing, with the fourth component set to 255. The key must not be -1, which would
// come out as white.
Color colour_of(int64_t key) {
    return Color{static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key), 255};
}

std::string font_xml(bool bold, std::optional<Color> colour) {
    std::string out = "<font>";
    if (bold) out += "<b/>";
    out += "<sz val=\"11\"/>";
    if (colour) out += "<color rgb=\"" + argb_text(*colour) + "\"/>";
    return out + "<name val=\"Calibri\"/><family val=\"2\"/></font>";
}

}  // namespace

// Claims format 0 and, through it, font 0 (not bold, no colour), which the base format in the XML
// names by number.
StyleSheet::StyleSheet() { cell_style(CellLook{}); }

// The first distinct code gets 164, the next 165; an empty code gets 0 and is not stored.
size_t StyleSheet::number_format_id(const std::string& code) {
    if (code.empty()) return 0;
    auto found = std::find(m_number_formats.begin(), m_number_formats.end(), code);
    if (found == m_number_formats.end()) found = m_number_formats.insert(found, code);
    return kFirstCustomFormat + static_cast<size_t>(found - m_number_formats.begin());
}

size_t StyleSheet::font_index(bool bold, std::optional<Color> colour) {
    const std::pair<bool, int64_t> key{bold, colour_key(colour)};
    auto found = std::find(m_fonts.begin(), m_fonts.end(), key);
    if (found == m_fonts.end()) found = m_fonts.insert(found, key);
    return static_cast<size_t>(found - m_fonts.begin());
}

// The first colour gets 2, after the two fixed fills, so a result is never 0, which stands for no
// fill.
size_t StyleSheet::fill_index(Color colour) {
    const int64_t key = colour_key(colour);
    auto found = std::find(m_fills.begin(), m_fills.end(), key);
    if (found == m_fills.end()) found = m_fills.insert(found, key);
    return kFixedFills + static_cast<size_t>(found - m_fills.begin());
}

uint32_t StyleSheet::cell_style(const CellLook& look) {
    LookKey key{look.number_format, look.bold, colour_key(look.fill), colour_key(look.text)};
    auto found = m_looks.find(key);
    if (found != m_looks.end()) return found->second;
    // Taken before the push, so it is the position the new format will have.
    const uint32_t index = static_cast<uint32_t>(m_formats.size());
    // The default font comes first: the plain look asks for it before any other.
    const size_t font = font_index(look.bold, look.text);
    m_formats.push_back(Format{number_format_id(look.number_format), font, look.fill ? fill_index(*look.fill) : 0});
    m_looks.emplace(std::move(key), index);
    return index;
}

// These indexes start at 0 and count apart from those of cell formats, as they point into the dxfs
// list.
uint32_t StyleSheet::conditional_style(Color fill, Color text) {
    const auto same = [&](const std::pair<Color, Color>& look) {
        return colour_key(look.first) == colour_key(fill) && colour_key(look.second) == colour_key(text);
    };
    auto found = std::find_if(m_conditional.begin(), m_conditional.end(), same);
    if (found == m_conditional.end()) found = m_conditional.insert(found, {fill, text});
    return static_cast<uint32_t>(found - m_conditional.begin());
}

// The order of the sections is fixed by the spreadsheet schema, so a new one can't simply go at
// the end.
std::string StyleSheet::xml() const {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    if (!m_number_formats.empty()) {
        out += fmt::format("<numFmts count=\"{}\">", m_number_formats.size());
        for (size_t at = 0; at < m_number_formats.size(); ++at) {
            out += fmt::format("<numFmt numFmtId=\"{}\" formatCode=\"{}\"/>", kFirstCustomFormat + at,
                               xml_attribute(m_number_formats[at]));
        }
        out += "</numFmts>";
    }
    out += fmt::format("<fonts count=\"{}\">", m_fonts.size());
    for (const auto& [bold, colour] : m_fonts) {
        out += font_xml(bold, colour < 0 ? std::nullopt : std::optional<Color>(colour_of(colour)));
    }
    out += fmt::format("</fonts><fills count=\"{}\">", kFixedFills + m_fills.size());
    out += "<fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>";
    for (int64_t fill : m_fills) {
        out += "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"" + argb_text(colour_of(fill)) +
               "\"/><bgColor indexed=\"64\"/></patternFill></fill>";
    }
    out += "</fills><borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>";
    out += "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>";
    out += fmt::format("<cellXfs count=\"{}\">", m_formats.size());
    for (const Format& format : m_formats) {
        out += fmt::format("<xf numFmtId=\"{}\" fontId=\"{}\" fillId=\"{}\" borderId=\"0\" xfId=\"0\"", format.number_format,
                           format.font, format.fill);
        if (format.number_format != 0) out += " applyNumberFormat=\"1\"";
        if (format.font != 0) out += " applyFont=\"1\"";
        if (format.fill != 0) out += " applyFill=\"1\"";
        out += "/>";
    }
    out += "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>";
    out += fmt::format("<dxfs count=\"{}\">", m_conditional.size());
    for (const auto& [fill, text] : m_conditional) {
        // A differential format takes its solid colour from bgColor, whereas the cell fills above
        // use fgColor.
        out += "<dxf><font><color rgb=\"" + argb_text(text) + "\"/></font><fill><patternFill><bgColor rgb=\"" +
               argb_text(fill) + "\"/></patternFill></fill></dxf>";
    }
    out += "</dxfs><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" defaultPivotStyle=\"PivotStyleLight16\"/>";
    return out + "</styleSheet>";
}

}  // namespace yolt
