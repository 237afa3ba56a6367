/*
 * Reads the workbook level of an OOXML package and turns the rows of a sheet into cells.
 * read_ooxml_book follows the package relations to the workbook, then collects sheet names and
 * parts, number formats and shared strings into one book that stays constant afterwards.
 * OoxmlRowCutter scans a sheet part without building a tree and hands out windows of bytes with
 * the positions of whole rows. RowParser makes XML nodes of those rows, and read_row_cells passes
 * their cells to add_ooxml_cell, which resolves style and string indexes against the book.
 */
#include "files/formats/xlsx/book.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "engine/ground/text_helpers.hpp"
#include "files/formats/workbook/xml_bytes.hpp"

namespace yolt {
namespace {

// parse_ws_pcdata keeps text made of blanks alone, so a string item of one space stays a space. It
// also keeps the line breaks between elements as nodes, which is why loops over children test the
// node's name or type.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata;
// The bytes read at a time while a window is filled.
constexpr size_t kReadBytes = size_t{1} << 20;

// A name without its namespace prefix.
std::string_view without_prefix(std::string_view name) {
    // The result is a view into the caller's bytes, so it lasts as long as they do. "x:row" gives
    // "row", and a name without a colon comes back whole.
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view local_name(const pugi::xml_node& node) { return without_prefix(node.name()); }

// A null parent has no children, so the result is a null node again. Calls can therefore be nested
// without a check between them, and a loop over the children of a missing element runs zero times.
pugi::xml_node child_named(const pugi::xml_node& parent, std::string_view name) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && local_name(child) == name) return child;
    }
    return pugi::xml_node();
}

// An attribute by its name without prefix (r:id and the like).
pugi::xml_attribute attribute_named(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute()) {
        if (without_prefix(attribute.name()) == name) return attribute;
    }
    return pugi::xml_attribute();
}

// The r attribute of a start tag, when it is written in digits after a blank.
std::optional<std::string_view> row_number_written(std::string_view start_tag) {
    // Serves the error message of too_large, so a form it does not recognise, such as blanks
    // around the equals sign, just gives no number. A candidate without a closing quote or with
    // other characters than digits is passed over and the search goes on behind it.
    for (size_t at = start_tag.find(" r="); at != std::string_view::npos; at = start_tag.find(" r=", at + 1)) {
        // A start tag cut off right after the equals sign gives 0, which is no quote.
        const char quote = at + 3 < start_tag.size() ? start_tag[at + 3] : 0;
        const size_t close = quote == '"' || quote == '\'' ? start_tag.find(quote, at + 4) : std::string_view::npos;
        if (close == std::string_view::npos) continue;
        const std::string_view number = start_tag.substr(at + 4, close - at - 4);
        uint64_t value = 0;
        if (number.size() <= 10 && xml_digits_number(number, value)) return number;
    }
    return std::nullopt;
}

// A part in any encoding its first bytes tell (`xml_encoding`), as the sheets are read.
Result<pugi::xml_document> parse_part(const std::string& name, std::string bytes) {
    // The text is converted first and the parser is then told it is UTF-8, so pugixml does not
    // guess an encoding of its own. load_buffer works on a private copy, which lets the document
    // outlive this string.
    const std::string text = xml_utf8(std::move(bytes));
    pugi::xml_document document;
    pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_utf8);
    if (!parsed) return error_new(fmt::format("{}: {} at byte {}", name, parsed.description(), parsed.offset));
    return document;
}

// Keeps two cases apart: a read that failed is passed on as a failure, while a part that is absent
// is an error just when it is required. An absent optional part becomes an empty document, in
// which lookups find null nodes, so callers need no special case.
Result<pugi::xml_document> load_part(const ZipArchive& archive, const std::string& name, bool required) {
    Result<std::optional<std::string>> bytes = archive.read(name);
    if (!bytes.ok()) return bytes.take_failure();
    if (!*bytes) {
        if (required) return error_new(fmt::format("the package has no part {}", name));
        return pugi::xml_document();
    }
    return parse_part(name, std::move(**bytes));
}

std::string unescape_ooxml(std::string_view text) {
    std::string out;
    append_ooxml_text(out, text);
    return out;
}

// The text of a string item: its plain <t> and the <t> of each rich-text run, in order (phonetic
// runs left out).
std::string string_item_text(const pugi::xml_node& item) {
    std::string out;
    for (pugi::xml_node part = item.first_child(); part; part = part.next_sibling()) {
        if (part.type() != pugi::node_element) continue;
        const std::string_view name = local_name(part);
        // Runs are joined without a separator: runs "ab" and "c" give "abc". Elements with other
        // names add nothing, and a null item gives an empty text.
        if (name == "t") append_ooxml_text(out, part.text().get());
        if (name == "r") append_ooxml_text(out, child_named(part, "t").text().get());
    }
    return out;
}

