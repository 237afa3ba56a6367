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
#include "files/formats/workbook/zip_archive.hpp"
#include "files/loading/passes/sheet_scan.hpp"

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
    // The first row (from 0) with a text longer than a cell holds, which is stored empty.
    std::optional<uint32_t> too_long_row() const { return m_too_long_row; }

private:
    std::vector<Entry> m_entries;
    std::string m_bytes;
    std::optional<uint32_t> m_too_long_row;
};

// What a reader gives the cells of a row to: the row (the row's own number, or when `named` the
// one the cell's reference names), the column, the cell's text as it loads and whether the file
// stores it as a duration.
class RowCells {
public:
    virtual void add(uint32_t row, bool named, uint32_t column, std::string_view text, bool duration) = 0;

protected:
    ~RowCells() = default;
};
// Into a sheet's store.
class StoredCells final : public RowCells {
public:
    explicit StoredCells(SheetCells& cells) : m_cells(cells) {}
    void add(uint32_t row, bool, uint32_t column, std::string_view text, bool duration) override {
        m_cells.add_text(row, column, text, duration);
    }

private:
    SheetCells& m_cells;
};
// Into the rows of a chunk. A cell's reference must name the row it is in: the row's own number,
// or for a row without one the number every reference in it names.
class ChunkRowCells final : public RowCells {
public:
    explicit ChunkRowCells(SheetChunk& chunk) : m_chunk(chunk) {}
    void add(uint32_t row, bool named, uint32_t column, std::string_view text, bool duration) override;

private:
    SheetChunk& m_chunk;
};
// A cell as its text and kind give it (nothing for an empty cell).
void add_workbook_cell(RowCells& out, uint32_t row, bool named, uint32_t column, const WorkbookCell& cell);

// The most rows and columns a sheet has.
inline constexpr uint32_t kSheetRowLimit = 1'048'576;
inline constexpr uint32_t kSheetColumnLimit = 16'384;

// A sheet whose table would have more than `kSparseSheetCells` cells and more than
// `kSparseSheetRatio` cells per value it holds is refused: a small file (a wide header and one
// value a row, or cells repeated a million times) would otherwise ask for billions of cells.
inline constexpr uint64_t kSparseSheetCells = uint64_t{1} << 25;
inline constexpr uint64_t kSparseSheetRatio = 64;
inline bool too_sparse(uint64_t cells, uint64_t values) {
    return cells > kSparseSheetCells && cells / kSparseSheetRatio > values;
}
// "sheet {quoted name} makes a table of {rows} rows by {columns} columns ({cells} cells) from
// {values} values, too sparse to load", the counts with thousands separators.
ExpressionError too_sparse_sheet(std::string_view sheet, uint64_t rows, uint64_t columns, uint64_t values);

class WorkbookFile {
public:
    virtual ~WorkbookFile() = default;
    const std::vector<std::string>& sheet_names() const { return m_sheet_names; }
    virtual Result<SheetCells> read_sheet(size_t index) const = 0;

protected:
    std::vector<std::string> m_sheet_names;

    friend Result<std::unique_ptr<WorkbookFile>> open_workbook_file(const std::string& path);
};

// The rows of the chosen sheet (`choose_sheet`) for the pass over them, in the formats that read
// a sheet so; nothing when the whole-sheet reader is to read it, whatever its errors say.
std::optional<SheetRowsOpener> open_sheet_rows(const std::string& path, const std::optional<std::string>& sheet);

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

// Whether a number text is written as its double's shortest text is: "-" the only sign, no
// leading zero, no trailing zero after a point, at most 15 digits (so no other text of as many
// digits or fewer reads as the same double). Such a text loads as it is written.
bool is_plain_number(std::string_view text);

// The most characters a cell holds, in the formats' own limit.
inline constexpr size_t kMaxCellChars = 32'767;
// "B12" for the 0-based row 11 and column 1.
std::string cell_reference(uint32_t row, uint32_t column);
// A cell a reader refuses: "sheet {quoted name}, cell {reference}: {problem}".
ExpressionError refused_cell(std::string_view sheet, uint32_t row, uint32_t column, std::string_view problem);
// "the workbook is password-protected (encrypted); yolt reads only workbooks saved without a
// password", for a package whose parts are encrypted.
ExpressionError password_protected_workbook();

