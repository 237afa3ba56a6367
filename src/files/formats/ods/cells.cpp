/*
 * Works out what OpenDocument cells hold. CellStyles gathers cell styles and data styles from the
 * document and settles one SerialFormat per cell style; ods_cell_format then picks the format of a
 * cell from its own style or its column's run. Both forms of ods_cell_value feed the same
 * cell_value template, one from an XML node and one from attributes already extracted, so the two
 * ways of reading agree. read_ods_row_cells puts these steps together for one row of a SheetChunk,
 * and the styles must have been read before it runs.
 */
#include "files/formats/ods/cells.hpp"

#include <pugixml.hpp>

#include <fmt/format.h>

#include "engine/ground/text_helpers.hpp"
#include "files/loading/passes/sheet_scan.hpp"

namespace yolt {
namespace {

// No cell text is longer than `kMaxCellChars` characters of at most four bytes each.
constexpr size_t kMaxCellBytes = 4 * kMaxCellChars;

// The text of a paragraph: its characters, with <text:s> as blanks, <text:tab> and
// <text:line-break> as their characters, and the text of nested spans and links. Stops once the
// text is longer than any cell may be, so a few bytes of markup never build a huge text.
void append_paragraph_text(const pugi::xml_node& paragraph, std::string& out) {
    for (pugi::xml_node node = paragraph.first_child(); node && out.size() <= kMaxCellBytes;) {
        bool enter = false;
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            out += node.value();
        } else if (ods_named(node, "text:s")) {
            const uint64_t count = node.attribute("text:c").as_ullong(1);
            // A missing count means one blank. The loop condition keeps out.size() within the
            // limit, so the subtraction can't wrap. With 10 bytes in `out` and a count of a
            // billion, kMaxCellBytes - 9 blanks are added, which leaves the text one byte over:
            // enough to end the loop and let cell_paragraphs refuse it.
            out.append(static_cast<size_t>(std::min<uint64_t>(count, kMaxCellBytes + 1 - out.size())), ' ');
        } else if (ods_named(node, "text:tab")) {
            out += '\t';
        } else if (ods_named(node, "text:line-break")) {
            out += '\n';
        } else {
            // Notes attached to a cell are passed over whole, so their text doesn't mix with the
            // cell's; other elements are entered for the text inside them.
            enter = !ods_named(node, "office:annotation");
        }
        node = ods_next_node(node, paragraph, enter);
    }
}

// The paragraphs of a cell joined by line breaks; nothing when the text is longer than a cell
// may be.
std::optional<std::string> cell_paragraphs(const pugi::xml_node& cell) {
    std::string out;
    bool first = true;
    for (pugi::xml_node child : cell.children()) {
        if (!ods_named(child, "text:p") && !ods_named(child, "text:h")) continue;
        if (!first) out += '\n';
        // A flag rather than a test for empty text, because an empty first paragraph still counts:
        // "" and "a" give a line break followed by a.
        first = false;
        append_paragraph_text(child, out);
        if (out.size() > kMaxCellBytes) return std::nullopt;
    }
    // A text never has more characters than bytes, so the count is needed only when the bytes
    // exceed the limit. 20,000 characters of two bytes each are 40,000 bytes, get counted, and
    // pass.
    if (out.size() > kMaxCellChars && count_chars(out) > kMaxCellChars) return std::nullopt;
    return out;
}

}  // namespace

bool ods_named(const pugi::xml_node& node, std::string_view name) { return std::string_view(node.name()) == name; }

uint64_t ods_repeat(const pugi::xml_node& node, const char* attribute, uint64_t limit) {
    return ods_repeat(node.attribute(attribute).as_ullong(1), limit);
}

// Without a child to enter, climbs until some ancestor has a next sibling. Reaching `root` ends
// the walk with a null node before root's own siblings are looked at, so a walk stays inside its
// cell or table.
pugi::xml_node ods_next_node(pugi::xml_node node, const pugi::xml_node& root, bool enter) {
    if (enter && node.first_child()) return node.first_child();
    while (node && node != root) {
        if (pugi::xml_node sibling = node.next_sibling()) return sibling;
        node = node.parent();
    }
    return pugi::xml_node();
}

