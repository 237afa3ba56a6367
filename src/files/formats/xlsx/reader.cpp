// The reader of Office Open XML workbooks (.xlsx, .xlsm): the package's workbook part, its
// relationships, shared strings, cell formats and worksheets, parsed with pugixml a row element
// at a time (xlsx/book). A sheet is read whole into its cells, or as rows for the pass over it.
#include <pugixml.hpp>

#include <algorithm>

#include <fmt/format.h>

#include "engine/ground/interrupt.hpp"
#include "files/formats/workbook/file.hpp"
#include "files/formats/workbook/zip_archive.hpp"
#include "files/formats/xlsx/book.hpp"
#include "files/formats/xlsx/row_scanner.hpp"

namespace yolt {
namespace {

// The bytes of rows a window of the whole-sheet reader holds.
constexpr size_t kWindowBytes = size_t{4} << 20;
// The rows of a pass's chunk parsed in one go.
constexpr size_t kRowsParsedTogether = 64;

class OoxmlWorkbook : public WorkbookFile {
public:
    OoxmlWorkbook(ZipArchive archive, std::shared_ptr<const OoxmlBook> book) : m_archive(std::move(archive)), m_book(std::move(book)) {
        m_sheet_names = m_book->sheet_names;
    }
    Result<SheetCells> read_sheet(size_t index) const override;

private:
    ZipArchive m_archive;
    std::shared_ptr<const OoxmlBook> m_book;
};

Result<SheetCells> OoxmlWorkbook::read_sheet(size_t index) const {
    SheetCells cells;
    const std::string& part = m_book->sheet_parts[index];
    if (part.empty()) return cells;
    // A part the package lacks (deleted, or named outside the package) holds cells unknown.
    std::optional<ZipArchive::Member> member = TRY(m_archive.open_member(part));
    if (!member) return error_new(fmt::format("the package has no part {}", part));
    ZipArchive::Member::Rest rest = member->rest();
    OoxmlRowCutter cutter(std::move(*member), part);
    StoredCells out(cells);
    RowParser parser;
    SheetWindow window;
    uint32_t next_row = 0;
    while (TRY(cutter.next(window, kWindowBytes))) {
        for (const SheetWindow::RowBytes& bytes : window.rows) {
            const pugi::xml_node row = TRY(parser.parse(window, bytes, part));
            const std::optional<uint32_t> number = TRY(ooxml_row_number(row, part));
            if (!number && next_row >= kSheetRowLimit) {
                return error_new(fmt::format("{}: a row after row 1,048,576, the sheet's last, is out of range", part));
            }
            const uint32_t row_index = number.value_or(next_row);
            next_row = row_index + 1;
            TRY_STATUS(check_interrupt_at(row_index));
            TRY_STATUS(read_row_cells(*m_book, part, m_sheet_names[index], row, row_index, out));
        }
    }
    // The member read to its end is checked whole.
    TRY_STATUS(rest.read_to_end());
    cells.sort();
    return cells;
}

// A sheet's rows for the pass over them: each window's row elements parsed on any thread.
class OoxmlSheetRows final : public SheetRows {
public:
    OoxmlSheetRows(std::shared_ptr<const OoxmlBook> book, OoxmlRowCutter cutter, std::string sheet, uint64_t size)
        : m_book(std::move(book)), m_cutter(std::move(cutter)), m_sheet(std::move(sheet)), m_size(size) {}
    Result<bool> next(SheetWindow& window, size_t want) override { return m_cutter.next(window, want); }
    void parse(SheetWindow& window, size_t first, size_t end, SheetChunk& chunk) const override;
    uint64_t size_hint() const override { return m_size; }
    bool refuses_rows_past_end() const override { return true; }

private:
    std::shared_ptr<const OoxmlBook> m_book;
    OoxmlRowCutter m_cutter;
    std::string m_sheet;
    uint64_t m_size;
};

void OoxmlSheetRows::parse(SheetWindow& window, size_t first, size_t end, SheetChunk& chunk) const {
    OoxmlRowScanner scanner;
    RowParser parser;
    ChunkRowCells out(chunk);
    const std::string& part = m_cutter.part();
    std::vector<pugi::xml_node> together;
    size_t batch = first;
    size_t batch_end = first;
    bool batched = false;
    for (size_t index = first; index < end; ++index) {
        const SheetWindow::RowBytes& bytes = window.rows[index];
        // Rows are read from their bytes; one the scanner leaves is parsed as XML (with the rows
        // after it, as they are likely alike).
        const bool scanned = scanner.scan(std::string_view(window.bytes.data() + bytes.begin, bytes.end - bytes.begin));
        Result<pugi::xml_node> row = pugi::xml_node();
        if (!scanned) {
            if (index >= batch_end) {
                batch = index;
                batch_end = std::min(end, index + kRowsParsedTogether);
                batched = parser.parse_together(window, batch, batch_end, together);
            }
            row = batched ? Result<pugi::xml_node>(together[index - batch]) : parser.parse(window, bytes, part);
            if (!row.ok()) {
                chunk.failure = std::move(row.error());
                return;
            }
        }
        Result<std::optional<uint32_t>> number = scanned ? scanner.row_number(part) : ooxml_row_number(*row, part);
        if (!number.ok()) {
            chunk.failure = std::move(number.error());
            return;
        }
        if ((index - first) % kInterruptStride == 0 && interrupt_requested()) {
            chunk.failure = interrupted_error();
            return;
        }
        SheetChunk::Row& added = chunk.add_row();
        added.numbered = number->has_value();
        added.number = number->value_or(0);
        const Status read = scanned ? scanner.read_cells(*m_book, part, m_sheet, static_cast<uint32_t>(added.number), out)
                                    : read_row_cells(*m_book, part, m_sheet, *row, static_cast<uint32_t>(added.number), out);
        if (!read.ok()) {
            // A message naming a cell of a row whose number is not known here: the whole-sheet
            // reader gives it.
            if (!chunk.rows.back().numbered) {
                chunk.unusual = true;
                return;
            }
            chunk.failure = std::move(read.error());
            return;
        }
    }
}

}  // namespace

Result<std::unique_ptr<WorkbookFile>> open_ooxml_workbook(ZipArchive archive) {
    std::shared_ptr<const OoxmlBook> book = TRY(read_ooxml_book(archive));
    return std::unique_ptr<WorkbookFile>(std::make_unique<OoxmlWorkbook>(std::move(archive), std::move(book)));
}

Result<std::optional<SheetRowsOpener>> open_ooxml_sheet_rows(const std::string& path, const ZipArchive& archive,
                                                            const std::optional<std::string>& sheet) {
    std::shared_ptr<const OoxmlBook> book = TRY(read_ooxml_book(archive));
    const std::optional<size_t> index = choose_sheet(book->sheet_names, sheet);
    if (!index || book->sheet_parts[*index].empty() || !archive.has(book->sheet_parts[*index])) return std::optional<SheetRowsOpener>();
    const std::string part = book->sheet_parts[*index];
    const std::string name = book->sheet_names[*index];
    const uint64_t size = archive.unpacked_size(part);
    SheetRowsOpener open = package_rows_opener(path, part, [book, part, name, size](ZipArchive::Member member) -> Result<std::unique_ptr<SheetRows>> {
        return std::unique_ptr<SheetRows>(std::make_unique<OoxmlSheetRows>(book, OoxmlRowCutter(std::move(member), part), name, size));
    });
    return std::optional<SheetRowsOpener>(std::move(open));
}

}  // namespace yolt
