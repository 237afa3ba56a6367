// End-to-end runs with hostile data files: workbooks nested, repeated or padded far past what a
// sheet holds, cells a sheet can't hold, text that is not UTF-8, archives that lie about their
// sizes, FIFOs, a table editor file without columns, calendar files past their bounds and very
// wide files. Each file is built here, small or generated.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstring>
#include <string>
#include <vector>

#include "../files/workbook_test_support.hpp"
#include "../files/xls_test_support.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using yolt::testing::RecordWriter;
using yolt::testing::ZipParts;
using yolt::testing::write_zip;
using yolt_test::FixtureCopy;
using yolt_test::ToolRun;

// Reserves the final size before appending, so 100,000 copies of an 11-character tag build up in
// one 1.1 MB allocation. A count of zero gives an empty string.
std::string repeated(const std::string& text, size_t count) {
    std::string out;
    out.reserve(text.size() * count);
    for (size_t k = 0; k < count; ++k) out += text;
    return out;
}

// Runs `--bare 'EXPRESSION'` and expects it to print `expected`.
void expect_prints(const FixtureCopy& copy, const std::string& expression, const std::string& expected) {
    // The expression sits inside single quotes on a shell command line, so it may hold double
    // quotes but no single quote. The output must match exactly, its last newline included, while
    // error text is cut to 300 characters to keep a failure readable.
    ToolRun run = copy.run("--bare '" + expression + "'");
    EXPECT_EQ(run.status, 0) << expression << "\n" << run.err.substr(0, 300);
    EXPECT_EQ(run.out, expected) << expression;
}

// Runs 'EXPRESSION' and expects it to fail with `message` in its report.
void expect_refused(const FixtureCopy& copy, const std::string& expression, const std::string& message) {
    // Runs without `--bare` and looks for the message anywhere in the error output, so callers can
    // leave out the error kind in front of it and whatever follows it.
    ToolRun run = copy.run("'" + expression + "'");
    EXPECT_EQ(run.status, 1) << expression;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err.substr(0, 300);
}

// --- OpenDocument ---

