// Workbook packages as other programs write them: XML parts in every encoding XML allows, rich
// strings, cell references and part names in other letter cases, a workbook part outside xl/, a
// row past the sheet's last, and the cut of a sheet's rows wherever its reads end (markup that
// holds "</row>", long stretches without a row, a row too long to hold).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/ground/text_helpers.hpp"
#include "files/formats/workbook/file.hpp"
#include "files/formats/workbook/xml_bytes.hpp"
#include "files/formats/xlsx/book.hpp"
#include "files/loading/data_file_reader.hpp"
#include "files_test_support.hpp"
#include "workbook_test_support.hpp"

namespace yolt {
namespace {

using namespace std::string_literals;
using testing::RecordWriter;
using testing::ScratchFolder;
using testing::xml_encoded;

std::vector<std::string> sheet_lines(const std::string& path, const std::optional<std::string>& sheet = std::nullopt) {
    Result<SharedRawTable> rows = read_table_rows(path, sheet);
    if (!rows.ok()) return {"! " + rows.error().message};
    return testing::table_lines(**rows);
}

std::string fixture(const std::string& name) { return std::string(YOLT_TEST_DIR) + "/fixtures/" + name; }

// A package of one sheet named S whose sheet data holds `rows`, and shared strings of `shared`
// items.
void write_book(const std::string& path, const std::string& rows, const std::string& shared = "") {
    testing::write_zip(path,
                       {{"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
                        {"_rels/.rels", testing::package_rels({{"rId1", "officeDocument", "xl/workbook.xml"}})},
                        {"xl/workbook.xml", "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
                        {"xl/_rels/workbook.xml.rels", testing::package_rels({{"rId1", "worksheet", "worksheets/s.xml"},
                                                                              {"rId2", "sharedStrings", "sharedStrings.xml"}})},
                        {"xl/sharedStrings.xml", "<sst>" + shared + "</sst>"},
                        {"xl/worksheets/s.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"}});
}

TEST(WorkbookPackages, AnXmlPartsEncodingIsToldByItsFirstBytes) {
    const std::vector<std::pair<std::string, XmlEncoding>> heads = {
        {"<?xml version=\"1.0\"?><a/>", XmlEncoding::Utf8},
        {"\xEF\xBB\xBF<a/>", XmlEncoding::Utf8},
        {"\xFF\xFE<\0"s, XmlEncoding::Utf16Le},
        {"\xFE\xFF\0<"s, XmlEncoding::Utf16Be},
        {"<\0?\0"s, XmlEncoding::Utf16Le},
        {"\0<\0?"s, XmlEncoding::Utf16Be},
        {"<\0a\0"s, XmlEncoding::Utf16Le},
        {"\xFF\xFE\0\0"s, XmlEncoding::Utf32Le},
        {"\0\0\xFE\xFF"s, XmlEncoding::Utf32Be},
        {"<\0\0\0"s, XmlEncoding::Utf32Le},
        {"\0\0\0<"s, XmlEncoding::Utf32Be},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", XmlEncoding::Latin1},
        {"<?xml version='1.0' encoding = 'Latin1' ?><a/>", XmlEncoding::Latin1},
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a/>", XmlEncoding::Utf8},
        {"<?xml version=\"1.0\"?><a encoding=\"latin1\"/>", XmlEncoding::Utf8},
        {"<a", XmlEncoding::Utf8},
    };
    for (const auto& [head, encoding] : heads) EXPECT_EQ(xml_encoding(head), encoding) << head;
}

TEST(WorkbookPackages, PartsInOtherEncodingsDecodeToUtf8InAnyPieces) {
    const std::string text = "<?xml version=\"1.0\"?><a b=\"\xC3\xA9\">\xE2\x82\xAC \xF0\x9F\x98\x80</a>";
    for (const XmlEncoding encoding : {XmlEncoding::Utf16Le, XmlEncoding::Utf16Be, XmlEncoding::Utf32Le, XmlEncoding::Utf32Be}) {
        for (const bool mark : {true, false}) {
            const std::string raw = xml_encoded(text, encoding, mark);
            SCOPED_TRACE(fmt::format("encoding {}, mark {}", static_cast<int>(encoding), mark));
            EXPECT_EQ(xml_encoding(raw), encoding);
            EXPECT_EQ(xml_utf8(raw), text);
            for (size_t piece = 1; piece <= 5; ++piece) {
                XmlDecoder decoder(encoding);
                std::string out;
                for (size_t at = 0; at < raw.size(); at += piece) decoder.decode(raw.substr(at, piece), false, out);
                decoder.decode("", true, out);
                EXPECT_EQ(out, text) << "pieces of " << piece;
            }
        }
    }
    const std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xC3\xA9</a>";
    EXPECT_EQ(xml_utf8(xml_encoded(latin, XmlEncoding::Latin1, false)), latin);
    EXPECT_EQ(xml_utf8(text), text);
    // Units that stand for no character.
    const std::string replaced = "\xEF\xBF\xBD";
    const std::vector<std::tuple<XmlEncoding, std::string, std::string>> damaged = {
        {XmlEncoding::Utf16Le, "<\0\x00\xD8" "a\0"s, "<" + replaced + "a"},       // a high surrogate alone
        {XmlEncoding::Utf16Le, "<\0\x00\xDC"s, "<" + replaced},                 // a low surrogate alone
        {XmlEncoding::Utf16Le, "<\0\x3D\xD8"s, "<" + replaced},                 // a high surrogate at the end
        {XmlEncoding::Utf16Be, "\0<\0"s, "<" + replaced},                       // a unit cut off
        {XmlEncoding::Utf32Le, "<\0\0\0\0\0\x11\0"s, "<" + replaced},           // past U+10FFFF
        {XmlEncoding::Utf32Be, "\0\0\0<\0\0\xD8\0"s, "<" + replaced},           // a surrogate
    };
    for (const auto& [encoding, raw, expected] : damaged) {
        XmlDecoder decoder(encoding);
        std::string out;
        decoder.decode(raw, true, out);
        EXPECT_EQ(out, expected);
    }
}

// Every XML part of a package in another encoding (sheets streamed, other parts read whole)
// reads as its UTF-8 twin does.
TEST(WorkbookPackages, PartsInUtf16Utf32AndLatin1ReadAsTheirUtf8Twins) {
    ScratchFolder folder;
    const auto write = [&](const std::string& name, bool other) {
        const auto as = [&](const std::string& text, XmlEncoding encoding, bool mark) {
            return other ? xml_encoded(text, encoding, mark) : text;
        };
        const std::string declared = other ? "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" : "<?xml version=\"1.0\"?>";
        const std::string sheet = declared + "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
                                  "<c r=\"B1\" t=\"inlineStr\"><is><t>\xC3\xA9lan</t></is></c></row>"
                                  "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\"><v>2.5</v></c></row></sheetData></worksheet>";
        const std::string latin = std::string(other ? "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" : "<?xml version=\"1.0\"?>") +
                                  "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>caf\xC3\xA9</t></is></c></row></sheetData></worksheet>";
        const std::string path = folder.path(name);
        testing::write_zip(path, {
            {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
            {"_rels/.rels", as(testing::package_rels({{"rId1", "officeDocument", "xl/workbook.xml"}}), XmlEncoding::Utf16Be, true)},
            {"xl/workbook.xml", as(declared + "<workbook xmlns:r=\"r\"><sheets><sheet name=\"Donn\xC3\xA9" "es\" r:id=\"rId1\"/>"
                                              "<sheet name=\"L\" r:id=\"rId2\"/></sheets></workbook>", XmlEncoding::Utf16Le, false)},
            {"xl/_rels/workbook.xml.rels", as(testing::package_rels({{"rId1", "worksheet", "worksheets/s.xml"},
                                                                     {"rId2", "worksheet", "worksheets/l.xml"},
                                                                     {"rId3", "sharedStrings", "sharedStrings.xml"}}),
                                              XmlEncoding::Utf32Le, true)},
            {"xl/sharedStrings.xml", as(declared + "<sst><si><t>na\xC3\xAFve</t></si><si><t>\xE2\x82\xAC \xF0\x9F\x98\x80</t></si></sst>",
                                        XmlEncoding::Utf16Be, false)},
            {"xl/worksheets/s.xml", as(sheet, XmlEncoding::Utf16Le, true)},
            {"xl/worksheets/l.xml", other ? xml_encoded(latin, XmlEncoding::Latin1, false) : latin},
        });
        return path;
    };
    const std::string twin = write("twin.xlsx", false);
    const std::string other = write("other.xlsx", true);
    EXPECT_EQ(*list_sheets(other), (std::vector<std::string>{"Donn\xC3\xA9" "es", "L"}));
    EXPECT_EQ(sheet_lines(twin), (std::vector<std::string>{"na\xC3\xAFve|\xC3\xA9lan", "\xE2\x82\xAC \xF0\x9F\x98\x80|2.5"}));
    EXPECT_EQ(sheet_lines(other), sheet_lines(twin));
    EXPECT_EQ(sheet_lines(other, std::string("L")), std::vector<std::string>{"caf\xC3\xA9"});
}

// A string made of a plain text and rich-text runs keeps every part's text in order, and none
// of its phonetic runs: shared and inline strings in .xlsx, shared strings and rich-string cells
// in .xlsb.
TEST(WorkbookPackages, RichStringsKeepEveryPartInOrder) {
    ScratchFolder folder;
    const std::string xlsx = folder.path("rich.xlsx");
    write_book(xlsx,
               "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">plain </t>"
               "<r><rPr><b/></rPr><t>rich</t></r><rPh sb=\"0\" eb=\"1\"><t>no</t></rPh></is></c></row>"
               "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\" t=\"inlineStr\"><is><r><t>1</t></r><t>2</t></is></c></row>",
               "<si><t xml:space=\"preserve\">ARREST BOOKINGS for </t><r><t>01/30/17</t></r></si>"
               "<si><r><t>a</t></r><t>b</t><rPh sb=\"0\" eb=\"1\"><t>no</t></rPh><r><rPr><i/></rPr><t>c</t></r><phoneticPr fontId=\"1\"/></si>");
    EXPECT_EQ(sheet_lines(xlsx), (std::vector<std::string>{"ARREST BOOKINGS for 01/30/17|plain rich", "abc|12"}));

    // Binary strings: flags (rich text 1, phonetic 2), the whole text, then runs and phonetic text.
    const std::string runs = RecordWriter::u32(2) + RecordWriter::u16(0) + RecordWriter::u16(0) + RecordWriter::u16(2) + RecordWriter::u16(1);
    const std::string phonetic = RecordWriter::wide(u"no") + RecordWriter::u32(0);
    RecordWriter strings;
    strings.record(159)
        .record(19, RecordWriter::u8(1) + RecordWriter::wide(u"rich text") + runs)
        .record(19, RecordWriter::u8(3) + RecordWriter::wide(u"both") + runs + phonetic)
        .record(19, RecordWriter::u8(2) + RecordWriter::wide(u"sound") + phonetic)
        .record(160);
    RecordWriter sheet;
    sheet.record(129).record(145);
    sheet.record(0, RecordWriter::u32(0) + std::string(13, '\0'));
    sheet.record(7, RecordWriter::cell(0) + RecordWriter::u32(0));
    sheet.record(62, RecordWriter::cell(1) + RecordWriter::u8(1) + RecordWriter::wide(u"rich cell") + runs);
    sheet.record(0, RecordWriter::u32(1) + std::string(13, '\0'));
    sheet.record(7, RecordWriter::cell(0) + RecordWriter::u32(1));
    sheet.record(7, RecordWriter::cell(1) + RecordWriter::u32(2));
    sheet.record(62, RecordWriter::cell(2) + RecordWriter::u8(3) + RecordWriter::wide(u"said") + runs + phonetic);
    sheet.record(146).record(130);
    const std::string xlsb = folder.path("rich.xlsb");
    testing::write_xlsb(xlsb, {{u"S", sheet.bytes()}}, strings.bytes(), testing::xlsb_styles({}, {0}));
    EXPECT_EQ(sheet_lines(xlsb), (std::vector<std::string>{"rich text|rich cell|column_3", "both|sound|said"}));
}

std::string upper_case_member(const std::string& name) { return upper_case_simple(name); }

// Lower-case cell references, part names that differ from the relationships only in letter
// case, and a workbook part outside xl/ that the package's relationships name: as committed
// files of other programs have them, and in a binary workbook made so.
TEST(WorkbookPackages, PackagesOfOtherProgramsLoad) {
    const std::vector<std::string> minimal = sheet_lines(fixture("minimal_package.xlsx"));
    ASSERT_GE(minimal.size(), 2U);
    EXPECT_EQ(minimal[0].substr(0, minimal[0].find('|')), "ARREST BOOKINGS for 01/30/17");
    EXPECT_EQ(sheet_lines(fixture("LowerCaseReferenceAttribute.xlsx")),
              (std::vector<std::string>{"A1|B1|column_3|D1|E1", "A2||C2||E2", "A3||||E3"}));
    EXPECT_EQ(sheet_lines(fixture("issue_419.xlsx")), std::vector<std::string>{"Hello"});
    const std::vector<std::string> wtf = sheet_lines(fixture("wtf_path.xlsb"));
    ASSERT_GE(wtf.size(), 2U);
    EXPECT_EQ(wtf[0], "1|2|3|column_4");
    EXPECT_EQ(wtf[1], "true|false||sheetjs");

    ScratchFolder folder;
    RecordWriter strings;
    strings.record(159).record(19, RecordWriter::u8(0) + RecordWriter::wide(u"id")).record(160);
    RecordWriter sheet;
    sheet.record(129).record(145).record(0, RecordWriter::u32(0) + std::string(13, '\0'));
    sheet.record(7, RecordWriter::cell(0) + RecordWriter::u32(0)).record(0, RecordWriter::u32(1) + std::string(13, '\0'));
    sheet.record(2, RecordWriter::cell(0) + RecordWriter::u32((42U << 2) | 2)).record(146).record(130);
    const std::string xlsb = folder.path("moved.xlsb");
    testing::write_xlsb(xlsb, {{u"Data", sheet.bytes()}}, strings.bytes(), testing::xlsb_styles({}, {0}), "book/", upper_case_member);
    EXPECT_EQ(*list_sheets(xlsb), std::vector<std::string>{"Data"});
    EXPECT_EQ(sheet_lines(xlsb), (std::vector<std::string>{"id", "42"}));
}

// A row after the sheet's last row (1,048,576) is refused, as one numbered past it is.
TEST(WorkbookPackages, ARowPastTheSheetsLastIsRefused) {
    ScratchFolder folder;
    const std::string last = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c></row>"
                             "<row r=\"1048576\"><c r=\"A1048576\"><v>1</v></c></row>";
    const std::string fits = folder.path("fits.xlsx");
    write_book(fits, last);
    EXPECT_EQ(sheet_lines(fits), (std::vector<std::string>{"a", "1"}));
    const std::string past = folder.path("past.xlsx");
    write_book(past, last + "<row><c><v>2</v></c></row>");
    EXPECT_EQ(sheet_lines(past),
              std::vector<std::string>{"! " + past + ": xl/worksheets/s.xml: a row after row 1,048,576, the sheet's last, is out of range"});
}

// The rows the cutter gives of a sheet part read a MiB at a time, the most room a window took,
// and the cut's failure.
struct CutRows {
    std::vector<std::string> rows;
    size_t most_room = 0;
    std::string failure;
};
CutRows cut_rows(const std::string& path) {
    CutRows out;
    Result<ZipArchive> archive = ZipArchive::open(path);
    if (!archive.ok()) return CutRows{{}, 0, archive.error().message};
    Result<std::optional<ZipArchive::Member>> member = archive->open_member("xl/worksheets/s.xml");
    if (!member.ok() || !*member) return CutRows{{}, 0, "no sheet part"};
    OoxmlRowCutter cutter(std::move(**member), "xl/worksheets/s.xml");
    SheetWindow window;
    while (true) {
        const Result<bool> more = cutter.next(window, size_t{1} << 20);
        out.most_room = std::max(out.most_room, window.bytes.capacity());
        if (!more.ok()) {
            out.failure = more.error().message;
            return out;
        }
        if (!*more) return out;
        for (const SheetWindow::RowBytes& row : window.rows) out.rows.emplace_back(window.bytes.view().substr(row.begin, row.end - row.begin));
    }
}

// Markup inside a row that holds "</row>" (a CDATA section, a comment, a processing
// instruction) is part of the row, and markup between rows is passed over, wherever the reads
// of the part end.
TEST(WorkbookPackages, RowsEndAtTheirOwnEndTagWhereverAReadEnds) {
    ScratchFolder folder;
    const std::string first = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t><![CDATA[x</row>y]]></t></is></c>"
                              "<!-- </row> --><c r=\"B1\"><?pi </row>?><v>1</v></c></row>";
    const std::string second = "<row r=\"2\"/>";
    const std::string rows = "<sheetData>" + first + "<!-- <row r=\"9\"/> --><?pi <row>?>" + second + "</sheetData>";
    const size_t read = size_t{1} << 20;
    for (size_t shift = 0; shift <= rows.size(); ++shift) {
        // White space before the sheet data puts the end of the first read at each byte of it.
        const std::string start = "<worksheet>";
        const std::string path = folder.path(fmt::format("cut{}.xlsx", shift));
        testing::write_zip(path, {{"xl/worksheets/s.xml", start + std::string(read - start.size() - shift, ' ') + rows + "</worksheet>"}});
        const CutRows cut = cut_rows(path);
        EXPECT_EQ(cut.failure, "") << shift;
        EXPECT_EQ(cut.rows, (std::vector<std::string>{first, second})) << shift;
    }
    const std::string path = folder.path("markup.xlsx");
    write_book(path, "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c><c r=\"B1\" t=\"inlineStr\"><is><t>b</t></is></c></row>"
                     "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\" t=\"inlineStr\"><is><t><![CDATA[x</row>y]]></t></is></c></row>"
                     "<row r=\"3\"><c r=\"A3\"><v>2</v></c><!-- </row> --><c r=\"B3\"><v>3</v></c></row>");
    EXPECT_EQ(sheet_lines(path), (std::vector<std::string>{"a|b", "1|x</row>y", "2|3"}));
}

// Long stretches without a row cost no memory, and a row longer than a row may be is refused,
// naming it.
TEST(WorkbookPackages, RowsAreCutInBoundedMemory) {
    ScratchFolder folder;
    const std::string gaps = folder.path("gaps.xlsx");
    testing::write_zip(gaps, {{"xl/worksheets/s.xml", "<worksheet>" + std::string(size_t{6} << 20, ' ') + "<sheetData><row r=\"1\"/>" +
                                                          std::string(size_t{12} << 20, '\n') + "<row r=\"2\"/></sheetData></worksheet>"}});
    const CutRows cut = cut_rows(gaps);
    EXPECT_EQ(cut.failure, "");
    EXPECT_EQ(cut.rows, (std::vector<std::string>{"<row r=\"1\"/>", "<row r=\"2\"/>"}));
    EXPECT_LE(cut.most_room, size_t{4} << 20);

    const std::string wide = folder.path("wide.xlsx");
    testing::write_zip(wide, {{"xl/worksheets/s.xml", "<worksheet><sheetData><row r=\"1\"/><row r=\"2\"><c><v>1</v></c>" +
                                                          std::string(kMaxRowBytes, ' ') + "</row></sheetData></worksheet>"}});
    EXPECT_EQ(cut_rows(wide).failure, "xl/worksheets/s.xml: row 2 takes more than 64 MiB, more than a row of a sheet holds");
}

}  // namespace
}  // namespace yolt
