// Reading workbooks of every format from fixtures the tests build: hand-made xlsx, xlsb and ods
// packages, and LibreOffice's xls and ods conversions of a workbook yolt saved.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/values/numbers/quantity.hpp"
#include "files/loading/data_file_reader.hpp"
#include "files/formats/workbook/sheet_values.hpp"
#include "files/formats/workbook/file.hpp"
#include "files/formats/workbook/save.hpp"
#include "files_test_support.hpp"
#include "workbook_test_support.hpp"

namespace yolt {
namespace {

using testing::RecordWriter;
using testing::ScratchFolder;
using testing::table_lines;
using testing::write_zip;

// Builds workbooks part by part or record by record in a scratch folder, reads them through
// list_sheets and read_table_rows, and compares the result as lines of text. sheet_lines is the
// path that most checks take: a table becomes its header line and one line a row with cells joined
// by "|", while a failed load becomes a single line that starts with "! ", so both outcomes
// compare as plain lists. With no sheet named, the first one is read. Cell texts and number
// formats are also checked directly, and LibreOffice, where it is installed, gives a second
// opinion on the binary fixture and supplies converted files.
std::vector<std::string> sheet_lines(const std::string& path, const std::optional<std::string>& sheet = std::nullopt) {
    Result<SharedRawTable> rows = read_table_rows(path, sheet);
    if (!rows.ok()) return {"! " + rows.error().message};
    return table_lines(**rows);
}

// Serves both as the namespace of r:id in workbook.xml and as the stem of each relationship's
// Type; rels() adds the slash between stem and type, so the text must not end in one.
const char* kRelationship = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Each entry is an id, the last step of the relationship's type and a target. The texts go in
// unescaped, so they must hold no quotes, "<" or "&".
std::string rels(const std::vector<std::tuple<std::string, std::string, std::string>>& entries) {
    std::string out = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const auto& [id, type, target] : entries) {
        out += "<Relationship Id=\"" + id + "\" Type=\"" + kRelationship + "/" + type + "\" Target=\"" + target + "\"/>";
    }
    return out + "</Relationships>";
}

// The rows are neither escaped nor checked, which lets tests pass markup that breaks off or does
// not nest.
std::string worksheet(const std::string& rows) {
    return "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
           rows + "</sheetData></worksheet>";
}

// Two sheets: Jan, whose rows and cells carry no references, and Sales, whose header sits in
// row 3 of a range that starts in column B.
void write_sample_xlsx(const std::string& path) {
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    // Sheet1 has a relative target and sheet2 one from the package's root, so both ways of naming
    // a part are used. A cell's s attribute is a position in cellXfs, not a format number: s="2"
    // is the third entry, format 164, a date with a clock, and s="3" is 165, a duration. Shared
    // strings count from 0 as well, so B4 is the one made of runs, "x" and "y". B1 has a style but
    // no value, and F6 holds an error beyond the last header.
    write_zip(path, {
        {"[Content_Types].xml", "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"_rels/.rels", rels({{"rId1", "officeDocument", "xl/workbook.xml"}})},
        {"xl/workbook.xml", "<?xml version=\"1.0\"?><workbook xmlns=\"" + main + "\" xmlns:r=\"" + kRelationship +
                                "\"><sheets><sheet name=\"Jan\" sheetId=\"1\" r:id=\"rId1\"/>"
                                "<sheet name=\"Sales\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                             {"rId2", "worksheet", "/xl/worksheets/sheet2.xml"},
                                             {"rId3", "sharedStrings", "sharedStrings.xml"},
                                             {"rId4", "styles", "styles.xml"}})},
        {"xl/sharedStrings.xml", "<?xml version=\"1.0\"?><sst xmlns=\"" + main + "\"><si><t>name</t></si>"
                                 "<si><r><t>x</t></r><r><t>y</t></r><rPh><t>ignored</t></rPh></si>"
                                 "<si><t xml:space=\"preserve\">  padded_x000D_  </t></si></sst>"},
        {"xl/styles.xml", "<?xml version=\"1.0\"?><styleSheet xmlns=\"" + main + "\"><numFmts count=\"2\">"
                          "<numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd hh:mm\"/>"
                          "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm:ss\"/></numFmts><cellXfs count=\"5\">"
                          "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/>"
                          "<xf numFmtId=\"21\"/></cellXfs></styleSheet>"},
        {"xl/worksheets/sheet1.xml", worksheet("<row><c t=\"inlineStr\"><is><t>a</t></is></c><c t=\"inlineStr\"><is><t>b</t></is></c></row>"
                                               "<row><c><v>1</v></c><c t=\"str\"><v>formula text</v></c></row>")},
        {"xl/worksheets/sheet2.xml",
         worksheet("<row r=\"1\"><c r=\"B1\" s=\"1\"/></row>"
                   "<row r=\"3\"><c r=\"B3\" t=\"s\"><v>0</v></c><c r=\"C3\" t=\"inlineStr\"><is><t>n</t></is></c>"
                   "<c r=\"E3\" t=\"inlineStr\"><is><t>when</t></is></c></row>"
                   "<row r=\"4\"><c r=\"B4\" t=\"s\"><v>1</v></c><c r=\"C4\"><v>3.0</v></c>"
                   "<c r=\"D4\" t=\"inlineStr\"><is><t>extra</t></is></c><c r=\"E4\" s=\"1\"><v>45352</v></c></row>"
                   "<row r=\"6\"><c r=\"B6\" t=\"s\"><v>2</v></c><c r=\"C6\"><v>2.5</v></c><c r=\"E6\" s=\"2\"><v>45352.5</v></c>"
                   "<c r=\"F6\" t=\"e\"><v>#DIV/0!</v></c></row>"
                   "<row r=\"7\"><c r=\"C7\"><v>1E+20</v></c><c r=\"E7\" t=\"b\"><v>1</v></c></row>"
                   "<row r=\"8\"><c r=\"C8\" s=\"3\"><v>1.5</v></c><c r=\"E8\" s=\"4\"><v>0.3333333333333333</v></c></row>")},
    });
}

