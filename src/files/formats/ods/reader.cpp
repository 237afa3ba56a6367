// The reader of OpenDocument spreadsheets (.ods): the tables of content.xml, parsed with
// pugixml. Repeated rows and cells are expanded only where they hold a value.
#include <pugixml.hpp>

#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "engine/ground/text_helpers.hpp"
#include "engine/values/numbers/quantity.hpp"
#include "files/formats/workbook/file.hpp"
#include "files/formats/workbook/zip_archive.hpp"

namespace yolt {
namespace {

constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata;
// Repeated cells that hold a value are stored one by one; a sheet that claims more of them is
// refused rather than grown without bound.
constexpr uint64_t kMaxStoredCells = 200'000'000;

bool named(const pugi::xml_node& node, std::string_view name) { return std::string_view(node.name()) == name; }

uint64_t repeat_count(const pugi::xml_node& node, const char* attribute) {
    const uint64_t count = node.attribute(attribute).as_ullong(1);
    return count == 0 ? 1 : count;
}

// The text of a paragraph: its characters, with <text:s> as blanks, <text:tab> and
// <text:line-break> as their characters, and the text of nested spans and links.
void append_paragraph_text(const pugi::xml_node& node, std::string& out) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            out += child.value();
        } else if (named(child, "text:s")) {
            out.append(static_cast<size_t>(std::min<uint64_t>(child.attribute("text:c").as_ullong(1), 1 << 16)), ' ');
        } else if (named(child, "text:tab")) {
            out += '\t';
        } else if (named(child, "text:line-break")) {
            out += '\n';
        } else if (!named(child, "office:annotation")) {
            append_paragraph_text(child, out);
        }
    }
}

std::string cell_paragraphs(const pugi::xml_node& cell) {
    std::string out;
    bool first = true;
    for (pugi::xml_node child : cell.children()) {
        if (!named(child, "text:p") && !named(child, "text:h")) continue;
        if (!first) out += '\n';
        first = false;
        append_paragraph_text(child, out);
    }
    return out;
}