namespace {

// The value of a cell by its attributes, `shown` giving its paragraphs' text when it is needed
// (absent when too long).
template <class Shown>
Result<WorkbookCell> cell_value(const OdsCellAttributes& cell, SerialFormat format, const Shown& shown) {
    // Tested first, so an error wins over whatever office:value-type and the other attributes say.
    if (cell.calc_value_type == "error") return WorkbookCell::of_kind(WorkbookCell::Kind::Error);
    const std::string_view type = cell.value_type;
    const auto too_long = [] { return error_new("the text is longer than 32,767 characters"); };
    const auto shown_text = [&]() -> Result<WorkbookCell> {
        std::optional<std::string> text = shown();
        if (!text) return too_long();
        return WorkbookCell::of_text(std::move(*text));
    };
    if (type == "float" || type == "percentage" || type == "currency") {
        // A malformed number fails through TRY, while a cell for which no number is given falls
        // back to its shown text.
        if (const std::optional<double> number = TRY(workbook_number(cell.value))) return WorkbookCell::of_number(*number);
        return shown_text();
    }
    if (type == "boolean") {
        WorkbookCell out = WorkbookCell::of_kind(WorkbookCell::Kind::Boolean);
        out.boolean = cell.boolean_value == "true";
        return out;
    }
    if (type == "date") return iso_date_cell(trim_white_space(cell.date_value), format);
    if (type == "time") return iso_time_cell(trim_white_space(cell.time_value), format);
    if (type == "string") {
        // A present attribute wins over the paragraphs even when it is empty, which is why
        // string_value is optional and not just an empty view.
        if (cell.string_value) {
            if (count_chars(*cell.string_value) > kMaxCellChars) return too_long();
            return WorkbookCell::of_text(std::string(*cell.string_value));
        }
        return shown_text();
    }
    // A cell without a value type may still show text (older writers).
    WorkbookCell out = TRY(shown_text());
    // Types not handled above end here as well. A cell typed `string` has already returned, so it
    // remains a text cell even when its text is empty.
    if (out.text.empty()) return WorkbookCell::of_kind(WorkbookCell::Kind::Empty);
    return out;
}

}  // namespace

Result<WorkbookCell> ods_cell_value(const pugi::xml_node& cell, SerialFormat format) {
    // The views point into the XML document's own storage, which outlives this call. The
    // paragraphs are walked only if cell_value asks for them.
    OdsCellAttributes attributes;
    attributes.value_type = cell.attribute("office:value-type").value();
    attributes.calc_value_type = cell.attribute("calcext:value-type").value();
    attributes.value = cell.attribute("office:value").value();
    attributes.boolean_value = cell.attribute("office:boolean-value").value();
    attributes.date_value = cell.attribute("office:date-value").value();
    attributes.time_value = cell.attribute("office:time-value").value();
    if (pugi::xml_attribute value = cell.attribute("office:string-value")) attributes.string_value = value.value();
    return cell_value(attributes, format, [&] { return cell_paragraphs(cell); });
}

Result<WorkbookCell> ods_cell_value(const OdsCellAttributes& cell, std::optional<std::string_view> paragraphs, SerialFormat format) {
    return cell_value(cell, format, [&] { return paragraphs ? std::optional<std::string>(*paragraphs) : std::nullopt; });
}

void CellStyles::read(const pugi::xml_node& document_root) {
    for (const char* group : {"office:styles", "office:automatic-styles"}) read_group(document_root.child(group));
}

void CellStyles::read_group(const pugi::xml_node& group) {
    for (pugi::xml_node style : group.children()) read_style(style);
    // All formats are worked out again, not just this group's, since a style may refer to a parent
    // or data style from another group. Resolving waits until the whole group is read, so a parent
    // may also stand after its child.
    m_formats.clear();
    for (const auto& [name, style] : m_cell_styles) m_formats[name] = resolve(name);
}

SerialFormat CellStyles::format_of(std::string_view cell_style) const {
    const auto found = m_formats.find(cell_style);
    return found == m_formats.end() ? SerialFormat{} : found->second;
}

SerialFormat CellStyles::resolve(std::string_view cell_style) const {
    // Styles inherit their data style from their parents (a chain of a few at most).
    std::string name(cell_style);
    // The bound also ends a chain of parents that loops back on itself.
    for (int depth = 0; depth < 16 && !name.empty(); ++depth) {
        const auto found = m_cell_styles.find(name);
        if (found == m_cell_styles.end()) break;
        if (!found->second.data_style.empty()) {
            const auto data = m_data_styles.find(found->second.data_style);
            // The nearest data style named settles the format, even if read_style kept nothing for
            // it. A cell style with a plain number style therefore gets the default format and not
            // its parent's date.
            return data == m_data_styles.end() ? SerialFormat{} : data->second;
        }
        name = found->second.parent;
    }
    return SerialFormat{};
}