// "B12" (or "b12") as 0-based (row 11, column 1).
bool parse_cell_reference(std::string_view reference, uint32_t& row, uint32_t& column) {
    size_t pos = 0;
    uint64_t letters = 0;
    // Setting the bit of the blank turns a capital into its small letter. Letters count in base 26
    // with A as 1, so "AA" is 1 * 26 + 1 = 27, which is column 26 from 0. Four letters at most are
    // taken, which bounds the number; the limit check below does the rest.
    while (pos < reference.size() && ((reference[pos] | ' ') >= 'a' && (reference[pos] | ' ') <= 'z') && pos < 4) {
        letters = letters * 26 + static_cast<uint64_t>((reference[pos] | ' ') - 'a' + 1);
        ++pos;
    }
    uint64_t number = 0;
    const size_t digits_start = pos;
    // Eight digits at most are taken, so the number cannot overflow. A ninth stays unread and
    // fails the test that the whole reference was used.
    while (pos < reference.size() && reference[pos] >= '0' && reference[pos] <= '9' && pos - digits_start < 8) {
        number = number * 10 + static_cast<uint64_t>(reference[pos] - '0');
        ++pos;
    }
    // Letters or digits that are missing leave a 0, so "12", "B" and "B0" are refused, as is
    // "$B$2" with its foreign characters. The outputs are written after this test, so a refused
    // reference leaves the caller's row and column as they were.
    if (letters == 0 || number == 0 || pos != reference.size() || letters > kSheetColumnLimit || number > kSheetRowLimit) {
        return false;
    }
    row = static_cast<uint32_t>(number - 1);
    column = static_cast<uint32_t>(letters - 1);
    return true;
}

Status read_styles(const ZipArchive& archive, const std::string& name, OoxmlBook& book) {
    pugi::xml_document styles = TRY(load_part(archive, name, false));
    pugi::xml_node root = child_named(styles, "styleSheet");
    std::map<uint32_t, std::string> codes;
    for (pugi::xml_node format : child_named(root, "numFmts").children()) {
        // Gathered before the cell formats are read, because those refer to the codes by number.
        codes[static_cast<uint32_t>(format.attribute("numFmtId").as_uint())] = format.attribute("formatCode").value();
    }
    for (pugi::xml_node xf : child_named(root, "cellXfs").children()) {
        // A cell names its style by position among the xf elements, so one entry is pushed for an
        // xf and none for the blank text between them. Skipping an xf, or counting a text node,
        // would shift the styles of the cells after it.
        if (local_name(xf) != "xf") continue;
        const uint32_t id = static_cast<uint32_t>(xf.attribute("numFmtId").as_uint());
        auto code = codes.find(id);
        // A number format that the part does not spell out is passed with an empty code, which
        // leaves the id to tell what it is.
        book.cell_formats.push_back(classify_number_format(id, code == codes.end() ? std::string_view() : code->second));
    }
    return Status();
}

Status read_shared_strings(const ZipArchive& archive, const std::string& name, OoxmlBook& book) {
    pugi::xml_document strings = TRY(load_part(archive, name, false));
    for (pugi::xml_node item : child_named(strings, "sst").children()) {
        // Cells refer to strings by position, so an item with no text is added too; leaving it out
        // would move the later strings down by one.
        if (local_name(item) == "si") book.shared_strings.add(string_item_text(item));
    }
    return Status();
}

// The first '<' in [from, end) that starts an end tag whose name starts with `name_start`, or
// markup that may hold such a tag ("<!", "<?"); npos when there is none (its next two bytes
// before `end`). Sixteen bytes are looked at a time.
size_t next_end_or_markup(const char* data, size_t from, size_t end, char name_start) {
    using Bytes = char __attribute__((vector_size(16)));
    size_t at = from;
    // The three loads start at `at`, `at + 1` and `at + 2` and take sixteen bytes, so the last
    // byte touched is `at + 17`. The bound keeps that inside `end`.
    for (; at + 18 <= end; at += 16) {
        Bytes here;
        Bytes next;
        Bytes after;
        std::memcpy(&here, data + at, sizeof here);
        std::memcpy(&next, data + at + 1, sizeof next);
        std::memcpy(&after, data + at + 2, sizeof after);
        // Comparing vectors gives a byte of all ones where it holds and 0 elsewhere, so one
        // expression tests sixteen positions together with the two bytes that follow them.
        const Bytes hits = (here == '<') & (((next == '/') & (after == name_start)) | (next == '!') | (next == '?'));
        uint64_t halves[2];
        std::memcpy(halves, &hits, sizeof halves);
        if ((halves[0] | halves[1]) == 0) continue;
        // The lowest set bit belongs to the first hit, given little-endian byte order. A first hit
        // at byte 11 is byte 3 of the second half: bit 64 + 24 = 88, and 88 / 8 = 11.
        const int bit = halves[0] != 0 ? __builtin_ctzll(halves[0]) : 64 + __builtin_ctzll(halves[1]);
        return at + static_cast<size_t>(bit / 8);
    }
    // Fewer than eighteen bytes are left here and are tested singly. A "<" in the last two bytes
    // is not reported, since what follows it cannot be told yet; the caller has to look at those
    // two again.
    for (; at + 2 < end; ++at) {
        const char next = data[at + 1];
        if (data[at] == '<' && ((next == '/' && data[at + 2] == name_start) || next == '!' || next == '?')) return at;
    }
    return std::string::npos;
}

}  // namespace

