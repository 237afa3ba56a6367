#include "files/formats/xlsx/book.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "engine/ground/text_helpers.hpp"

namespace yolt {
namespace {

constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata;
// The bytes read at a time while a window is filled.
constexpr size_t kReadBytes = size_t{1} << 20;

// The element's name without its namespace prefix.
std::string_view local_name(const pugi::xml_node& node) {
    std::string_view name = node.name();
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child_named(const pugi::xml_node& parent, std::string_view name) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && local_name(child) == name) return child;
    }
    return pugi::xml_node();
}

// An attribute by its name without prefix (r:id and the like).
pugi::xml_attribute attribute_named(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_attribute attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute()) {
        std::string_view full = attribute.name();
        const size_t colon = full.find(':');
        if ((colon == std::string_view::npos ? full : full.substr(colon + 1)) == name) return attribute;
    }
    return pugi::xml_attribute();
}

Result<pugi::xml_document> parse_part(const std::string& name, const std::string& text) {
    pugi::xml_document document;
    pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size(), kParseFlags);
    if (!parsed) return error_new(fmt::format("{}: {} at byte {}", name, parsed.description(), parsed.offset));
    return document;
}

Result<pugi::xml_document> load_part(const ZipArchive& archive, const std::string& name, bool required) {
    Result<std::optional<std::string>> bytes = archive.read(name);
    if (!bytes.ok()) return bytes.take_failure();
    if (!*bytes) {
        if (required) return error_new(fmt::format("the package has no part {}", name));
        return pugi::xml_document();
    }
    return parse_part(name, **bytes);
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
        if (name == "t") append_ooxml_text(out, part.text().get());
        if (name == "r") append_ooxml_text(out, child_named(part, "t").text().get());
    }
    return out;
}

// "B12" (or "b12") as 0-based (row 11, column 1).
bool parse_cell_reference(std::string_view reference, uint32_t& row, uint32_t& column) {
    size_t pos = 0;
    uint64_t letters = 0;
    while (pos < reference.size() && ((reference[pos] | ' ') >= 'a' && (reference[pos] | ' ') <= 'z') && pos < 4) {
        letters = letters * 26 + static_cast<uint64_t>((reference[pos] | ' ') - 'a' + 1);
        ++pos;
    }
    uint64_t number = 0;
    const size_t digits_start = pos;
    while (pos < reference.size() && reference[pos] >= '0' && reference[pos] <= '9' && pos - digits_start < 8) {
        number = number * 10 + static_cast<uint64_t>(reference[pos] - '0');
        ++pos;
    }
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
        codes[static_cast<uint32_t>(format.attribute("numFmtId").as_uint())] = format.attribute("formatCode").value();
    }
    for (pugi::xml_node xf : child_named(root, "cellXfs").children()) {
        if (local_name(xf) != "xf") continue;
        const uint32_t id = static_cast<uint32_t>(xf.attribute("numFmtId").as_uint());
        auto code = codes.find(id);
        book.cell_formats.push_back(classify_number_format(id, code == codes.end() ? std::string_view() : code->second));
    }
    return Status();
}

Status read_shared_strings(const ZipArchive& archive, const std::string& name, OoxmlBook& book) {
    pugi::xml_document strings = TRY(load_part(archive, name, false));
    for (pugi::xml_node item : child_named(strings, "sst").children()) {
        if (local_name(item) == "si") book.shared_strings.add(string_item_text(item));
    }
    return Status();
}

// Where a start tag that starts before `from` ends (its '>'), quoted attribute values skipped;
// `open` is set when a '<' comes first or the bytes run out.
size_t start_tag_end(std::string_view bytes, size_t from, bool& ran_out) {
    char quote = 0;
    ran_out = false;
    for (size_t at = from; at < bytes.size(); ++at) {
        const char c = bytes[at];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return at;
        } else if (c == '<') {
            return std::string::npos;
        }
    }
    ran_out = true;
    return std::string::npos;
}

}  // namespace

void append_ooxml_text(std::string& out, std::string_view text) {
    if (text.find("_x") == std::string_view::npos) {
        out += text;
        return;
    }
    out.reserve(out.size() + text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == '_' && pos + 6 < text.size() && text[pos + 1] == 'x' && text[pos + 6] == '_') {
            unsigned code = 0;
            const auto [end, ec] = std::from_chars(text.data() + pos + 2, text.data() + pos + 6, code, 16);
            if (ec == std::errc() && end == text.data() + pos + 6) {
                append_utf8(out, static_cast<char32_t>(code));
                pos += 7;
                continue;
            }
        }
        out += text[pos++];
    }
}

