/*
 * Turns one table row into chunk cells in two steps: a walk over the markup that collects the
 * cells, then a pass that works out columns and values. The walk keeps a stack with one role per
 * open element, and the role on top decides whether a name, an attribute or character data counts.
 * A cell's text stays a range of the row's own bytes while it is a single plain piece, and is
 * otherwise built at the end of a buffer that all the row's cells share. The second step may
 * follow only a walk that returned true.
 */
#include "files/formats/ods/row_scanner.hpp"

#include <algorithm>

#include "engine/ground/text_helpers.hpp"
#include "files/loading/passes/sheet_scan.hpp"

namespace yolt {
namespace {

// No cell text is longer than `kMaxCellChars` characters of at most four bytes each.
constexpr size_t kMaxCellBytes = 4 * kMaxCellChars;

}  // namespace

// The length stays 0 here, because the text runs from its offset to the end of the shared buffer
// and is measured only when the cell closes. Until then nothing but this cell's text may be added
// to that buffer.
bool OdsRowScanner::decoded_text(Cell& cell) {
    std::string& decoded = m_texts.decoded();
    if (cell.shown == Cell::Shown::Decoded) return decoded.size() - cell.text.offset <= kMaxCellBytes;
    const size_t start = decoded.size();
    if (cell.shown == Cell::Shown::Raw) decoded.append(view(cell.text));
    cell.shown = Cell::Shown::Decoded;
    cell.text = Text{static_cast<uint32_t>(start), 0, true};
    return true;
}

bool OdsRowScanner::add_chars(char c, uint64_t count) {
    Cell& cell = m_cells.back();
    // The count is checked before appending, so a huge text:c is refused without allocating for
    // it. One call can still take the text past the limit; the next addition or the cell's closing
    // finds that.
    if (!decoded_text(cell) || count > kMaxCellBytes) return false;
    m_texts.decoded().append(static_cast<size_t>(count), c);
    return true;
}

// Cells open only directly under the row, so at most one is open at a time and m_cells.back() is
// that one. Whatever lies under Other stays Other, so a paragraph nested in a shape adds nothing
// to the cell.
bool OdsRowScanner::open(std::string_view name) {
    Role role = Role::Other;
    if (m_open.empty()) {
        if (!xml_named(name, "table:table-row")) return false;
        role = Role::Row;
    } else {
        switch (m_open.back()) {
        case Role::Row:
            if (xml_named(name, "table:table-cell") || xml_named(name, "table:covered-table-cell")) {
                role = Role::Cell;
                m_cells.emplace_back();
            }
            break;
        case Role::Cell:
            if (xml_named(name, "text:p") || xml_named(name, "text:h")) {
                role = Role::Paragraph;
                Cell& cell = m_cells.back();
                // Paragraphs after the first start on a line of their own.
                if (cell.paragraphs++ > 0 && !add_chars('\n', 1)) return false;
            }
            break;
        case Role::Paragraph:
        case Role::Inside:
            if (xml_named(name, "text:s")) {
                role = Role::Spaces;
                // One attribute serves every text:s, so the count of the one before has to be
                // cleared.
                m_spaces = Attribute();
            } else if (xml_named(name, "text:tab")) {
                role = Role::Skipped;
                if (!add_chars('\t', 1)) return false;
            } else if (xml_named(name, "text:line-break")) {
                role = Role::Skipped;
                if (!add_chars('\n', 1)) return false;
            } else {
                role = xml_named(name, "office:annotation") ? Role::Skipped : Role::Inside;
            }
            break;
        case Role::Spaces:
        case Role::Skipped:
            role = Role::Skipped;
            break;
        case Role::Other:
            break;
        }
    }
    m_open.push_back(role);
    return true;
}

bool OdsRowScanner::attribute(std::string_view name, std::string_view value, bool plain) {
    Attribute* target = nullptr;
    switch (m_open.back()) {
    case Role::Row:
        if (xml_named(name, "table:number-rows-repeated")) target = &m_rows_repeated;
        break;
    case Role::Cell: {
        // The order must be that of Field, since the index of the matching name is used as the
        // field.
        static constexpr std::string_view kNames[kFieldCount] = {
            "office:value-type",   "calcext:value-type", "office:value",     "office:boolean-value",          "office:date-value",
            "office:time-value",   "office:string-value", "table:style-name", "table:number-columns-repeated"};
        // Every name read here has a prefix of at least five characters.
        if (name.size() < 12) break;
        for (size_t field = 0; field < kFieldCount; ++field) {
            if (name == kNames[field]) {
                target = &m_cells.back().fields[field];
                break;
            }
        }
        break;
    }
    case Role::Spaces:
        if (xml_named(name, "text:c")) target = &m_spaces;
        break;
    default:
        break;
    }
    if (!target) return true;
    // A second attribute of the same name fails here instead of replacing the first.
    if (target->present || !m_texts.decode(value, true, false, plain, target->text)) return false;
    target->present = true;
    return true;
}

bool OdsRowScanner::text(std::string_view raw, bool cdata, bool plain) {
    const Role role = m_open.back();
    if (role != Role::Paragraph && role != Role::Inside) return true;  // character data no cell reads
    Cell& cell = m_cells.back();
    // With "a<text:s/>b", "a" is first kept as a raw piece, the space then moves it to the shared
    // buffer as "a ", and "b" is appended, which gives "a b" with length 3 at the close.
    if (plain && cell.shown == Cell::Shown::None) {
        cell.shown = Cell::Shown::Raw;
        cell.text = m_texts.piece(raw);
        return raw.size() <= kMaxCellBytes;
    }
    if (!decoded_text(cell)) return false;
    std::string& decoded = m_texts.decoded();
    if (plain) {
        decoded.append(raw);
    } else if (!append_xml_text(raw, false, cdata, decoded)) {
        return false;
    }
    return decoded.size() - cell.text.offset <= kMaxCellBytes;
}

bool OdsRowScanner::close() {
    const Role role = m_open.back();
    m_open.pop_back();
    switch (role) {
    case Role::Row:
        return !m_rows_repeated.present || xml_digits_number(view(m_rows_repeated.text), m_repeat);
    case Role::Spaces: {
        uint64_t count = 1;
        // Without text:c the element is one space, and a count of 3 gives three. A count that
        // itself went into the decoded texts is refused, as the cell's text is taken to be
        // everything from its offset to the buffer's end.
        if (m_spaces.present && (m_spaces.text.decoded || !xml_digits_number(view(m_spaces.text), count))) return false;
        return add_chars(' ', count);
    }
    case Role::Cell: {
        Cell& cell = m_cells.back();
        const Attribute& repeated = cell.fields[kColumnsRepeated];
        if (repeated.present && !xml_digits_number(view(repeated.text), cell.repeat)) return false;
        if (cell.shown == Cell::Shown::Decoded) cell.text.length = static_cast<uint32_t>(m_texts.decoded().size() - cell.text.offset);
        // A text longer than a cell may be is for the XML parser's reading to refuse.
        const std::string_view shown = view(cell.text);
        // A character takes at least one byte, so characters need counting only when the bytes
        // exceed the limit.
        return shown.size() <= kMaxCellChars || count_chars(shown) <= kMaxCellChars;
    }
    default:
        return true;
    }
}

bool OdsRowScanner::scan(std::string_view row) {
    // One scanner serves many rows, so everything the last row left is cleared before the walk
    // starts.
    m_texts.reset(row);
    m_rows_repeated = Attribute();
    m_repeat = 1;
    m_cells.clear();
    m_open.clear();
    return scan_xml_element(row, *this);
}

bool OdsRowScanner::add_row(const CellStyles& styles, const std::vector<OdsColumnStyle>& columns, SheetChunk& chunk) const {
    chunk.add_row().repeat = static_cast<uint32_t>(ods_repeat(m_repeat, kSheetRowLimit));
    uint64_t column = 0;
    for (const Cell& cell : m_cells) {
        const uint64_t repeat = ods_repeat(cell.repeat, kSheetColumnLimit);
        // Cells from the column limit on are dropped, and a run reaching over it is cut: at
        // kSheetColumnLimit - 2, a repeat of 5 is added with a count of 2.
        if (column < kSheetColumnLimit) {
            const auto field = [&](Field at) { return cell.fields[at].present ? view(cell.fields[at].text) : std::string_view(); };
            const auto count = static_cast<uint32_t>(std::min<uint64_t>(repeat, kSheetColumnLimit - column));
            const std::string_view type = field(kValueType);
            const bool error = field(kCalcValueType) == "error";
            const std::string_view digits = trim_white_space(field(kValue));
            // Presence is tested, not emptiness, so a cell with an empty office:string-value takes
            // the general path below, as do errors and numbers not plainly written.
            if (!error && type == "string" && !cell.fields[kStringValue].present) {
                chunk.add_cell(static_cast<uint32_t>(column), trim_white_space(view(cell.text)), false, count);
            } else if (!error && (type == "float" || type == "percentage" || type == "currency") && is_plain_number(digits)) {
                chunk.add_cell(static_cast<uint32_t>(column), digits, false, count);  // the text the number is written as
            } else {
                OdsCellAttributes attributes;
                attributes.value_type = type;
                attributes.calc_value_type = field(kCalcValueType);
                attributes.value = field(kValue);
                attributes.boolean_value = field(kBooleanValue);
                attributes.date_value = field(kDateValue);
                attributes.time_value = field(kTimeValue);
                if (cell.fields[kStringValue].present) attributes.string_value = field(kStringValue);
                // A style name that is absent is passed on as none, which differs from one that is
                // present but empty.
                const std::optional<std::string_view> style =
                    cell.fields[kStyleName].present ? std::optional<std::string_view>(field(kStyleName)) : std::nullopt;
                if (!add_ods_value(ods_cell_value(attributes, view(cell.text), ods_cell_format(styles, columns, style, column)),
                                   static_cast<uint32_t>(column), count, chunk)) {
                    // The row and its earlier cells are already in the chunk by now;
                    // parse_ods_rows marks the whole chunk unusual and stops.
                    return false;
                }
            }
        }
        column += repeat;
    }
    return true;
}

}  // namespace yolt