namespace {

// The UTF-16 unit of an escape "_xHHHH_" at `pos`, or nothing.
std::optional<char32_t> ooxml_escape_at(std::string_view text, size_t pos) {
    // An escape is seven characters long, so the one at `pos + 6` must exist.
    if (pos + 6 >= text.size() || text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 6] != '_') return std::nullopt;
    unsigned code = 0;
    const auto [end, ec] = std::from_chars(text.data() + pos + 2, text.data() + pos + 6, code, 16);
    // from_chars stops at the first character that is no hex digit, so all four must have been
    // used: "_x00G1_" is no escape and stays as written.
    if (ec != std::errc() || end != text.data() + pos + 6) return std::nullopt;
    return static_cast<char32_t>(code);
}

}  // namespace

void append_ooxml_text(std::string& out, std::string_view text) {
    // Text without a possible escape is copied in one go.
    if (text.find("_x") == std::string_view::npos) {
        out += text;
        return;
    }
    // The input's length is enough room, since an escape of seven bytes becomes a character of
    // fewer bytes.
    out.reserve(out.size() + text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        if (const std::optional<char32_t> unit = ooxml_escape_at(text, pos)) {
            // Moving past the escape first lets the second half of a pair be looked for at `pos`.
            // What an escape yields is not read again: "_x005F_x000D_" gives an underscore and
            // then the plain text "x000D_".
            pos += 7;
            // An escape stands for a UTF-16 unit: a character outside the basic plane is two, a
            // surrogate pair. A lone surrogate is written as one (and becomes U+FFFD).
            if (*unit >= 0xD800 && *unit < 0xDC00) {
                const std::optional<char32_t> low = ooxml_escape_at(text, pos);
                if (low && *low >= 0xDC00 && *low < 0xE000) {
                    // The high half gives the upper ten bits and the low half the lower ten: D83D
                    // and DE00 make 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    append_utf8(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
                    pos += 7;
                    continue;
                }
            }
            append_utf8(out, *unit);
            continue;
        }
        out += text[pos++];
    }
}

Result<WorkbookRelations> read_workbook_relations(const ZipArchive& archive, const std::string& rels_part,
                                                  const std::string& folder, WorkbookRelations defaults) {
    // A package without this part leaves the defaults as they were passed in, so the styles and
    // strings are then looked for under the usual names.
    pugi::xml_document rels = TRY(load_part(archive, rels_part, false));
    for (pugi::xml_node rel : child_named(rels, "Relationships").children()) {
        const std::string target = package_part_path(folder, rel.attribute("Target").value());
        std::string_view type = rel.attribute("Type").value();
        // Types are URIs, and comparing their last segment accepts them under different
        // namespaces.
        if (type.ends_with("/styles")) defaults.styles = target;
        if (type.ends_with("/sharedStrings")) defaults.strings = target;
        // Targets of whatever type are kept by id, since the sheets are looked up here later. An
        // id that appears twice keeps the later target.
        defaults.targets[rel.attribute("Id").value()] = target;
    }
    return defaults;
}

Result<WorkbookPart> find_workbook_part(const ZipArchive& archive, const std::string& fallback) {
    WorkbookPart found;
    found.part = fallback;
    pugi::xml_document package_rels = TRY(load_part(archive, "_rels/.rels", false));
    for (pugi::xml_node rel : child_named(package_rels, "Relationships").children()) {
        std::string_view type = rel.attribute("Type").value();
        // The search does not stop at the first match, so the last such relation counts. `named`
        // tells the caller that the part comes from the package and is not the fallback.
        if (type.ends_with("/officeDocument")) {
            found.part = package_part_path("", rel.attribute("Target").value());
            found.named = true;
        }
    }
    // The folder keeps its slash so that names can be appended directly: "xl/workbook.xml" gives
    // the folder "xl/" and the relations "xl/_rels/workbook.xml.rels". A part at the root has an
    // empty folder.
    const size_t slash = found.part.rfind('/');
    found.folder = slash == std::string::npos ? std::string() : found.part.substr(0, slash + 1);
    found.relations = found.folder + "_rels/" + found.part.substr(found.folder.size()) + ".rels";
    return found;
}

