// The rows of an OpenDocument sheet for the pass over them: content.xml inflated a window at a
// time, its automatic styles read from the part before the body, the chosen table found, and
// its row elements (in row groups and header rows too) cut out as they come; each row element is
// parsed on any thread with pugixml. Anything the cut can't be sure of (a row inside a row, a
// column defined after the rows, markup before or between the rows that is not well formed, a
// damaged styles.xml) leaves the sheet to the whole-sheet reader.
#include <pugixml.hpp>

#include <cstring>
#include <string>

#include <fmt/format.h>

#include "engine/ground/interrupt.hpp"
#include "engine/ground/text_helpers.hpp"
#include "files/formats/ods/cells.hpp"
#include "files/formats/ods/row_scanner.hpp"
#include "files/formats/workbook/file.hpp"
#include "files/formats/workbook/zip_archive.hpp"

namespace yolt {
namespace {

constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata;
constexpr size_t kReadBytes = size_t{1} << 20;

// One piece of markup: a start tag, an end tag, or markup passed over (comments and the like).
struct Tag {
    enum class Kind : uint8_t { Start, End, Other };
    Kind kind = Kind::Other;
    size_t open = 0;
    size_t end = 0;  // just past it
    std::string_view name;
    bool empty = false;  // a start tag that closes itself
};

// content.xml read a window at a time: the tags of its structure found in order, filling the
// bytes it scans (`attach`) as they need more. A scan that runs out of bytes at the part's end
// fails (damaged).
class ContentScan {
public:
    explicit ContentScan(ZipArchive::Member member) : m_member(std::move(member)) {}

    // Scans `bytes` from their start, which lie at `offset` in the part.
    void attach(WindowBytes& bytes, uint64_t offset) {
        m_bytes = &bytes;
        m_offset = offset;
        m_pos = 0;
    }
    WindowBytes& bytes() { return *m_bytes; }
    std::string_view view() const { return m_bytes->view(); }
    size_t& pos() { return m_pos; }
    uint64_t offset() const { return m_offset; }