std::string ods_cell(const std::string& paragraph) {
    // The paragraph goes in as raw markup, unescaped: tests rely on this to pass nested elements,
    // character references and bytes that are not UTF-8.
    return "<table:table-cell office:value-type=\"string\"><text:p>" + paragraph + "</text:p></table:table-cell>";
}
// Attributes are joined straight onto the tag name, so a non-empty value must bring its own
// leading space.
std::string ods_row(const std::string& cells, const std::string& attributes = "") {
    return "<table:table-row" + attributes + ">" + cells + "</table:table-row>";
}
void write_ods(const FixtureCopy& copy, const std::string& name, const std::string& rows,
               const std::string& sheet = "S") {
    // Declares the three prefixes that the cell and row helpers use, so their fragments need no
    // namespaces of their own. The sheet name is unescaped too, which lets a test put a stray byte
    // in it.
    const std::string content =
        "<?xml version=\"1.0\"?><office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>"
        "<table:table table:name=\"" + sheet + "\">" + rows + "</table:table></office:spreadsheet></office:body></office:document-content>";
    write_zip((copy.work() / name).string(), {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
}

// --- Office Open XML ---

const std::string kRelations = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The parts form a chain that has to stay consistent: the sheet's r:id `rId1` names the
// relationship, whose target, relative to `xl/`, is the worksheet part. `rows` is put in verbatim,
// so it can be padding as well as row elements.
ZipParts xlsx_parts(const std::string& rows, const std::string& sheet = "Data") {
    return {{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
            {"xl/workbook.xml", "<workbook xmlns:r=\"" + kRelations + "\"><sheets><sheet name=\"" + sheet +
                                    "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
            {"xl/_rels/workbook.xml.rels",
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" +
                 kRelations + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
            {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"}};
}
void write_xlsx(const FixtureCopy& copy, const std::string& name, const std::string& rows, const std::string& sheet = "Data") {
    write_zip((copy.work() / name).string(), xlsx_parts(rows, sheet));
}
// Uses an inline string, so the workbook needs no shared strings part. The text is not escaped.
std::string text_cell(const std::string& reference, const std::string& text) {
    return "<c r=\"" + reference + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}
// One column titled h in row 1. Data written after it starts in row 2, which is why the expected
// errors name cells such as A2 and A3.
const std::string kHeaderH = "<row r=\"1\">" + text_cell("A1", "h") + "</row>";

// A binary workbook of one sheet, Data, whose records are `sheet`.
void write_xlsb(const FixtureCopy& copy, const std::string& name, const RecordWriter& sheet) {
    RecordWriter book;
    // The `rId1` here must equal the relationship Id written below, or the sheet name would lead
    // to no sheet part.
    book.record(156, RecordWriter::u32(0) + RecordWriter::u32(1) + RecordWriter::wide(u"rId1") + RecordWriter::wide(u"Data"));
    write_zip((copy.work() / name).string(),
              {{"xl/workbook.bin", book.bytes()},
               {"xl/_rels/workbook.bin.rels",
                "<Relationships><Relationship Id=\"rId1\" Type=\"" + kRelations + "/worksheet\" Target=\"worksheets/sheet1.bin\"/></Relationships>"},
               {"xl/worksheets/sheet1.bin", sheet.bytes()}});
}

// A walk that calls itself for each level would need 100,000 stack frames at once and could
// overflow the stack. One file nests inside a cell's paragraph and the other around a whole row,
// as text and rows are separate places where nesting can occur.
TEST(HostileWorkbooks, DeepOdsNestingIsWalkedWithoutRecursion) {
    FixtureCopy copy("");
    constexpr size_t kLevels = 100'000;
    write_ods(copy, "spans.ods",
              ods_row(ods_cell("h")) +
                  ods_row(ods_cell(repeated("<text:span>", kLevels) + "x" + repeated("</text:span>", kLevels))));
    write_ods(copy, "groups.ods",
              ods_row(ods_cell("h")) + repeated("<table:table-row-group>", kLevels) + ods_row(ods_cell("x")) +
                  repeated("</table:table-row-group>", kLevels));
    for (const std::string file : {"spans.ods", "groups.ods"}) expect_prints(copy, "load(\"" + file + "\")", "h\n-\nx\n");
}

TEST(HostileWorkbooks, OdsRepeatCountsAreCappedBeforeTheyAddUp) {
    FixtureCopy copy("");
    // This is 2^64 - 1, so adding it to an unsigned 64-bit position steps back by one. With h in
    // row 0 and a in row 1, the repeat starts at row 2, and 2 + (2^64 - 1) wraps to 1, the row of
    // a. In the column file it starts at column 1 and wraps to 0.
    const std::string most = " table:number-rows-repeated=\"18446744073709551615\"";
    // A wrapped row counter put b over a, and a wrapped column counter did the same.
    write_ods(copy, "rows.ods",
              ods_row(ods_cell("h")) + ods_row(ods_cell("a")) + ods_row("<table:table-cell/>", most) + ods_row(ods_cell("b")));
    write_ods(copy, "columns.ods",
              ods_row(ods_cell("h")) +
                  ods_row(ods_cell("a") + "<table:table-cell table:number-columns-repeated=\"18446744073709551615\"/>" + ods_cell("b")));
    // The b is missing from the expected output on purpose: after a capped repeat it lies beyond
    // the end of the sheet, so only a is left.
    for (const std::string file : {"rows.ods", "columns.ods"}) expect_prints(copy, "load(\"" + file + "\")", "h\n-\na\n");
}

// A small workbook whose cells, or their repeats, span a huge table: refused, naming its size,
// in the memory of what the file holds.
TEST(HostileWorkbooks, ASmallWorkbookThatAsksForAHugeTableIsRefused) {
    FixtureCopy copy("");
    using yolt::testing::Biff;
    yolt::testing::BiffRecords records;
    // The record starts with row 0 and first column 0. The loop then adds a format index and a
    // number for each column, and the last column, 7,999, closes it.
    std::string header = Biff::u16(0) + Biff::u16(0);
    // In an RK number, bit 1 marks an integer held in the upper 30 bits, so column 5 is stored as
    // (5 << 2) | 2 = 22.
    for (uint32_t column = 0; column < 8'000; ++column) header += Biff::u16(0) + Biff::u32((column << 2) | 2);
    records.emplace_back(0x00BD, header + Biff::u16(7'999));  // MULRK: a row of 8,000 numbers
    // These cells have no `r` attribute, so their columns come from their order alone: 16,384 of
    // them fill the sheet's full width.
    std::string rows = "<row r=\"1\">" + repeated("<c><v>1</v></c>", 16'384) + "</row>";
    // Adds one cell to each of 65,535 further rows. Row 65,535 is the last that fits the 16-bit
    // row field of the binary format.
    for (uint32_t row = 1; row < 65'536; ++row) {
        // Multiplying by 7919 modulo 8,000 scatters the cells over the width: row 1 lands in
        // column 7,919 and row 2 in 7,838. The product stays below 2^32 even for the last row.
        records.emplace_back(0x027E, Biff::cell(static_cast<uint16_t>(row), static_cast<uint16_t>(row * 7919 % 8'000)) + Biff::u32((row << 2) | 2));
        rows += "<row r=\"" + std::to_string(row + 1) + "\"><c r=\"A" + std::to_string(row + 1) + "\"><v>2</v></c></row>";
    }
    copy.write("wide.xls",
               yolt::testing::compound_file({{"Workbook", yolt::testing::workbook_stream({}, {yolt::testing::XlsSheet{"Wide", records}})}}).bytes);
    write_xlsx(copy, "wide.xlsx", rows);
    // A single stored cell, repeated across and down. The error counts it as 1 value, because
    // repeats are not values the file holds.
    write_ods(copy, "wide.ods",
              ods_row("<table:table-cell office:value-type=\"float\" office:value=\"1\" table:number-columns-repeated=\"16384\"/>",
                      " table:number-rows-repeated=\"1048576\""));
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit;  // the address sanitizer needs more address space than the limit leaves
#else
    // The limit is in units of 1,024 bytes, so it allows 512,000,000 bytes. The smallest of the
    // three tables has 524,280,000 cells and would not fit even at one byte a cell, so a load that
    // allocated the table before checking it would fail with another error.
    const std::string limit = "ulimit -v 500000";
#endif
    // The first row supplies the column names and is counted neither as a row nor as values:
    // 65,536 rows in the first two files leave 65,535 rows with one value each, and 65,535 x 8,000
    // = 524,280,000 cells.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"wide.xls", "wide.xls: sheet \"Wide\" makes a table of 65,535 rows by 8,000 columns (524,280,000 cells) from 65,535 values"},
        {"wide.xlsx", "wide.xlsx: sheet \"Data\" makes a table of 65,535 rows by 16,384 columns (1,073,725,440 cells) from 65,535 values"},
        {"wide.ods", "wide.ods: sheet \"S\" makes a table of 1,048,576 rows by 16,384 columns (17,179,869,184 cells) from 1 values"},
    };
    for (const auto& [file, message] : cases) {
        ToolRun run = copy.run("'rowcount(load(\"" + file + "\"))'", limit);
        EXPECT_EQ(run.status, 1) << file;
        EXPECT_NE(run.err.find(message + ", too sparse to load"), std::string::npos) << run.err.substr(0, 300);
    }
}

TEST(HostileWorkbooks, AnOdsCellHoldsAt32767Characters) {
    FixtureCopy copy("");
    // About 480 KB of markup that stands for 20,000 x 65,536 = 1,310,720,000 spaces. The length
    // has to be checked while the text grows, not once it is complete.
    write_ods(copy, "spaces.ods", ods_row(ods_cell("h")) + ods_row(ods_cell(repeated("<text:s text:c=\"65536\"/>", 20'000))));
    expect_refused(copy, "load(\"spaces.ods\")", "spaces.ods: sheet \"S\", cell A2: the text is longer than 32,767 characters");

    // Exactly the limit loads; one character more is refused.
    write_ods(copy, "edge.ods", ods_row(ods_cell("h")) + ods_row(ods_cell("x<text:s text:c=\"32765\"/>y")));
    // 1 + 32,765 + 1 characters make exactly 32,767. The x and y at the ends keep the spaces
    // inside the text, where trimming could not shorten it.
    expect_prints(copy, "len(first(load(\"edge.ods\")::h))", "32,767\n");
    // 1 + 32,766 + 1 makes 32,768. The long text is in the second cell, so the error must work out
    // column B rather than name the first cell of the row.
    write_ods(copy, "over.ods", ods_row(ods_cell("h")) + ods_row(ods_cell("x") + ods_cell("x<text:s text:c=\"32766\"/>y")));
    expect_refused(copy, "load(\"over.ods\")", "over.ods: sheet \"S\", cell B2: the text is longer than 32,767 characters");
}

TEST(HostileWorkbooks, TextThatIsNotUtf8BecomesReplacementCharacters) {
    FixtureCopy copy("");
    // The literal is split after \xff because b is a hex digit and would otherwise join the
    // escape. The text has two faults: a byte that never occurs in UTF-8, and a reference to half
    // of a surrogate pair, which is no character by itself.
    const std::string odd = "a\xff" "b&#xD800;c";
    // `_xD800_` is the escape Office Open XML uses for a UTF-16 unit inside text, so this file
    // alone has a third fault and expects a third replacement character. The sheet name ends in a
    // stray byte as well.
    write_xlsx(copy, "odd.xlsx", kHeaderH + "<row r=\"2\">" + text_cell("A2", odd + "_xD800_d") + "</row>", "S\xfe");
    write_ods(copy, "odd.ods", ods_row(ods_cell("h")) + ods_row(ods_cell(odd)), "S\xfe");
    const std::string mended = "a\uFFFDb\uFFFDc";
    const std::vector<std::pair<std::string, std::string>> expected = {{"odd.xlsx", mended + "\uFFFDd"}, {"odd.ods", mended}};
    for (const auto& [file, text] : expected) {
        expect_prints(copy, "sheets(\"" + file + "\")", "[S\uFFFD]\n");
        // Saved as CSV, the text reads back as it was loaded.
        expect_prints(copy, "save(load(\"" + file + "\"), \"out.csv\")", "out.csv\n");
        EXPECT_EQ(copy.read("out.csv"), "h\n" + text + "\n") << file;
        // Compares the reloaded CSV with the workbook inside the tool itself, so a difference that
        // printing would hide still shows.
        expect_prints(copy, "first(load(\"out.csv\")::h) == first(load(\"" + file + "\")::h)", "TRUE\n");
    }
}

TEST(HostileWorkbooks, NumbersASheetCannotHoldAreRefusedByCell) {
    FixtureCopy copy("");
    for (const std::string number : {"NaN", "inf", "-Infinity", "1e400"}) {
        // Row 2 holds a good number, so the error has to point at the faulty cell and not simply
        // at the first one with data. The file is overwritten on each pass.
        write_xlsx(copy, "n.xlsx", kHeaderH + "<row r=\"2\"><c r=\"A2\"><v>1</v></c></row><row r=\"3\"><c r=\"A3\"><v>" + number + "</v></c></row>");
        // The message quotes the number as the file spells it: 1e400 is reported as 1e400,
        // although it overflows to infinity when converted.
        expect_refused(copy, "load(\"n.xlsx\")", "n.xlsx: sheet \"Data\", cell A3: " + number + " is not a finite number");
    }
    // Too small for a double is nearly zero, not out of range.
    write_xlsx(copy, "tiny.xlsx", kHeaderH + "<row r=\"2\"><c r=\"A2\"><v>1e-400</v></c></row>");
    // The type is given as decimal so that the result prints as 0.0, showing that the value was
    // accepted and rounded down to zero.
    expect_prints(copy, "first(load(\"tiny.xlsx\", \"h:decimal\")::h)", "0.0\n");
    write_ods(copy, "n.ods", ods_row(ods_cell("h")) + ods_row("<table:table-cell office:value-type=\"float\" office:value=\"-inf\"/>"));
    expect_refused(copy, "load(\"n.ods\")", "n.ods: sheet \"S\", cell A2: -inf is not a finite number");

    double nan = 0;
    const uint64_t nan_bits = 0x7FF8000000000000ULL;
    // Copies the exact bit pattern of a quiet NaN into the double. A numeric conversion of the
    // integer would give a large finite number instead.
    std::memcpy(&nan, &nan_bits, sizeof nan);
    // A binary cell has no text to quote, so the message prints the double itself, as nan or inf.
    // Rows and columns are stored from zero: row 1 with column 2 is C2, and row 0 with column 0 is
    // A1.
    const std::vector<std::pair<RecordWriter, std::string>> binary = {
        {RecordWriter().record(0, RecordWriter::u32(1)).record(5, RecordWriter::cell(2) + RecordWriter::f64(nan)), "C2: nan"},
        // An RK number keeps the top 30 bits of a double: those of an infinity.
        {RecordWriter().record(0, RecordWriter::u32(0)).record(2, RecordWriter::cell(0) + RecordWriter::u32(0x7FF00000)), "A1: inf"},
    };
    for (const auto& [records, problem] : binary) {
        write_xlsb(copy, "n.xlsb", records);
        expect_refused(copy, "load(\"n.xlsb\")", "n.xlsb: sheet \"Data\", cell " + problem + " is not a finite number");
    }
}

// Written by openpyxl for every formula it doesn't compute.
TEST(HostileWorkbooks, AnEmptyValueElementIsABlankCell) {
    FixtureCopy copy("");
    // B2 is a formula whose value element is empty. B3 claims to be a shared string but gives no
    // index, and the workbook has no shared strings, so it must count as blank before any lookup
    // is tried.
    write_xlsx(copy, "formulas.xlsx",
               "<row r=\"1\">" + text_cell("A1", "a") + text_cell("B1", "b") + "</row>"
               "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\"><f>A2*2</f><v></v></c></row>"
               "<row r=\"3\"><c r=\"A3\"><v>2</v></c><c r=\"B3\" t=\"s\"><v/></c></row>");
    expect_prints(copy, "load(\"formulas.xlsx\")::b", "b: [blank, blank]\n");
    // With types given, blanks are accepted in b because it is declared `int?`, while a, which has
    // none, is a plain int.
    expect_prints(copy, "load(\"formulas.xlsx\", \"a:int, b:int?\")", "a | b    \n--+------\n1 | blank\n2 | blank\n");
}

TEST(HostileWorkbooks, AFifoOrADeviceIsNotAWorkbook) {
    FixtureCopy copy("");
    for (const std::string name : {"f.xlsx", "f.xls", "f.ods", "pipe"}) ASSERT_EQ(mkfifo((copy.work() / name).c_str(), 0600), 0);
    // The calls cover loading, loading by sheet and listing sheets. The pipe without an extension
    // shows that the refusal doesn't depend on one, and /dev/zero opens at once but never ends, so
    // a reader would go on without limit.
    for (const std::string call : {"load(\"f.xlsx\")", "load_sheet(\"f.xls\", \"S\")", "sheets(\"f.ods\")", "sheets(\"pipe\")",
                                   "sheets(\"/dev/zero\")"}) {
        expect_refused(copy, call, ": not a regular file");  // would block forever on a blocking open
    }
}

// The member's uncompressed size, in its local header and its central directory entry.
void claim_size(std::string& archive, const std::string& member, uint32_t size) {
    // Writes four bytes, lowest first, the byte order of ZIP fields. It changes bytes in place, so
    // the archive's length and offsets stay valid.
    const auto put = [&](size_t at) {
        for (int k = 0; k < 4; ++k) archive[at + k] = static_cast<char>((size >> (8 * k)) & 0xFF);
    };
    // The name follows the 30 fixed bytes of a local header and the 46 of a central directory
    // entry, so each match is checked for a signature that far back. The size sits at offset 22 in
    // the first and 24 in the second. The comparisons of `at` come first because a smaller
    // position would wrap below zero.
    for (size_t at = archive.find(member); at != std::string::npos; at = archive.find(member, at + 1)) {
        if (at >= 30 && archive.compare(at - 30, 4, "PK\x03\x04") == 0) put(at - 30 + 22);
        if (at >= 46 && archive.compare(at - 46, 4, "PK\x01\x02") == 0) put(at - 46 + 24);
    }
}

TEST(HostileWorkbooks, AZipMemberIsReadForWhatItHoldsNotWhatItClaims) {
    FixtureCopy copy("");
    write_xlsx(copy, "claims.xlsx", kHeaderH + "<row r=\"2\">" + text_cell("A2", "x") + "</row>");
    std::string bytes = copy.read("claims.xlsx");
    // Only the claimed size changes, the packed data stays intact, so the sheet can still be
    // unpacked in full. The value also stays below 0xFFFFFFFF, which ZIP reserves to mark a 64-bit
    // size.
    claim_size(bytes, "xl/worksheets/sheet1.xml", 0xF0000000);  // 3.75 GiB
    copy.write("claims.xlsx", bytes);
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit;  // the address sanitizer needs more address space than the limit leaves
#else
    const std::string limit = "ulimit -v 500000";
#endif
    // Under this limit a buffer of the claimed 3.75 GiB can't be allocated, so the run succeeds
    // only if memory follows the bytes that are really unpacked.
    ToolRun run = copy.run("--bare 'load(\"claims.xlsx\")'", limit);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "h\n-\nx\n");

    // A member that unpacks to far more than deflate ever makes of its packed size is damaged.
    if (!zip_compression_method_supported(ZIP_CM_BZIP2, 1)) GTEST_SKIP() << "libzip has no bzip2";
    const std::string path = (copy.work() / "bomb.xlsx").string();
    // Deflate reaches a ratio of about 1,032 to 1 at best, so the 1,100 bound needs a stronger
    // method to break it. For 8 MiB of spaces the bound is passed once the packed size is under
    // about 7,600 bytes, which bzip2 easily manages.
    ZipParts parts = xlsx_parts(kHeaderH + std::string(8 << 20, ' '));
    write_zip(path, parts);
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), 0, &code);
    ASSERT_NE(archive, nullptr);
    // This only records the new method; libzip recompresses the member in `zip_close`, so both
    // results must be checked before the file is used. A name that isn't found gives a negative
    // index, which makes this call fail.
    ASSERT_EQ(zip_set_file_compression(archive, zip_name_locate(archive, "xl/worksheets/sheet1.xml", 0), ZIP_CM_BZIP2, 9), 0);
    ASSERT_EQ(zip_close(archive), 0);
    expect_refused(copy, "load(\"bomb.xlsx\")",
                   "bomb.xlsx: xl/worksheets/sheet1.xml: the archive is damaged: the member unpacks to more than 1100 times "
                   "its packed size");
}

TEST(HostileFiles, ATableEditorFileWithoutColumnsHoldsNoCells) {
    FixtureCopy copy("");
    // One row with no values in a table with no columns: it is valid, and it counts as no rows.
    copy.write("none.yt", "{\"version\":2,\"state\":{\"schema\":[],\"rows\":[[]]}}");
    expect_prints(copy, "rowcount(open(\"none.yt\"))", "0\n");
    // The empty first row is fine, so the single problem is the value in the second. Positions in
    // the report count from one.
    copy.write("one.yt", "{\"version\":2,\"state\":{\"schema\":[],\"rows\":[[],[\"x\"]]}}");
    expect_refused(copy, "open(\"one.yt\")", "one.yt has 1 problem(s):\n  - row 2, column 1: Expected 0 values, got 1.");
}

TEST(HostileFiles, ACalendarPastItsBoundsNeverReachesTheTomlReader) {
    FixtureCopy copy("");
    // Nesting is counted however it is written: 300,001 dotted key parts, 80,000 brackets that
    // never close, or 70 inline tables, each against a limit of 64. The large comment comes to
    // 1,048,579 bytes, three over 1 MiB, and its error has no line number since it concerns the
    // whole file.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[\\[holiday]]\n", "line 1: a table header must start with a key."},
        {"name = \"x\"\n[[ =holiday]]\n", "line 2: a table header must start with a key."},
        {"a" + repeated(".a", 300'000) + " = 1\n", "line 1: keys and values are nested more than 64 levels deep."},
        {"[[holiday]]\nname = \"x\"\non = " + repeated("[", 80'000) + "\n", "line 3: keys and values are nested more than 64 levels deep."},
        {"x = {" + repeated("a = {", 70) + "}\n", "line 1: keys and values are nested more than 64 levels deep."},
        {"# " + std::string(1 << 20, 'x') + "\n", "the file is larger than 1 MiB, more than a calendar holds."},
        // The library can't tell whether some characters beyond ASCII are white space.
        {"name = \"x\"\n[[holiday]]\nname = f\u00eate\n", "line 3: text outside quotes and comments must be ASCII."},
        {"name = \"\"\"a \\\u00e9\"\"\"\n", "line 1: a backslash in a string must start an escape or end its line."},
    };
    for (const auto& [text, problem] : cases) {
        copy.write("holidays.toml", text);
        // A holidays.toml in the working folder is read without being asked for, even when the
        // expression uses no dates, so a bad one stops the run. Its path is reported with `./` in
        // front, whereas a file given by option is reported as it was typed.
        ToolRun beside = copy.run("'1'");
        EXPECT_EQ(beside.status, 1) << problem;
        EXPECT_EQ(beside.err, "✖ ValueError: ./holidays.toml: " + problem + "\n");
        ToolRun named = copy.run("--holidays holidays.toml '1'");
        EXPECT_EQ(named.err, "✖ ValueError: holidays.toml: " + problem + "\n");
    }
    // Within the bounds, dotted keys and strings that look like headers are read as ever, and
    // a line-ending backslash trims what follows it, a character beyond ASCII included.
    copy.write("holidays.toml", "name = \"[\\\\[x]] a.b.c\"\n'a.b' = 1\n");
    // The error about an unknown setting is the success here: it shows that the file got through
    // the bounds checks and was parsed. The quoted key counts as one name containing a dot, not as
    // two levels.
    ToolRun fine = copy.run("'1'");
    EXPECT_EQ(fine.err, "✖ ValueError: ./holidays.toml: unknown setting \"a.b\".\n");
    // The backslash removes the line break and the two spaces after it, joining F and the rest
    // into one word. The character beyond ASCII is allowed because it is inside quotes.
    copy.write("holidays.toml", "[[holiday]]\nname = \"\"\"F\\\n  \u00eate\"\"\"\ndate = \"01-01\"\n");
    expect_prints(copy, "holiday_name(2025-01-01)", "F\u00eate\n");
}

TEST(HostileFiles, VeryWideFilesMatchTheirHeaderOnce) {
    FixtureCopy copy("");
    // One column more than the 16,384 an .xlsx sheet can have, so these formats are shown not to
    // share that limit.
    constexpr size_t kColumns = 16'385;
    std::string header;
    std::string values;
    std::string object = "{";
    for (size_t column = 0; column < kColumns; ++column) {
        header += (column ? ",Col " : "Col ") + std::to_string(column);
        // Each value is twice its column number, so a value read from the wrong column shows up:
        // column 7 must give 14.
        values += (column ? "," : "") + std::to_string(column * 2);
        object += (column ? ",\"k" : "\"k") + std::to_string(column) + "\":" + std::to_string(column);
    }
    // Takes the JSON object on to 20,000 keys, k0 to k19999, each holding its own number, while
    // the CSV stays at 16,385 columns.
    for (size_t column = kColumns; column < 20'000; ++column) object += ",\"k" + std::to_string(column) + "\":" + std::to_string(column);
    copy.write("wide.csv", header + "\n" + values + "\n");
    copy.write("wide.jsonl", object + "}\n");
    // The first case checks a value and the width together: column 16,384 holds 32,768, and 32,768
    // + 16,385 = 49,153. The second asks for `COL 7` where the file says `Col 7`, so names must
    // match regardless of case.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"first(load(\"wide.csv\", \"col_16384:int, ..\")::col_16384) + colcount(load(\"wide.csv\"))", "49,153\n"},
        {"first(load(\"wide.csv\", \"COL 7:decimal, ..\")::col_7)", "14.0\n"},
        {"first(load(\"wide.jsonl\", \"k19999:int, ..\")::k19999)", "19,999\n"},
        {"colcount(load(\"wide.jsonl\"))", "20,000\n"},
        {"save(load(\"wide.csv\"), \"wide.yt\")", "wide.yt\n"},
        {"colcount(open(\"wide.yt\"))", "16,385\n"},
    };
    // In order: the last reads what the one before saved.
    for (const auto& [expression, expected] : cases) expect_prints(copy, expression, expected);
}

}  // namespace