Result<std::shared_ptr<const OoxmlBook>> read_ooxml_book(const ZipArchive& archive) {
    auto book = std::make_shared<OoxmlBook>();
    const WorkbookPart part = TRY(find_workbook_part(archive, "xl/workbook.xml"));
    const std::string& folder = part.folder;
    pugi::xml_document workbook = TRY(load_part(archive, part.part, true));
    // The defaults lie in the folder of the workbook part found, which need not be "xl/".
    WorkbookRelations relations =
        TRY(read_workbook_relations(archive, part.relations, folder, {{}, folder + "styles.xml", folder + "sharedStrings.xml"}));
    pugi::xml_node root = child_named(workbook, "workbook");
    if (pugi::xml_node properties = child_named(root, "workbookPr")) {
        std::string_view flag = properties.attribute("date1904").value();
        book->date1904 = flag == "1" || flag == "true";
    }
    for (pugi::xml_node sheet : child_named(root, "sheets").children()) {
        if (local_name(sheet) != "sheet") continue;
        std::string name = sheet.attribute("name").value();
        book->sheet_names.push_back(is_valid_utf8(name) ? std::move(name) : valid_workbook_text(name));
        // The id carries a namespace prefix that a file may choose freely, so it is looked up
        // without it.
        auto found = relations.targets.find(attribute_named(sheet, "id").value());
        // sheet_names and sheet_parts run in step, one entry in both for a sheet. A sheet whose
        // relation is missing gets an empty part name here, so the indexes still match.
        book->sheet_parts.push_back(found == relations.targets.end() ? std::string() : found->second);
    }
    TRY_STATUS(read_styles(archive, relations.styles, *book));
    TRY_STATUS(read_shared_strings(archive, relations.strings, *book));
    // From here on the book is shared as const: its vectors were filled above and readers do not
    // change them.
    return std::shared_ptr<const OoxmlBook>(std::move(book));
}

ExpressionError OoxmlRowCutter::damaged(size_t at) const {
    // `at` is a position in the window, and m_offset is where the window starts in the text of the
    // part; their sum is the place reported.
    return error_new(fmt::format("{}: an element is not closed at byte {}", m_part, m_offset + at));
}

ExpressionError OoxmlRowCutter::too_large(std::string_view bytes) const {
    // The row's number is looked for once the start tag has been read to its end; before that the
    // attribute might be cut off. Without a number the message names the byte where the element
    // begins.
    if (m_item == Item::Element && m_item_is_row && m_within != Within::StartTag) {
        if (const std::optional<std::string_view> number = row_number_written(bytes.substr(m_begin, bytes.find('>', m_begin) - m_begin))) {
            return error_new(fmt::format("{}: row {} takes more than {} MiB, more than a row of a sheet holds", m_part, *number,
                                         kMaxRowBytes >> 20));
        }
    }
    return error_new(fmt::format("{}: the element at byte {} takes more than {} MiB, more than a row of a sheet holds", m_part,
                                 m_offset + m_begin, kMaxRowBytes >> 20));
}

Result<bool> OoxmlRowCutter::read_more(WindowBytes& bytes) {
    size_t got = 0;
    // UTF-8 is read straight into the window. Once a decoder exists, the raw bytes go to m_raw and
    // their decoded text is appended, so the scanner sees UTF-8 in both cases.
    if (!m_decoder) {
        got = TRY(m_member.read(bytes.room(kReadBytes), kReadBytes));
        bytes.added(got);
        if (!m_sniffed) {
            // The first bytes tell the part's encoding; those of another are decoded from here on.
            m_sniffed = true;
            const XmlEncoding encoding = xml_encoding(bytes.view().substr(bytes.size() - got));
            if (encoding != XmlEncoding::Utf8) {
                m_decoder.emplace(encoding);
                // The raw bytes are copied out before the window is cut back, and the decoding
                // below then puts their text in the same place. Without the cut the window would
                // hold them twice.
                m_raw.assign(bytes.view().substr(bytes.size() - got));
                bytes.shrink(bytes.size() - got);
            }
        }
    } else {
        // Half the usual amount is read, as text can grow in decoding: a character of two bytes in
        // UTF-16 may take three in UTF-8.
        m_raw.resize(kReadBytes / 2);
        got = TRY(m_member.read(m_raw.data(), m_raw.size()));
        m_raw.resize(got);
    }
    if (got == 0) m_eof = true;
    if (m_decoder) {
        std::string decoded;
        // A read of zero bytes tells the decoder that the input has ended. It may still add text
        // then, so the window can grow although false is returned.
        m_decoder->decode(m_raw, got == 0, decoded);
        bytes.append(decoded);
    }
    return got > 0;
}

// The first position the scan still depends on; bytes before it may be dropped. An open element is
// needed from its start because it is handed out whole, while skipped markup is needed just from
// where the scan stands.
size_t OoxmlRowCutter::needed() const {
    switch (m_item) {
        case Item::None: return m_pos;
        case Item::Element:
        case Item::DataStart: return m_begin;
        case Item::Markup: return m_at;
    }
    return m_pos;
}

void OoxmlRowCutter::shift(size_t count) {
    // Called with the number of bytes taken from the front, so that positions keep pointing at the
    // same bytes. A position that lies before the cut becomes 0: while markup is skipped, m_begin
    // may be 10 with a cut at 5000, and it is not used again before it is set anew.
    const auto back = [count](size_t& position) { position = position > count ? position - count : 0; };
    back(m_pos);
    back(m_begin);
    back(m_at);
}