void CellStyles::read_style(const pugi::xml_node& style) {
    const std::string name = style.attribute("style:name").value();
    if (name.empty()) return;
    using Kind = SerialFormat::Kind;
    if (ods_named(style, "style:style")) {
        // Other families are left out, as a column or row style may bear the same name as a cell
        // style.
        if (std::string_view(style.attribute("style:family").value()) == "table-cell") {
            m_cell_styles[name] = CellStyle{style.attribute("style:data-style-name").value(), style.attribute("style:parent-style-name").value()};
        }
    } else if (ods_named(style, "number:date-style")) {
        const bool clock = style.child("number:hours") || style.child("number:minutes") || style.child("number:seconds");
        m_data_styles[name] = SerialFormat{clock ? Kind::DateAndClock : Kind::Date};
    } else if (ods_named(style, "number:time-style")) {
        SerialFormat format{Kind::TimeOfDay};
        // Only an explicit "false" makes an elapsed time; without the attribute the style remains
        // a time of day.
        if (std::string_view(style.attribute("number:truncate-on-overflow").value()) == "false") {
            for (pugi::xml_node part : style.children()) {
                const std::string_view part_name = part.name();
                // Literal text and other parts may come before the first unit, so they are
                // skipped. A style of minutes then seconds gives DurationUnit::Minute.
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

bool add_ods_value(const Result<WorkbookCell>& value, uint32_t column, uint32_t count, SheetChunk& chunk) {
    if (!value.ok()) return false;
    if (value->kind != WorkbookCell::Kind::Empty) {
        chunk.add_cell(column, workbook_cell_text(*value), value->kind == WorkbookCell::Kind::Duration, count);
    }
    return true;
}

bool read_ods_row_cells(const CellStyles& styles, const std::vector<OdsColumnStyle>& columns, const pugi::xml_node& row,
                        SheetChunk& chunk) {
    chunk.add_row().repeat = static_cast<uint32_t>(ods_repeat(row, "table:number-rows-repeated", kSheetRowLimit));
    // Kept in 64 bits and advanced by the full repeat, so it may pass the column limit without
    // wrapping.
    uint64_t column = 0;
    for (pugi::xml_node cell : row.children()) {
        // Cells covered by a merge are read too, since they take up columns and the cells after
        // them would otherwise shift left.
        if (!ods_named(cell, "table:table-cell") && !ods_named(cell, "table:covered-table-cell")) continue;
        const uint64_t repeat = ods_repeat(cell, "table:number-columns-repeated", kSheetColumnLimit);
        if (column < kSheetColumnLimit) {
            // Cuts a repeat at the sheet's edge: five repeats starting two columns before the
            // limit become two. Cells beyond the edge aren't evaluated, so a bad value there can't
            // fail the row.
            const auto count = static_cast<uint32_t>(std::min<uint64_t>(repeat, kSheetColumnLimit - column));
            if (!add_ods_value(ods_cell_value(cell, ods_cell_format(styles, columns, cell, column)), static_cast<uint32_t>(column), count,
                               chunk)) {
                return false;
            }
        }
        column += repeat;
    }
    return true;
}

SerialFormat ods_cell_format(const CellStyles& styles, const std::vector<OdsColumnStyle>& columns,
                             std::optional<std::string_view> style, uint64_t column) {
    // A style the cell names is final, even if it is unknown and gives the default format; the
    // column isn't consulted.
    if (style) return styles.format_of(*style);
    // The runs must be sorted by `first` and not overlap. The search finds the first run starting
    // after `column`, so only the one before it can hold the column. With runs 2 to 4 and 10 to
    // 10, column 4 lies in the first, while column 7 is past its end (2 + 3 = 5) and gets the
    // default format.
    const auto after = std::upper_bound(columns.begin(), columns.end(), column,
                                        [](uint64_t at, const OdsColumnStyle& run) { return at < run.first; });
    if (after == columns.begin() || column >= std::prev(after)->first + std::prev(after)->count) return SerialFormat{};
    return std::prev(after)->format;
}

SerialFormat ods_cell_format(const CellStyles& styles, const std::vector<OdsColumnStyle>& columns, const pugi::xml_node& cell,
                             uint64_t column) {
    const pugi::xml_attribute style = cell.attribute("table:style-name");
    return ods_cell_format(styles, columns, style ? std::optional<std::string_view>(style.value()) : std::nullopt, column);
}

}  // namespace yolt