// The sheet chosen by `sheet` (a name matching ignoring ASCII case), or the first without one;
// nothing when there is no such sheet.
std::optional<size_t> choose_sheet(const std::vector<std::string>& names, const std::optional<std::string>& sheet);

// The readers of the single formats.
Result<std::unique_ptr<WorkbookFile>> open_ooxml_workbook(ZipArchive archive);
Result<std::unique_ptr<WorkbookFile>> open_xlsb_workbook(ZipArchive archive);
Result<std::unique_ptr<WorkbookFile>> open_ods_workbook(ZipArchive archive);
Result<std::unique_ptr<WorkbookFile>> open_xls_workbook(const std::string& path);

// The rows of the chosen sheet for the pass over them (loading/sheet_scan), in the formats that
// read them so; nothing for a sheet that is not there (the whole-sheet reader says why).
Result<std::optional<SheetRowsOpener>> open_ooxml_sheet_rows(const std::string& path, const ZipArchive& archive,
                                                            const std::optional<std::string>& sheet);
Result<std::optional<SheetRowsOpener>> open_xlsb_sheet_rows(const std::string& path, const ZipArchive& archive,
                                                           const std::optional<std::string>& sheet);
Result<std::optional<SheetRowsOpener>> open_ods_sheet_rows(const std::string& path, const ZipArchive& archive,
                                                          const std::optional<std::string>& sheet);
// A sheet's rows together with the package they are read from (which must outlive them). When
// the rows end, the rest of their member is read, so a member whose bytes do not match its CRC
// fails however early its rows end.
class PackageRows final : public SheetRows {
public:
    PackageRows(std::unique_ptr<ZipArchive> archive, ZipArchive::Member::Rest rest, std::unique_ptr<SheetRows> rows)
        : m_archive(std::move(archive)), m_rest(std::move(rest)), m_rows(std::move(rows)) {}
    Result<bool> next(SheetWindow& window, size_t want) override {
        if (TRY(m_rows->next(window, want))) return true;
        TRY_STATUS(m_rest.read_to_end());
        return false;
    }
    void parse(SheetWindow& window, size_t first, size_t end, SheetChunk& chunk) const override {
        m_rows->parse(window, first, end, chunk);
    }
    uint64_t size_hint() const override { return m_rows->size_hint(); }
    bool refuses_rows_past_end() const override { return m_rows->refuses_rows_past_end(); }

private:
    std::unique_ptr<ZipArchive> m_archive;
    ZipArchive::Member::Rest m_rest;
    std::unique_ptr<SheetRows> m_rows;
};
// Opens the package at `path` again, and its member `part`, each time it is called, `make`
// giving the rows read from the member, kept together with the package: a pass may read a sheet
// a second time while its first reading goes on.
using MemberRowsMaker = std::function<Result<std::unique_ptr<SheetRows>>(ZipArchive::Member)>;
SheetRowsOpener package_rows_opener(const std::string& path, const std::string& part, MemberRowsMaker make);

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
// The workbook part of an Office Open XML package (.xlsx, .xlsm, .xlsb), wherever the package's
// relationships put it (`fallback` when they name none), with the folder its relationship
// targets are relative to and its own relationships part.
struct WorkbookPart {
    std::string part;
    std::string folder;
    std::string relations;
    bool named = false;  // by the package's relationships
};
Result<WorkbookPart> find_workbook_part(const ZipArchive& archive, const std::string& fallback);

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
// format (from its largest unit on), else a time of day when it lies within a day, and a
// duration in hours when it is a day or more or negative; the text as it is when it is no ISO
// duration.
WorkbookCell iso_time_cell(std::string_view text, SerialFormat format);
// Shared by the binary readers (xlsb, xls): an RK number, 30 bits of either a signed integer
// or the top of a double, optionally divided by 100.
double rk_number(uint32_t rk);
// A part's path inside the package, from a relationship target relative to `base_folder`
// ("xl/"), or absolute ("/xl/worksheets/sheet1.xml").
std::string package_part_path(std::string_view base_folder, std::string_view target);

}  // namespace yolt