Result<OoxmlRowCutter::Step> OoxmlRowCutter::more() const {
    // Called when the scan has used up the window. The state is left as it is, so the scan resumes
    // at the same place once bytes are added.
    if (!m_eof) return Step::More;
    // A part that ends inside a row is damaged; one that ends elsewhere just ends.
    if (m_item == Item::Element) return damaged(m_begin);
    return Step::End;
}

OoxmlRowCutter::Step OoxmlRowCutter::markup_ended() {
    // Markup inside an element leads back to that element's content, while markup between elements
    // ends the item. Both return Skipped; go_on tells them apart by m_item being None.
    if (m_item != Item::Markup) {
        m_within = Within::Content;
        return Step::Skipped;
    }
    m_item = Item::None;
    m_pos = m_at;
    return Step::Skipped;
}

Result<OoxmlRowCutter::Step> OoxmlRowCutter::step(std::string_view bytes, SheetWindow::RowBytes& row) {
    // An item left open when the bytes ran out is resumed, not scanned from its start again.
    if (m_item != Item::None) return go_on(bytes, row);
    const size_t size = bytes.size();
    const void* found = m_pos < size ? std::memchr(bytes.data() + m_pos, '<', size - m_pos) : nullptr;
    if (!found) {
        m_pos = size;
        return m_eof ? Step::End : Step::More;
    }
    const size_t open = static_cast<size_t>(static_cast<const char*>(found) - bytes.data());
    m_pos = open;
    // m_pos stays on the "<", so it is looked at again when the next byte is there.
    if (open + 1 >= size) return m_eof ? Step::End : Step::More;
    const char kind = bytes[open + 1];
    if (kind == '!' || kind == '?') {
        // Enough bytes to tell which markup starts there.
        if (size - open < 9 && !m_eof) return Step::More;
        const std::string_view rest = bytes.substr(open);
        m_within = rest.starts_with("<!--")        ? Within::Comment
                   : rest.starts_with("<![CDATA[") ? Within::CData
                   : kind == '?'                   ? Within::Instruction
                                                   : Within::Declaration;
        m_item = Item::Markup;
        m_begin = open;
        // The scan for the end starts behind the opener, so the two dashes that open a comment
        // cannot also serve to close it.
        m_at = open + (m_within == Within::Comment ? 4 : m_within == Within::CData ? 9 : 2);
        return go_on(bytes, row);
    }
    if (kind == '/') {
        // Elements in the sheet data are passed over whole, their end tags included, so an end tag
        // met between them closes the data itself.
        if (m_in_data) return Step::End;  // the end of the sheet data
        m_pos = open + 2;
        return Step::Skipped;
    }
    size_t name_end = open + 1;
    while (name_end < size && !xml_byte_is(bytes[name_end], kXmlSpace) && bytes[name_end] != '/' && bytes[name_end] != '>') ++name_end;
    // No item is open yet and m_pos is on the "<", so the name is read afresh when more bytes
    // arrive.
    if (name_end == size) return m_eof ? Step::End : Step::More;
    const std::string_view name = bytes.substr(open + 1, name_end - open - 1);
    if (!m_in_data && without_prefix(name) != "sheetData") {
        // Before the sheet data only its start tag counts.
        m_pos = open + 1;
        return Step::Skipped;
    }
    // Rows follow rows: the end tag is made again only for another name.
    bool same = m_end_tag.size() == name.size() + 2;
    for (size_t k = 0; k < name.size() && same; ++k) same = m_end_tag[k + 2] == name[k];
    if (!same) {
        m_end_tag.assign("</").append(name);
        // Kept along with the end tag, so that a run of rows pays for one comparison of names and
        // not for a new string and a prefix search.
        m_item_is_row = without_prefix(name) == "row";
    }
    m_item = m_in_data ? Item::Element : Item::DataStart;
    m_within = Within::StartTag;
    m_begin = open;
    m_at = name_end;
    m_quote = 0;
    return go_on(bytes, row);
}

