#pragma once
// An opened spreadsheet workbook: its sheet names and, on request, the cells one sheet stores.
// One reader per format (xlsx and xlsm, xlsb, ods, xls), chosen by the file's contents.
// Failure texts here carry no path; the workbook source puts it in front.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ground/error.hpp"
#include "files/formats/workbook/sheet_values.hpp"

namespace yolt {

// The cells a sheet stores, as the texts they load as, in any order until `sort`.
class SheetCells {
public:
    struct Entry {
        uint32_t row;
        uint32_t column;
        uint64_t offset;
        uint32_t length;
        // The file stores the cell as a duration (a number in an elapsed-time format).
        bool duration = false;
    };
    // An empty cell is not stored; every other (an error or an empty text included) is, and
    // counts for the sheet's used range.
    void add(uint32_t row, uint32_t column, const WorkbookCell& cell);
    void add_text(uint32_t row, uint32_t column, std::string_view text, bool duration = false);
    // Another place holding the text of the entry at `entry_index` (a repeated cell).
    void add_copy(uint32_t row, uint32_t column, size_t entry_index);
    // Row by row, columns ascending; a later entry at the same place wins.
    void sort();
    const std::vector<Entry>& entries() const { return m_entries; }
    std::string_view text(const Entry& entry) const { return std::string_view(m_bytes).substr(entry.offset, entry.length); }

private:
    std::vector<Entry> m_entries;
    std::string m_bytes;
};

// The most rows and columns a sheet has.
inline constexpr uint32_t kSheetRowLimit = 1'048'576;
inline constexpr uint32_t kSheetColumnLimit = 16'384;

class WorkbookFile {
public:
    virtual ~WorkbookFile() = default;
    const std::vector<std::string>& sheet_names() const { return m_sheet_names; }
    virtual Result<SheetCells> read_sheet(size_t index) const = 0;

protected:
    std::vector<std::string> m_sheet_names;

    friend Result<std::unique_ptr<WorkbookFile>> open_workbook_file(const std::string& path);
};

// Opens a workbook of any of the formats, recognised by its first bytes and parts. Only a
// regular file is opened ("not a regular file" for a FIFO or a device, which could block).
// Sheet names come back as valid UTF-8.
Result<std::unique_ptr<WorkbookFile>> open_workbook_file(const std::string& path);

// Text from a workbook as valid UTF-8: each malformed sequence, and each encoded surrogate that
// a character reference or an escape stood for, becomes U+FFFD.
std::string valid_workbook_text(std::string_view text);

// The number a workbook writes as text ("+" and white space allowed around it): absent for a
// text that is no number, a failure "{text} is not a finite number" for NaN, an infinity or a
// number beyond a double's range (one too small for a double reads as zero or nearly).
Result<std::optional<double>> workbook_number(std::string_view written);

// The most characters a cell holds, in the formats' own limit.
inline constexpr size_t kMaxCellChars = 32'767;
// "B12" for the 0-based row 11 and column 1.
std::string cell_reference(uint32_t row, uint32_t column);
// A cell a reader refuses: "sheet {quoted name}, cell {reference}: {problem}".
ExpressionError refused_cell(std::string_view sheet, uint32_t row, uint32_t column, std::string_view problem);

// The readers of the single formats.
class ZipArchive;
Result<std::unique_ptr<WorkbookFile>> open_ooxml_workbook(ZipArchive archive);
Result<std::unique_ptr<WorkbookFile>> open_xlsb_workbook(ZipArchive archive);
Result<std::unique_ptr<WorkbookFile>> open_ods_workbook(ZipArchive archive);
Result<std::unique_ptr<WorkbookFile>> open_xls_workbook(const std::string& path);

// The relationships of a workbook part: its parts by relationship id, and the styles and
// shared-strings parts (left at `styles` and `strings` when not named). Targets are relative
// to `folder` ("xl/"). A missing relationships part names nothing.
struct WorkbookRelations {
    std::map<std::string, std::string, std::less<>> targets;
    std::string styles;
    std::string strings;
};
Result<WorkbookRelations> read_workbook_relations(const ZipArchive& archive, const std::string& rels_part,
                                                  const std::string& folder, WorkbookRelations defaults);

// Shared by the readers of numbers with format codes (xlsx, xlsb, xls): what a number format
// shows of a number. Dates (with a time of day or without), times of day, and elapsed times
// (a duration: [h]:mm:ss, [mm]:ss, [s]) with their largest unit; every other format (percent
// and currency included) shows the number as it is stored.
struct SerialFormat {
    enum class Kind : uint8_t { Number, Date, DateAndClock, TimeOfDay, Duration };
    Kind kind = Kind::Number;
    DurationUnit elapsed_unit = DurationUnit::Hour;  // Duration
};
SerialFormat classify_number_format(uint32_t format_id, std::string_view format_code);
// A number cell as its format shows it (a date-time, a time of day, a duration or a plain number).
WorkbookCell serial_cell(double value, SerialFormat format, bool date1904);
// A cell of an ISO date or date-time text (an xlsx "d" cell, an OpenDocument date cell): a
// date-time whose clock shows when it has a time part or `format` shows one; the text as it is
// when it is no ISO date.
WorkbookCell iso_date_cell(std::string_view text, SerialFormat format);
// A cell of an ISO duration text (an OpenDocument time cell): a duration in an elapsed-time
// format, else a time of day as a serial number in a time format shows it; the text as it is
// when it is no ISO duration.
WorkbookCell iso_time_cell(std::string_view text, SerialFormat format);
// Shared by the binary readers (xlsb, xls): an RK number, 30 bits of either a signed integer
// or the top of a double, optionally divided by 100.
double rk_number(uint32_t rk);
// A part's path inside the package, from a relationship target relative to `base_folder`
// ("xl/"), or absolute ("/xl/worksheets/sheet1.xml").
std::string package_part_path(std::string_view base_folder, std::string_view target);

}  // namespace yolt
