// The reader of OpenDocument spreadsheets (.ods): the tables of content.xml, parsed with
// pugixml. Repeated rows and cells are expanded only where they hold a value.
#include <pugixml.hpp>

#include <optional>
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
// No cell text is longer than `kMaxCellChars` characters of at most four bytes each.
constexpr size_t kMaxCellBytes = 4 * kMaxCellChars;

bool named(const pugi::xml_node& node, std::string_view name) { return std::string_view(node.name()) == name; }

// A repeat count, capped at the sheet's own limit before anything adds it up.
uint64_t repeat_count(const pugi::xml_node& node, const char* attribute, uint64_t limit) {
    const uint64_t count = node.attribute(attribute).as_ullong(1);
    return count == 0 ? 1 : std::min(count, limit);
}

// The node after `node` below `root` in document order, entering `node`'s children when
// `enter`: deep nesting is walked without recursion.
pugi::xml_node next_node(pugi::xml_node node, const pugi::xml_node& root, bool enter) {
    if (enter && node.first_child()) return node.first_child();
    while (node && node != root) {
        if (pugi::xml_node sibling = node.next_sibling()) return sibling;
        node = node.parent();
    }
    return pugi::xml_node();
}

// The text of a paragraph: its characters, with <text:s> as blanks, <text:tab> and
// <text:line-break> as their characters, and the text of nested spans and links. Stops once the
// text is longer than any cell may be, so a few bytes of markup never build a huge text.
void append_paragraph_text(const pugi::xml_node& paragraph, std::string& out) {
    for (pugi::xml_node node = paragraph.first_child(); node && out.size() <= kMaxCellBytes;) {
        bool enter = false;
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            out += node.value();
        } else if (named(node, "text:s")) {
            const uint64_t count = node.attribute("text:c").as_ullong(1);
            out.append(static_cast<size_t>(std::min<uint64_t>(count, kMaxCellBytes + 1 - out.size())), ' ');
        } else if (named(node, "text:tab")) {
            out += '\t';
        } else if (named(node, "text:line-break")) {
            out += '\n';
        } else {
            enter = !named(node, "office:annotation");
        }
        node = next_node(node, paragraph, enter);
    }
}

// The paragraphs of a cell joined by line breaks; nothing when the text is longer than a cell
// may be.
std::optional<std::string> cell_paragraphs(const pugi::xml_node& cell) {
    std::string out;
    bool first = true;
    for (pugi::xml_node child : cell.children()) {
        if (!named(child, "text:p") && !named(child, "text:h")) continue;
        if (!first) out += '\n';
        first = false;
        append_paragraph_text(child, out);
        if (out.size() > kMaxCellBytes) return std::nullopt;
    }
    if (out.size() > kMaxCellChars && count_chars(out) > kMaxCellChars) return std::nullopt;
    return out;
}

// A currency cell: dollars for USD, money of any other known code, else a plain number.
WorkbookCell currency_cell(double value, std::string_view code) {
    if (code == "USD") return WorkbookCell::of_amount(value, QuantityUnit::currency());
    if (code.size() == 3 && is_currency_code(code))
        return WorkbookCell::of_amount(value, QuantityUnit::money(CurrencyCode{{code[0], code[1], code[2]}}));
    return WorkbookCell::of_number(value);
}