// Goes on with the open item from m_within, m_at and m_quote, so a call may stop at whichever byte
// the window ends on. In the switch, `continue` moves to the next state, `break` means the element
// is complete, and `return` leaves with the state saved.
Result<OoxmlRowCutter::Step> OoxmlRowCutter::go_on(std::string_view bytes, SheetWindow::RowBytes& row) {
    const size_t size = bytes.size();
    const char* data = bytes.data();
    // Where `text` starts at or after `from`; npos when it does not.
    const auto find = [&](std::string_view text, size_t from) {
        const void* found = from < size ? memmem(data + from, size - from, text.data(), text.size()) : nullptr;
        return found ? static_cast<size_t>(static_cast<const char*>(found) - data) : std::string::npos;
    };
    // Markup that ends with `end`: the scan goes on past it, or keeps the bytes that may start it.
    const auto past = [&](std::string_view end) -> Result<Step> {
        const size_t found = find(end, m_at);
        if (found == std::string::npos) {
            // The last bytes may be the start of `end`: for one of three characters and a size of
            // 1000 the scan resumes at 998. The maximum keeps it from going back into the opener.
            m_at = std::max(m_at, size - std::min(size, end.size() - 1));
            return more();
        }
        m_at = found + end.size();
        return markup_ended();
    };
    while (true) {
        switch (m_within) {
            case Within::StartTag: {
                // Up to its '>', quoted attribute values passed over.
                size_t at = m_at;
                char quote = m_quote;
                for (; at < size; ++at) {
                    const char c = data[at];
                    if (quote) {
                        if (c == quote) quote = 0;
                    } else if (c == '"' || c == '\'') {
                        quote = c;
                    } else if (c == '>') {
                        break;
                    } else if (c == '<') {
                        // A "<" outside quotes cannot stand in a start tag. For a row that is an
                        // error, while for the sheet data tag the part counts as having no rows.
                        if (m_item == Item::DataStart) return Step::End;
                        return damaged(m_begin);
                    }
                }
                // Saved because the window may end inside an attribute value, where a ">" does not
                // close the tag.
                m_quote = quote;
                m_at = at;
                if (at == size) return more();
                m_at = at + 1;
                // The byte before the ">" is still in the window, as needed() keeps an open item
                // from its start.
                const bool empty = data[at - 1] == '/';
                if (m_item == Item::DataStart) {
                    m_item = Item::None;
                    if (empty) return Step::End;
                    m_in_data = true;
                    m_pos = m_at;
                    return Step::Skipped;
                }
                // An element without content is complete at m_at, so it goes straight to the check
                // of its length.
                if (empty) break;
                m_within = Within::Content;
                continue;
            }
            case Within::Content: {
                // The element's end tag, unless markup that may hold its text comes first: a
                // comment, CDATA section, processing instruction or declaration.
                const size_t found = next_end_or_markup(data, m_at, size, m_end_tag[2]);
                if (found == std::string::npos) {
                    m_at = std::max(m_at, size - std::min<size_t>(size, 2));  // a "<" or "</" at the end is looked at again
                    return more();
                }
                if (data[found + 1] == '/') {
                    // m_end_tag has no ">", so this is the byte behind the name. It has to be
                    // seen, since a longer name may begin with the same letters as "row".
                    const size_t after = found + m_end_tag.size();
                    if (after >= size) {
                        m_at = found;
                        return more();
                    }
                    bool same = true;
                    for (size_t k = 2; k < m_end_tag.size() && same; ++k) same = data[found + k] == m_end_tag[k];
                    if (same && (xml_byte_is(data[after], kXmlSpace) || data[after] == '>')) {
                        m_within = Within::EndTag;
                        m_at = after;
                    } else {
                        // The search compares one letter of the name, so the end tag of a text run
                        // "r" inside a row stops here too and is passed over.
                        m_at = found + 2;  // another element's end tag
                    }
                    continue;
                }
                if (size - found < 9 && !m_eof) {
                    // Nine bytes are the length of the longest opener, that of a CDATA section. At
                    // the end of the part the choice is made from what there is.
                    m_at = found;
                    return Step::More;
                }
                const std::string_view rest = bytes.substr(found);
                m_within = rest.starts_with("<!--")        ? Within::Comment
                           : rest.starts_with("<![CDATA[") ? Within::CData
                           : rest.starts_with("<?")        ? Within::Instruction
                                                           : Within::Declaration;
                m_at = found + (m_within == Within::Comment ? 4 : m_within == Within::CData ? 9 : 2);
                continue;
            }
            case Within::EndTag: {
                const void* found = m_at < size ? std::memchr(data + m_at, '>', size - m_at) : nullptr;
                if (!found) {
                    m_at = size;
                    return more();
                }
                m_at = static_cast<size_t>(static_cast<const char*>(found) - data) + 1;
                break;
            }
            case Within::Comment: {
                const Step found = TRY(past("-->"));
                // Skipped with an item still open means the markup lay inside an element, whose
                // content is scanned further. In the other cases the caller gets the step.
                if (found != Step::Skipped || m_item == Item::None) return found;
                continue;
            }
            case Within::CData: {
                const Step found = TRY(past("]]>"));
                if (found != Step::Skipped || m_item == Item::None) return found;
                continue;
            }
            case Within::Instruction: {
                const Step found = TRY(past("?>"));
                if (found != Step::Skipped || m_item == Item::None) return found;
                continue;
            }
            case Within::Declaration: {
                const Step found = TRY(past(">"));
                if (found != Step::Skipped || m_item == Item::None) return found;
                continue;
            }
        }
        break;
    }
    // The element ends at `m_at`.
    const size_t end = m_at;
    // The bound holds for elements with other names as well, since it is tested before they are
    // passed over. One that is still open is tested in next(), before more bytes are read.
    if (end - m_begin > kMaxRowBytes) return too_large(bytes);
    m_item = Item::None;
    m_pos = end;
    if (!m_item_is_row) return Step::Skipped;
    row = SheetWindow::RowBytes{m_begin, end};
    return Step::Row;
}

