#pragma once
// The cells of an OpenDocument table row read straight from its bytes, without building a tree:
// the cells' value attributes, their paragraphs' text (spans, links and the like entered, <text:s>,
// <text:tab> and <text:line-break> as their characters, annotations passed over) and the repeats,
// by the rules of `scan_xml_element`. It gives what the row element parsed with pugixml gives;
// on anything else (a repeated attribute, a count not written in digits, a text longer than a
// cell may be, bytes read otherwise there) `scan` says no and the row is left to the XML parser.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/formats/ods/cells.hpp"
#include "files/formats/workbook/xml_bytes.hpp"

namespace yolt {

struct SheetChunk;

class OdsRowScanner {
public:
    // Reads the row element that the bytes hold, all of them; false when it leaves it to the
    // XML parser. The bytes must outlive the reading of the cells.
    bool scan(std::string_view row);
    // After a scan: the row into a new row of the chunk, as `read_ods_row_cells` makes it of the
    // row element; false for a cell whose value fails.
    bool add_row(const CellStyles& styles, const std::vector<OdsColumnStyle>& columns, SheetChunk& chunk) const;

private:
    template <class Handler>
    friend bool scan_xml_element(std::string_view bytes, Handler& handler);
    bool open(std::string_view name);
    bool attribute(std::string_view name, std::string_view value, bool plain);
    bool text(std::string_view raw, bool cdata, bool plain);
    bool close();

    using Text = XmlRowText;
    struct Attribute {
        bool present = false;
        Text text;
    };
    enum Field : uint8_t {
        kValueType,
        kCalcValueType,
        kValue,
        kBooleanValue,
        kDateValue,
        kTimeValue,
        kStringValue,
        kStyleName,
        kColumnsRepeated,
        kFieldCount
    };
    struct Cell {
        Attribute fields[kFieldCount];
        uint64_t repeat = 1;
        // The paragraphs joined by line breaks: none yet, one piece of the row's bytes, or built at
        // the end of the decoded texts from its start on.
        enum class Shown : uint8_t { None, Raw, Decoded } shown = Shown::None;
        Text text;
        uint32_t paragraphs = 0;
    };
    enum class Role : uint8_t { Row, Cell, Paragraph, Inside, Spaces, Skipped, Other };

    std::string_view view(const Text& text) const { return m_texts.view(text); }
    // The cell's text moved to the end of the decoded texts, to be added to; false once it is longer than a cell
    // may be.
    bool decoded_text(Cell& cell);
    bool add_chars(char c, uint64_t count);

    XmlRowTexts m_texts;
    Attribute m_rows_repeated;
    uint64_t m_repeat = 1;
    Attribute m_spaces;  // text:c of the open <text:s>
    std::vector<Cell> m_cells;
    std::vector<Role> m_open;
};

}  // namespace yolt
