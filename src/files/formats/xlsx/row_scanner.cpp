/*
 * Sorts the tags, attributes and text that scan_xml_element reports for one row into flat lists of
 * cells and runs. The stack in m_open holds a role for each open element, and the innermost one
 * decides what a report means. Texts are kept through m_texts and read back with `view`.
 * row_number and read_cells are for use after a scan that said yes and before the next one, which
 * clears all of this state.
 */
#include "files/formats/xlsx/row_scanner.hpp"

#include <cstring>

#include "engine/ground/text_helpers.hpp"

namespace yolt {
bool OoxmlRowScanner::text(std::string_view raw, bool cdata, bool plain) {
    switch (m_open.back()) {
    case Role::Value: {
        Cell& cell = m_cells.back();
        // Only the first piece of text counts: in <v>1<!-- -->2</v> the value is 1, and the later
        // piece is passed over without being decoded.
        if (cell.value_has_text) return true;
        cell.value_has_text = true;
        return m_texts.decode(raw, false, cdata, plain, cell.value);
    }
    case Role::RunText: {
        Run& run = m_runs.back();
        if (run.has_text) return true;
        run.has_text = true;
        return m_texts.decode(raw, false, cdata, plain, run.t);
    }
    default:
        return true;  // character data no cell reads (it never fails to parse)
    }
}

bool OoxmlRowScanner::open(std::string_view name) {
    // The name after its prefix, when it has one (looked for in place: names are short).
    size_t local_start = 0;
    for (size_t at = 0; at < name.size(); ++at) {
        if (name[at] == ':') {
            local_start = at + 1;
            break;
        }
    }
    const std::string_view local = name.substr(local_start);
    Role role = Role::Other;
    if (m_open.empty()) {
        // The bytes must hold a row element at the top; another name there leaves them to the XML
        // parser.
        if (!xml_named(local, "row")) return false;
        role = Role::Row;
    } else {
        switch (m_open.back()) {
        case Role::Row:
            if (xml_named(local, "c")) {
                role = Role::Cell;
                m_cells.emplace_back();
                // An empty range to begin with. Cells open only directly under the row, so they
                // never nest and the runs of one cell stay side by side in m_runs.
                m_cells.back().first_run = m_cells.back().end_run = static_cast<uint32_t>(m_runs.size());
            }
            break;
        case Role::Cell: {
            Cell& cell = m_cells.back();
            // A second <v> gets the role Other, so its text is ignored and the first one stands.
            if (xml_named(local, "v") && !cell.has_value) {
                role = Role::Value;
                cell.has_value = true;
            } else if (xml_named(local, "is") && !cell.has_inline) {
                role = Role::Inline;
                cell.has_inline = true;
            }
            break;
        }
        case Role::Inline: {
            const bool text = xml_named(local, "t");
            if (text || xml_named(local, "r")) {
                role = text ? Role::RunText : Role::Run;
                // A <t> right under the inline string is a run already holding its text element;
                // an <r> still waits for one, and takes only its first.
                m_runs.emplace_back().has_t = text;
                m_cells.back().end_run = static_cast<uint32_t>(m_runs.size());
            }
            break;
        }
        case Role::Run:
            if (xml_named(local, "t") && !m_runs.back().has_t) {
                role = Role::RunText;
                m_runs.back().has_t = true;
            }
            break;
        default:
            break;
        }
    }
    m_open.push_back(role);
    return true;
}

bool OoxmlRowScanner::attribute(std::string_view name, std::string_view value, bool plain) {
    const Role role = m_open.back();
    Attribute* target = nullptr;
    if (role == Role::Row && xml_named(name, "r")) {
        target = &m_row_number;
    } else if (role == Role::Cell && name.size() == 1) {
        Cell& cell = m_cells.back();
        // One-letter names are compared directly; a prefixed or longer name finds no target and is
        // passed over.
        target = name[0] == 'r' ? &cell.reference : name[0] == 't' ? &cell.type : name[0] == 's' ? &cell.style : nullptr;
    }
    if (!target) return true;
    // An attribute given twice is not well formed, so the row goes to the XML parser.
    if (target->present || !m_texts.decode(value, true, false, plain, target->text)) return false;
    target->present = true;
    return true;
}

bool OoxmlRowScanner::close() {
    const Role role = m_open.back();
    m_open.pop_back();
    if (role == Role::Row) return m_row_number.present ? xml_digits_number(view(m_row_number.text), m_row_number.number) : true;
    if (role != Role::Cell) return true;
    // The numbers a cell's attributes and value are read as, for texts of digits only.
    Cell& cell = m_cells.back();
    if (cell.style.present && !xml_digits_number(view(cell.style.text), cell.style.number)) return false;
    // A value is read as a number only for a shared string.
    if (cell.has_value && cell.value_has_text && cell.type.present && xml_named(view(cell.type.text), "s") &&
        !xml_digits_number(view(cell.value), cell.value_number)) {
        // Puts back the mark for "no number", whatever the failed read left there. A value of
        // white space only is accepted with that mark; other text that is not plain digits gives
        // the row up.
        cell.value_number = UINT64_MAX;
        if (!trim_white_space(view(cell.value)).empty()) return false;
    }
    return true;
}

bool OoxmlRowScanner::scan(std::string_view row) {
    m_texts.reset(row);
    // The lists are cleared but keep their memory, so one scanner used for many rows seldom
    // allocates.
    m_row_number = Attribute();
    m_cells.clear();
    m_runs.clear();
    m_open.clear();
    return scan_xml_element(row, *this);
}

Result<std::optional<uint32_t>> OoxmlRowScanner::row_number(std::string_view part) const {
    return ooxml_row_number(m_row_number.present ? std::optional<std::string_view>(view(m_row_number.text)) : std::nullopt,
                            m_row_number.number, part);
}

Status OoxmlRowScanner::read_cells(const OoxmlBook& book, std::string_view part, std::string_view sheet, uint32_t row_index,
                                   RowCells& out) {
    uint32_t next_column = 0;
    for (const Cell& cell : m_cells) {
        OoxmlCell c;
        if (cell.reference.present) c.reference = view(cell.reference.text);
        if (cell.type.present) c.type = view(cell.type.text);
        c.style = cell.style.number;
        if (cell.has_value) {
            // An empty <v/> gives an empty text; the stored Text was never set and must not be
            // viewed.
            c.value = cell.value_has_text ? view(cell.value) : std::string_view();
            c.value_number = cell.value_number;
        }
        if (c.type == "inlineStr" && cell.has_inline) {
            // One plain text is taken as it is unless it holds an escape; other items are joined.
            const std::string_view only = cell.end_run == cell.first_run + 1 && m_runs[cell.first_run].has_text
                                              ? view(m_runs[cell.first_run].t)
                                              : std::string_view();
            // A single run without text counts as plain too, and gives an empty text.
            if (cell.end_run == cell.first_run + 1 && only.find("_x") == std::string_view::npos) {
                c.inline_text = only;
            } else {
                m_scratch.clear();
                for (uint32_t run = cell.first_run; run < cell.end_run; ++run) {
                    if (m_runs[run].has_text) append_ooxml_text(m_scratch, view(m_runs[run].t));
                }
                // This view points into m_scratch, which the next joined cell overwrites, so the
                // cell is added before the loop goes on. Runs "Hello " and "world" arrive here as
                // "Hello world".
                c.inline_text = m_scratch;
            }
        }
        TRY_STATUS(add_ooxml_cell(book, part, sheet, c, row_index, next_column, out));
    }
    return Status();
}

}  // namespace yolt