Result<bool> OoxmlRowCutter::next(SheetWindow& window, size_t want) {
    window.rows.clear();
    window.bytes.clear();
    // These bytes follow the last row of the window before, and the saved positions already count
    // from their start.
    window.bytes.append(m_carry);
    window.offset = m_offset;
    WindowBytes& bytes = window.bytes;
    while (!m_ended) {
        SheetWindow::RowBytes row;
        const Step found = TRY(step(bytes.view(), row));
        if (found == Step::Row) {
            window.rows.push_back(row);
            // `want` is a goal, not a bound: the window ends with the first row that reaches it,
            // and rows are not split.
            if (row.end >= want) break;
        } else if (found == Step::End) {
            m_ended = true;
        } else if (found == Step::More) {
            // An element is held whole up to its bound; what lies before it (or before the next
            // one) is not: dropped while the window holds no row, else the window ends there.
            if ((m_item == Item::Element || m_item == Item::DataStart) && bytes.size() - m_begin > kMaxRowBytes) {
                return too_large(bytes.view());
            }
            const size_t keep = needed();
            if (window.rows.empty() && keep >= kReadBytes) {
                // Dropping the bytes, raising both offsets and shifting the positions belong
                // together; leaving one out would make later rows or error places point at the
                // wrong bytes.
                bytes.drop_front(keep);
                m_offset += keep;
                window.offset = m_offset;
                shift(keep);
            } else if (!window.rows.empty() && keep - window.rows.back().end >= kReadBytes) {
                break;
            }
            TRY(read_more(bytes));
        }
    }
    // The bytes after the last row read wait for the next window.
    const size_t cut = m_ended ? bytes.size() : needed();
    // Copied before the window is cut back. The positions are then shifted by the same amount, as
    // the next window begins with these bytes. window.offset is left alone, since it belongs to
    // the window being handed out.
    m_carry.assign(bytes.view().substr(cut));
    if (m_ended) m_carry.clear();
    bytes.shrink(cut);
    m_offset += cut;
    shift(cut);
    // The loop ends without rows just when the sheet data or the part has ended, so false means
    // there is nothing more to come.
    return !window.rows.empty();
}

struct RowParser::Document {
    // The nodes point into the bytes they were parsed from, so `copy` has to stay unchanged while
    // nodes of the document are in use.
    pugi::xml_document document;
    std::string copy;  // the bytes of rows parsed together
};

RowParser::RowParser() : m_document(std::make_unique<Document>()) {}
// Defined here because the unique_ptr needs the complete Document to delete it.
RowParser::~RowParser() = default;

Result<pugi::xml_node> RowParser::parse(SheetWindow& window, const SheetWindow::RowBytes& row, std::string_view part) {
    m_document->document.reset();
    // Parsing in place writes into the window: the row's bytes are changed and cannot be parsed a
    // second time. The node returned points into them and holds until the next parse or until the
    // window's bytes change.
    const pugi::xml_parse_result parsed =
        m_document->document.load_buffer_inplace(window.bytes.data() + row.begin, row.end - row.begin, kParseFlags);
    if (!parsed) {
        return error_new(fmt::format("{}: {} at byte {}", part, parsed.description(),
                                     window.offset + row.begin + static_cast<size_t>(parsed.offset)));
    }
    return m_document->document.first_child();
}

// Takes the rows from `first` up to but not including `end`. They are parsed from a copy, so after
// a false the window is unchanged and they can still go through parse() singly.
bool RowParser::parse_together(const SheetWindow& window, size_t first, size_t end, std::vector<pugi::xml_node>& rows) {
    rows.clear();
    if (first >= end) return true;
    const size_t begin = window.rows[first].begin;
    m_document->copy.assign(window.bytes.data() + begin, window.rows[end - 1].end - begin);
    m_document->document.reset();
    if (!m_document->document.load_buffer_inplace(m_document->copy.data(), m_document->copy.size(), kParseFlags | pugi::parse_fragment)) {
        return false;
    }
    // Elements between the rows (the cutter passed over them) are passed over here too.
    for (pugi::xml_node node = m_document->document.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element && local_name(node) == "row") rows.push_back(node);
    }
    // The result is one node for a row that was cut, in the same order. If the counts differ,
    // `rows` may be partly filled and is not to be used.
    return rows.size() == end - first;
}

Result<std::optional<uint32_t>> ooxml_row_number(std::optional<std::string_view> written, uint64_t number, std::string_view part) {
    if (!written) return std::optional<uint32_t>();
    // `written` serves the message and `number` the test. Rows are written from 1, so "1" gives 0.
    if (number == 0 || number > kSheetRowLimit) return error_new(fmt::format("{}: a row number {} is out of range", part, *written));
    return std::optional<uint32_t>(static_cast<uint32_t>(number - 1));
}