Result<WorkbookRelations> read_workbook_relations(const ZipArchive& archive, const std::string& rels_part,
                                                  const std::string& folder, WorkbookRelations defaults) {
    pugi::xml_document rels = TRY(load_part(archive, rels_part, false));
    for (pugi::xml_node rel : child_named(rels, "Relationships").children()) {
        const std::string target = package_part_path(folder, rel.attribute("Target").value());
        std::string_view type = rel.attribute("Type").value();
        if (type.ends_with("/styles")) defaults.styles = target;
        if (type.ends_with("/sharedStrings")) defaults.strings = target;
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
        if (type.ends_with("/officeDocument")) {
            found.part = package_part_path("", rel.attribute("Target").value());
            found.named = true;
        }
    }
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
        auto found = relations.targets.find(attribute_named(sheet, "id").value());
        book->sheet_parts.push_back(found == relations.targets.end() ? std::string() : found->second);
    }
    TRY_STATUS(read_styles(archive, relations.styles, *book));
    TRY_STATUS(read_shared_strings(archive, relations.strings, *book));
    return std::shared_ptr<const OoxmlBook>(std::move(book));
}

std::string OoxmlRowCutter::damaged(size_t at) const {
    return fmt::format("{}: an element is not closed at byte {}", m_part, m_offset + at);
}

Result<bool> OoxmlRowCutter::read_more(WindowBytes& bytes) {
    const size_t got = TRY(m_member.read(bytes.room(kReadBytes), kReadBytes));
    bytes.added(got);
    if (got == 0) m_eof = true;
    return got > 0;
}

// Just after the sheetData start tag (Row); End when there is none or it is empty.
OoxmlRowCutter::Step OoxmlRowCutter::find_data_start(std::string_view bytes) {
    for (size_t at = bytes.find("sheetData", m_pos); at != std::string::npos; at = bytes.find("sheetData", at + 1)) {
        const size_t open = bytes.rfind('<', at);
        if (open == std::string::npos || bytes[open + 1] == '/') continue;
        const std::string_view before(bytes.data() + open + 1, at - open - 1);
        if (!before.empty() && (before.back() != ':' || before.find_first_of(" \t\r\n<>") != std::string_view::npos)) continue;
        bool ran_out = false;
        const size_t tag_end = start_tag_end(bytes, at + 9, ran_out);
        if (ran_out && !m_eof) return Step::More;
        if (tag_end == std::string::npos || bytes[tag_end - 1] == '/') return Step::End;
        m_pos = tag_end + 1;
        return Step::Row;
    }
    if (m_eof) return Step::End;
    return Step::More;
}

Result<OoxmlRowCutter::Step> OoxmlRowCutter::step(std::string_view bytes, SheetWindow::RowBytes& row) {
    const size_t open = bytes.find('<', m_pos);
    if (open == std::string::npos) {
        if (m_eof) return Step::End;
        m_pos = bytes.size();
        return Step::More;
    }
    if (bytes.size() - open < 4 && !m_eof) return Step::More;
    const auto skip_past = [&](std::string_view end) {
        const size_t found = bytes.find(end, open);
        if (found == std::string::npos) return m_eof ? Step::End : Step::More;
        m_pos = found + end.size();
        return Step::Skipped;
    };
    const std::string_view rest = bytes.substr(open);
    if (rest.starts_with("<!--")) return skip_past("-->");
    if (rest.starts_with("<?")) return skip_past("?>");
    if (rest.starts_with("</")) return Step::End;  // the end of the sheet data
    const size_t name_end = bytes.find_first_of(" \t\r\n/>", open + 1);
    if (name_end == std::string::npos) return m_eof ? Step::End : Step::More;
    const std::string_view name(bytes.data() + open + 1, name_end - open - 1);
    bool ran_out = false;
    const size_t tag_end = start_tag_end(bytes, name_end, ran_out);
    if (ran_out && !m_eof) return Step::More;
    if (tag_end == std::string::npos) return error_new(damaged(open));
    size_t end = tag_end + 1;
    if (bytes[tag_end - 1] != '/') {
        // The row's end tag: searched for whole (a row holds many other tags).
        char close_tag[64] = {'<', '/'};
        const size_t close_size = std::min(name.size(), sizeof close_tag - 2) + 2;
        std::memcpy(close_tag + 2, name.data(), close_size - 2);
        const void* found = memmem(bytes.data() + end, bytes.size() - end, close_tag, close_size);
        const size_t close = found ? static_cast<size_t>(static_cast<const char*>(found) - bytes.data()) : std::string::npos;
        if (close == std::string::npos) {
            if (!m_eof) return Step::More;
            return error_new(damaged(open));
        }
        end = bytes.find('>', close);
        if (end == std::string::npos) {
            if (!m_eof) return Step::More;
            return error_new(damaged(open));
        }
        ++end;
    }
    m_pos = end;
    const size_t colon = name.find(':');
    if ((colon == std::string_view::npos ? name : name.substr(colon + 1)) != "row") return Step::Skipped;
    row = SheetWindow::RowBytes{open, end};
    return Step::Row;
}

