// The row scanner against the XML parser's reading of the same row bytes: the same row number,
// cells and failures for the rows it reads, and the rows it leaves to the parser.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <fmt/format.h>

#include "files/formats/workbook/file.hpp"
#include "files/formats/xlsx/book.hpp"
#include "files/formats/xlsx/row_scanner.hpp"

namespace yolt {
namespace {

using namespace std::string_literals;

constexpr std::string_view kPart = "xl/worksheets/sheet1.xml";

class Recorded final : public RowCells {
public:
    void add(uint32_t row, bool named, uint32_t column, std::string_view text, bool duration) override {
        log += fmt::format("[{} {} {} '{}'{}]", row, named ? "named" : "-", column, text, duration ? " duration" : "");
    }
    std::string log;
};

const OoxmlBook& book() {
    static const OoxmlBook made = [] {
        OoxmlBook book;
        book.shared_strings.add("zero");
        book.shared_strings.add(" one ");
        book.cell_formats = {SerialFormat{}, SerialFormat{SerialFormat::Kind::Date}};
        return book;
    }();
    return made;
}

// "row {number}: {cells}" or the failure, as one reader or the other gives it.
template <typename Number, typename Cells>
std::string reading(Number number, Cells cells) {
    const Result<std::optional<uint32_t>> row = number();
    if (!row.ok()) return "row number: " + row.error().message;
    Recorded out;
    const Status read = cells(row->value_or(0), out);
    return fmt::format("row {}: {}{}", row->has_value() ? std::to_string(**row) : "none", out.log,
                       read.ok() ? "" : " failure: " + read.error().message);
}

std::string through_parser(const std::string& bytes) {
    SheetWindow window;
    window.bytes.append(bytes);
    window.rows.push_back({0, bytes.size()});
    RowParser parser;
    const Result<pugi::xml_node> row = parser.parse(window, window.rows[0], kPart);
    if (!row.ok()) return "parse: " + row.error().message;
    return reading([&] { return ooxml_row_number(*row, kPart); },
                   [&](uint32_t index, RowCells& out) { return read_row_cells(book(), kPart, "S", *row, index, out); });
}

// Nothing when the scanner leaves the row to the parser.
std::optional<std::string> through_scanner(const std::string& bytes) {
    OoxmlRowScanner scanner;
    if (!scanner.scan(bytes)) return std::nullopt;
    return reading([&] { return scanner.row_number(kPart); },
                   [&](uint32_t index, RowCells& out) { return scanner.read_cells(book(), kPart, "S", index, out); });
}

std::string inline_cell(const std::string& reference, const std::string& item) {
    return "<c r=\"" + reference + "\" t=\"inlineStr\"><is>" + item + "</is></c>";
}

TEST(XlsxRowScanner, ReadsRowsAsTheXmlParserDoes) {
    const std::vector<std::string> rows = {
        // As yolt writes them.
        "<row r=\"2\">" + inline_cell("A2", "<t>C0000000</t>") +
            "<c r=\"D2\" s=\"1\"><v>46023</v></c><c r=\"E2\"><v>5</v></c><c r=\"F2\"><v>-0.25</v></c></row>",
        // Attributes in any order, either quote, white space around and between them.
        "<row  r='3' spans=\"1:3\" ><c t='inlineStr'\n r=\"A3\"><is><t>x</t></is></c><c\ts=\"1\"\tr=\"B3\" ><v>2</v></c>"
        "<c r = 'C3' t = \"b\"><v>1</v></c></row>",
        // Self-closing cells and values, empty values, an empty row.
        "<row r=\"4\"><c r=\"A4\" s=\"1\"/><c r=\"B4\"/><c r=\"C4\"><v/></c><c r=\"D4\"><v></v></c><c r=\"E4\"><v> </v></c></row>",
        "<row r=\"5\"/>",
        "<row r=\"5\" ></row >",
        // Entity and character references, in texts and in attribute values.
        "<row r=\"6\">" + inline_cell("A6", "<t>a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;</t>") +
            "<c r=\"B6\" t=\"str\"><v>&#x41;&#66;&#x1F600;&#xe9;</v></c><c r=\"C&#54;\" t=\"&#x73;tr\"><v>z</v></c></row>",
        // Preserved spaces (trimmed as every cell text is), rich-text runs, phonetic runs left out.
        "<row r=\"7\">" + inline_cell("A7", "<t xml:space=\"preserve\">  padded  </t>") +
            inline_cell("B7", "<r><rPr><b/></rPr><t>bo</t></r><r><t xml:space=\"preserve\">ld </t></r><rPh><t>no</t></rPh><r/>") +
            inline_cell("C7", "<r><t>run</t></r><t>item</t>") + inline_cell("D7", "") + "<c r=\"E7\" t=\"inlineStr\"/>" +
            inline_cell("F7", "<t>x_x0041_y</t>") + inline_cell("G7", "<r><t>_x00</t></r><r><t>42_</t></r>") + "</row>",
        // Comments: passed over, and they end a run of character data.
        "<row r=\"8\"><!-- a -- comment --><c r=\"A8\"><!--x--><v>1<!--y-->2</v></c><c r=\"B8\"><v><!--z-->34</v></c></row>",
        // CDATA sections, an empty one being a text of its own.
        "<row r=\"9\">" + inline_cell("A9", "<t><![CDATA[a<b&c]]></t>") +
            "<c r=\"B9\" t=\"str\"><v><![CDATA[]]>x</v></c><c r=\"C9\"><v><![CDATA[7]]></v></c></row>",
        // Namespace prefixes on elements; a prefixed attribute is another attribute.
        "<x:row r=\"10\" xmlns:x=\"urn:x\"><x:c r=\"A10\" t=\"inlineStr\"><x:is><x:t>p</x:t></x:is></x:c>"
        "<x:c r=\"B10\" x:t=\"b\"><x:v>3</x:v></x:c></x:row>",
        // Line ends as the parser normalises them, white space between elements.
        "<row r=\"11\">\r\n <c r=\"A11\" t=\"inlineStr\"><is><t>one\r\ntwo\rthree\nfour</t></is></c>\n"
        "<c r=\"B11\" t=\"str\"><v><![CDATA[a\r\nb]]></v></c><c r=\"C11\" t=\"s&#10;\"><v>1</v></c></row>",
        // Every cell type, formulas, shared strings, a date style.
        "<row r=\"12\"><c r=\"A12\" t=\"s\"><v>1</v></c><c r=\"B12\" t=\"s\"><v>0</v></c><c r=\"C12\" t=\"b\"><v>0</v></c>"
        "<c r=\"D12\" t=\"e\"><v>#N/A</v></c><c r=\"E12\" t=\"d\"><v>2024-02-29T10:00:00</v></c>"
        "<c r=\"F12\" t=\"str\"><f>A1&amp;\"x\"</f><v>1x</v></c><c r=\"G12\"><f>1/0</f></c><c r=\"H12\" s=\"1\"><v>45000.5</v></c>"
        "<c r=\"I12\" t=\"b\"><v>true</v></c></row>",
        // Cells without references follow the one before; a row without a number.
        "<row><c><v>1</v></c><c r=\"C1\"><v>2</v></c><c t=\"b\"><v>1</v></c></row>",
        "<row spans=\"1:2\"><c><v>1</v></c></row>",
        // Only a cell's first value and item count (its texts all), and only the row's own cells.
        "<row r=\"13\"><c r=\"A13\"><extLst><v>9</v></extLst><v>7</v><v>8</v></c><c r=\"B13\"><v><x/>5</v></c>"
        "<c r=\"C13\"><c r=\"Z13\"><v>1</v></c></c><other><c r=\"Y13\"><v>1</v></c></other>"
        "<c r=\"D13\" t=\"inlineStr\"><is><t>a</t><t>b</t></is><is><t>c</t></is></c></row>",
        // Odd but well-formed character data.
        "<row r=\"14\"><c r=\"A14\" t=\"str\"><v>a > b ]]> c</v></c><c r=\"B14\" t=\"str\"><f>&nbsp;</f><v>k</v></c></row>",
        "<row r=\"15\" ht=\"a &unknown; b\"><c r=\"A15\" t=\"inlineStr\" foo=\"x&#x9;y\"><is><t>\xC3\xA9\xE2\x82\xAC</t></is></c></row>",
        "<row r=\"16\"><c r=\"A16\" s=\"01\"><v>00123</v></c></row>",
        "<row r=\"16\" note=\"a<b>c\"><c r=\"A16\" t=\"str\" note='\"'><v>x</v></c></row>",
        // Failures: the same message either way.
        "<row r=\"17\"><c r=\"1A\"><v>1</v></c></row>",
        "<row r=\"18\"><c r=\"A18\" t=\"s\"><v>99</v></c></row>",
        "<row r=\"19\"><c r=\"A19\"><v>abc</v></c></row>",
        "<row r=\"20\"><c r=\"A20\"><v>1e999</v></c></row>",
        "<row r=\"0\"><c r=\"A1\"><v>1</v></c></row>",
        "<row r=\"2000000\"/>",
        "<row r=\"21\"><c r=\"XFE21\"><v>1</v></c></row>",
    };
    for (const std::string& row : rows) {
        const std::string parsed = through_parser(row);
        ASSERT_FALSE(parsed.starts_with("parse:")) << row << "\n" << parsed;
        const std::optional<std::string> scanned = through_scanner(row);
        ASSERT_TRUE(scanned.has_value()) << "left to the parser: " << row;
        EXPECT_EQ(*scanned, parsed) << row;
    }
    // A few readings spelled out, so the two cannot agree on something wrong.
    EXPECT_TRUE(through_parser(rows[5]).starts_with("row 5: [5 named 0 'a <b> & \"c\" 'd''][5 named 1 'AB\U0001F600")) << through_parser(rows[5]);
    // Every plain text and run of an item, in order.
    EXPECT_NE(through_parser(rows[6]).find("[6 named 1 'bold'][6 named 2 'runitem']"), std::string::npos) << through_parser(rows[6]);
    EXPECT_NE(through_parser(rows[14]).find("[12 named 3 'ab']"), std::string::npos) << through_parser(rows[14]);
}

// Numbers are taken as written where that is the text their double gives.
TEST(XlsxRowScanner, NumberCellsLoadAsTheirNumbersText) {
    for (const std::string value : {"0", "-0", "5", "-7", "007", "+5", " 12 ", "1e3", "123456789012345", "1234567890123456",
                                    "9007199254740993", "-123456789012345", "2.50", "1.0", "44.31", "0.25", "-0.5", "0.10", ".5", "5.",
                                    "123456789.012345", "0.1234567890123456", "0.000000000000001", "1.000000000000001",
                                    "-0.0", "0.1e1"}) {
        OoxmlCell cell;
        cell.reference = "A1";
        cell.value = value;
        uint32_t next_column = 0;
        Recorded out;
        ASSERT_TRUE(add_ooxml_cell(book(), kPart, "S", cell, 0, next_column, out).ok()) << value;
        const Result<std::optional<double>> number = workbook_number(value);
        ASSERT_TRUE(number.ok() && *number) << value;
        EXPECT_EQ(out.log, fmt::format("[0 named 0 '{}']", workbook_cell_text(WorkbookCell::of_number(**number)))) << value;
    }
}

TEST(XlsxRowScanner, LeavesOtherBytesToTheXmlParser) {
    const std::vector<std::string> rows = {
        // Well formed, but read otherwise here.
        "<row r=\"1\"><?pi x?><c r=\"A1\"><v>1</v></c></row>",
        "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>&nbsp;</v></c></row>",
        "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>&#0;x</v></c></row>",
        "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>&#xD800;</v></c></row>",
        "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>&#XYZ;</v></c></row>",
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v> 1 </v></c></row>",
        "<row r=\" 1\"/>",
        "<row r=\"+1\"/>",
        "<row r=\"1\"><c r=\"A1\" s=\"\"/></row>",
        "<row r=\"1\"><c r=\"A1\" r=\"B1\"/></row>",
        "<row r=\"1\"><\xC3\xA9l/></row>",
        "<row r=\"1\"><c r=\"A1\"><v>1</v></c><!DOCTYPE x></row>",
        // Not well formed: the parser's message stands.
        "<row r=\"1\"><c r=\"A1\"><v>1</w></c></row>",
        "<row r=\"1\"><c r=\"A1\"s=\"1\"/></row>",
        "<row r=\"1\"><c r=\"A1/></row>",
        "<row r=\"1\"><c r=\"A1\"><v>1</v></c>",
        "<row r=\"1\"><!-- open </row>",
        "<row r=\"1\"><c r=\"A1\"><v>1\0</v></c></row>"s,
        "<row r=\"1\"/><row r=\"2\"/>",
        "<cell r=\"1\"/>",
    };
    for (const std::string& row : rows) EXPECT_FALSE(through_scanner(row).has_value()) << row << "\n" << through_parser(row);
}

}  // namespace
}  // namespace yolt
