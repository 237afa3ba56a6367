#pragma once
// What the parts of an Office Open XML workbook (.xlsx, .xlsm) say, read once: its sheets, the
// number formats of its cell styles, its shared strings and its date system. And the two steps
// of reading a sheet that the whole-sheet reader and the pass over a sheet's rows share: the
// sheet's bytes cut into row elements as they are inflated, and the cells of one row element.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ground/error.hpp"
#include "files/formats/workbook/file.hpp"
#include "files/formats/workbook/shared_texts.hpp"
#include "files/formats/workbook/xml_bytes.hpp"
#include "files/formats/workbook/zip_archive.hpp"
#include "files/loading/passes/sheet_scan.hpp"

namespace pugi {
class xml_node;
}

namespace yolt {

struct OoxmlBook {
    std::vector<std::string> sheet_names;  // as the workbook names them, made valid UTF-8
    std::vector<std::string> sheet_parts;  // empty where a sheet has no part
    std::vector<SerialFormat> cell_formats;  // by cell style index
    SharedTexts shared_strings;
    bool date1904 = false;

    SerialFormat format_of(uint64_t style) const { return style < cell_formats.size() ? cell_formats[style] : SerialFormat{}; }
};
Result<std::shared_ptr<const OoxmlBook>> read_ooxml_book(const ZipArchive& archive);

// The most bytes an element of a sheet's data (a row) may take: far more than a row of 16,384
// cells holds as any program writes it. A longer one (white space that deflate packs into almost
// nothing) is refused, naming the row, rather than held.
inline constexpr size_t kMaxRowBytes = size_t{64} << 20;

// The row elements of a worksheet part, cut from its bytes a window at a time as they are
// inflated: the sheet data's child elements named row (any prefix), comments, processing
// instructions and other elements between them passed over, up to the end of the first sheet
// data. A row ends at its own end tag, which a comment, CDATA section or processing instruction
// inside it does not hold. A row that runs past the bytes is left for the next window; one never
// closed fails. Each byte is looked at once however the part is cut into reads, and what lies
// between rows is not kept. A part in UTF-16 (or another encoding its first bytes tell,
// `xml_encoding`) is read as UTF-8.
class OoxmlRowCutter {
public:
    OoxmlRowCutter(ZipArchive::Member member, std::string part) : m_member(std::move(member)), m_part(std::move(part)) {}
    // The next whole rows, about `want` bytes of them; false when none follow.
    Result<bool> next(SheetWindow& window, size_t want);
    const std::string& part() const { return m_part; }

private:
    // What a scan of the bytes found: a row (its span), markup passed over, the sheet data's end,
    // or nothing until more bytes come.
    enum class Step : uint8_t { Row, Skipped, End, More };
    // What is being cut: nothing, an element of the sheet data, the sheet data's start tag, or
    // markup passed over (a comment, a CDATA section, a processing instruction, a declaration).
    enum class Item : uint8_t { None, Element, DataStart, Markup };
    // Where the cut of an item goes on: in a start tag, the content, an end tag, or markup.
    enum class Within : uint8_t { StartTag, Content, EndTag, Comment, CData, Instruction, Declaration };

    Result<Step> step(std::string_view bytes, SheetWindow::RowBytes& row);
    Result<Step> go_on(std::string_view bytes, SheetWindow::RowBytes& row);
    // The end of a markup item (in an element, its content goes on).
    Step markup_ended();
    // More bytes are needed: at the part's end, a failure inside an element, else its end.
    Result<Step> more() const;
    Result<bool> read_more(WindowBytes& bytes);
    // The first byte the cut still needs.
    size_t needed() const;
    // The bytes before `count` are gone: positions count from there.
    void shift(size_t count);
    ExpressionError damaged(size_t at) const;
    ExpressionError too_large(std::string_view bytes) const;

    ZipArchive::Member m_member;
    std::string m_part;
    std::optional<XmlDecoder> m_decoder;  // for a part that is not UTF-8
    bool m_sniffed = false;               // its encoding known
    std::string m_raw;                    // bytes read before they are decoded
    std::string m_carry;      // the bytes after the last whole row
    uint64_t m_offset = 0;    // of the window's first byte in the part
    size_t m_pos = 0;         // where the scan goes on between items, in the window being filled
    Item m_item = Item::None;
    Within m_within = Within::StartTag;
    size_t m_begin = 0;       // the item's '<'
    size_t m_at = 0;          // where its cut goes on
    std::string m_end_tag;    // "</" and the element's name
    bool m_item_is_row = false;  // the element is a row (its name without a prefix)
    char m_quote = 0;         // the quote a start tag is inside
    bool m_in_data = false;   // past the sheet data's start tag
    bool m_ended = false;     // at the sheet data's end (or the part's)
    bool m_eof = false;
};

// The row number of a row element (0-based) from its r attribute; absent without one.
Result<std::optional<uint32_t>> ooxml_row_number(const pugi::xml_node& row, std::string_view part);
// The same from the attribute's text and the number it reads as.
Result<std::optional<uint32_t>> ooxml_row_number(std::optional<std::string_view> written, uint64_t number, std::string_view part);

// Text with the _xHHHH_ escapes of characters that XML cannot hold turned back, added to `out`.
// An escape is a UTF-16 unit: the two of a surrogate pair are one character.
void append_ooxml_text(std::string& out, std::string_view text);

// What a cell element says, however it was parsed: its r, t and s attributes (s as a number,
// 0 without one), the text of its first v child and the number it reads as (UINT64_MAX for none),
// and for an inline string its item's text (escapes turned back).
struct OoxmlCell {
    std::optional<std::string_view> reference;
    std::string_view type;
    uint64_t style = 0;
    std::optional<std::string_view> value;
    uint64_t value_number = UINT64_MAX;
    std::string_view inline_text;
};
// The cell into `out`; `next_column` is the column a cell without a reference takes, moved on.
Status add_ooxml_cell(const OoxmlBook& book, std::string_view part, std::string_view sheet, const OoxmlCell& cell, uint32_t row_index,
                      uint32_t& next_column, RowCells& out);
// The cells of a row element numbered `row_index`. Empty cells give nothing; an error cell or
// an empty value gives an empty text (it counts for the sheet's range).
Status read_row_cells(const OoxmlBook& book, std::string_view part, std::string_view sheet, const pugi::xml_node& row,
                      uint32_t row_index, RowCells& out);
// Parses row elements of a window in place, one at a time (the last one's nodes are kept).
class RowParser {
public:
    RowParser();
    ~RowParser();
    RowParser(const RowParser&) = delete;
    RowParser& operator=(const RowParser&) = delete;
    // The row element; a failure is "{part}: {the parser's description} at byte {offset}".
    Result<pugi::xml_node> parse(SheetWindow& window, const SheetWindow::RowBytes& row, std::string_view part);
    // Rows [first, end) of a window parsed in one go from a copy of their bytes (the window's
    // are left as they are), so a row costs no allocation of its own: their row elements in
    // order into `rows`, or false when the bytes from the first row to the last do not parse
    // as these rows (each is then parsed on its own, which tells what is wrong).
    bool parse_together(const SheetWindow& window, size_t first, size_t end, std::vector<pugi::xml_node>& rows);

private:
    struct Document;
    std::unique_ptr<Document> m_document;
};

}  // namespace yolt