TEST(WorkbookReaders, XlsxSheetsHeaderRangeAndCells) {
    ScratchFolder folder;
    const std::string path = folder.path("book.xlsx");
    write_sample_xlsx(path);
    EXPECT_EQ(*list_sheets(path), (std::vector<std::string>{"Jan", "Sales"}));
    // Jan's cells name neither row nor column, so this result rests on their order alone.
    EXPECT_EQ(sheet_lines(path), (std::vector<std::string>{"a|b", "1|formula text"}));
    // Row 1 holds only an empty styled cell, so row 3 is the header and the range starts at column
    // B. D3 has no header but D4 has a value, so the column is kept and named by its place in the
    // range, column_3. The error in F6 reads as blank and adds no column, and the absent row 5
    // leaves no line. The serial 45352 is 2024-03-01, 1.5 days is 36h and a third of a day is
    // 08:00:00. The sheet's name matches in any letter case.
    EXPECT_EQ(sheet_lines(path, std::string("sales")), (std::vector<std::string>{
                                                           "name|n|column_3|when",
                                                           "xy|3|extra|2024-03-01",
                                                           "padded|2.5||2024-03-01 12:00:00",
                                                           "|100000000000000000000||true",
                                                           "|36h||08:00:00",
                                                       }));
    // A name that matches no sheet is answered with the names the workbook has, in their order.
    EXPECT_EQ(sheet_lines(path, std::string("Q1")),
              std::vector<std::string>{"! " + path + ": no sheet named \"Q1\" (sheets: Jan, Sales)"});
}

