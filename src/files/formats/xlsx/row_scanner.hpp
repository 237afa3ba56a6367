#pragma once
// The cells of a worksheet row element read straight from its bytes, without building a tree:
// start and end tags with attributes in any order and either quote, self-closing elements,
// namespace prefixes, comments, CDATA sections, the five named entities and character
// references, line ends as an XML parser normalises them. It gives what the row element parsed
// with pugixml gives (xlsx/book's read_row_cells); on anything else (a processing instruction, a
// declaration, another entity, a name outside ASCII, a number written unusually, bytes that are
// not well formed) `scan` says no and the row is left to the XML parser, whose messages stand.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ground/error.hpp"
#include "files/formats/workbook/xml_bytes.hpp"
#include "files/formats/xlsx/book.hpp"

namespace yolt {

class OoxmlRowScanner {
public:
    // Reads the row element that the bytes hold, all of them; false when it leaves it to the
    // XML parser. The bytes must outlive the reading of the cells.
    bool scan(std::string_view row);
    // After a scan: the row's number (as `ooxml_row_number`) and its cells (as `read_row_cells`).
    Result<std::optional<uint32_t>> row_number(std::string_view part) const;
    Status read_cells(const OoxmlBook& book, std::string_view part, std::string_view sheet, uint32_t row_index, RowCells& out);

private:
    // A text of the row, read only where a flag says it is set (a new cell leaves its texts as
    // they are).
    using Text = XmlRowText;
    struct Attribute {
        bool present = false;
        Text text;
        uint64_t number = 0;
    };
    struct Cell {
        Cell() {}  // sets what has an initialiser only (a row holds many cells)
        Attribute reference;
        Attribute type;
        Attribute style;
        bool has_value = false;
        bool value_has_text = false;
        Text value;
        uint64_t value_number = UINT64_MAX;  // read for a shared string only
        bool has_inline = false;
        // The inline string's parts: its plain texts and rich-text runs, in order.
        uint32_t first_run = 0;
        uint32_t end_run = 0;
    };
    // A plain text of an item (its <t>), or a rich-text run (the <t> of an <r>).
    struct Run {
        bool has_t = false;
        bool has_text = false;
        Text t;
    };
    enum class Role : uint8_t { Row, Cell, Value, Inline, Run, RunText, Other };

    std::string_view view(const Text& text) const { return m_texts.view(text); }
    // What `scan_xml_element` calls as it reads the row's bytes.
    template <class Handler>
    friend bool scan_xml_element(std::string_view bytes, Handler& handler);
    bool open(std::string_view name);
    bool attribute(std::string_view name, std::string_view value, bool plain);
    bool text(std::string_view raw, bool cdata, bool plain);
    // Closes the innermost open element; false when its numbers are written unusually.
    bool close();

    XmlRowTexts m_texts;
    std::string m_scratch;
    Attribute m_row_number;
    std::vector<Cell> m_cells;
    std::vector<Run> m_runs;
    std::vector<Role> m_open;
};

}  // namespace yolt
