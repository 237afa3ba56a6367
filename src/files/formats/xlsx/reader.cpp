// The reader of Office Open XML workbooks (.xlsx, .xlsm): the package's workbook part, its
// relationships, shared strings, cell formats and worksheets, parsed with pugixml.
#include <pugixml.hpp>

#include <charconv>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "engine/ground/interrupt.hpp"
#include "engine/ground/text_helpers.hpp"
#include "files/formats/workbook/file.hpp"
#include "files/formats/workbook/zip_archive.hpp"

namespace yolt {
namespace {

constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata;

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

// Text with the _xHHHH_ escapes of characters that XML cannot hold turned back.
std::string unescape_ooxml(std::string_view text) {
    if (text.find("_x") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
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
    return out;
}

// The text of a string item: its <t>, or the <t> of each rich-text run (phonetic runs left out).
std::string string_item_text(const pugi::xml_node& item) {
    if (pugi::xml_node t = child_named(item, "t")) return unescape_ooxml(t.text().get());
    std::string out;
    for (pugi::xml_node run = item.first_child(); run; run = run.next_sibling()) {
        if (local_name(run) == "r") out += unescape_ooxml(child_named(run, "t").text().get());
    }
    return out;
}

// "B12" as 0-based (row 11, column 1).
bool parse_cell_reference(std::string_view reference, uint32_t& row, uint32_t& column) {
    size_t pos = 0;
    uint64_t letters = 0;
    while (pos < reference.size() && reference[pos] >= 'A' && reference[pos] <= 'Z' && pos < 4) {
        letters = letters * 26 + static_cast<uint64_t>(reference[pos] - 'A' + 1);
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

class OoxmlWorkbook : public WorkbookFile {
public:
    explicit OoxmlWorkbook(ZipArchive archive) : m_archive(std::move(archive)) {}
    Status load();
    Result<SheetCells> read_sheet(size_t index) const override;

private:
    Status load_styles(const std::string& name);
    Status load_shared_strings(const std::string& name);
    SerialFormat cell_format(const pugi::xml_node& cell) const {
        const uint64_t style = cell.attribute("s").as_ullong();
        return style < m_cell_formats.size() ? m_cell_formats[style] : SerialFormat{};
    }

    ZipArchive m_archive;
    std::vector<std::string> m_sheet_parts;  // empty where a sheet has no part
    std::vector<std::string> m_shared_strings;
    std::vector<SerialFormat> m_cell_formats;  // by cell style index
    bool m_date1904 = false;
};

Status OoxmlWorkbook::load() {
    // The workbook part, by the package's relationships (xl/workbook.xml in every common file).
    std::string workbook_part = "xl/workbook.xml";
    pugi::xml_document package_rels = TRY(load_part(m_archive, "_rels/.rels", false));
    for (pugi::xml_node rel : child_named(package_rels, "Relationships").children()) {
        std::string_view type = rel.attribute("Type").value();
        if (type.ends_with("/officeDocument")) workbook_part = package_part_path("", rel.attribute("Target").value());
    }
    const size_t slash = workbook_part.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : workbook_part.substr(0, slash + 1);
    const std::string rels_name = folder + "_rels/" + workbook_part.substr(folder.size()) + ".rels";

    pugi::xml_document workbook = TRY(load_part(m_archive, workbook_part, true));
    WorkbookRelations relations =
        TRY(read_workbook_relations(m_archive, rels_name, folder, {{}, folder + "styles.xml", folder + "sharedStrings.xml"}));
    pugi::xml_node root = child_named(workbook, "workbook");
    if (pugi::xml_node properties = child_named(root, "workbookPr")) {
        std::string_view flag = properties.attribute("date1904").value();
        m_date1904 = flag == "1" || flag == "true";
    }
    for (pugi::xml_node sheet : child_named(root, "sheets").children()) {
        if (local_name(sheet) != "sheet") continue;
        m_sheet_names.push_back(sheet.attribute("name").value());
        auto found = relations.targets.find(attribute_named(sheet, "id").value());
        m_sheet_parts.push_back(found == relations.targets.end() ? std::string() : found->second);
    }
    TRY_STATUS(load_styles(relations.styles));
    return load_shared_strings(relations.strings);
}

Status OoxmlWorkbook::load_styles(const std::string& name) {
    pugi::xml_document styles = TRY(load_part(m_archive, name, false));
    pugi::xml_node root = child_named(styles, "styleSheet");
    std::map<uint32_t, std::string> codes;
    for (pugi::xml_node format : child_named(root, "numFmts").children()) {
        codes[static_cast<uint32_t>(format.attribute("numFmtId").as_uint())] = format.attribute("formatCode").value();
    }
    for (pugi::xml_node xf : child_named(root, "cellXfs").children()) {
        if (local_name(xf) != "xf") continue;
        const uint32_t id = static_cast<uint32_t>(xf.attribute("numFmtId").as_uint());
        auto code = codes.find(id);
        m_cell_formats.push_back(classify_number_format(id, code == codes.end() ? std::string_view() : code->second));
    }
    return Status();
}

Status OoxmlWorkbook::load_shared_strings(const std::string& name) {
    pugi::xml_document strings = TRY(load_part(m_archive, name, false));
    for (pugi::xml_node item : child_named(strings, "sst").children()) {
        if (local_name(item) == "si") m_shared_strings.push_back(string_item_text(item));
    }
    return Status();
}

// The rows of a sheet's XML, one <row> element at a time: the sheet is never parsed whole, so
// a big sheet costs its text and one row's nodes. Comments and processing instructions
// between rows are skipped; any other element there is passed over.
class SheetRowScanner {
public:
    explicit SheetRowScanner(std::string& text) : m_text(text) { m_pos = data_start(); }

    // The next row element, parsed in place; null at the end of the sheet data. A row that
    // does not parse fails with the parser's description and the byte it stopped at.
    Result<pugi::xml_node> next(const std::string& part) {
        while (m_pos < m_text.size()) {
            const size_t open = m_text.find('<', m_pos);
            if (open == std::string::npos) break;
            if (m_text.compare(open, 4, "<!--") == 0) {
                m_pos = skip_past(open, "-->");
                continue;
            }
            if (m_text.compare(open, 2, "<?") == 0) {
                m_pos = skip_past(open, "?>");
                continue;
            }
            if (m_text.compare(open, 2, "</") == 0) break;  // the end of the sheet data
            const size_t name_end = m_text.find_first_of(" \t\r\n/>", open + 1);
            if (name_end == std::string::npos) break;
            const std::string name = m_text.substr(open + 1, name_end - open - 1);
            const size_t tag_end = start_tag_end(name_end);
            if (tag_end == std::string::npos) return error_new(damaged_text(part, open));
            size_t end = tag_end + 1;
            if (m_text[tag_end - 1] != '/') {
                const size_t close = m_text.find("</" + name, end);
                if (close == std::string::npos) return error_new(damaged_text(part, open));
                end = m_text.find('>', close);
                if (end == std::string::npos) return error_new(damaged_text(part, open));
                ++end;
            }
            m_pos = end;
            const size_t colon = name.find(':');
            if ((colon == std::string::npos ? std::string_view(name) : std::string_view(name).substr(colon + 1)) != "row")
                continue;
            m_row.reset();
            pugi::xml_parse_result parsed = m_row.load_buffer_inplace(m_text.data() + open, end - open, kParseFlags);
            if (!parsed) {
                return error_new(fmt::format("{}: {} at byte {}", part, parsed.description(),
                                             static_cast<size_t>(parsed.offset) + open));
            }
            return m_row.first_child();
        }
        return pugi::xml_node();
    }

private:
    // Just after the sheetData start tag; the end of the text when there is none or it is empty.
    size_t data_start() const {
        for (size_t at = m_text.find("sheetData"); at != std::string::npos; at = m_text.find("sheetData", at + 1)) {
            const size_t open = m_text.rfind('<', at);
            if (open == std::string::npos || m_text[open + 1] == '/') continue;
            const std::string_view before(m_text.data() + open + 1, at - open - 1);
            if (!before.empty() && (before.back() != ':' || before.find_first_of(" \t\r\n<>") != std::string_view::npos))
                continue;
            const size_t tag_end = start_tag_end(at + 9);
            if (tag_end == std::string::npos || m_text[tag_end - 1] == '/') return m_text.size();
            return tag_end + 1;
        }
        return m_text.size();
    }
    // The '>' that ends a start tag, skipping quoted attribute values.
    size_t start_tag_end(size_t from) const {
        char quote = 0;
        for (size_t at = from; at < m_text.size(); ++at) {
            const char c = m_text[at];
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
        return std::string::npos;
    }
    size_t skip_past(size_t from, std::string_view end) const {
        const size_t found = m_text.find(end, from);
        return found == std::string::npos ? m_text.size() : found + end.size();
    }
    static std::string damaged_text(const std::string& part, size_t at) {
        return fmt::format("{}: an element is not closed at byte {}", part, at);
    }

    std::string& m_text;
    size_t m_pos = 0;
    pugi::xml_document m_row;
};

Result<SheetCells> OoxmlWorkbook::read_sheet(size_t index) const {
    SheetCells cells;
    const std::string& part = m_sheet_parts[index];
    if (part.empty()) return cells;
    Result<std::optional<std::string>> bytes = m_archive.read(part);
    if (!bytes.ok()) return bytes.take_failure();
    if (!*bytes) return cells;
    SheetRowScanner rows(**bytes);
    uint32_t next_row = 0;
    while (true) {
        const pugi::xml_node row = TRY(rows.next(part));
        if (!row) break;
        uint32_t row_index = next_row;
        if (pugi::xml_attribute r = row.attribute("r")) {
            const uint64_t number = r.as_ullong();
            if (number == 0 || number > kSheetRowLimit) return error_new(fmt::format("{}: a row number {} is out of range", part, r.value()));
            row_index = static_cast<uint32_t>(number - 1);
        }
        next_row = row_index + 1;
        TRY_STATUS(check_interrupt_at(row_index));
        uint32_t next_column = 0;
        for (pugi::xml_node c : row.children()) {
            if (local_name(c) != "c") continue;
            uint32_t cell_row = row_index;
            uint32_t column = next_column;
            if (pugi::xml_attribute r = c.attribute("r")) {
                if (!parse_cell_reference(r.value(), cell_row, column)) {
                    return error_new(fmt::format("{}: {} is not a cell reference", part, r.value()));
                }
            }
            if (column >= kSheetColumnLimit) return error_new(fmt::format("{}: a row has more than 16,384 cells", part));
            next_column = column + 1;
            std::string_view type = c.attribute("t").value();
            pugi::xml_node value = child_named(c, "v");
            if (type == "inlineStr") {
                cells.add(cell_row, column, WorkbookCell::of_text(string_item_text(child_named(c, "is"))));
                continue;
            }
            if (!value) continue;  // a styled empty cell, or a formula without a stored result
            std::string_view v = value.text().get();
            if (trim_white_space(v).empty()) {
                // <v/> or <v></v> (a formula whose result was never computed): an empty text.
                cells.add(cell_row, column, WorkbookCell::of_text(std::string()));
            } else if (type == "s") {
                const uint64_t item = value.text().as_ullong(UINT64_MAX);
                if (item >= m_shared_strings.size()) return error_new(fmt::format("{}: shared string {} is missing", part, v));
                cells.add(cell_row, column, WorkbookCell::of_text(m_shared_strings[item]));
            } else if (type == "str") {
                cells.add(cell_row, column, WorkbookCell::of_text(unescape_ooxml(v)));
            } else if (type == "b") {
                WorkbookCell cell = WorkbookCell::of_kind(WorkbookCell::Kind::Boolean);
                cell.boolean = trim_white_space(v) == "1" || trim_white_space(v) == "true";
                cells.add(cell_row, column, cell);
            } else if (type == "e") {
                cells.add(cell_row, column, WorkbookCell::of_kind(WorkbookCell::Kind::Error));
            } else if (type == "d") {
                cells.add(cell_row, column, iso_date_cell(trim_white_space(v), cell_format(c)));
            } else {
                Result<std::optional<double>> number = workbook_number(v);
                if (number.ok() && !*number) number = error_new(fmt::format("{} is not a number", v));
                if (!number.ok()) return refused_cell(m_sheet_names[index], cell_row, column, number.error().message);
                cells.add(cell_row, column, serial_cell(**number, cell_format(c), m_date1904));
            }
        }
    }
    cells.sort();
    return cells;
}

}  // namespace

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

Result<std::unique_ptr<WorkbookFile>> open_ooxml_workbook(ZipArchive archive) {
    auto workbook = std::make_unique<OoxmlWorkbook>(std::move(archive));
    TRY_STATUS(workbook->load());
    return std::unique_ptr<WorkbookFile>(std::move(workbook));
}

}  // namespace yolt
