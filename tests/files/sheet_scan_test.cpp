// A workbook sheet loads the same by the pass over its rows, however it is cut (one worker or
// several, windows of a row or two, parts of a few bytes), as read whole as texts: schema text,
// warnings, every cell with its layout, and every error message. On workbooks saved by yolt,
// hand-made packages with every kind of row and cell, the committed fixtures, and sheets the pass
// leaves to the whole-sheet reader (rows out of order, a cell given twice, a range that grows to
// the left, a sparse range, damaged rows).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "engine/values/constructors.hpp"
#include "engine/values/numbers/quantity.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "files/formats/workbook/save.hpp"
#include "files/formats/workbook/xml_bytes.hpp"
#include "files/formats/xlsx/book.hpp"
#include "files/loading/passes/delimited_scan.hpp"
#include "files/loading/file_cache.hpp"
#include "files/loading/schema_loading.hpp"
#include "files_test_support.hpp"
#include "random_sheet_cells.hpp"
#include "table_print.hpp"
#include "workbook_test_support.hpp"

namespace yolt {
namespace {

using testing::ScratchFolder;

// The check's schema text and warnings, then the table, by the pass that converts and by the
// check that infers only with a run of its own.
std::string load_print(const std::string& path, const std::optional<std::string>& sheet, const std::optional<std::string>& schema) {
    std::string out;
    for (const LoadPass pass : {LoadPass::Convert, LoadPass::InferOnly}) {
        clear_file_cache();
        clear_warnings();
        Result<std::string> spec = load_schema_spec(path, sheet, schema, pass);
        if (!spec.ok()) {
            out += "! " + spec.error().message + "\n";
            continue;
        }
        out += *spec + "\n";
        for (const std::string& warning : take_warnings()) out += "warning: " + warning + "\n";
        Result<Value> table = load_with_schema(path, sheet, *spec);
        out += table.ok() ? table_print(*table, true) : "! " + table.error().message + "\n";
    }
    clear_file_cache();
    return out;
}

struct SheetCut {
    const char* name;
    ScanOptions options;
};

const SheetCut kCuts[] = {
    {"one worker, one window", {1, size_t{1} << 30, size_t{1} << 30, true}},
    {"one worker, windows of a row or two", {1, 64, 200, true}},
    {"four workers, small parts", {4, 64, 2048, true}},
    {"three workers, parts of a row", {3, 1, 700, true}},
    {"eight workers, 4 KiB windows", {8, 512, 4096, true}},
};

void expect_same_loads(const std::string& path, const std::vector<std::optional<std::string>>& schemas = {std::nullopt},
                       const std::optional<std::string>& sheet = std::nullopt) {
    SCOPED_TRACE(path);
    for (const std::optional<std::string>& schema : schemas) {
        SCOPED_TRACE(schema.value_or("(inferred)"));
        std::string whole;
        {
            ScanOptions options;
            options.sheet_pass = false;
            const ScanOptionsScope scope(options);
            whole = load_print(path, sheet, schema);
        }
        for (const SheetCut& cut : kCuts) {
            const ScanOptionsScope scope(cut.options);
            EXPECT_EQ(load_print(path, sheet, schema), whole) << cut.name;
        }
        EXPECT_EQ(load_print(path, sheet, schema), whole) << "default options";
    }
}

// A yolt workbook of many rows: a text column of numbers that turns into words late, decimals
// with blanks, dates, date-times, durations (one with months, stored as text), booleans,
// amounts, and texts that need escaping.
void write_saved(const std::string& path, size_t rows) {
    std::vector<std::pair<std::string, Type>> schema = {
        {"code", Type::text()},           {"x", make_optional(Type::decimal())}, {"on", Type::date()},
        {"at", Type::datetime()},         {"span", Type::duration()},           {"ok", Type::boolean()},
        {"cost", Type::currency()},       {"note", Type::text()},               {"status", Type::text()}};
    std::vector<ValueList> columns(schema.size());
    for (size_t row = 0; row < rows; ++row) {
        columns[0].push_back(Value::text(row + 5 >= rows ? "n/a" : std::to_string(row * 3)));
        columns[1].push_back(row % 7 == 3 ? Value::blank() : Value::decimal(*Decimal::parse(fmt::format("{}.{}", row, row % 100))));
        columns[2].push_back(Value::date(Date{static_cast<int64_t>(19'000 + row % 400)}));
        columns[3].push_back(Value::datetime(DateTime{static_cast<int64_t>(19'000 + row % 50), static_cast<int64_t>(row % 3) * 3'600'000'000'000}));
        columns[4].push_back(row == rows / 2 ? Value::duration(Duration{1, 0, DurationUnit::Month})
                                             : Value::duration(Duration{0, static_cast<__int128>(row) * 60'000'000'000, std::nullopt}));
        columns[5].push_back(Value::boolean(row % 3 == 0));
        columns[6].push_back(Value::quantity(*make_quantity(*Decimal::parse(fmt::format("{}.25", row)), QuantityUnit::currency())));
        columns[7].push_back(Value::text(row % 11 == 0 ? " a & <b> \"c\" " : fmt::format("note {} é", row % 17)));
        columns[8].push_back(Value::text(row % 5 == 0 ? "Done" : "Open"));
    }
    std::vector<Elements> stored;
    for (ValueList& column : columns) stored.push_back(std::move(column));
    ASSERT_SAVED(save_workbook(Value::table(std::move(schema), std::move(stored)), path));
}

const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A package of one sheet (its sheetData rows given), shared strings and cell styles of a date, a
// date and time, and an elapsed time; its XML parts in `encoding` (with a byte-order mark), the
// sheet stored when `stored`.
void write_xlsx(const std::string& path, const std::string& rows, const std::vector<std::string>& shared = {},
                XmlEncoding encoding = XmlEncoding::Utf8, bool stored = false) {
    std::string strings = "<?xml version=\"1.0\"?><sst xmlns=\"" + kMain + "\">";
    for (const std::string& text : shared) strings += "<si>" + text + "</si>";
    testing::ZipParts parts = {
        {"[Content_Types].xml", "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"_rels/.rels", testing::package_rels({{"rId1", "officeDocument", "xl/workbook.xml"}})},
        {"xl/workbook.xml", "<workbook xmlns:r=\"r\"><sheets><sheet name=\"Data\" r:id=\"rId1\"/><sheet name=\"Other\" r:id=\"rId2\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", testing::package_rels({{"rId1", "worksheet", "worksheets/s.xml"},
                                                              {"rId2", "worksheet", "worksheets/o.xml"},
                                                              {"rId3", "sharedStrings", "sharedStrings.xml"},
                                                              {"rId4", "styles", "styles.xml"}})},
        {"xl/sharedStrings.xml", strings + "</sst>"},
        {"xl/styles.xml", "<styleSheet xmlns=\"" + kMain + "\"><numFmts><numFmt numFmtId=\"164\" formatCode=\"[h]:mm:ss\"/></numFmts>"
                          "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"22\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>"},
        {"xl/worksheets/s.xml", "<?xml version=\"1.0\"?><worksheet xmlns=\"" + kMain + "\"><sheetData>" + rows + "</sheetData></worksheet>"},
        {"xl/worksheets/o.xml", "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>only</t></is></c></row>"
                                "<row><c><v>1</v></c></row></sheetData></worksheet>"},
    };
    for (auto& [name, bytes] : parts) {
        if (encoding != XmlEncoding::Utf8 && name != "[Content_Types].xml") bytes = testing::xml_encoded(bytes, encoding, true);
    }
    testing::write_zip(path, parts, stored ? std::vector<std::string>{"xl/worksheets/s.xml"} : std::vector<std::string>{});
}

std::string inline_cell(const std::string& reference, const std::string& text) {
    return "<c" + (reference.empty() ? std::string() : " r=\"" + reference + "\"") + " t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}
std::string value_cell(const std::string& reference, const std::string& value, const std::string& extra = "") {
    return "<c" + (reference.empty() ? std::string() : " r=\"" + reference + "\"") + extra + "><v>" + value + "</v></c>";
}

// Every kind of row and cell: a header in row 3 of a range that starts in column B, rows with
// and without numbers, cells with and without references, gaps, a comment and a processing
// instruction between rows, shared strings plain and rich, formulas' texts, booleans, errors,
// empty values, ISO dates, dates, date-times, durations, numbers in exponent form.
std::string hand_rows(size_t rows) {
    std::string out = "<row r=\"1\">" + value_cell("C1", "", " s=\"1\"") + "</row>";
    out += "<row r=\"3\">" + value_cell("B3", "0", " t=\"s\"") + inline_cell("C3", "n") + inline_cell("E3", "when") +
           inline_cell("F3", "span") + inline_cell("G3", " flag ") + inline_cell("H3", "kind") + "</row>";
    for (size_t row = 4; row < rows + 4; ++row) {
        const std::string r = std::to_string(row);
        // Now and then references in lower case.
        const auto at = [&](char column) { return std::string(1, row % 19 == 0 ? static_cast<char>(column - 'A' + 'a') : column) + r; };
        std::string cells = value_cell(at('B'), std::to_string(1 + row % 3), " t=\"s\"");
        cells += value_cell(at('C'), row % 9 == 0 ? "1.5E+3" : std::to_string(row), "");
        if (row % 4 == 0) cells += "<c r=\"" + at('D') + "\" t=\"inlineStr\"><is><t>ex</t><rPh><t>no</t></rPh><r><t>tra</t></r></is></c>";
        cells += value_cell(at('E'), std::to_string(45'000 + row % 30) + (row % 2 ? ".25" : ""), " s=\"2\"");
        if (row % 23 == 0) cells += "<!-- </row> -->";
        cells += value_cell(at('F'), fmt::format("{}", (row % 5) / 8.0), " s=\"3\"");
        cells += row % 6 == 0 ? value_cell(at('G'), "#N/A", " t=\"e\"") : value_cell(at('G'), row % 2 ? "1" : "0", " t=\"b\"");
        cells += row % 10 == 0   ? value_cell(at('H'), "2024-03-01T06:00:00", " t=\"d\"")
                 : row % 7 == 0 ? value_cell(at('H'), "<![CDATA[x</row>y]]>", " t=\"str\"")
                                : value_cell(at('H'), "x &amp; y_x000D_", " t=\"str\"");
        if (row % 50 == 0) out += "<!-- <row r=\"9999\"><c><v>1</v></c></row> --><?pi <row>?>";
        out += row % 13 == 0 ? "<row>" + cells + "</row>" : "<row r=\"" + r + "\" spans=\"2:8\">" + cells + "</row>";
        if (row % 17 == 0) out += "<row r=\"" + std::to_string(++row) + "\"/>";
    }
    return out;
}

// A binary workbook's records: a row before any row header, shared and inline strings, RK
// numbers whole and hundredths, dates, elapsed times, booleans, errors, rows with gaps, a column
// of numbers with a late word, and the records that end the sheet.
std::string xlsb_records(size_t rows, const std::string& tail = "") {
    using testing::RecordWriter;
    RecordWriter sheet;
    sheet.record(129).record(145);
    sheet.record(7, RecordWriter::cell(0) + RecordWriter::u32(0));  // before any row header: row 0
    sheet.record(6, RecordWriter::cell(1) + RecordWriter::wide(u"n"));
    sheet.record(6, RecordWriter::cell(2) + RecordWriter::wide(u"on"));
    sheet.record(6, RecordWriter::cell(3) + RecordWriter::wide(u"span"));
    sheet.record(6, RecordWriter::cell(4) + RecordWriter::wide(u"flag"));
    sheet.record(6, RecordWriter::cell(5) + RecordWriter::wide(u"code"));
    sheet.record(62, RecordWriter::cell(6) + RecordWriter::u8(1) + RecordWriter::wide(u"note") + RecordWriter::u32(0));
    for (uint32_t row = 1; row <= rows; ++row) {
        const uint32_t number = row + row / 40;  // a gap now and then
        sheet.record(0, RecordWriter::u32(number) + std::string(13, '\0'));
        sheet.record(7, RecordWriter::cell(0) + RecordWriter::u32(1 + row % 2));
        sheet.record(2, RecordWriter::cell(1) + RecordWriter::u32(row % 5 == 0 ? ((row * 7) << 2 | 3) : (row << 2 | 2)));
        sheet.record(5, RecordWriter::cell(2, 1) + RecordWriter::f64(45'000.0 + row % 90 + (row % 3 ? 0.5 : 0)));
        sheet.record(5, RecordWriter::cell(3, 2) + RecordWriter::f64(row / 96.0));
        if (row % 7 == 0) {
            sheet.record(3, RecordWriter::cell(4) + RecordWriter::u8(0x07));
        } else {
            sheet.record(4, RecordWriter::cell(4) + RecordWriter::u8(row % 2));
        }
        if (row + 3 == rows) {
            sheet.record(6, RecordWriter::cell(5) + RecordWriter::wide(u"none"));
        } else {
            sheet.record(2, RecordWriter::cell(5) + RecordWriter::u32(row << 2 | 2));
        }
        if (row % 10 == 0) sheet.record(62, RecordWriter::cell(6) + RecordWriter::u8(1) + RecordWriter::wide(u"rich") + RecordWriter::u32(0));
    }
    sheet.record(146).record(130);
    return sheet.bytes() + tail;
}

void write_xlsb_sheet(const std::string& path, const std::string& records) {
    using testing::RecordWriter;
    RecordWriter strings;
    // Rich text (runs after the text) and phonetic text (after the runs).
    const std::string runs = RecordWriter::u32(1) + RecordWriter::u16(0) + RecordWriter::u16(0);
    strings.record(159).record(19, RecordWriter::u8(0) + RecordWriter::wide(u"name"));
    strings.record(19, RecordWriter::u8(1) + RecordWriter::wide(u"alpha") + runs)
        .record(19, RecordWriter::u8(3) + RecordWriter::wide(u" beta ") + runs + RecordWriter::wide(u"no") + RecordWriter::u32(0));
    strings.record(160);
    testing::write_xlsb(path, {{u"Data", records}}, strings.bytes(),
                        testing::xlsb_styles({{164, u"yyyy-mm-dd hh:mm"}, {165, u"[mm]:ss"}}, {0, 164, 165}));
}

// An OpenDocument spreadsheet: data styles in styles.xml and in content.xml, column defaults,
// row groups and header rows, repeated rows and cells that hold values, covered cells, rich
// paragraphs, every value type, a numeric column with a late word, trailing empty rows, and a
// second table.
void write_ods(const std::string& path, const std::string& first_table_rows, const std::string& columns = "", bool stored = false) {
    const std::string office = "urn:oasis:names:tc:opendocument:xmlns:";
    const std::string spaces = "xmlns:office=\"" + office + "office:1.0\" xmlns:table=\"" + office + "table:1.0\" xmlns:text=\"" + office +
                               "text:1.0\" xmlns:style=\"" + office + "style:1.0\" xmlns:number=\"" + office + "datastyle:1.0\"";
    const std::string styles = "<office:document-styles " + spaces + "><office:styles>"
                               "<number:time-style style:name=\"Nspan\" number:truncate-on-overflow=\"false\"><number:hours/>"
                               "<number:text>:</number:text><number:minutes/></number:time-style>"
                               "<style:style style:name=\"Span\" style:family=\"table-cell\" style:data-style-name=\"Nspan\"/>"
                               "</office:styles></office:document-styles>";
    const std::string content =
        "<?xml version=\"1.0\"?><office:document-content " + spaces + "><office:scripts/>"
        "<office:automatic-styles><number:date-style style:name=\"Nat\"><number:year/><number:text>-</number:text><number:month/>"
        "<number:hours/></number:date-style><number:time-style style:name=\"Nclock\"><number:hours/></number:time-style>"
        "<style:style style:name=\"at\" style:family=\"table-cell\" style:data-style-name=\"Nat\"/>"
        "<style:style style:name=\"clock\" style:family=\"table-cell\" style:data-style-name=\"Nclock\"/>"
        "<style:style style:name=\"span2\" style:family=\"table-cell\" style:parent-style-name=\"Span\"/>"
        "</office:automatic-styles><office:body><office:spreadsheet><table:calculation-settings/>"
        "<table:table table:name=\"Moves &amp; more\">" + columns + first_table_rows +
        "</table:table><table:table table:name=\"Second\"><table:table-row><table:table-cell office:value-type=\"string\">"
        "<text:p>only</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet></office:body></office:document-content>";
    testing::write_zip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"styles.xml", styles}, {"content.xml", content}},
                       stored ? std::vector<std::string>{"content.xml"} : std::vector<std::string>{});
}

std::string ods_cell(const std::string& type, const std::string& value, const std::string& extra = "") {
    const std::string attribute = type == "date" ? "date-value" : type == "time" ? "time-value" : type == "boolean" ? "boolean-value" : "value";
    return "<table:table-cell office:value-type=\"" + type + "\" office:" + attribute + "=\"" + value + "\"" + extra + "/>";
}
std::string ods_text(const std::string& paragraph, const std::string& extra = "") {
    return "<table:table-cell office:value-type=\"string\"" + extra + "><text:p>" + paragraph + "</text:p></table:table-cell>";
}

std::string ods_rows(size_t rows) {
    std::string out = "<table:table-header-rows><table:table-row>" + ods_text("name") + ods_text("n") + ods_text("at") + ods_text("clock") +
                      ods_text("span") + ods_text("share") + ods_text("ok") + ods_text("code") + "</table:table-row></table:table-header-rows>";
    out += "<table:table-row-group>";
    for (size_t row = 0; row < rows; ++row) {
        std::string cells = ods_text(row % 9 == 0 ? "a<text:s text:c=\"2\"/><text:span>b</text:span><text:line-break/>c" : "name " + std::to_string(row % 5));
        cells += ods_cell("float", std::to_string(row) + (row % 4 == 0 ? ".5" : ""));
        cells += ods_cell("date", row % 3 ? fmt::format("2024-03-{:02}T0{}:30:00", 1 + row % 28, row % 9) : fmt::format("2024-03-{:02}", 1 + row % 28),
                          " table:style-name=\"at\"");
        cells += ods_cell("time", fmt::format("PT{}H{}M00S", row % 24, row % 60), " table:style-name=\"clock\"");
        cells += ods_cell("time", fmt::format("PT{}H00M00S", row % 50), " table:style-name=\"span2\"");
        cells += row % 7 == 0 ? "<table:covered-table-cell/>" : ods_cell("percentage", "0." + std::to_string(row % 90 + 10));
        cells += row % 11 == 0 ? "<table:table-cell table:formula=\"of:=1/0\" office:value-type=\"float\" office:value=\"1\" "
                                 "xmlns:calcext=\"c\" calcext:value-type=\"error\"/>"
                               : ods_cell("boolean", row % 2 ? "true" : "false");
        cells += row + 2 == rows ? ods_text("none") : ods_cell("float", std::to_string(row * 7), " table:number-columns-repeated=\"1\"");
        const std::string repeat = row % 37 == 0 ? " table:number-rows-repeated=\"3\"" : "";
        out += "<table:table-row" + repeat + ">" + cells + "<table:table-cell table:number-columns-repeated=\"1016\"/></table:table-row>";
        if (row % 53 == 0) out += "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell table:number-columns-repeated=\"1024\"/></table:table-row>";
    }
    out += "</table:table-row-group>";
    return out + "<table:table-row table:number-rows-repeated=\"1048000\"><table:table-cell table:number-columns-repeated=\"1024\"/></table:table-row>";
}

TEST(SheetScan, WorkbooksLoadAsReadWhole) {
    ScratchFolder folder;
    const std::string saved = folder.path("saved.xlsx");
    write_saved(saved, 1'500);
    expect_same_loads(saved, {std::nullopt, std::string("code:text, .."), std::string("span:duration, ON:date, x:decimal?, ..")});

    const std::string hand = folder.path("hand.xlsx");
    const std::vector<std::string> shared = {"<t>name</t>", "<t>rich </t><rPh><t>no</t></rPh><r><t>text</t></r>",
                                             "<t xml:space=\"preserve\"> padded </t>", "<t>007</t>"};
    write_xlsx(hand, hand_rows(400), shared);
    expect_same_loads(hand, {std::nullopt, std::string("when:datetime?, ..")});
    expect_same_loads(hand, {std::nullopt}, std::string("OTHER"));
    // The same package in UTF-16 loads as it does.
    for (const XmlEncoding encoding : {XmlEncoding::Utf16Le, XmlEncoding::Utf16Be}) {
        const std::string wide = folder.path(fmt::format("hand{}.xlsx", static_cast<int>(encoding)));
        write_xlsx(wide, hand_rows(400), shared, encoding);
        expect_same_loads(wide);
        EXPECT_EQ(load_print(wide, std::nullopt, std::nullopt), load_print(hand, std::nullopt, std::nullopt));
    }

    const std::string xlsb = folder.path("records.xlsb");
    write_xlsb_sheet(xlsb, xlsb_records(600));
    expect_same_loads(xlsb, {std::nullopt, std::string("flag:boolean?, code:int, ..")});

    const std::string ods = folder.path("moves.ods");
    write_ods(ods, ods_rows(500), "<table:table-column-group><table:table-column table:number-columns-repeated=\"2\"/></table:table-column-group>"
                                  "<table:table-column table:default-cell-style-name=\"clock\"/>");
    expect_same_loads(ods, {std::nullopt, std::string("span:duration, ..")});
    expect_same_loads(ods, {std::nullopt}, std::string("second"));

    // Every committed workbook, other writers' too (those the pass does not read load the same
    // whatever the options).
    size_t fixtures = 0;
    for (const char* subfolder : {"/fixtures", "/fixtures/xls"}) {
        for (const auto& entry : std::filesystem::directory_iterator(std::string(YOLT_TEST_DIR) + subfolder)) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".xlsx" && extension != ".xlsb" && extension != ".ods" && extension != ".xls" && extension != ".fods") continue;
            expect_same_loads(entry.path().string());
            ++fixtures;
        }
    }
    EXPECT_GE(fixtures, 14U);
    // LibreOffice's own .ods of the saved workbook.
    const int status = testing::soffice_convert("ods", folder.path("out"), saved);
    if (status == 77) GTEST_SKIP() << "LibreOffice is not installed";
    ASSERT_EQ(status, 0);
    expect_same_loads(folder.path("out/saved.ods"));
}

// Texts load as saved on every path: every kind of cell saved at random, and escapes written by
// hand, in inline and shared strings (a surrogate pair escaped as two units is one character, a
// lone surrogate U+FFFD, NUL a character).
TEST(SheetScan, TextsLoadAsSavedOnEveryPath) {
    ScratchFolder folder;
    const std::string saved = folder.path("random.xlsx");
    ASSERT_SAVED(save_workbook(testing::random_sheet_cells(69, 1'200).table, saved));
    expect_same_loads(saved, {std::nullopt, std::string("text:text?, coded:text, mixed:text?, ..")});

    const std::vector<std::string> escapes = {"a_xD83D__xDE00_b", "_xD834__xDD1E_", "_xd83d__xde00_", "lone _xD83D_ high",
                                              "lone _xDE00_ low", "_xDE00__xD83D_", "_xD83D__x0041_", "nul _x0000_ inside",
                                              "_x005F_xD83D__x005F_xDE00_", "_xD83D_&#x5F;xDE00_"};
    std::string rows = "<row r=\"1\">" + inline_cell("A1", "inline") + value_cell("B1", "0", " t=\"s\"") + "</row>";
    std::vector<std::string> shared = {"<t>shared</t>"};
    for (size_t at = 0; at < escapes.size(); ++at) {
        const std::string r = std::to_string(at + 2);
        rows += "<row r=\"" + r + "\">" + inline_cell("A" + r, escapes[at]) + value_cell("B" + r, std::to_string(at + 1), " t=\"s\"") + "</row>";
        shared.push_back("<t>" + escapes[at] + "</t>");
    }
    const std::string hand = folder.path("escapes.xlsx");
    write_xlsx(hand, rows, shared);
    expect_same_loads(hand);
    const std::string loaded = load_print(hand, std::nullopt, std::nullopt);
    for (const char* text : {"a\U0001F600b", "\U0001D11E", "lone \uFFFD high", "lone \uFFFD low", "\uFFFD\uFFFD", "\uFFFDA",
                             "_xD83D__xDE00_"}) {
        EXPECT_NE(loaded.find(text), std::string::npos) << text << "\n" << loaded;
    }
}

// A cell text longer than a cell holds (lowered to 8 bytes here), inline or shared, is refused
// on every path, naming its sheet and row.
TEST(SheetScan, ACellPastTheCellLimitIsRefusedAtItsRow) {
    const CellLimitScope limit(8);
    ScratchFolder folder;
    std::string rows = "<row r=\"1\">" + inline_cell("A1", "a") + inline_cell("B1", "b") + "</row>";
    for (size_t row = 2; row < 40; ++row) {
        const std::string r = std::to_string(row);
        rows += "<row r=\"" + r + "\">" + value_cell("A" + r, r) + inline_cell("B" + r, "12345678") + "</row>";
    }
    const std::string inline_path = folder.path("inline.xlsx");
    write_xlsx(inline_path, rows + "<row r=\"41\">" + inline_cell("B41", "123456789") + "</row>");
    const std::string shared_path = folder.path("shared.xlsx");
    write_xlsx(shared_path, rows + "<row r=\"41\">" + value_cell("A41", "0", " t=\"s\"") + "</row>", {"<t>123456789</t>"});
    for (const std::string& path : {inline_path, shared_path}) {
        expect_same_loads(path);
        EXPECT_NE(load_print(path, std::nullopt, std::nullopt)
                      .find(": sheet \"Data\", row 41: a cell is longer than 8 bytes, the most a cell holds"),
                  std::string::npos)
            << load_print(path, std::nullopt, std::nullopt);
    }
}

// A sheet part the package lacks fails alike on every path, naming the part.
TEST(SheetScan, AMissingSheetPartFailsOnEveryPath) {
    ScratchFolder folder;
    for (const char* target : {"worksheets/gone.xml", "../../../../etc/passwd"}) {
        const std::string path = folder.path("missing.xlsx");
        testing::write_zip(path, {{"_rels/.rels", testing::package_rels({{"rId1", "officeDocument", "xl/workbook.xml"}})},
                                  {"xl/workbook.xml", "<workbook xmlns:r=\"r\"><sheets><sheet name=\"Data\" r:id=\"rId1\"/></sheets></workbook>"},
                                  {"xl/_rels/workbook.xml.rels", testing::package_rels({{"rId1", "worksheet", target}})},
                                  {"xl/worksheets/s.xml", "<worksheet><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>"}});
        expect_same_loads(path);
        EXPECT_NE(load_print(path, std::nullopt, std::nullopt).find(": the package has no part "), std::string::npos) << target;
    }
}

// What the pass leaves to the whole-sheet reader still loads as that reader loads it.
TEST(SheetScan, SheetsLeftToTheWholeSheetReader) {
    ScratchFolder folder;
    const std::string header = "<row r=\"1\">" + inline_cell("A1", "a") + inline_cell("B1", "b") + "</row>";
    const auto row = [](size_t number, const std::string& a, const std::string& b) {
        const std::string r = std::to_string(number);
        return "<row r=\"" + r + "\">" + value_cell("A" + r, a) + value_cell("B" + r, b) + "</row>";
    };
    std::string many;
    for (size_t number = 2; number < 300; ++number) many += row(number, std::to_string(number), "1");
    const std::vector<std::pair<std::string, std::string>> sheets = {
        {"out_of_order.xlsx", header + many + row(100, "9", "9") + row(300, "3", "3")},
        {"twice.xlsx", header + many + "<row r=\"300\">" + value_cell("A300", "1") + value_cell("A300", "2") + "</row>"},
        {"leftward.xlsx", "<row r=\"1\">" + inline_cell("B1", "a") + inline_cell("C1", "b") + "</row>" + many},
        {"named_elsewhere.xlsx", header + many + "<row r=\"300\">" + value_cell("A301", "1") + "</row>"},
        {"unnumbered_nan.xlsx", header + many + "<row>" + value_cell("", "NaN") + "</row>"},
        {"numbered_nan.xlsx", header + many + row(300, "NaN", "1")},
        {"not_closed.xlsx", header + many + "<row r=\"300\"><c><v>1</v></c>"},
        {"mismatched.xlsx", header + many + "<row r=\"300\"><c><v>1</c></row>" + row(301, "1", "1")},
        {"odd_between.xlsx", header + many + "<ext><open></ext>" + row(300, "3", "3")},
        {"bad_reference.xlsx", header + many + "<row r=\"300\">" + value_cell("1A", "1") + "</row>"},
        {"missing_string.xlsx", header + many + "<row r=\"300\">" + value_cell("A300", "7", " t=\"s\"") + "</row>"},
        {"bad_row_number.xlsx", header + many + "<row r=\"9999999\">" + value_cell("", "1") + "</row>"},
        {"past_last_row.xlsx", header + many + "<row r=\"1048576\">" + value_cell("A1048576", "1") + "</row><row>" + value_cell("", "2") + "</row>"},
        {"no_text.xlsx", "<row r=\"1\">" + value_cell("A1", "#N/A", " t=\"e\"") + "</row>"},
    };
    for (const auto& [name, rows] : sheets) {
        const std::string path = folder.path(name);
        write_xlsx(path, rows);
        expect_same_loads(path, {std::nullopt, std::string("a:int, b:int")});
    }
    // Binary rows given twice, out of order, and a part cut inside a record.
    const auto header_record = [](uint32_t number) { return testing::RecordWriter().record(0, testing::RecordWriter::u32(number) + std::string(13, '\0')).bytes(); };
    const std::string records = xlsb_records(300);
    const size_t end = records.size() - 8;  // before the records that end the sheet
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"twice.xlsb", records.substr(0, end) + header_record(5) + testing::RecordWriter().record(2, testing::RecordWriter::cell(1) + testing::RecordWriter::u32(9 << 2 | 2)).bytes()},
             {"cut.xlsb", records.substr(0, records.size() / 2 + 3)}}) {
        const std::string path = folder.path(name);
        write_xlsb_sheet(path, bytes);
        expect_same_loads(path);
    }

    // OpenDocument rows the cut leaves alone: a table in a cell, a column after the rows, a row
    // never closed, a cell past the longest text.
    const std::string row_of = "<table:table-row>" + ods_text("1") + ods_text("2") + "</table:table-row>";
    std::string ods_many;
    for (size_t number = 0; number < 200; ++number) ods_many += row_of;
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"nested.ods", ods_many + "<table:table-row><table:table-cell><table:table><table:table-row>" + ods_text("x") +
                           "</table:table-row></table:table></table:table-cell></table:table-row>" + ods_many},
        {"late_column.ods", ods_many + "<table:table-column table:default-cell-style-name=\"clock\"/>" + ods_many},
        {"long_text.ods", ods_many + "<table:table-row>" + ods_text(std::string(40'000, 'x')) + "</table:table-row>"},
    };
    for (const auto& [name, rows] : tables) {
        const std::string path = folder.path(name);
        write_ods(path, rows);
        expect_same_loads(path);
    }

    // A wide header over one value a row: past the sparse limit the whole-sheet reader refuses it.
    std::string wide = "<row r=\"1\">";
    for (size_t column = 0; column < 12'000; ++column) wide += value_cell("", std::to_string(column));
    wide += "</row>";
    for (size_t number = 2; number < 3'000; ++number) wide += "<row r=\"" + std::to_string(number) + "\">" + value_cell("", "1") + "</row>";
    const std::string sparse = folder.path("sparse.xlsx");
    write_xlsx(sparse, wide);
    ScanOptions options;
    options.workers = 4;
    const ScanOptionsScope scope(options);
    const std::string loaded = load_print(sparse, std::nullopt, std::nullopt);
    EXPECT_NE(loaded.find("too sparse to load"), std::string::npos) << loaded.substr(0, 300);
}

// Long stretches of white space before the sheet data, between rows and inside a row load as
// read whole, however the windows cut them; a row too long to hold is refused by both readers.
TEST(SheetScan, LongStretchesWithoutARowAndARowTooLong) {
    ScratchFolder folder;
    // A little more than the cut reads at a time.
    const std::string gap((size_t{1} << 20) + 1000, ' ');
    std::string rows = "<row r=\"1\">" + inline_cell("A1", "a") + inline_cell("B1", "b") + "</row>" + gap;
    for (size_t number = 2; number < 40; ++number) {
        const std::string r = std::to_string(number);
        rows += "<row r=\"" + r + "\">" + value_cell("A" + r, r) + (number % 9 == 0 ? gap : "") + value_cell("B" + r, "1") + "</row>";
        if (number % 13 == 0) rows += gap;
    }
    const std::string gaps = folder.path("gaps.xlsx");
    write_xlsx(gaps, gap + rows);
    expect_same_loads(gaps);

    const std::string wide = folder.path("wide.xlsx");
    write_xlsx(wide, rows + "<row r=\"40\">" + value_cell("A40", "1") + std::string(kMaxRowBytes, '\n') + "</row>");
    std::string whole;
    {
        ScanOptions options;
        options.sheet_pass = false;
        const ScanOptionsScope scope(options);
        whole = load_print(wide, std::nullopt, std::nullopt);
    }
    EXPECT_EQ(load_print(wide, std::nullopt, std::nullopt), whole);
    EXPECT_NE(whole.find(wide + ": xl/worksheets/s.xml: row 40 takes more than 64 MiB, more than a row of a sheet holds"), std::string::npos) << whole;
}

// A stored part whose bytes no longer match its CRC-32 (1005 made 9005) fails with the CRC error
// on every path, though the rows end before the part does.
TEST(SheetScan, APartThatFailsItsCrcIsRefusedOnEveryPath) {
    ScratchFolder folder;
    const auto damage = [](const std::string& path, const std::string& needle) {
        std::string bytes = testing::read_file_text(path);
        const size_t at = bytes.find(needle);
        ASSERT_NE(at, std::string::npos) << needle;
        bytes[bytes.find("1005", at)] = '9';
        std::ofstream(path, std::ios::binary) << bytes;
    };
    std::string rows = "<row r=\"1\">" + inline_cell("A1", "amount") + "</row>";
    for (size_t number = 2; number < 12; ++number) rows += "<row r=\"" + std::to_string(number) + "\">" + value_cell("", std::to_string(1'000 + number)) + "</row>";
    const std::string xlsx = folder.path("crc.xlsx");
    write_xlsx(xlsx, rows, {}, XmlEncoding::Utf8, true);
    damage(xlsx, "<v>1005</v>");
    expect_same_loads(xlsx);
    EXPECT_NE(load_print(xlsx, std::nullopt, std::nullopt).find(xlsx + ": xl/worksheets/s.xml: CRC error"), std::string::npos);

    std::string table = "<table:table-row>" + ods_text("amount") + "</table:table-row>";
    for (size_t number = 2; number < 12; ++number) table += "<table:table-row>" + ods_cell("float", std::to_string(1'000 + number)) + "</table:table-row>";
    const std::string ods = folder.path("crc.ods");
    write_ods(ods, table, "", true);
    damage(ods, "office:value=\"1005\"");
    expect_same_loads(ods);
    EXPECT_NE(load_print(ods, std::nullopt, std::nullopt).find(ods + ": content.xml: CRC error"), std::string::npos);
}

}  // namespace
}  // namespace yolt