// Sheets are read a row at a time: prefixed names, comments and other elements between the
// rows, empty rows, and a sheet whose text breaks off.
TEST(WorkbookReaders, XlsxSheetRowsOneAtATime) {
    ScratchFolder folder;
    // The package has no _rels/.rels, so the reader has to find xl/workbook.xml without a
    // relationship that names it.
    auto book = [&](const std::string& name, const std::string& sheet) {
        const std::string path = folder.path(name);
        write_zip(path, {{"xl/workbook.xml", "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
                         {"xl/_rels/workbook.xml.rels", rels({{"rId1", "worksheet", "worksheets/s.xml"}})},
                         {"xl/worksheets/s.xml", sheet}});
        return path;
    };
    // The comment, the processing instruction and the row inside extLst must not end up as rows of
    // data. Row 2 is empty and has an attribute value that holds ">", which must not be taken for
    // the end of its tag. The second sheetData is passed over, so its 8 does not appear in the
    // result. Names are matched without their x: prefix.
    const std::string prefixed = book(
        "prefixed.xlsx",
        "<?xml version=\"1.0\"?><x:worksheet xmlns:x=\"m\"><x:dimension ref=\"A1:B3\"/><x:sheetData>"
        "<!-- <row><c t=\"inlineStr\"><is><t>not a row</t></is></c></row> --><?pi <row>?>"
        "<x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>a &amp; b</x:t></x:is></x:c>"
        "<x:c r=\"B1\" t=\"inlineStr\"><x:is><x:r><x:t>c</x:t></x:r><x:r><x:t>d</x:t></x:r></x:is></x:c></x:row>"
        "<x:row r=\"2\" spans=\"1:2\" x:note=\"a > b\"/><x:extLst><x:row r=\"9\"/></x:extLst>"
        "<x:row r=\"3\"><x:c r=\"A3\"><x:v>7</x:v></x:c><x:c r=\"B3\" t=\"str\"><x:v>&lt;x&gt;</x:v></x:c></x:row>"
        "</x:sheetData><x:sheetData><x:row><x:c><x:v>8</x:v></x:c></x:row></x:sheetData></x:worksheet>");
    EXPECT_EQ(sheet_lines(prefixed), (std::vector<std::string>{"a & b|cd", "7|<x>"}));
    EXPECT_EQ(sheet_lines(book("empty.xlsx", "<worksheet><sheetData/></worksheet>")),
              std::vector<std::string>{"! " + folder.path("empty.xlsx") + ": sheet \"S\" is empty"});
    // Row 2 never gets its end tag. Row 1 was complete by then, yet the load gives the error alone
    // and no partial table.
    const std::string cut = book("cut.xlsx", worksheet("<row r=\"1\"><c><v>1</v></c></row><row r=\"2\"><c><v>2</v>"));
    const std::vector<std::string> lines = sheet_lines(cut);
    ASSERT_EQ(lines.size(), 1U);
    // rfind with position 0 tests for a prefix. The file and the part are fixed; the XML parser's
    // own words after them are left open.
    EXPECT_EQ(lines[0].rfind("! " + cut + ": xl/worksheets/s.xml: ", 0), 0U) << lines[0];
    // This row does have its end tag, so it can be cut out whole and fails only when its markup is
    // parsed: the second c is never closed.
    const std::string bad = book("bad.xlsx", worksheet("<row r=\"1\"><c><v>1</v></c><c></row>"));
    EXPECT_EQ(sheet_lines(bad)[0].rfind("! " + bad + ": xl/worksheets/s.xml: ", 0), 0U) << sheet_lines(bad)[0];
}

TEST(WorkbookReaders, CellTexts) {
    using Kind = WorkbookCell::Kind;
    // Takes a number cell and changes its kind, as a date or time format would, so that the same
    // serial can be tried under several kinds.
    auto serial = [](double value, Kind kind) {
        WorkbookCell cell = WorkbookCell::of_number(value);
        cell.kind = kind;
        return workbook_cell_text(cell);
    };
    // A whole number loses its decimal point, and both large and small numbers are written out in
    // full digits.
    EXPECT_EQ(workbook_cell_text(WorkbookCell::of_number(3.0)), "3");
    EXPECT_EQ(workbook_cell_text(WorkbookCell::of_number(-0.1)), "-0.1");
    EXPECT_EQ(workbook_cell_text(WorkbookCell::of_number(1e15)), "1000000000000000");
    EXPECT_EQ(workbook_cell_text(WorkbookCell::of_number(1e-7)), "0.0000001");
    // White space is trimmed at both ends; the space between the words stays.
    EXPECT_EQ(workbook_cell_text(WorkbookCell::of_text(" \t x y \n")), "x y");
    // With DateTime the serial itself decides whether a clock is shown: a whole number of days
    // gives the date alone, while .75 of a day adds 18:00:00. DateAndClock shows the clock even at
    // midnight.
    EXPECT_EQ(serial(45352, Kind::DateTime), "2024-03-01");
    EXPECT_EQ(serial(45352.75, Kind::DateTime), "2024-03-01 18:00:00");
    EXPECT_EQ(serial(45352.0000001, Kind::DateTime), "2024-03-01 00:00:00");  // 8.64 ms, fraction dropped
    // A serial too large for any calendar date falls back to the text of the plain number.
    EXPECT_EQ(serial(1e300, Kind::DateTime), workbook_cell_text(WorkbookCell::of_number(1e300)));
    EXPECT_EQ(serial(0.25, Kind::TimeOfDay), "06:00:00");
    // 36,548 / 86,400 has no exact binary form, so the seconds have to be rounded; cutting the
    // fraction off could give 10:09:07.
    EXPECT_EQ(serial((10 * 3600 + 9 * 60 + 8) / 86'400.0, Kind::TimeOfDay), "10:09:08");
    // The last second of a day must not round up into the next day.
    EXPECT_EQ(serial(45352 + 86'399 / 86'400.0, Kind::DateTime), "2024-03-01 23:59:59");
    // An error has no text of its own and reads the same as a blank cell.
    EXPECT_EQ(workbook_cell_text(WorkbookCell::of_kind(Kind::Error)), "");
    EXPECT_EQ(serial(45352, Kind::DateAndClock), "2024-03-01 00:00:00");  // the format shows the time
    // Numbers: the shortest digits that read back to the same double, never an exponent.
    const std::pair<double, std::string> numbers[] = {
        {1e23, "100000000000000000000000"},  // exactly 99999999999999991611392
        {6.02e23, "602000000000000000000000"},
        {-1.5e-7, "-0.00000015"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456789012345.0, "123456789012345"},
        {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
    };
    // The largest double shows how long a text can get: 17 digits and 292 zeros, 309 characters.
    for (const auto& [number, text] : numbers) EXPECT_EQ(workbook_cell_text(WorkbookCell::of_number(number)), text) << text;
    // Durations to the millisecond, from the format's largest unit on.
    const std::tuple<double, DurationUnit, const char*> durations[] = {
        {1.5, DurationUnit::Hour, "36h"},
        {0.0625, DurationUnit::Hour, "1h 30min"},
        {1.0, DurationUnit::Hour, "24h"},
        {-1.0 / 12, DurationUnit::Hour, "-2h"},
        {0.0625, DurationUnit::Minute, "90min"},
        {1.0 / 86400 * 61.25, DurationUnit::Second, "61s 250ms"},
        {0, DurationUnit::Minute, "0min"},
        {-30.0 / 86400, DurationUnit::Hour, "-30s"},
    };
    // 0.0625 of a day is 90 minutes, which an hour format splits into "1h 30min" and a minute
    // format leaves as "90min". Nothing is carried above the format's unit, so 1.5 days stays 36h.
    // Parts that are zero are left out, as in "-30s" under an hour format, but a duration of zero
    // keeps its unit. A negative duration has one minus sign, in front of the whole text.
    for (const auto& [days, unit, text] : durations) EXPECT_EQ(workbook_cell_text(WorkbookCell::of_duration(days, unit)), text) << text;

    // A number format makes dates, times of day and durations; percent and currency formats
    // leave the number as it is.
    using Format = SerialFormat::Kind;
    // Letters count only outside quotes: the "d" in the first code is literal text, not a day.
    // Brackets mean elapsed time when they hold h, m or s, while [Red] and [$-409] leave the kind
    // to the rest of the code. "General" has to stay a number although it contains letters.
    const std::pair<const char*, Format> formats[] = {
        {"0.00\"d\"", Format::Number},
        {"[$-409]mmm d, yyyy;@", Format::Date},
        {"yyyy-mm-dd hh:mm:ss", Format::DateAndClock},
        {"[Red]h:mm AM/PM", Format::TimeOfDay},
        {"[mm]:ss", Format::Duration},
        {"[h]:mm:ss", Format::Duration},
        {"[s]", Format::Duration},
        {"General", Format::Number},
        {"0.##%", Format::Number},
        {"$#,##0.00", Format::Number},
        {"#,##0.000 \"t\"", Format::Number},
        {"\"EUR \"#,##0.00", Format::Number},
    };
    // The id is 0 throughout, so the kind can come only from the code.
    for (const auto& [code, kind] : formats) EXPECT_EQ(classify_number_format(0, code).kind, kind) << code;
    // The bracketed letter sets the largest unit of the duration's text, whether it is written
    // once or twice: [mm]:ss counts in minutes, [hh]:mm in hours.
    EXPECT_EQ(classify_number_format(0, "[mm]:ss").elapsed_unit, DurationUnit::Minute);
    EXPECT_EQ(classify_number_format(0, "[hh]:mm").elapsed_unit, DurationUnit::Hour);
    EXPECT_EQ(classify_number_format(0, "[s].000").elapsed_unit, DurationUnit::Second);
    // With no code the id decides, as for the built-in formats that a workbook uses without
    // spelling them out; the sample workbook's 14 and 21 are such cases.
    EXPECT_EQ(classify_number_format(22, "").kind, Format::DateAndClock);
    EXPECT_EQ(classify_number_format(14, "").kind, Format::Date);
    EXPECT_EQ(classify_number_format(46, "").kind, Format::Duration);
    EXPECT_EQ(classify_number_format(10, "").kind, Format::Number);
}

TEST(WorkbookReaders, BadPackagesAreReported) {
    ScratchFolder folder;
    // The name ends in .xlsx but the content is no zip, so the refusal has to come from the bytes
    // and not from the extension.
    const std::string text = folder.write("notes.xlsx", "not a zip");
    EXPECT_EQ(sheet_lines(text), std::vector<std::string>{"! " + text + ": not a spreadsheet workbook (.xlsx, .xlsm, .xlsb, .xls or .ods)"});
    const std::string broken = folder.path("broken.xlsx");
    // The markup stops inside a start tag, so the sheet names cannot be read and list_sheets
    // itself fails, naming the part.
    write_zip(broken, {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\""}});
    Result<std::vector<std::string>> names = list_sheets(broken);
    ASSERT_FALSE(names.ok());
    EXPECT_EQ(names.error().message.rfind(broken + ": xl/workbook.xml: ", 0), 0U) << names.error().message;
    const std::string no_sheets = folder.path("none.xlsx");
    // This XML is well formed and only lacks sheets, which gets a message about the workbook and
    // not about a part.
    write_zip(no_sheets, {{"xl/workbook.xml", "<workbook><sheets/></workbook>"}});
    EXPECT_EQ(sheet_lines(no_sheets), std::vector<std::string>{"! " + no_sheets + ": the workbook has no sheets"});
    const std::string bad_index = folder.path("index.xlsx");
    // The cell asks for shared string 9 in a package that has no shared strings at all. That is an
    // error which names the sheet's part, not a blank cell.
    write_zip(bad_index, {{"xl/workbook.xml", "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
                          {"xl/_rels/workbook.xml.rels", rels({{"rId1", "worksheet", "worksheets/s.xml"}})},
                          {"xl/worksheets/s.xml", worksheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>9</v></c></row>")}});
    EXPECT_EQ(sheet_lines(bad_index), std::vector<std::string>{"! " + bad_index + ": xl/worksheets/s.xml: shared string 9 is missing"});
    // A sheet name that matches no part reads as an empty sheet.
    write_zip(bad_index, {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"Chart\"/></sheets></workbook>"}});
    EXPECT_EQ(sheet_lines(bad_index), std::vector<std::string>{"! " + bad_index + ": sheet \"Chart\" is empty"});
}

// A sheet whose relationship names a part the package lacks (deleted, or a target outside the
// package, which is never looked for on disk) fails naming that part, where it read as an empty
// sheet; the workbook's other sheets still load.
TEST(WorkbookReaders, SheetPartMissingFromThePackage) {
    ScratchFolder folder;
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    // `target` is the relationship's target, `kept` says whether xl/sheets/s1.xml is in the
    // package, and "{}" in `lines` stands for the workbook's path. Relative targets start from
    // xl/, so in "escaping" the first ".." removes xl, the other three have nothing left to
    // remove, and etc/passwd is looked up inside the package. "escaping" and "absolute" keep
    // s1.xml, which shows that the reader does not fall back on a part that no relationship names.
    const struct {
        const char* name;
        const char* target;
        bool kept;
        std::vector<std::string> lines;
    } cases[] = {
        {"deleted", "sheets/s1.xml", false, {"! {}: the package has no part xl/sheets/s1.xml"}},
        {"escaping", "../../../../etc/passwd", true, {"! {}: the package has no part etc/passwd"}},
        {"absolute", "/xl/sheets/gone.xml", true, {"! {}: the package has no part xl/sheets/gone.xml"}},
        {"present", "sheets/s1.xml", true, {"n", "8"}},
    };
    for (const auto& c : cases) {
        const std::string path = folder.path(std::string(c.name) + ".xlsx");
        testing::ZipParts parts = {
            {"_rels/.rels", rels({{"rId1", "officeDocument", "xl/workbook.xml"}})},
            {"xl/workbook.xml", "<?xml version=\"1.0\"?><workbook xmlns=\"" + main + "\" xmlns:r=\"" + kRelationship +
                                    "\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
                                    "<sheet name=\"Other\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>"},
            {"xl/_rels/workbook.xml.rels", rels({{"rId1", "worksheet", c.target}, {"rId2", "worksheet", "sheets/o.xml"}})},
            {"xl/sheets/o.xml", worksheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>other</t></is></c></row>"
                                          "<row r=\"2\"><c r=\"A2\"><v>1</v></c></row>")},
        };
        // Added only on request, so that "deleted" and "present" differ in this part alone and not
        // in their relationships.
        if (c.kept) parts.emplace_back("xl/sheets/s1.xml", worksheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>n</t></is></c></row>"
                                                                     "<row r=\"2\"><c r=\"A2\"><v>8</v></c></row>"));
        write_zip(path, parts);
        std::vector<std::string> expected = c.lines;
        // The pattern comes from the table at run time, so it needs fmt::runtime; a line without
        // "{}", such as "n", comes out unchanged.
        for (std::string& line : expected) line = fmt::format(fmt::runtime(line), path);
        EXPECT_EQ(sheet_lines(path), expected) << c.name;
        // Data is the first sheet, so asking for it by name must give the same lines as asking for
        // none.
        EXPECT_EQ(sheet_lines(path, std::string("Data")), expected) << c.name;
        // Sheet names come from workbook.xml, so the list is complete even when a sheet's part is
        // absent.
        EXPECT_EQ(*list_sheets(path), (std::vector<std::string>{"Data", "Other"})) << c.name;
        EXPECT_EQ(sheet_lines(path, std::string("Other")), (std::vector<std::string>{"other", "1"})) << c.name;
    }
}

// Five rows' worth of one sheet in binary form, with the kinds of cell record that kXlsbRows
// expects to read back. The order matters: each cell belongs to the row record before it, and the
// rows lie between the begin and end records.
std::string xlsb_sheet() {
    RecordWriter sheet;
    sheet.record(129).record(145);  // begin sheet, begin sheet data
    // A row record's body is 17 bytes: the row's index in the first four, then fields that are
    // zero here except for the 300.
    auto row = [&](uint32_t index) { sheet.record(0, RecordWriter::u32(index) + RecordWriter::u32(0) + RecordWriter::u16(300) + std::string(3, '\0') + RecordWriter::u32(0)); };
    row(0);
    sheet.record(7, RecordWriter::cell(0) + RecordWriter::u32(0));                   // shared string "id"
    sheet.record(6, RecordWriter::cell(1) + RecordWriter::wide(u"wh\u00e9n"));       // inline string
    sheet.record(6, RecordWriter::cell(2) + RecordWriter::wide(u"flag"));
    row(1);
    sheet.record(2, RecordWriter::cell(0) + RecordWriter::u32((42U << 2) | 2));      // RK integer
    // The second argument of cell() is a style, a position in the list that write_sample_xlsb
    // passes to xlsb_styles: 1 picks format 14, a date, and 2 picks 164, a date with a clock.
    sheet.record(5, RecordWriter::cell(1, 1) + RecordWriter::f64(45352));            // a date serial
    sheet.record(4, RecordWriter::cell(2) + RecordWriter::u8(1));
    row(3);  // row 3 skips the blank row 2
    // The low two bits of an RK number say how to read the rest: bit 1 for an integer, bit 0 for a
    // division by 100. (250 << 2) | 3 is 1003, which gives back 250 / 100 = 2.5.
    sheet.record(2, RecordWriter::cell(0) + RecordWriter::u32((250U << 2) | 3));     // RK 250 / 100
    // A formula record stores its last result first, here 45352.5, followed by flags and a formula
    // of length zero. The reader takes the stored result, so the missing formula does no harm.
    sheet.record(9, RecordWriter::cell(1, 2) + RecordWriter::f64(45352.5) + RecordWriter::u16(0) + RecordWriter::u32(0));
    sheet.record(3, RecordWriter::cell(2) + RecordWriter::u8(0x07));                 // #DIV/0!
    row(4);
    // With both low bits clear, the value is the upper part of a double whose remaining bits are
    // zero.
    sheet.record(2, RecordWriter::cell(0) + RecordWriter::u32(0x3FF00000));          // RK double 1.0
    // The stored result is a text that begins with "="; it has to come back as that text.
    sheet.record(8, RecordWriter::cell(1) + RecordWriter::wide(u"=not a formula") + RecordWriter::u16(0) + RecordWriter::u32(0));
    sheet.record(1, RecordWriter::cell(2));
    sheet.record(146).record(130);
    return sheet.bytes();
}

// The first sheet's bytes can be replaced, so a test can put damaged records into an otherwise
// sound package.
void write_sample_xlsb(const std::string& path, const std::string& sheet_bytes = xlsb_sheet()) {
    RecordWriter strings;
    // The one shared string has index 0, which is what the first cell of the Data sheet refers to;
    // the flag byte 0 marks it as plain text without runs.
    strings.record(159, RecordWriter::u32(1) + RecordWriter::u32(1))
        .record(19, RecordWriter::u8(0) + RecordWriter::wide(u"id"))
        .record(160);
    RecordWriter second;
    second.record(129).record(145).record(0, RecordWriter::u32(0) + std::string(13, '\0'));
    second.record(6, RecordWriter::cell(0) + RecordWriter::wide(u"only")).record(146).record(130);
    // The first list defines custom formats by id and the second gives each style its format id.
    // 14 needs no definition, being built in.
    testing::write_xlsb(path, {{u"Data", sheet_bytes}, {u"Second", second.bytes()}}, strings.bytes(),
                        testing::xlsb_styles({{164, u"yyyy-mm-dd hh:mm:ss"}}, {0, 14, 164}));
}

// The blank row 2 leaves no line. The last two rows end in "|" because their third cell, an error
// in one and a blank in the other, has no text but still fills its column.
const std::vector<std::string> kXlsbRows = {
    "id|whén|flag",
    "42|2024-03-01|true",
    "2.5|2024-03-01 12:00:00|",
    "1|=not a formula|",
};

TEST(WorkbookReaders, XlsbRecords) {
    ScratchFolder folder;
    const std::string path = folder.path("book.xlsb");
    write_sample_xlsb(path);
    EXPECT_EQ(*list_sheets(path), (std::vector<std::string>{"Data", "Second"}));
    EXPECT_EQ(sheet_lines(path), kXlsbRows);
    // Letter case does not matter when a sheet is asked for by name, in this format as in .xlsx.
    EXPECT_EQ(sheet_lines(path, std::string("SECOND")), std::vector<std::string>{"only"});

    // A record cut short is reported, not read past its end.
    std::string cut = xlsb_sheet();
    // Twelve bytes are more than the two closing records take, so the cut falls inside the last
    // cell record, whose stated length then runs past the end of the part.
    cut.resize(cut.size() - 12);
    write_sample_xlsb(path, cut);
    EXPECT_EQ(sheet_lines(path), std::vector<std::string>{"! " + path + ": xl/worksheets/sheet1.bin: the binary records are damaged"});
}

// LibreOffice reads the hand-made binary workbook's cells the same way.
TEST(WorkbookReaders, XlsbFixtureAgreesWithLibreOffice) {
    ScratchFolder folder;
    const std::string path = folder.path("book.xlsb");
    write_sample_xlsb(path);
    const int status = testing::soffice_convert("csv:Text - txt - csv (StarCalc):44,34,76,1,,1033",
                                                folder.path("out"), path);
    // The helper gives 77 when there is no LibreOffice to run. The test is then skipped, while any
    // other non-zero status is a failure.
    if (status == 77) GTEST_SKIP() << "LibreOffice is not installed";
    ASSERT_EQ(status, 0);
    // The CSV shows the sheet before yolt's own rules apply: the blank row 2 appears as ",,", the
    // date is its bare serial 45352 and the error keeps its text. Only the start is compared, so
    // whatever follows the last row is ignored.
    const std::string csv = testing::read_file_text(folder.path("out/book.csv"));
    // Its formulas have no token streams here, so it shows no values for the formula records.
    EXPECT_EQ(csv.rfind("id,whén,flag\n42,45352,TRUE\n,,\n2.5,,#DIV/0!\n1,,\n", 0), 0U) << csv;
}

// The first column is empty in each row and two empty rows come first, so the table starts at B3.
// The rows add up to the whole sheet: 2 + 1 + 1 + 2 + 1,048,570 = 1,048,576. The long blank
// repeats at the right and at the bottom must add neither columns nor rows. Values come from the
// attributes and not from the shown text, so "3.00" reads as 3, and the cell marked as an error
// reads as blank although it has the value 1.
void write_sample_ods(const std::string& path) {
    const std::string content =
        "<?xml version=\"1.0\"?><office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\">"
        "<office:body><office:spreadsheet><table:table table:name=\"Moves\">"
        "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell table:number-columns-repeated=\"5\"/></table:table-row>"
        "<table:table-header-rows><table:table-row><table:table-cell/>"
        "<table:table-cell office:value-type=\"string\"><text:p>name</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"string\"><text:p>qty</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"string\"><text:p>on</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"string\"><text:p>at</text:p></table:table-cell>"
        "</table:table-row></table:table-header-rows>"
        "<table:table-row><table:table-cell/>"
        "<table:table-cell office:value-type=\"string\"><text:p>a<text:s text:c=\"2\"/>b</text:p><text:p>second</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"float\" office:value=\"3\"><text:p>3.00</text:p></table:table-cell>"
        "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-03-01\"/>"
        "<table:table-cell office:value-type=\"time\" office:time-value=\"PT06H00M00S\"/>"
        "<table:table-cell table:number-columns-repeated=\"1019\"/></table:table-row>"
        "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell/>"
        "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\"/>"
        "<table:table-cell office:value-type=\"percentage\" office:value=\"0.05\"/>"
        "<table:table-cell office:value-type=\"currency\" office:currency=\"EUR\" office:value=\"0.05\"/>"
        "<table:table-cell office:value-type=\"float\" office:value=\"1\" calcext:value-type=\"error\"><text:p>#DIV/0!</text:p></table:table-cell>"
        "</table:table-row>"
        "<table:table-row table:number-rows-repeated=\"1048570\"><table:table-cell table:number-columns-repeated=\"1024\"/></table:table-row>"
        "</table:table><table:table table:name=\"Notes\"/></office:spreadsheet></office:body></office:document-content>";
    write_zip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
}

TEST(WorkbookReaders, OdsTablesAndRepeats) {
    ScratchFolder folder;
    const std::string path = folder.path("book.ods");
    write_sample_ods(path);
    EXPECT_EQ(*list_sheets(path), (std::vector<std::string>{"Moves", "Notes"}));
    // The header is found inside table-header-rows. text:s with a count of 2 gives two spaces,
    // paragraphs are joined with a line break, and the row repeated twice gives two equal lines.
    // Percentage and currency cells both read as the plain 0.05.
    EXPECT_EQ(sheet_lines(path), (std::vector<std::string>{
                                     "name|qty|on|at",
                                     "a  b\nsecond|3|2024-03-01|06:00:00",
                                     "true|0.05|0.05|",
                                     "true|0.05|0.05|",
                                 }));
    // Notes has no rows at all; it is still listed, and fails only when it is read.
    EXPECT_EQ(sheet_lines(path, std::string("notes")), std::vector<std::string>{"! " + path + ": sheet \"Notes\" is empty"});
}

// A password-protected OpenDocument file keeps its manifest in the clear, which says which parts
// are encrypted: reading it says so, as for the other formats, where it failed on the encrypted
// bytes as damaged XML. A part encrypted that the reader does not read changes nothing.
TEST(WorkbookReaders, OdsWithAPasswordSaysItIsEncrypted) {
    ScratchFolder folder;
    // Marks a single part as encrypted, by the encryption-data element inside its file entry. The
    // entry for "/" has none, so the reader has to look at the entries one by one.
    const auto manifest = [](const std::string& encrypted_part) {
        return "<?xml version=\"1.0\"?><manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
               "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
               "<manifest:file-entry manifest:full-path=\"" + encrypted_part + "\" manifest:media-type=\"text/xml\" manifest:size=\"4771\">"
               "<manifest:encryption-data manifest:checksum-type=\"SHA1/1K\" manifest:checksum=\"Z3l3\">"
               "<manifest:algorithm manifest:algorithm-name=\"Blowfish CFB\" manifest:initialisation-vector=\"pMdm\"/>"
               "</manifest:encryption-data></manifest:file-entry></manifest:manifest>";
    };
    // These bytes fail as XML, so a reader that parsed them before looking at the manifest would
    // report damage instead of a password.
    const std::string scrambled = "\x8f\x03<\xd1\x99\x12 not XML \xff\xfe";
    const std::string encrypted = "the workbook is password-protected (encrypted); yolt reads only workbooks saved without a password";
    const std::string plain = folder.path("plain.ods");
    write_sample_ods(plain);
    // Both the result and the optional inside it are dereferenced unchecked, which holds because
    // write_sample_ods has just written content.xml into this package.
    const std::string content = **ZipArchive::open(plain)->read("content.xml");
    const std::string mimetype = "application/vnd.oasis.opendocument.spreadsheet";
    // One encrypted part is enough. When only styles.xml is locked, content.xml is still readable,
    // yet the workbook is refused in the same words.
    for (const char* part : {"content.xml", "styles.xml"}) {
        const std::string path = folder.path(std::string("locked-") + part + ".ods");
        const bool content_locked = std::string_view(part) == "content.xml";
        write_zip(path, {{"mimetype", mimetype}, {"META-INF/manifest.xml", manifest(part)},
                         {"content.xml", content_locked ? scrambled : content}, {"styles.xml", scrambled}});
        EXPECT_EQ(sheet_lines(path), std::vector<std::string>{"! " + path + ": " + encrypted}) << part;
        // Listing the sheets has to give the same message as reading one, since both depend on the
        // locked package.
        Result<std::vector<std::string>> names = list_sheets(path);
        ASSERT_FALSE(names.ok()) << part;
        EXPECT_EQ(names.error().message, path + ": " + encrypted) << part;
    }
    // Damaged, not encrypted: the parser's words stand.
    const std::string damaged = folder.path("damaged.ods");
    // The manifest marks styles.xml, which this package does not contain, so the damage in
    // content.xml is reported as what it is.
    write_zip(damaged, {{"mimetype", mimetype}, {"META-INF/manifest.xml", manifest("styles.xml")}, {"content.xml", scrambled}});
    EXPECT_EQ(sheet_lines(damaged), std::vector<std::string>{"! " + damaged + ": content.xml: Error parsing start element tag at byte 6"});
    // This replaces plain.ods with a package whose only encrypted entry is a thumbnail, a part the
    // reader has no use for.
    write_zip(plain, {{"mimetype", mimetype}, {"META-INF/manifest.xml", manifest("Thumbnails/x.png")}, {"content.xml", content}});
    EXPECT_EQ(sheet_lines(plain).front(), "name|qty|on|at");
}

// A workbook yolt saved, converted by LibreOffice to .xls and .ods and read back.
TEST(WorkbookReaders, LibreOfficeConversionsOfASavedWorkbook) {
    ScratchFolder folder;
    const std::string saved = folder.path("saved.xlsx");
    std::vector<std::pair<std::string, Type>> schema = {{"name", Type::text()}, {"n", Type::int_()}, {"x", Type::decimal()},
                                                        {"on", Type::date()}, {"ok", Type::boolean()},
                                                        {"share", Type::percent()}, {"cost", Type::currency()}};
    // The second name looks like a formula. It has to remain text through the save, the conversion
    // and the reading back.
    ValueList names = {Value::text("alpha"), Value::text("=1+1")};
    ValueList ints = {Value::integer(3), Value::integer(-40)};
    ValueList decimals = {Value::decimal(*Decimal::parse("2.5")), Value::blank()};
    // Dates count days from 1970-01-01, so 0 is that day itself and 19783 is 2024-03-01. In a
    // workbook the same day is 45352, which is 25,569 more.
    ValueList dates = {Value::date(Date{19783}), Value::date(Date{0})};
    ValueList bools = {Value::boolean(true), Value::boolean(false)};
    // Both dereferences rely on the literals below being valid decimals. A percentage is given as
    // its fraction, so "0.05" is five percent and reads back as 0.05.
    auto amount = [](const char* text, QuantityUnit unit) { return Value::quantity(*make_quantity(*Decimal::parse(text), unit)); };
    ValueList shares = {amount("0.05", QuantityUnit::percent()), amount("1", QuantityUnit::percent())};
    ValueList costs = {amount("1.1", QuantityUnit::currency()), amount("-2", QuantityUnit::currency())};
    Value table = Value::table(schema, {names, ints, decimals, dates, bools, shares, costs});
    ASSERT_SAVED(save_workbook(table, saved));
    for (const char* format : {"xls", "ods"}) {
        const int status = testing::soffice_convert(format, folder.path("out"), saved);
        // GTEST_SKIP leaves the whole test, so without LibreOffice neither format is tried.
        if (status == 77) GTEST_SKIP() << "LibreOffice is not installed";
        ASSERT_EQ(status, 0) << format;
        const std::string converted = folder.path(std::string("out/saved.") + format);
        EXPECT_EQ(*list_sheets(converted), std::vector<std::string>{"Sheet1"}) << format;
        std::vector<std::string> lines = sheet_lines(converted);
        // The lines are indexed below, so their number, a header and two rows, is asserted and not
        // merely expected.
        ASSERT_EQ(lines.size(), 3U) << format;
        EXPECT_EQ(lines[0], "name|n|x|on|ok|share|cost") << format;
        // Percent and currency cells are their stored numbers in both.
        EXPECT_TRUE(lines[1].ends_with("|0.05|1.1")) << format << ": " << lines[1];
        // Minus two is stored with its sign and without a currency symbol, and one hundred percent
        // is the number 1.
        EXPECT_TRUE(lines[2].ends_with("|1|-2")) << format << ": " << lines[2];
        // The first 23 characters are the name, both numbers and the date with its closing bar: 6
        // + 2 + 4 + 11. Together with the checks of the line ends this covers each column but ok,
        // whose text is not compared.
        EXPECT_EQ(lines[1].substr(0, 23), "alpha|3|2.5|2024-03-01|") << format;
        // The blank decimal shows as two bars in a row, which keeps the date in its own column.
        // The 20 characters are 5 + 4 + 1 + 10.
        EXPECT_EQ(lines[2].substr(0, 20), "=1+1|-40||1970-01-01") << format;
    }
}

}  // namespace
}  // namespace yolt
