// The OpenDocument row scanner against the XML parser's reading of the same row bytes: the same
// repeats, cells and failures for the rows it reads, and the rows it leaves to the parser.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <fmt/format.h>

#include "files/formats/ods/cells.hpp"
#include "files/formats/ods/row_scanner.hpp"
#include "files/loading/passes/sheet_scan.hpp"

namespace yolt {
namespace {

using namespace std::string_literals;

// Both parses in this test use these flags, which fix the reading the scanner must match. In
// pugixml the default set decodes references, normalizes line ends, keeps CDATA sections and drops
// comments and processing instructions. The added flag also keeps text nodes of white space alone,
// which the default would discard.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata;

// Built on the first call and shared from then on, so the parser's path and the scanner's path
// look styles up in the same table and cannot differ because of it.
const CellStyles& styles() {
    static const CellStyles made = [] {
        // Each cell style leads to a different reading through its data style: a year alone makes
        // a plain date, a year with hours a date with a clock, and untruncated hours an elapsed
        // time. The name written a&amp;b is a&b once parsed, so a row naming that style finds it
        // only after its own attribute value has been decoded.
        const std::string group =
            "<office:automatic-styles>"
            "<number:date-style style:name=\"N1\"><number:year/></number:date-style>"
            "<number:date-style style:name=\"N2\"><number:year/><number:hours/></number:date-style>"
            "<number:time-style style:name=\"N3\" number:truncate-on-overflow=\"false\"><number:hours/></number:time-style>"
            "<style:style style:name=\"date\" style:family=\"table-cell\" style:data-style-name=\"N1\"/>"
            "<style:style style:name=\"clock\" style:family=\"table-cell\" style:data-style-name=\"N2\"/>"
            "<style:style style:name=\"a&amp;b\" style:family=\"table-cell\" style:data-style-name=\"N2\"/>"
            "<style:style style:name=\"span\" style:family=\"table-cell\" style:data-style-name=\"N3\"/>"
            "</office:automatic-styles>";
        pugi::xml_document document;
        document.load_string(group.c_str(), kParseFlags);
        CellStyles styles;
        // The first child is the automatic-styles element itself, the root of this small document.
        // The document is destroyed when the lambda returns, so nothing kept in the styles may
        // point into it.
        styles.read_group(document.first_child());
        return styles;
    }();
    return made;
}

// Columns 3 and 4 default to the clock style.
const std::vector<OdsColumnStyle> kColumns = {OdsColumnStyle{3, 2, SerialFormat{SerialFormat::Kind::DateAndClock}}};

// Flattens a chunk into one string, so that a single comparison covers row repeats, columns,
// counts, texts and the duration mark. For example "[1 x2 'true']" is a cell starting at column 1
// and filling columns 1 and 2.
std::string log(const SheetChunk& chunk) {
    std::string out;
    for (const SheetChunk::Row& row : chunk.rows) {
        out += fmt::format("row x{}:", row.repeat);
        // A row holds a half-open range of indexes into the chunk's shared cell list, and a row
        // without cells has equal ends and prints only its repeat. Each cell's text is likewise a
        // slice of the shared text buffer.
        for (size_t at = row.first_cell; at < row.end_cell; ++at) {
            const SheetChunk::Cell& cell = chunk.cells[at];
            out += fmt::format(" [{} x{} '{}'{}]", cell.column, cell.count, chunk.texts.substr(cell.offset, cell.length),
                               cell.duration ? " duration" : "");
        }
    }
    return out;
}

// Takes its own copy because parsing in place writes into the buffer, and the tree then points
// into it. The caller's bytes stay intact for the scanner and for failure messages, and the
// parameter outlives the document declared inside.
std::string through_parser(std::string bytes) {
    pugi::xml_document document;
    // Malformed XML gives a result of its own, distinct from the " failure" suffix below, which
    // means the XML parsed but a cell could not be read.
    if (!document.load_buffer_inplace(bytes.data(), bytes.size(), kParseFlags)) return "parse failure";
    SheetChunk chunk;
    // The column defaults matter for cells that name no style. In the row of value types the date
    // at column 3 has none and falls under the clock default, while the next, at column 4, names
    // the plain date style itself.
    const bool read = read_ods_row_cells(styles(), kColumns, document.first_child(), chunk);
    return log(chunk) + (read ? "" : " failure");
}

// Nothing when the scanner leaves the row to the parser.
std::optional<std::string> through_scanner(const std::string& bytes) {
    OdsRowScanner scanner;
    // Refusal is decided here, before styles or columns are looked at. Once the bytes are
    // accepted, a bad value is reported by add_row as a failure and no longer as a row left to the
    // parser.
    if (!scanner.scan(bytes)) return std::nullopt;
    SheetChunk chunk;
    const bool read = scanner.add_row(styles(), kColumns, chunk);
    return log(chunk) + (read ? "" : " failure");
}

// The paragraphs are pasted in as raw markup, so samples can hold references, CDATA or broken
// tags. Extra attributes need their own leading space, since they follow the value type's closing
// quote directly.
std::string text_cell(const std::string& paragraphs, const std::string& attributes = "") {
    return "<table:table-cell office:value-type=\"string\"" + attributes + ">" + paragraphs + "</table:table-cell>";
}
std::string row(const std::string& cells, const std::string& attributes = "") {
    return "<table:table-row" + attributes + ">" + cells + "</table:table-row>";
}

TEST(OdsRowScanner, ReadsRowsAsTheXmlParserDoes) {
    // The checks after the loop pick samples by position (1, 2 and the last), so a new sample
    // belongs between those. The row with the covered cell fills 1 + 1 + 16380 + 1 + 1 = 16384
    // columns, its nested cell not counting.
    const std::vector<std::string> rows = {
        // As LibreOffice writes them.
        row(text_cell("<text:p>C0000000</text:p>", " calcext:value-type=\"string\"") +
            "<table:table-cell office:value-type=\"date\" office:date-value=\"2026-01-01\" calcext:value-type=\"date\">"
            "<text:p>2026-01-01</text:p></table:table-cell>"
            "<table:table-cell office:value-type=\"float\" office:value=\"44.31\" calcext:value-type=\"float\"><text:p>44.31</text:p>"
            "</table:table-cell><table:table-cell table:number-columns-repeated=\"16378\"/>",
            " table:style-name=\"ro1\""),
        // Attributes in any order, either quote, white space around and between them.
        "<table:table-row  table:number-rows-repeated='3' ><table:table-cell\n office:value='2' office:value-type = 'float'/>"
        "<table:table-cell\ttable:number-columns-repeated=\"2\"\toffice:value-type=\"boolean\" office:boolean-value=\"true\" >"
        "</table:table-cell ></table:table-row >",
        // Paragraphs: several, headings, empty ones, spans and links entered, spaces, tabs and line breaks, annotations
        // passed over, text inside <text:s> not read.
        row(text_cell("<text:p>one</text:p><text:h>two</text:h><text:p/><text:p>four</text:p>") +
            text_cell("<text:p>a<text:s/>b<text:s text:c=\"3\"/>c<text:s text:c=\"0\"/>d<text:tab/>e<text:line-break/>f</text:p>") +
            text_cell("<text:p><text:span text:style-name=\"T1\">sp<text:a xlink:href=\"x\">an</text:a></text:span>ned</text:p>") +
            text_cell("<office:annotation><text:p>note</text:p></office:annotation><text:p>sh<office:annotation><text:p>n</text:p>"
                      "</office:annotation>own</text:p>") +
            text_cell("<text:p>x<text:s>ignored</text:s>y<text:tab>no</text:tab>z</text:p><other><text:p>no</text:p></other>")),
        // References and line ends, in texts and in attribute values; comments and CDATA sections.
        row(text_cell("<text:p>a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos; &#x41;&#66;&#x1F600;</text:p>") +
            text_cell("<text:p>one\r\ntwo\rthree</text:p><text:p><![CDATA[a<b&c\r\n]]>!</text:p>") +
            text_cell("<text:p>be<!-- a comment -->fore</text:p>") +
            "<table:table-cell office:value-type=\"string\" office:string-value=\"v &amp; w&#10;\r\nx\"><text:p>shown</text:p>"
            "</table:table-cell>" +
            "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-03-01T06:15:00\" table:style-name=\"a&amp;b\"/>"),
        // Every value type, styles of the cell and of its column.
        row("<table:table-cell office:value-type=\"percentage\" office:value=\"0.25\"/>"
            "<table:table-cell office:value-type=\"currency\" office:value=\"-7\"/>"
            "<table:table-cell office:value-type=\"boolean\" office:boolean-value=\"false\"/>"
            "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-02-29\"/>"
            "<table:table-cell office:value-type=\"date\" office:date-value=\" 2024-02-29 \" table:style-name=\"date\"/>"
            "<table:table-cell office:value-type=\"time\" office:time-value=\"PT13H45M30S\"/>"
            "<table:table-cell office:value-type=\"time\" office:time-value=\"PT36H00M00S\" table:style-name=\"span\"/>"
            "<table:table-cell office:value-type=\"date\" office:date-value=\"not a date\"/>"
            "<table:table-cell office:value-type=\"float\" office:value=\"1\" calcext:value-type=\"error\"><text:p>#DIV/0!</text:p>"
            "</table:table-cell>"
            "<table:table-cell office:value-type=\"float\"><text:p>shown 5</text:p></table:table-cell>"
            "<table:table-cell><text:p>no type</text:p></table:table-cell><table:table-cell><text:p/></table:table-cell>"
            "<table:table-cell office:value-type=\"other\"><text:p> kept </text:p></table:table-cell>"),
        // Numbers written otherwise than their double's text.
        row("<table:table-cell office:value-type=\"float\" office:value=\"2.50\"/><table:table-cell office:value-type=\"float\" "
            "office:value=\"007\"/><table:table-cell office:value-type=\"float\" office:value=\"1e3\"/>"
            "<table:table-cell office:value-type=\"float\" office:value=\" +5 \"/><table:table-cell office:value-type=\"float\" "
            "office:value=\"-0\"/><table:table-cell office:value-type=\"float\" office:value=\"0.1e1\"/>"
            "<table:table-cell office:value-type=\"float\" office:value=\" 12 \"/>"),
        // Covered cells, repeats (0 as 1), the column limit, texts trimmed, and only the row's own cells.
        row("<table:covered-table-cell office:value-type=\"float\" office:value=\"1\"/>"
            "<table:table-cell table:number-columns-repeated=\"0\" office:value-type=\"float\" office:value=\"2\"/>" +
                text_cell("<text:p>  padded  </text:p>", " table:number-columns-repeated=\"16380\"") +
                "<table:table-cell office:value-type=\"float\" office:value=\"3\"/>"
                "<table:table-cell office:value-type=\"float\" office:value=\"4\"/>"
                "<other><table:table-cell office:value-type=\"float\" office:value=\"5\"/></other>",
            " table:number-rows-repeated=\"0\""),
        row(text_cell("<text:p>outer<table:table-cell office:value-type=\"float\" office:value=\"9\"/></text:p>") +
            text_cell("<table:table-cell office:value-type=\"float\" office:value=\"8\"/>")),
        "<table:table-row/>",
        "<table:table-row table:number-rows-repeated=\"2000000\"><table:table-cell/></table:table-row>",
        row(text_cell("<text:p>\xC3\xA9\xE2\x82\xAC</text:p>", " foo=\"a &unknown; b\" bar='\"<>'")),
        // A failing value fails either way.
        row("<table:table-cell office:value-type=\"float\" office:value=\"1e999\"/>"),
    };
    for (const std::string& bytes : rows) {
        const std::string parsed = through_parser(bytes);
        // Guards the samples themselves: each must be well formed, so that a mismatch below is
        // about how the row is read.
        ASSERT_NE(parsed, "parse failure") << bytes;
        const std::optional<std::string> scanned = through_scanner(bytes);
        // Stops the test here because the next line dereferences the optional.
        ASSERT_TRUE(scanned.has_value()) << "left to the parser: " << bytes;
        EXPECT_EQ(*scanned, parsed) << bytes;
    }
    // A few readings spelled out, so the two cannot agree on something wrong.
    EXPECT_EQ(through_parser(rows[1]), "row x3: [0 x1 '2'] [1 x2 'true']");
    // The empty third paragraph still adds its line, hence the two newlines before "four". In the
    // second cell the space elements give one, three and no spaces, so c and d touch. In the last
    // cell the space and tab elements count while the text inside them is dropped, as is the
    // paragraph within the unknown element.
    EXPECT_EQ(through_parser(rows[2]),
              "row x1: [0 x1 'one\ntwo\n\nfour'] [1 x1 'a b   cd\te\nf'] [2 x1 'spanned'] [3 x1 'shown'] [4 x1 'x y\tz']");
    // 1e999 is beyond the range of a double. The row is still logged with its repeat but holds no
    // cell, and the suffix follows directly.
    EXPECT_EQ(through_parser(rows.back()), "row x1: failure");
}

TEST(OdsRowScanner, LeavesOtherBytesToTheXmlParser) {
    // Another sample splits the length over two paragraphs of 20,000 characters, 40,001 with the
    // newline that joins them, so length gathered across paragraphs is tried as well as a single
    // long run.
    const std::string long_text(40'000, 'x');
    // The check after the loop takes the long text by its position, 9, so samples added before it
    // would shift it. The sample with a NUL needs the s suffix on its literal: as a plain C string
    // it would end at the "a" and lose the byte being tried.
    const std::vector<std::string> rows = {
        // Well formed, but read otherwise here.
        row("<?pi x?>" + text_cell("<text:p>a</text:p>")),
        row(text_cell("<text:p>&nbsp;</text:p>")),
        row(text_cell("<text:p>&#0;</text:p>")),
        row("<table:table-cell office:value-type=\"float\" office:value=\"1\" office:value=\"2\"/>"),
        row("<table:table-cell table:number-columns-repeated=\" 2\"/>"),
        row("<table:table-cell table:number-columns-repeated=\"+2\"/>"),
        row("<table:table-cell/>", " table:number-rows-repeated=\"x\""),
        row(text_cell("<text:p>a<text:s text:c=\"&#50;\"/></text:p>")),
        row(text_cell("<text:p>a<text:s text:c=\"99999999\"/></text:p>")),
        row(text_cell("<text:p>" + long_text + "</text:p>")),
        row(text_cell("<text:p>" + std::string(20'000, 'x') + "</text:p><text:p>" + std::string(20'000, 'y') + "</text:p>")),
        row("<\xC3\xA9l/>"),
        row("<table:table-cell/><!DOCTYPE x>"),
        // Not well formed.
        row(text_cell("<text:p>a</text:q>")),
        "<table:table-row><table:table-cell>",
        row(text_cell("<text:p>a\0b</text:p>"s)),
        row("") + row(""),
        "<table:table-column/>",
    };
    // Only the scanner's refusal is required here. The parser's reading is worked out just when an
    // expectation fails, to show what the row would have given.
    for (const std::string& bytes : rows) EXPECT_FALSE(through_scanner(bytes).has_value()) << bytes << "\n" << through_parser(bytes);
    // The long texts are the parser's to refuse.
    EXPECT_EQ(through_parser(rows[9]), "row x1: failure");
}

}  // namespace
}  // namespace yolt
