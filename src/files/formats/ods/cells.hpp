#pragma once
// OpenDocument cells (.ods): the value of a table cell by its value type, shown as its data style
// says (a date with a clock, a time of day, an elapsed time), and the data styles of a document,
// which the whole-sheet reader and the pass over a sheet's rows share.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ground/error.hpp"
#include "files/formats/workbook/file.hpp"

namespace pugi {
class xml_node;
}

namespace yolt {

bool ods_named(const pugi::xml_node& node, std::string_view name);
// A repeat count, capped at the sheet's own limit before anything adds it up (0 counts as 1).
uint64_t ods_repeat(const pugi::xml_node& node, const char* attribute, uint64_t limit);
inline uint64_t ods_repeat(uint64_t count, uint64_t limit) { return count == 0 ? 1 : std::min(count, limit); }
// The node after `node` below `root` in document order, entering `node`'s children when
// `enter`: deep nesting is walked without recursion.
pugi::xml_node ods_next_node(pugi::xml_node node, const pugi::xml_node& root, bool enter);

// What the data styles of a document show of dates and times, by cell style name: a date-style
// with hours, minutes or seconds shows a clock, a time-style whose hours (or minutes) do not
// wrap at the day is an elapsed time, whose largest unit is its first part.
class CellStyles {
public:
    // The named and automatic styles of a document (its root element).
    void read(const pugi::xml_node& document_root);
    // The styles of one group element (office:automatic-styles, office:styles).
    void read_group(const pugi::xml_node& group);
    SerialFormat format_of(std::string_view cell_style) const;

private:
    struct CellStyle {
        std::string data_style;
        std::string parent;
    };
    void read_style(const pugi::xml_node& style);
    SerialFormat resolve(std::string_view cell_style) const;
    std::map<std::string, CellStyle, std::less<>> m_cell_styles;
    std::map<std::string, SerialFormat, std::less<>> m_data_styles;
    // Every cell style's format, worked out once its group is read.
    std::map<std::string, SerialFormat, std::less<>> m_formats;
};

// The cell style of each column of a table that names one, as runs of columns.
struct OdsColumnStyle {
    uint64_t first;
    uint64_t count;
    SerialFormat format;
};
// The format of a cell: its own style's (`style`, when it names one), else its column's.
SerialFormat ods_cell_format(const CellStyles& styles, const std::vector<OdsColumnStyle>& columns,
                             std::optional<std::string_view> style, uint64_t column);
SerialFormat ods_cell_format(const CellStyles& styles, const std::vector<OdsColumnStyle>& columns, const pugi::xml_node& cell,
                             uint64_t column);

// The attributes of a table cell that its value is read from (an absent one empty).
struct OdsCellAttributes {
    std::string_view value_type;       // office:value-type
    std::string_view calc_value_type;  // calcext:value-type
    std::string_view value;            // office:value
    std::string_view boolean_value;    // office:boolean-value
    std::string_view date_value;       // office:date-value
    std::string_view time_value;       // office:time-value
    std::optional<std::string_view> string_value;  // office:string-value
};

// The cell's value by its value type, shown as `format` (its data style) says; Empty for a cell
// without one. Percent and currency cells are their plain numbers.
Result<WorkbookCell> ods_cell_value(const pugi::xml_node& cell, SerialFormat format);
// The same for a cell read from its bytes, its paragraphs' text given (absent when it is longer
// than a cell may be).
Result<WorkbookCell> ods_cell_value(const OdsCellAttributes& cell, std::optional<std::string_view> paragraphs, SerialFormat format);

struct SheetChunk;
// A cell's value into the chunk's last row at `column`, repeated across `count` columns (an empty
// one adds nothing); false when the value failed.
bool add_ods_value(const Result<WorkbookCell>& value, uint32_t column, uint32_t count, SheetChunk& chunk);
// A table row element into a new row of the chunk (its repeat and its value cells); false for a
// cell whose value fails (the whole-sheet reader, which knows its row, reports it).
bool read_ods_row_cells(const CellStyles& styles, const std::vector<OdsColumnStyle>& columns, const pugi::xml_node& row,
                        SheetChunk& chunk);

}  // namespace yolt
