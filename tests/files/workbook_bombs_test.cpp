// Small workbooks that ask for huge tables: a header of 16,384 columns above one value a row,
// and OpenDocument cells repeated across the whole sheet. Each is refused, naming the table's
// size, before any of it is built; a sparse sheet of a modest size still loads.
#include <gtest/gtest.h>

#include "files/formats/xlsx/formula.hpp"
#include "files/loading/data_file_reader.hpp"
#include "files_test_support.hpp"
#include "workbook_test_support.hpp"
#include "xls_test_support.hpp"

namespace yolt {
namespace {

using testing::Biff;
using testing::RecordWriter;
using testing::ScratchFolder;

// Writes small workbooks to a scratch folder, loads each through read_table_rows and, for those
// that must be refused, compares the whole error text. The three wide writers share one shape: a
// header that fills each column, then one number a row, placed 7,919 columns further on each time
// and wrapped at the width, so that the values spread over the whole sheet. The OpenDocument cases
// reach a larger size with repeat attributes alone.
constexpr uint32_t kColumns = 16'384;

// An empty string means that the load succeeded, so comparing it with an expected message also
// fails when a workbook that must be refused gets through.
std::string load_failure(const std::string& path) {
    Result<SharedRawTable> rows = read_table_rows(path, std::nullopt);
    return rows.ok() ? std::string() : rows.error().message;
}

// A header row of `columns` numbers, then `rows` rows of one number each.
void write_wide_xls(const std::string& path, uint16_t rows, uint16_t columns) {
    testing::BiffRecords records;
    // A MULRK record holds a run of cells of one row, and its length field has 16 bits. At 6 bytes
    // a cell, 16,384 columns would take 98,304 bytes, so the header is split into columns 0 to
    // 7,999, 8,000 to 15,999 and 16,000 to 16,383.
    for (uint32_t start = 0; start < columns; start += 8'000) {
        const uint32_t count = std::min<uint32_t>(8'000, columns - start);
        std::string body = Biff::u16(0) + Biff::u16(static_cast<uint16_t>(start));
        // Each cell is a format index and an RK number, in which bit 1 marks an integer kept in
        // the upper 30 bits: column 5 is stored as (5 << 2) | 2 = 22.
        for (uint32_t k = 0; k < count; ++k) body += Biff::u16(0) + Biff::u32(((start + k) << 2) | 2);
        records.emplace_back(0x00BD, body + Biff::u16(static_cast<uint16_t>(start + count - 1)));  // MULRK
    }
    // The counter is wider than `rows` because a 16-bit one could never pass 65,535 and the loop
    // would not end. With 16,384 columns, row 1 fills column 7,919 and row 3 fills 23,757 % 16,384
    // = 7,373.
    for (uint32_t row = 1; row <= rows; ++row) {
        records.emplace_back(0x027E, Biff::cell(static_cast<uint16_t>(row), static_cast<uint16_t>(row * 7919U % columns)) +
                                         Biff::u32((row << 2) | 2));
    }
    std::ofstream(path, std::ios::binary)
        << testing::compound_file({{"Workbook", testing::workbook_stream({}, {testing::XlsSheet{"Wide", records}})}}).bytes;
}

void write_wide_xlsx(const std::string& path, uint32_t rows) {
    std::string data = "<row r=\"1\">";
    // Header cells carry no reference and take their columns from their order; the lone cells
    // below must name theirs.
    for (uint32_t column = 0; column < kColumns; ++column) data += "<c><v>" + std::to_string(column) + "</v></c>";
    data += "</row>";
    for (uint32_t row = 2; row <= rows + 1; ++row) {
        data += "<row r=\"" + std::to_string(row) + "\"><c r=\"" + excel_column_letters(row * 7919 % kColumns) + std::to_string(row) +
                "\"><v>1</v></c></row>";
    }
    testing::write_zip(path, {{"xl/workbook.xml", "<workbook xmlns:r=\"r\"><sheets><sheet name=\"Wide\" r:id=\"rId1\"/></sheets></workbook>"},
                              {"xl/_rels/workbook.xml.rels", testing::package_rels({{"rId1", "worksheet", "worksheets/s.xml"}})},
                              {"xl/worksheets/s.xml", "<worksheet><dimension ref=\"A1:XFD65536\"/><sheetData>" + data + "</sheetData></worksheet>"}});
}

void write_wide_xlsb(const std::string& path, uint32_t rows) {
    RecordWriter sheet;
    sheet.record(129).record(145);
    // Cells of this format name their column but not their row: they belong to the last row record
    // before them, so row() has to run before a row's cells are written.
    const auto row = [&](uint32_t index) { sheet.record(0, RecordWriter::u32(index) + std::string(13, '\0')); };
    row(0);
    for (uint32_t column = 0; column < kColumns; ++column) sheet.record(2, RecordWriter::cell(column) + RecordWriter::u32((column << 2) | 2));
    for (uint32_t index = 1; index <= rows; ++index) {
        row(index);
        sheet.record(2, RecordWriter::cell(index * 7919 % kColumns) + RecordWriter::u32((index << 2) | 2));
    }
    sheet.record(146).record(130);
    testing::write_xlsb(path, {{u"Wide", sheet.bytes()}}, "", testing::xlsb_styles({}, {0}));
}

// The prefixes are bound to one-letter namespaces, so these tests need a reader that does not
// insist on OpenDocument's own.
void write_ods(const std::string& path, const std::string& rows) {
    testing::write_zip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                              {"content.xml",
                               "<office:document-content xmlns:office=\"o\" xmlns:table=\"t\" xmlns:text=\"x\"><office:body>"
                               "<office:spreadsheet><table:table table:name=\"Wide\">" + rows +
                                   "</table:table></office:spreadsheet></office:body></office:document-content>"}});
}

// The cell holds no text, so its number can come only from office:value. A repeat of 1 is the
// attribute's default and is left out.
std::string ods_number(const std::string& value, uint32_t repeat = 1) {
    return "<table:table-cell office:value-type=\"float\" office:value=\"" + value + "\"" +
           (repeat > 1 ? " table:number-columns-repeated=\"" + std::to_string(repeat) + "\"" : "") + "/>";
}

TEST(WorkbookBombs, AHugeSparseTableIsRefusedNamingItsSize) {
    ScratchFolder folder;
    // The header is in neither count: 65,535 rows by 16,384 columns is 1,073,725,440 cells, with
    // one value in each row.
    const std::string wide = "makes a table of 65,535 rows by 16,384 columns (1,073,725,440 cells) from 65,535 values, too sparse to load";
    const std::string xls = folder.path("wide.xls");
    write_wide_xls(xls, 65'535, kColumns);
    EXPECT_EQ(load_failure(xls), xls + ": sheet \"Wide\" " + wide);
    const std::string xlsx = folder.path("wide.xlsx");
    write_wide_xlsx(xlsx, 65'535);
    EXPECT_EQ(load_failure(xlsx), xlsx + ": sheet \"Wide\" " + wide);
    const std::string xlsb = folder.path("wide.xlsb");
    write_wide_xlsb(xlsb, 65'535);
    EXPECT_EQ(load_failure(xlsb), xlsb + ": sheet \"Wide\" " + wide);

    // Repeats: a row of one value across the sheet's width, repeated to its last row; and a
    // wide header above one value repeated down a million rows.
    const std::string across = folder.path("across.ods");
    // The run across counts as one value, and the first row is among the rows counted. 2^20 rows
    // by 2^14 columns is 2^34 cells, which 32 bits cannot hold.
    write_ods(across, "<table:table-row table:number-rows-repeated=\"1048576\">" + ods_number("1", kColumns) + "</table:table-row>");
    EXPECT_EQ(load_failure(across), across + ": sheet \"Wide\" makes a table of 1,048,576 rows by 16,384 columns "
                                             "(17,179,869,184 cells) from 1 values, too sparse to load");
    const std::string down = folder.path("down.ods");
    // The header is a row of its own here, which leaves 1,048,575 rows, and a value repeated down
    // counts once for each of them.
    write_ods(down, "<table:table-row>" + ods_number("1", kColumns) + "</table:table-row><table:table-row table:number-rows-repeated=\"1048575\">" +
                        ods_number("2") + "</table:table-row>");
    EXPECT_EQ(load_failure(down), down + ": sheet \"Wide\" makes a table of 1,048,575 rows by 16,384 columns "
                                         "(17,179,852,800 cells) from 1,048,575 values, too sparse to load");
}

TEST(WorkbookBombs, AModestSparseSheetLoads) {
    ScratchFolder folder;
    const std::string path = folder.path("modest.xls");
    // This makes 8,000,000 cells with 2,000 of them filled, and the limit on sparse tables must
    // let it through at its full width.
    write_wide_xls(path, 2'000, 4'000);
    Result<SharedRawTable> rows = read_table_rows(path, std::nullopt);
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    EXPECT_EQ((*rows)->header.size(), 4'000U);
    EXPECT_EQ((*rows)->row_count, 2'000U);
}

}  // namespace
}  // namespace yolt