Result<std::optional<uint32_t>> ooxml_row_number(const pugi::xml_node& row, std::string_view part) {
    const pugi::xml_attribute r = row.attribute("r");
    // Text that is no number reads as 0 and is refused as out of range, whereas a missing
    // attribute gives no number and no error.
    return ooxml_row_number(r ? std::optional<std::string_view>(r.value()) : std::nullopt, r.as_ullong(), part);
}

Status add_ooxml_cell(const OoxmlBook& book, std::string_view part, std::string_view sheet, const OoxmlCell& c, uint32_t row_index,
                      uint32_t& next_column, RowCells& out) {
    uint32_t cell_row = row_index;
    uint32_t column = next_column;
    // A reference replaces both the row and the column. Without one the cell stands in the row
    // given, right after the cell before it.
    if (c.reference && !parse_cell_reference(*c.reference, cell_row, column)) {
        return error_new(fmt::format("{}: {} is not a cell reference", part, *c.reference));
    }
    const bool named = c.reference.has_value();
    // Columns from a reference are already within the limit, so this stops cells without one that
    // run past the last column.
    if (column >= kSheetColumnLimit) return error_new(fmt::format("{}: a row has more than 16,384 cells", part));
    // Moved on before the cell's content is looked at, so a cell that adds nothing still takes its
    // place: after C5 a cell without a reference goes to column 3, which is D.
    next_column = column + 1;
    const std::string_view type = c.type;
    // Inline text does not come from a value, so it is handled before cells without a value are
    // left out.
    if (type == "inlineStr") {
        out.add(cell_row, named, column, trim_white_space(c.inline_text), false);
        return Status();
    }
    if (!c.value) return Status();  // a styled empty cell, or a formula without a stored result
    const std::string_view v = *c.value;
    if (trim_white_space(v).empty()) {
        // <v/> or <v></v> (a formula whose result was never computed): an empty text.
        out.add(cell_row, named, column, std::string_view(), false);
    } else if (type == "s") {
        // The index comes from the file, so it is compared with the count before it is used.
        if (c.value_number >= book.shared_strings.size()) return error_new(fmt::format("{}: shared string {} is missing", part, v));
        out.add(cell_row, named, column, trim_white_space(book.shared_strings[c.value_number]), false);
    } else if (type == "str") {
        out.add(cell_row, named, column, trim_white_space(unescape_ooxml(v)), false);
    } else if (type == "b") {
        WorkbookCell cell = WorkbookCell::of_kind(WorkbookCell::Kind::Boolean);
        cell.boolean = trim_white_space(v) == "1" || trim_white_space(v) == "true";
        add_workbook_cell(out, cell_row, named, column, cell);
    } else if (type == "e") {
        add_workbook_cell(out, cell_row, named, column, WorkbookCell::of_kind(WorkbookCell::Kind::Error));
    } else if (type == "d") {
        add_workbook_cell(out, cell_row, named, column, iso_date_cell(trim_white_space(v), book.format_of(c.style)));
    } else if (const std::string_view digits = trim_white_space(v);
               book.format_of(c.style).kind == SerialFormat::Kind::Number && is_plain_number(digits)) {
        out.add(cell_row, named, column, digits, false);  // the text the number would be written as
    } else {
        Result<std::optional<double>> number = workbook_number(v);
        // Text that holds no number is turned into a failure, so that both cases are refused below
        // with the place of the cell.
        if (number.ok() && !*number) number = error_new(fmt::format("{} is not a number", v));
        if (!number.ok()) return refused_cell(sheet, cell_row, column, number.error().message);
        // date1904 is passed along because the day a serial number stands for depends on the
        // workbook's date system.
        add_workbook_cell(out, cell_row, named, column, serial_cell(**number, book.format_of(c.style), book.date1904));
    }
    return Status();
}

Status read_row_cells(const OoxmlBook& book, std::string_view part, std::string_view sheet, const pugi::xml_node& row,
                      uint32_t row_index, RowCells& out) {
    // Starts at 0 for a row and is carried from cell to cell by add_ooxml_cell.
    uint32_t next_column = 0;
    // Declared outside the loop, so it outlives the cell that is given its text.
    std::string inline_text;
    for (pugi::xml_node c : row.children()) {
        if (local_name(c) != "c") continue;
        OoxmlCell cell;
        if (const pugi::xml_attribute r = c.attribute("r")) cell.reference = r.value();
        cell.type = c.attribute("t").value();
        cell.style = c.attribute("s").as_ullong();
        if (const pugi::xml_node value = child_named(c, "v")) {
            cell.value = value.text().get();
            // A value without text gives the largest number, so it cannot pass for string 0.
            cell.value_number = value.text().as_ullong(UINT64_MAX);
        }
        if (cell.type == "inlineStr") {
            inline_text = string_item_text(child_named(c, "is"));
            cell.inline_text = inline_text;
        }
        // The first failure ends the row; cells added before it remain in `out`.
        TRY_STATUS(add_ooxml_cell(book, part, sheet, cell, row_index, next_column, out));
    }
    return Status();
}

}  // namespace yolt