Result<bool> OoxmlRowCutter::next(SheetWindow& window, size_t want) {
    window.rows.clear();
    window.bytes.clear();
    window.bytes.append(m_carry);
    window.offset = m_offset;
    WindowBytes& bytes = window.bytes;
    while (!m_ended) {
        if (!m_in_data) {
            const Step start = find_data_start(bytes.view());
            if (start == Step::More) {
                TRY(read_more(bytes));
                continue;
            }
            if (start == Step::End) {
                m_ended = true;
                break;
            }
            m_in_data = true;
        }
        SheetWindow::RowBytes row;
        const Step found = TRY(step(bytes.view(), row));
        if (found == Step::Row) {
            window.rows.push_back(row);
            if (row.end >= want) break;
        } else if (found == Step::End) {
            m_ended = true;
        } else if (found == Step::More) {
            TRY(read_more(bytes));
        }
    }
    // The bytes after the last element read wait for the next window.
    const size_t cut = m_ended ? bytes.size() : m_pos;
    m_carry.assign(bytes.view().substr(cut));
    if (m_ended) m_carry.clear();
    bytes.shrink(cut);
    m_offset += cut;
    m_pos = 0;
    return !window.rows.empty();
}

struct RowParser::Document {
    pugi::xml_document document;
    std::string copy;  // the bytes of rows parsed together
};

RowParser::RowParser() : m_document(std::make_unique<Document>()) {}
RowParser::~RowParser() = default;

Result<pugi::xml_node> RowParser::parse(SheetWindow& window, const SheetWindow::RowBytes& row, std::string_view part) {
    m_document->document.reset();
    const pugi::xml_parse_result parsed =
        m_document->document.load_buffer_inplace(window.bytes.data() + row.begin, row.end - row.begin, kParseFlags);
    if (!parsed) {
        return error_new(fmt::format("{}: {} at byte {}", part, parsed.description(),
                                     window.offset + row.begin + static_cast<size_t>(parsed.offset)));
    }
    return m_document->document.first_child();
}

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
    return rows.size() == end - first;
}

Result<std::optional<uint32_t>> ooxml_row_number(std::optional<std::string_view> written, uint64_t number, std::string_view part) {
    if (!written) return std::optional<uint32_t>();
    if (number == 0 || number > kSheetRowLimit) return error_new(fmt::format("{}: a row number {} is out of range", part, *written));
    return std::optional<uint32_t>(static_cast<uint32_t>(number - 1));
}

Result<std::optional<uint32_t>> ooxml_row_number(const pugi::xml_node& row, std::string_view part) {
    const pugi::xml_attribute r = row.attribute("r");
    return ooxml_row_number(r ? std::optional<std::string_view>(r.value()) : std::nullopt, r.as_ullong(), part);
}

Status add_ooxml_cell(const OoxmlBook& book, std::string_view part, std::string_view sheet, const OoxmlCell& c, uint32_t row_index,
                      uint32_t& next_column, RowCells& out) {
    uint32_t cell_row = row_index;
    uint32_t column = next_column;
    if (c.reference && !parse_cell_reference(*c.reference, cell_row, column)) {
        return error_new(fmt::format("{}: {} is not a cell reference", part, *c.reference));
    }
    const bool named = c.reference.has_value();
    if (column >= kSheetColumnLimit) return error_new(fmt::format("{}: a row has more than 16,384 cells", part));
    next_column = column + 1;
    const std::string_view type = c.type;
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
        if (number.ok() && !*number) number = error_new(fmt::format("{} is not a number", v));
        if (!number.ok()) return refused_cell(sheet, cell_row, column, number.error().message);
        add_workbook_cell(out, cell_row, named, column, serial_cell(**number, book.format_of(c.style), book.date1904));
    }
    return Status();
}

Status read_row_cells(const OoxmlBook& book, std::string_view part, std::string_view sheet, const pugi::xml_node& row,
                      uint32_t row_index, RowCells& out) {
    uint32_t next_column = 0;
    std::string inline_text;
    for (pugi::xml_node c : row.children()) {
        if (local_name(c) != "c") continue;
        OoxmlCell cell;
        if (const pugi::xml_attribute r = c.attribute("r")) cell.reference = r.value();
        cell.type = c.attribute("t").value();
        cell.style = c.attribute("s").as_ullong();
        if (const pugi::xml_node value = child_named(c, "v")) {
            cell.value = value.text().get();
            cell.value_number = value.text().as_ullong(UINT64_MAX);
        }
        if (cell.type == "inlineStr") {
            inline_text = string_item_text(child_named(c, "is"));
            cell.inline_text = inline_text;
        }
        TRY_STATUS(add_ooxml_cell(book, part, sheet, cell, row_index, next_column, out));
    }
    return Status();
}

}  // namespace yolt