// The cell's value by its value type; Empty for a cell without one.
Result<WorkbookCell> cell_value(const pugi::xml_node& cell) {
    std::string_view type = cell.attribute("office:value-type").value();
    if (std::string_view(cell.attribute("calcext:value-type").value()) == "error") {
        return WorkbookCell::of_kind(WorkbookCell::Kind::Error);
    }
    const auto too_long = [] { return error_new("the text is longer than 32,767 characters"); };
    const auto shown_text = [&]() -> Result<WorkbookCell> {
        std::optional<std::string> text = cell_paragraphs(cell);
        if (!text) return too_long();
        return WorkbookCell::of_text(std::move(*text));
    };
    if (type == "float" || type == "percentage" || type == "currency") {
        if (const std::optional<double> number = TRY(workbook_number(cell.attribute("office:value").value()))) {
            if (type == "percentage") return WorkbookCell::of_amount(*number, QuantityUnit::percent());
            if (type == "currency") return currency_cell(*number, cell.attribute("office:currency").value());
            return WorkbookCell::of_number(*number);
        }
        return shown_text();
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
        if (pugi::xml_attribute value = cell.attribute("office:string-value")) {
            if (count_chars(value.value()) > kMaxCellChars) return too_long();
            return WorkbookCell::of_text(value.value());
        }
        return shown_text();
    }
    // A cell without a value type may still show text (older writers).
    WorkbookCell shown = TRY(shown_text());
    if (shown.text.empty()) return WorkbookCell::of_kind(WorkbookCell::Kind::Empty);
    return shown;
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

// Rows may sit directly in the table or inside row groups and header rows, nested to any depth.
template <class Visit>
void for_each_row(const pugi::xml_node& table, Visit&& visit) {
    for (pugi::xml_node node = table.first_child(); node;) {
        if (named(node, "table:table-row") && !visit(node)) return;
        const bool group = named(node, "table:table-row-group") || named(node, "table:table-header-rows") ||
                           named(node, "table:table-rows");
        node = next_node(node, table, group);
    }
}

Result<SheetCells> OdsWorkbook::read_sheet(size_t index) const {
    // A run of repeated cells of one value, stored once and then referred to.
    struct CellRun {
        uint64_t column;
        uint64_t count;
        WorkbookCell value;
    };
    SheetCells cells;
    uint64_t row = 0;
    uint64_t stored = 0;
    std::optional<ExpressionError> failure;
    for_each_row(m_tables[index], [&](const pugi::xml_node& row_node) {
        const uint64_t row_repeat = repeat_count(row_node, "table:number-rows-repeated", kSheetRowLimit);
        uint64_t column = 0;
        std::vector<CellRun> runs;
        for (pugi::xml_node cell : row_node.children()) {
            if (!named(cell, "table:table-cell") && !named(cell, "table:covered-table-cell")) continue;
            const uint64_t repeat = repeat_count(cell, "table:number-columns-repeated", kSheetColumnLimit);
            if (row < kSheetRowLimit && column < kSheetColumnLimit) {
                Result<WorkbookCell> value = cell_value(cell);
                if (!value.ok()) {
                    failure = refused_cell(m_sheet_names[index], static_cast<uint32_t>(row), static_cast<uint32_t>(column),
                                           value.error().message);
                    return false;
                }
                if (value->kind != WorkbookCell::Kind::Empty) {
                    runs.push_back(CellRun{column, std::min<uint64_t>(repeat, kSheetColumnLimit - column), std::move(*value)});
                }
            }
            column += repeat;
        }
        if (runs.empty()) {
            row += row_repeat;
            return true;
        }
        std::vector<size_t> first_entry(runs.size(), SIZE_MAX);
        for (uint64_t k = 0; k < row_repeat && row < kSheetRowLimit; ++k, ++row) {
            for (size_t run = 0; run < runs.size(); ++run) {
                stored += runs[run].count;
                if (stored > kMaxStoredCells) {
                    failure = error_new("the sheet holds more cells than yolt reads");
                    return false;
                }
                for (uint64_t at = runs[run].column; at < runs[run].column + runs[run].count; ++at) {
                    if (first_entry[run] == SIZE_MAX) {
                        cells.add(static_cast<uint32_t>(row), static_cast<uint32_t>(at), runs[run].value);
                        first_entry[run] = cells.entries().size() - 1;
                    } else {
                        cells.add_copy(static_cast<uint32_t>(row), static_cast<uint32_t>(at), first_entry[run]);
                    }
                }
            }
        }
        return row < kSheetRowLimit;
    });
    if (failure) return std::move(*failure);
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
