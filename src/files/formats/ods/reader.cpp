// The reader of OpenDocument spreadsheets (.ods): the tables of content.xml, parsed with
// pugixml. Repeated rows and cells are expanded only where they hold a value.
#include <pugixml.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "engine/ground/text_helpers.hpp"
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

// The cell's value by its value type, shown as `format` (its data style) says; Empty for a cell
// without one. Percent and currency cells are their plain numbers.
Result<WorkbookCell> cell_value(const pugi::xml_node& cell, SerialFormat format) {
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
            return WorkbookCell::of_number(*number);
        }
        return shown_text();
    }
    if (type == "boolean") {
        WorkbookCell out = WorkbookCell::of_kind(WorkbookCell::Kind::Boolean);
        out.boolean = std::string_view(cell.attribute("office:boolean-value").value()) == "true";
        return out;
    }
    if (type == "date") return iso_date_cell(trim_white_space(cell.attribute("office:date-value").value()), format);
    if (type == "time") return iso_time_cell(trim_white_space(cell.attribute("office:time-value").value()), format);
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

// What the data styles of a document show of dates and times, by cell style name: a date-style
// with hours, minutes or seconds shows a clock, a time-style whose hours (or minutes) do not
// wrap at the day is an elapsed time, whose largest unit is its first part.
class CellStyles {
public:
    void read(const pugi::xml_node& document_root) {
        for (const char* group : {"office:styles", "office:automatic-styles"}) {
            for (pugi::xml_node style : document_root.child(group).children()) read_style(style);
        }
    }
    SerialFormat format_of(std::string_view cell_style) const {
        // Styles inherit their data style from their parents (a chain of a few at most).
        std::string name(cell_style);
        for (int depth = 0; depth < 16 && !name.empty(); ++depth) {
            const auto found = m_cell_styles.find(name);
            if (found == m_cell_styles.end()) break;
            if (!found->second.data_style.empty()) {
                const auto data = m_data_styles.find(found->second.data_style);
                return data == m_data_styles.end() ? SerialFormat{} : data->second;
            }
            name = found->second.parent;
        }
        return SerialFormat{};
    }

private:
    struct CellStyle {
        std::string data_style;
        std::string parent;
    };
    void read_style(const pugi::xml_node& style) {
        const std::string name = style.attribute("style:name").value();
        if (name.empty()) return;
        using Kind = SerialFormat::Kind;
        if (named(style, "style:style")) {
            if (std::string_view(style.attribute("style:family").value()) == "table-cell") {
                m_cell_styles[name] = CellStyle{style.attribute("style:data-style-name").value(),
                                                style.attribute("style:parent-style-name").value()};
            }
        } else if (named(style, "number:date-style")) {
            const bool clock = style.child("number:hours") || style.child("number:minutes") || style.child("number:seconds");
            m_data_styles[name] = SerialFormat{clock ? Kind::DateAndClock : Kind::Date};
        } else if (named(style, "number:time-style")) {
            SerialFormat format{Kind::TimeOfDay};
            if (std::string_view(style.attribute("number:truncate-on-overflow").value()) == "false") {
                for (pugi::xml_node part : style.children()) {
                    const std::string_view part_name = part.name();
                    if (part_name != "number:hours" && part_name != "number:minutes" && part_name != "number:seconds") continue;
                    format = SerialFormat{Kind::Duration, part_name == "number:hours"     ? DurationUnit::Hour
                                                          : part_name == "number:minutes" ? DurationUnit::Minute
                                                                                          : DurationUnit::Second};
                    break;
                }
            }
            m_data_styles[name] = format;
        }
    }
    std::map<std::string, CellStyle, std::less<>> m_cell_styles;
    std::map<std::string, SerialFormat, std::less<>> m_data_styles;
};

class OdsWorkbook : public WorkbookFile {
public:
    Status load(const ZipArchive& archive);
    Result<SheetCells> read_sheet(size_t index) const override;

private:
    // The cell style of each column of a table that names one, as runs of columns.
    struct ColumnStyle {
        uint64_t first;
        uint64_t count;
        SerialFormat format;
    };
    std::vector<ColumnStyle> column_styles(const pugi::xml_node& table) const;

    pugi::xml_document m_content;
    std::vector<pugi::xml_node> m_tables;
    CellStyles m_styles;
};

Status OdsWorkbook::load(const ZipArchive& archive) {
    Result<std::optional<std::string>> bytes = archive.read("content.xml");
    if (!bytes.ok()) return bytes.take_failure();
    if (!*bytes) return error_new("the package has no part content.xml");
    const std::string& text = **bytes;
    pugi::xml_parse_result parsed = m_content.load_buffer(text.data(), text.size(), kParseFlags);
    if (!parsed) return error_new(fmt::format("content.xml: {} at byte {}", parsed.description(), parsed.offset));
    // Data styles live in styles.xml (named styles) and in content.xml (automatic ones).
    Result<std::optional<std::string>> style_bytes = archive.read("styles.xml");
    if (style_bytes.ok() && *style_bytes) {
        pugi::xml_document styles;
        if (styles.load_buffer((*style_bytes)->data(), (*style_bytes)->size(), kParseFlags)) {
            m_styles.read(styles.child("office:document-styles"));
        }
    }
    const pugi::xml_node root = m_content.child("office:document-content");
    m_styles.read(root);
    pugi::xml_node spreadsheet = root.child("office:body").child("office:spreadsheet");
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

std::vector<OdsWorkbook::ColumnStyle> OdsWorkbook::column_styles(const pugi::xml_node& table) const {
    std::vector<ColumnStyle> runs;
    uint64_t column = 0;
    for (pugi::xml_node node = table.first_child(); node && column < kSheetColumnLimit;) {
        const bool group = named(node, "table:table-column-group") || named(node, "table:table-header-columns") ||
                           named(node, "table:table-columns");
        if (named(node, "table:table-column")) {
            const uint64_t repeat = repeat_count(node, "table:number-columns-repeated", kSheetColumnLimit - column);
            const SerialFormat format = m_styles.format_of(node.attribute("table:default-cell-style-name").value());
            if (format.kind != SerialFormat::Kind::Number) runs.push_back(ColumnStyle{column, repeat, format});
            column += repeat;
        }
        node = next_node(node, table, group);
    }
    return runs;
}

Result<SheetCells> OdsWorkbook::read_sheet(size_t index) const {
    const std::vector<ColumnStyle> columns = column_styles(m_tables[index]);
    // The format of a cell: its own style's, else its column's.
    const auto format_at = [&](const pugi::xml_node& cell, uint64_t column) {
        if (pugi::xml_attribute style = cell.attribute("table:style-name")) return m_styles.format_of(style.value());
        const auto after = std::upper_bound(columns.begin(), columns.end(), column,
                                            [](uint64_t at, const ColumnStyle& run) { return at < run.first; });
        if (after == columns.begin() || column >= std::prev(after)->first + std::prev(after)->count) return SerialFormat{};
        return std::prev(after)->format;
    };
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
                Result<WorkbookCell> value = cell_value(cell, format_at(cell, column));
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