    Result<bool> read_more() {
        const size_t got = TRY(m_member.read(m_bytes->room(kReadBytes), kReadBytes));
        m_bytes->added(got);
        if (got == 0) m_eof = true;
        return got > 0;
    }
    // Where `text` starts at or after `from`, reading on as needed; npos when the part ends first.
    Result<size_t> find(std::string_view text, size_t from) {
        while (true) {
            const std::string_view bytes = view();
            if (from < bytes.size()) {
                const void* found = memmem(bytes.data() + from, bytes.size() - from, text.data(), text.size());
                if (found) return static_cast<size_t>(static_cast<const char*>(found) - bytes.data());
            }
            if (m_eof) return std::string::npos;
            from = bytes.size() > text.size() ? std::max(from, bytes.size() - text.size()) : from;
            TRY(read_more());
        }
    }
    // The next tag at or after `m_pos` (text before it passed over); none at the part's end.
    Result<std::optional<Tag>> next_tag() {
        const size_t open = TRY(find("<", m_pos));
        if (open == std::string::npos) return std::optional<Tag>();
        while (view().size() - open < 9 && !m_eof) TRY(read_more());
        Tag tag;
        tag.open = open;
        const auto past = [&](std::string_view close) -> Result<std::optional<Tag>> {
            const size_t found = TRY(find(close, open + 1));
            if (found == std::string::npos) return damaged();
            tag.end = found + close.size();
            m_pos = tag.end;
            return std::optional<Tag>(tag);
        };
        const std::string_view rest = view().substr(open);
        if (rest.starts_with("<!--")) return past("-->");
        if (rest.starts_with("<![CDATA[")) return past("]]>");
        if (rest.starts_with("<?") || rest.starts_with("<!")) return past(">");
        const bool closing = rest.starts_with("</");
        size_t at = open + (closing ? 2 : 1);
        // The tag's end, quoted attribute values passed over.
        char quote = 0;
        size_t name_end = std::string::npos;
        for (;; ++at) {
            if (at >= view().size()) {
                if (m_eof) return damaged();
                TRY(read_more());
            }
            const char c = view()[at];
            if (name_end == std::string::npos && (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>')) name_end = at;
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        tag.kind = closing ? Tag::Kind::End : Tag::Kind::Start;
        tag.name = view().substr(open + (closing ? 2 : 1), name_end - open - (closing ? 2 : 1));
        tag.empty = !closing && view()[at - 1] == '/';
        tag.end = at + 1;
        m_pos = tag.end;
        return std::optional<Tag>(tag);
    }
    // Passes over the element whose start tag is `tag` (elements of its name inside it counted).
    Status skip_element(const Tag& tag) {
        if (tag.kind != Tag::Kind::Start || tag.empty) return Status();
        const std::string name(tag.name);
        int depth = 1;
        while (depth > 0) {
            const std::optional<Tag> inner = TRY(next_tag());
            if (!inner) return damaged().error();
            if (inner->name != name) continue;
            if (inner->kind == Tag::Kind::Start && !inner->empty) ++depth;
            if (inner->kind == Tag::Kind::End) --depth;
        }
        return Status();
    }

private:
    static Result<std::optional<Tag>> damaged() { return error_new("content.xml: an element is not closed"); }

    ZipArchive::Member m_member;
    WindowBytes* m_bytes = nullptr;
    size_t m_pos = 0;
    uint64_t m_offset = 0;
    bool m_eof = false;
};

// A piece of content.xml that is not well formed: the whole-sheet reader, which parses the part
// whole, is the one to say where.
ExpressionError damaged_markup() { return error_new("content.xml: the markup is not well formed"); }

// An element of the part parsed on its own.
Status parse_element(std::string_view element, pugi::xml_document& document) {
    if (!document.load_buffer(element.data(), element.size(), kParseFlags)) return damaged_markup();
    return Status();
}

// A start tag as an element of its own, its attributes' entities undone.
Status parse_start_tag(std::string_view start_tag, pugi::xml_document& document) {
    std::string element(start_tag);
    if (element.ends_with("/>")) element.resize(element.size() - 2);
    else element.pop_back();
    element += "/>";
    return parse_element(element, document);
}

bool is_group(std::string_view name, bool rows) {
    if (rows) return name == "table:table-row-group" || name == "table:table-header-rows" || name == "table:table-rows";
    return name == "table:table-column-group" || name == "table:table-header-columns" || name == "table:table-columns";
}

// The chosen table's rows, a window at a time.
class OdsRowCutter {
public:
    OdsRowCutter(ZipArchive::Member member, std::shared_ptr<const CellStyles> styles)
        : m_scan(std::move(member)), m_styles(std::move(styles)) {}

    // Reads up to the chosen table's start: its automatic styles into `styles`, and the table's
    // name. False when the part has no such table. With `styles` (the first reading) the markup
    // before the chosen table, earlier tables aside, is parsed as XML and fails when it is not
    // well formed: a table is never read without the styles of a damaged styles group.
    Result<bool> open(const std::optional<std::string>& sheet, CellStyles* styles, std::string& name);
    Result<bool> next(SheetWindow& window, size_t want);
    const std::vector<OdsColumnStyle>& columns() const { return m_columns; }

private:
    ContentScan m_scan;
    std::shared_ptr<const CellStyles> m_styles;
    // The bytes before the table's rows, then those after the last window's.
    WindowBytes m_start;
    std::string m_carry;
    std::vector<OdsColumnStyle> m_columns;
    uint64_t m_carry_offset = 0;
    uint64_t m_next_column = 0;
    bool m_rows_seen = false;
    bool m_ended = false;
};

Result<bool> OdsRowCutter::open(const std::optional<std::string>& sheet, CellStyles* styles, std::string& name) {
    m_scan.attach(m_start, 0);
    bool in_spreadsheet = false;
    while (true) {
        const std::optional<Tag> tag = TRY(m_scan.next_tag());
        if (!tag) return false;
        if (tag->kind == Tag::Kind::End) {
            if (in_spreadsheet && tag->name == "office:spreadsheet") return false;
            continue;
        }
        if (tag->kind != Tag::Kind::Start) continue;
        const std::string_view start_tag = m_scan.view().substr(tag->open, tag->end - tag->open);
        pugi::xml_document document;
        if (!in_spreadsheet && (tag->name == "office:document-content" || tag->name == "office:body" || tag->name == "office:spreadsheet")) {
            if (styles) TRY_STATUS(parse_start_tag(start_tag, document));
            in_spreadsheet = tag->name == "office:spreadsheet" && !tag->empty;
            continue;
        }
        if (!in_spreadsheet || tag->name != "table:table") {
            // Styles, font declarations, scripts, the spreadsheet's settings.
            const size_t start = tag->open;
            TRY_STATUS(m_scan.skip_element(*tag));
            if (styles) {
                TRY_STATUS(parse_element(m_scan.view().substr(start, m_scan.pos() - start), document));
                if (!in_spreadsheet && (tag->name == "office:automatic-styles" || tag->name == "office:styles")) {
                    styles->read_group(document.first_child());
                }
            }
            continue;
        }
        TRY_STATUS(parse_start_tag(start_tag, document));
        std::string table_name = document.first_child().attribute("table:name").value();
        if (!is_valid_utf8(table_name)) table_name = valid_workbook_text(table_name);
        if (!sheet || equals_ignoring_ascii_case(table_name, *sheet)) {
            name = std::move(table_name);
            m_ended = tag->empty;
            m_carry.assign(m_scan.view().substr(m_scan.pos()));
            m_carry_offset = m_scan.offset() + m_scan.pos();
            return true;
        }
        TRY_STATUS(m_scan.skip_element(*tag));
    }
}

Result<bool> OdsRowCutter::next(SheetWindow& window, size_t want) {
    window.rows.clear();
    window.unusual = false;
    // The window starts with the bytes the last one left.
    window.bytes.clear();
    window.bytes.append(m_carry);
    m_scan.attach(window.bytes, m_carry_offset);
    while (!m_ended) {
        const size_t before = m_scan.pos();
        if (before >= want && !window.rows.empty()) break;
        const std::optional<Tag> tag = TRY(m_scan.next_tag());
        if (!tag) return error_new("content.xml: the table is not closed");
        if (tag->kind == Tag::Kind::End) {
            if (tag->name == "table:table") m_ended = true;
            continue;
        }
        if (tag->kind != Tag::Kind::Start || is_group(tag->name, true) || is_group(tag->name, false)) continue;
        if (tag->name == "table:table-column") {
            // Columns after the rows would change cells already read.
            if (m_rows_seen) window.unusual = true;
            pugi::xml_document start;
            TRY_STATUS(parse_start_tag(m_scan.view().substr(tag->open, tag->end - tag->open), start));
            const pugi::xml_node column = start.first_child();
            if (m_next_column < kSheetColumnLimit) {
                const uint64_t repeat = ods_repeat(column, "table:number-columns-repeated", kSheetColumnLimit - m_next_column);
                const SerialFormat format = m_styles->format_of(column.attribute("table:default-cell-style-name").value());
                if (format.kind != SerialFormat::Kind::Number) m_columns.push_back(OdsColumnStyle{m_next_column, repeat, format});
                m_next_column += repeat;
            }
            TRY_STATUS(m_scan.skip_element(*tag));
            continue;
        }
        if (tag->name != "table:table-row") {
            // Shapes, forms and the like hold no cells, but must be well formed.
            const size_t start = tag->open;
            TRY_STATUS(m_scan.skip_element(*tag));
            pugi::xml_document document;
            TRY_STATUS(parse_element(m_scan.view().substr(start, m_scan.pos() - start), document));
            continue;
        }
        m_rows_seen = true;
        size_t end = tag->end;
        if (!tag->empty) {
            constexpr std::string_view kClose = "</table:table-row>";
            const size_t close = TRY(m_scan.find(kClose, tag->end));
            if (close == std::string::npos) return error_new("content.xml: a row is not closed");
            // A row inside the row (a table in a cell) is beyond what the cut tells apart.
            const std::string_view inside = m_scan.view().substr(tag->end, close - tag->end);
            if (inside.find("<table:table-row") != std::string_view::npos) window.unusual = true;
            end = close + kClose.size();
            m_scan.pos() = end;
        }
        window.rows.push_back(SheetWindow::RowBytes{tag->open, end});
    }
    const size_t cut = m_scan.pos();
    m_carry.assign(m_scan.view().substr(cut));
    m_carry_offset = m_scan.offset() + cut;
    window.bytes.shrink(cut);
    window.offset = m_scan.offset();
    return !window.rows.empty() || window.unusual;
}

// Cells of a row into a chunk; a cell that fails is for the whole-sheet reader to report (the row
// number it names is not known here). Rows are read from their bytes; one the scanner leaves is
// parsed as XML.
void parse_ods_rows(const CellStyles& styles, const std::vector<OdsColumnStyle>& columns, SheetWindow& window, size_t first,
                    size_t end, SheetChunk& chunk) {
    OdsRowScanner scanner;
    pugi::xml_document document;
    for (size_t index = first; index < end; ++index) {
        if ((index - first) % kInterruptStride == 0 && interrupt_requested()) {
            chunk.failure = interrupted_error();
            return;
        }
        const SheetWindow::RowBytes& bytes = window.rows[index];
        bool read = false;
        if (scanner.scan(std::string_view(window.bytes.data() + bytes.begin, bytes.end - bytes.begin))) {
            read = scanner.add_row(styles, columns, chunk);
        } else {
            document.reset();
            read = document.load_buffer_inplace(window.bytes.data() + bytes.begin, bytes.end - bytes.begin, kParseFlags) &&
                   read_ods_row_cells(styles, columns, document.first_child(), chunk);
        }
        if (!read) {
            chunk.unusual = true;
            return;
        }
    }
}

class OdsSheetRows final : public SheetRows {
public:
    OdsSheetRows(std::shared_ptr<const CellStyles> styles, OdsRowCutter cutter, uint64_t size)
        : m_styles(std::move(styles)), m_cutter(std::move(cutter)), m_size(size) {}
    // Markup the cut can't follow is the whole-sheet reader's to report.
    Result<bool> next(SheetWindow& window, size_t want) override {
        Result<bool> more = m_cutter.next(window, want);
        if (more.ok() || interrupt_requested()) return more;
        window.rows.clear();
        window.unusual = true;
        return true;
    }
    void parse(SheetWindow& window, size_t first, size_t end, SheetChunk& chunk) const override {
        parse_ods_rows(*m_styles, m_cutter.columns(), window, first, end, chunk);
    }
    uint64_t size_hint() const override { return m_size; }

private:
    std::shared_ptr<const CellStyles> m_styles;
    OdsRowCutter m_cutter;
    uint64_t m_size;
};

}  // namespace

Result<std::optional<SheetRowsOpener>> open_ods_sheet_rows(const std::string& path, const ZipArchive& archive,
                                                          const std::optional<std::string>& sheet) {
    // The named styles of styles.xml, then the automatic ones before content.xml's body. A
    // damaged styles part is the whole-sheet reader's to report.
    auto styles = std::make_shared<CellStyles>();
    const std::optional<std::string> style_bytes = TRY(archive.read("styles.xml"));
    if (style_bytes) {
        pugi::xml_document document;
        if (!document.load_buffer(style_bytes->data(), style_bytes->size(), kParseFlags)) {
            return error_new("styles.xml: the markup is not well formed");
        }
        styles->read(document.child("office:document-styles"));
    }
    std::optional<ZipArchive::Member> member = TRY(archive.open_member("content.xml"));
    if (!member) return std::optional<SheetRowsOpener>();
    std::string name;
    OdsRowCutter probe(std::move(*member), styles);
    if (!TRY(probe.open(sheet, styles.get(), name))) return std::optional<SheetRowsOpener>();
    const uint64_t size = archive.unpacked_size("content.xml");
    std::shared_ptr<const CellStyles> read_styles = styles;
    SheetRowsOpener open = package_rows_opener(path, "content.xml", [read_styles, sheet, size](ZipArchive::Member content) -> Result<std::unique_ptr<SheetRows>> {
        OdsRowCutter cutter(std::move(content), read_styles);
        std::string table;
        if (!TRY(cutter.open(sheet, nullptr, table))) return error_new("content.xml: the table is gone");
        return std::unique_ptr<SheetRows>(std::make_unique<OdsSheetRows>(read_styles, std::move(cutter), size));
    });
    return std::optional<SheetRowsOpener>(std::move(open));
}

}  // namespace yolt