std::optional<double> parse_number(std::string_view text) {
    text = trim_white_space(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A currency cell: dollars for USD, money of any other known code, else a plain number.
WorkbookCell currency_cell(double value, std::string_view code) {
    if (code == "USD") return WorkbookCell::of_amount(value, QuantityUnit::currency());
    if (code.size() == 3 && is_currency_code(code))
        return WorkbookCell::of_amount(value, QuantityUnit::money(CurrencyCode{{code[0], code[1], code[2]}}));
    return WorkbookCell::of_number(value);
}

// The cell's value by its value type; Empty for a cell without one.
WorkbookCell cell_value(const pugi::xml_node& cell) {
    std::string_view type = cell.attribute("office:value-type").value();
    if (std::string_view(cell.attribute("calcext:value-type").value()) == "error") {
        return WorkbookCell::of_kind(WorkbookCell::Kind::Error);
    }
    if (type == "float" || type == "percentage" || type == "currency") {
        if (std::optional<double> number = parse_number(cell.attribute("office:value").value())) {
            if (type == "percentage") return WorkbookCell::of_amount(*number, QuantityUnit::percent());
            if (type == "currency") return currency_cell(*number, cell.attribute("office:currency").value());
            return WorkbookCell::of_number(*number);
        }
        return WorkbookCell::of_text(cell_paragraphs(cell));
    }
    if (type == "boolean") {
        WorkbookCell out = WorkbookCell::of_kind(WorkbookCell::Kind::Boolean);
        out.boolean = std::string_view(cell.attribute("office:boolean-value").value()) == "true";
        return out;
    }
    if (type == "date") {
        WorkbookCell out = WorkbookCell::of_kind(WorkbookCell::Kind::IsoDateTime);
        out.text = cell.attribute("office:date-value").value();
        return out;
    }
    if (type == "time") {
        WorkbookCell out = WorkbookCell::of_kind(WorkbookCell::Kind::IsoDuration);
        out.text = cell.attribute("office:time-value").value();
        return out;
    }
    if (type == "string") {
        if (pugi::xml_attribute value = cell.attribute("office:string-value")) return WorkbookCell::of_text(value.value());
        return WorkbookCell::of_text(cell_paragraphs(cell));
    }
    // A cell without a value type may still show text (older writers).
    std::string text = cell_paragraphs(cell);
    if (text.empty()) return WorkbookCell::of_kind(WorkbookCell::Kind::Empty);
    return WorkbookCell::of_text(std::move(text));
}

class OdsWorkbook : public WorkbookFile {
public:
    Status load(const ZipArchive& archive);
    Result<SheetCells> read_sheet(size_t index) const override;

private:
    pugi::xml_document m_content;
    std::vector<pugi::xml_node> m_tables;
};

Status OdsWorkbook::load(const ZipArchive& archive) {
    Result<std::optional<std::string>> bytes = archive.read("content.xml");
    if (!bytes.ok()) return bytes.take_failure();
    if (!*bytes) return error_new("the package has no part content.xml");
    const std::string& text = **bytes;
    pugi::xml_parse_result parsed = m_content.load_buffer(text.data(), text.size(), kParseFlags);
    if (!parsed) return error_new(fmt::format("content.xml: {} at byte {}", parsed.description(), parsed.offset));
    pugi::xml_node spreadsheet = m_content.child("office:document-content").child("office:body").child("office:spreadsheet");
    for (pugi::xml_node table : spreadsheet.children("table:table")) {
        m_sheet_names.push_back(table.attribute("table:name").value());
        m_tables.push_back(table);
    }
    return Status();
}

// Rows may sit directly in the table or inside row groups and header rows.
template <class Visit>
bool for_each_row(const pugi::xml_node& parent, Visit&& visit) {
    for (pugi::xml_node child : parent.children()) {
        if (named(child, "table:table-row")) {
            if (!visit(child)) return false;
        } else if (named(child, "table:table-row-group") || named(child, "table:table-header-rows") ||
                   named(child, "table:table-rows")) {
            if (!for_each_row(child, visit)) return false;
        }
    }
    return true;
}

Result<SheetCells> OdsWorkbook::read_sheet(size_t index) const {
    SheetCells cells;
    uint64_t row = 0;
    uint64_t stored = 0;
    bool too_many = false;
    for_each_row(m_tables[index], [&](const pugi::xml_node& row_node) {
        const uint64_t row_repeat = repeat_count(row_node, "table:number-rows-repeated");
        uint64_t column = 0;
        bool row_has_value = false;
        std::vector<std::pair<uint64_t, WorkbookCell>> row_cells;
        for (pugi::xml_node cell : row_node.children()) {
            if (!named(cell, "table:table-cell") && !named(cell, "table:covered-table-cell")) continue;
            const uint64_t repeat = repeat_count(cell, "table:number-columns-repeated");
            WorkbookCell value = cell_value(cell);
            if (value.kind != WorkbookCell::Kind::Empty) {
                for (uint64_t k = 0; k < repeat && column + k < kSheetColumnLimit; ++k) row_cells.emplace_back(column + k, value);
                row_has_value = true;
            }
            column += repeat;
        }
        if (!row_has_value) {
            row += row_repeat;
            return true;
        }
        for (uint64_t k = 0; k < row_repeat && row < kSheetRowLimit; ++k, ++row) {
            stored += row_cells.size();
            if (stored > kMaxStoredCells) {
                too_many = true;
                return false;
            }
            for (const auto& [at, value] : row_cells) {
                cells.add(static_cast<uint32_t>(row), static_cast<uint32_t>(at), value);
            }
        }
        return row < kSheetRowLimit;
    });
    if (too_many) return error_new("the sheet holds more cells than yolt reads");
    cells.sort();
    return cells;
}

}  // namespace

Result<std::unique_ptr<WorkbookFile>> open_ods_workbook(ZipArchive archive) {
    auto workbook = std::make_unique<OdsWorkbook>();
    TRY_STATUS(workbook->load(archive));
    return std::unique_ptr<WorkbookFile>(std::move(workbook));
}

}  // namespace yolt
