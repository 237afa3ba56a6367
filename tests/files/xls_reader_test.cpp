// Reading .xls workbooks: built record by record here (every cell record, shared strings across
// CONTINUE records, formats, both date systems), made by LibreOffice, and damaged on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>

#include <fmt/format.h>

#include "files/loading/data_file_reader.hpp"
#include "files/formats/workbook/file.hpp"
#include "files_test_support.hpp"
#include "workbook_test_support.hpp"
#include "xls_test_support.hpp"

namespace yolt {
namespace {

using testing::Biff;
using testing::BiffRecords;
using testing::compound_file;
using testing::CompoundImage;
using testing::ScratchFolder;
using testing::XlsSheet;

enum : uint16_t {
    kFormula = 0x0006,
    kDateMode = 0x0022,
    kFilePass = 0x002F,
    kContinue = 0x003C,
    kMulRk = 0x00BD,
    kRichString = 0x00D6,
    kCellFormat = 0x00E0,
    kSharedStrings = 0x00FC,
    kLabelShared = 0x00FD,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kFormulaString = 0x0207,
    kRk = 0x027E,
    kNumberFormat = 0x041E,
    kSharedFormula = 0x04BC,
};

std::string xf(uint16_t format_id) { return Biff::u16(0) + Biff::u16(format_id) + std::string(16, '\0'); }
std::string label(uint16_t row, uint16_t column, const std::u16string& text) { return Biff::cell(row, column) + Biff::text(text); }
std::string number(uint16_t row, uint16_t column, double value, uint16_t format = 0) { return Biff::cell(row, column, format) + Biff::f64(value); }
// What follows a formula's cached value: its flags, a cache word and an empty expression.
const std::string kFormulaTail = Biff::u16(0) + Biff::u32(0) + Biff::u16(0);

// Formats by cell format index: 0 general, 1 a built-in date, 2 a date and clock, 3 a time of
// day, 4 dollars, 5 a built-in percent.
BiffRecords sample_globals(bool date1904) {
    BiffRecords globals = {{kDateMode, Biff::u16(date1904 ? 1 : 0)},
                           {kNumberFormat, Biff::u16(164) + Biff::text(u"yyyy\\-mm\\-dd hh:mm")},
                           {kNumberFormat, Biff::u16(165) + Biff::text(u"hh:mm")},
                           {kNumberFormat, Biff::u16(166) + Biff::text(u"\\$#,##0.00")}};
    for (uint16_t id : {0, 14, 164, 165, 166, 10}) globals.push_back({kCellFormat, xf(id)});
    // Shared strings: "split here" goes on in a CONTINUE record in UTF-16 behind a new flags
    // byte; the rich-text runs and phonetic bytes of "rich" cross two more records, raw.
    const std::string strings = Biff::u32(6) + Biff::u32(5) + Biff::text(u"name") + Biff::text(u"Ωmega") +
                                Biff::u16(10) + Biff::u8(0) + "split";
    globals.push_back({kSharedStrings, strings});
    globals.push_back({kContinue, Biff::chars(u" Ωere") + Biff::u16(4) + Biff::u8(0x0C) + Biff::u16(1) + Biff::u32(6) + "rich" + "ab"});
    globals.push_back({kContinue, "cd" + std::string(6, 'x') + Biff::text(u"after")});
    return globals;
}

// One row of the sample's first sheet: its kind's name in column A, then a cell record in
// column B (its row, column and format, then `payload`) and the records after it.
struct SampleRow {
    std::u16string kind;
    uint16_t type;
    std::string payload;
    uint16_t format = 0;
    BiffRecords after = {};
};

std::vector<XlsSheet> sample_sheets() {
    std::u16string surrogates = u"a";
    surrogates += {0xD83D, 0xDE00, u'b', 0xDC00, u'c', 0xD800};
    // A formula's cached value other than a number: its kind, a byte, then 0xFFFF in the last two.
    auto cached = [](uint8_t kind, uint8_t value) {
        return Biff::u8(kind) + Biff::u8(0) + Biff::u8(value) + std::string(3, '\0') + Biff::u16(0xFFFF) + kFormulaTail;
    };
    const SampleRow rows[] = {
        {u"kind", kLabel, Biff::text(u"value")},
        {u"shared", kLabelShared, Biff::u32(1)},
        {u"split", kLabelShared, Biff::u32(2)},
        {u"rich", kLabelShared, Biff::u32(3)},
        {u"after", kLabelShared, Biff::u32(4)},
        {u"surrogates", kLabel, Biff::text(surrogates)},
        {u"rich label", kRichString, Biff::text(u"  padded  ") + Biff::u16(1) + Biff::u32(0)},
        {u"number", kNumber, Biff::f64(2.5)},
        {u"rk int", kRk, Biff::u32(static_cast<uint32_t>(-7 * 4) | 2)},
        {u"rk cents", kRk, Biff::u32((1234 << 2) | 3)},
        {u"rk double", kRk, Biff::u32(0x3FF80000)},
        {u"date", kNumber, Biff::f64(45352), 1},
        {u"date and clock", kNumber, Biff::f64(45352.25), 2},
        {u"time", kNumber, Biff::f64(0.5625), 3},
        {u"dollars", kNumber, Biff::f64(1.5), 4},
        {u"percent", kNumber, Biff::f64(0.05), 5},
        {u"boolean", kBoolErr, Biff::u8(1) + Biff::u8(0)},
        {u"error", kBoolErr, Biff::u8(7) + Biff::u8(1)},
        {u"formula date", kFormula, Biff::f64(45352) + kFormulaTail, 1},
        {u"formula text", kFormula, cached(0, 0), 0, {{kSharedFormula, std::string(10, '\0')}, {kFormulaString, Biff::text(u"computed")}}},
        {u"formula text continued", kFormula, cached(0, 0), 0,
         {{kFormulaString, Biff::u16(3) + Biff::u8(0) + "ab"}, {kContinue, Biff::chars(u"Ω")}}},
        {u"formula boolean", kFormula, cached(1, 0)},
        {u"formula error", kFormula, cached(2, 7)},
        // A STRING record without its formula is no cell.
        {u"formula empty", kFormula, cached(3, 0), 0, {{kFormulaString, Biff::text(u"stray")}}},
    };
    BiffRecords data;
    for (uint16_t row = 0; row < std::size(rows); ++row) {
        data.push_back({kLabel, label(row, 0, rows[row].kind)});
        data.push_back({rows[row].type, Biff::cell(row, 1, rows[row].format) + rows[row].payload});
        data.insert(data.end(), rows[row].after.begin(), rows[row].after.end());
    }
    // A chart embedded in the sheet: a substream of its own, whose records are no cells.
    const std::string chart = Biff::begin(0x0020) + Biff::records({{kNumber, number(30, 5, 1)}, {0x000A, ""}});
    for (size_t pos = 0; pos < chart.size();) {
        const uint16_t type = static_cast<uint16_t>(static_cast<uint8_t>(chart[pos]) | static_cast<uint8_t>(chart[pos + 1]) << 8);
        const size_t size = static_cast<uint8_t>(chart[pos + 2]) | static_cast<uint8_t>(chart[pos + 3]) << 8;
        data.push_back({type, chart.substr(pos + 4, size)});
        pos += 4 + size;
    }
    BiffRecords more = {
        {kLabel, label(0, 0, u"a")},
        {kLabel, label(0, 1, u"b")},
        {kLabel, label(0, 2, u"c")},
        {kMulRk, Biff::cell(1, 0) + Biff::u32((1 << 2) | 2) + Biff::u16(1) + Biff::u32((2 << 2) | 2) + Biff::u16(0) +
                     Biff::u32((350 << 2) | 3) + Biff::u16(2)},
    };
    return {{"Data", data, 0, 0}, {"More", more, 0, 1}, {"Module1", {}, 6, 0}};
}

std::string sample_stream(bool date1904 = false) { return testing::workbook_stream(sample_globals(date1904), sample_sheets()); }

// A workbook stream long enough for regular sectors: the sample with a record of no cell
// (a drawing) added.
std::string large_stream() {
    std::vector<XlsSheet> sheets = sample_sheets();
    sheets[0].records.push_back({0x00EC, std::string(6000, 'p')});
    return testing::workbook_stream(sample_globals(false), sheets);
}

std::vector<std::string> sheet_lines(const std::string& path, const std::optional<std::string>& sheet = std::nullopt) {
    Result<SharedRawTable> rows = read_table_rows(path, sheet);
    if (!rows.ok()) return {"! " + rows.error().message};
    return testing::table_lines(**rows);
}

// Opens the workbook and reads every sheet: "" when all went well, else the first failure.
std::string load_outcome(const std::string& path) {
    Result<std::unique_ptr<WorkbookFile>> workbook = open_workbook_file(path);
    if (!workbook.ok()) return workbook.error().message;
    for (size_t index = 0; index < (*workbook)->sheet_names().size(); ++index) {
        Result<SheetCells> cells = (*workbook)->read_sheet(index);
        if (!cells.ok()) return cells.error().message;
    }
    return "";
}

const std::string kExcel95 = "the workbook is in the format of Excel 95 or older; yolt reads .xls files of Excel 97 and later";
const std::string kEncrypted = "the workbook is password-protected (encrypted); yolt reads only workbooks saved without a password";
// What reading the chart sheet `sheet` of `path` gives.
std::vector<std::string> chart_lines(const std::string& path, const std::string& sheet) {
    return {"! " + path + ": sheet \"" + sheet + "\" is a chart and holds no cells"};
}

const std::vector<std::string> kSampleData = {
    "kind|value",
    "shared|Ωmega",
    "split|split Ωere",
    "rich|rich",
    "after|after",
    "surrogates|a😀b\xEF\xBF\xBD" "c\xEF\xBF\xBD",
    "rich label|padded",
    "number|2.5",
    "rk int|-7",
    "rk cents|12.34",
    "rk double|1.5",
    "date|2024-03-01",
    "date and clock|2024-03-01 06:00:00",
    "time|13:30:00",
    "dollars|1.5",
    "percent|0.05",
    "boolean|true",
    "error|",
    "formula date|2024-03-01",
    "formula text|computed",
    "formula text continued|abΩ",
    "formula boolean|false",
    "formula error|",
    "formula empty|",
};

TEST(XlsReader, EveryCellRecordInMiniAndRegularStreams) {
    ScratchFolder folder;
    for (const auto& [name, stream] : {std::pair{"mini.xls", sample_stream()}, std::pair{"regular.xls", large_stream()}}) {
        const std::string path = folder.write(name, compound_file({{"Workbook", stream}}).bytes);
        // The VBA module is no sheet; the hidden sheet is listed.
        EXPECT_EQ(*list_sheets(path), (std::vector<std::string>{"Data", "More"})) << name;
        EXPECT_EQ(sheet_lines(path), kSampleData) << name;
        EXPECT_EQ(sheet_lines(path, std::string("more")), (std::vector<std::string>{"a|b|c", "1|1900-01-01|3.5"})) << name;
    }
}

TEST(XlsReader, DateSystemOf1904AndOtherStreamNames) {
    ScratchFolder folder;
    BiffRecords globals = sample_globals(true);
    const std::string dates = testing::workbook_stream(
        globals, {{"Dates", {{kLabel, label(0, 0, u"on")}, {kNumber, number(1, 0, 0, 1)}, {kNumber, number(2, 0, 0.5, 3)}, {kNumber, number(3, 0, 1.5, 2)}}}});
    // The stream name is matched in any letter case; "Book" is the older name.
    const std::string path = folder.write("dates.xls", compound_file({{"\x05SummaryInformation", "x"}, {"WORKBOOK", dates}}).bytes);
    EXPECT_EQ(sheet_lines(path), (std::vector<std::string>{"on", "1904-01-01", "12:00:00", "1904-01-02 12:00:00"}));
    EXPECT_EQ(sheet_lines(folder.write("book.xls", compound_file({{"Book", sample_stream()}}).bytes), std::string("More")),
              (std::vector<std::string>{"a|b|c", "1|1900-01-01|3.5"}));

    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> streams;
        std::string failure;
    };
    std::string biff5 = sample_stream();
    biff5.replace(4, 2, Biff::u16(0x0500));
    BiffRecords encrypted = sample_globals(false);
    encrypted.insert(encrypted.begin(), {kFilePass, std::string(6, '\0')});
    const Case cases[] = {
        {"no workbook stream", {{"Other", sample_stream()}}, "the file holds no Excel workbook"},
        {"no BIFF records", {{"Workbook", std::string(100, 'x')}}, "the file holds no Excel workbook"},
        {"Excel 95 workbook", {{"Book", biff5}}, kExcel95},
        {"Excel 95 records in a Workbook stream", {{"Workbook", biff5}}, kExcel95},
        {"encrypted", {{"Workbook", testing::workbook_stream(encrypted, sample_sheets())}},
         "the .xls workbook is encrypted; yolt reads only workbooks saved without a password"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(load_outcome(folder.write(std::string(c.name) + ".xls", compound_file(c.streams).bytes)), c.failure) << c.name;
    }
}

// What an .xls file is not read as, and why: Excel 2 to 4 files (their records alone, without a
// compound file), and packages encrypted with a password. The records of a later Excel alone
// are read.
TEST(XlsReader, FormsOfFileItDoesNotReadSayWhy) {
    ScratchFolder folder;
    std::string biff5 = sample_stream();
    biff5.replace(4, 2, Biff::u16(0x0500));
    const std::string worksheet = Biff::records({{kLabel, label(0, 0, u"a")}, {0x000A, ""}});
    const std::pair<const char*, std::string> cases[] = {
        {"excel2.xls", Biff::records({{0x0009, Biff::u16(0x0002) + Biff::u16(0x0010)}}) + worksheet},
        {"excel3.xls", Biff::records({{0x0209, Biff::u16(0) + Biff::u16(0x0010) + Biff::u16(0)}}) + worksheet},
        {"excel4.xls", Biff::records({{0x0409, Biff::u16(0) + Biff::u16(0x0010) + Biff::u16(0)}}) + worksheet},
        {"excel95.xls", biff5},
    };
    for (const auto& [name, bytes] : cases) EXPECT_EQ(load_outcome(folder.write(name, bytes)), kExcel95) << name;
    EXPECT_EQ(sheet_lines(folder.write("records.xls", sample_stream())), kSampleData);

    // The streams of an encrypted .xlsx or .xlsb, whatever the extension.
    const std::string encrypted =
        compound_file({{"EncryptionInfo", std::string(200, 'i')}, {"EncryptedPackage", std::string(5000, 'p')}}).bytes;
    for (const char* name : {"locked.xlsx", "locked.xlsb", "locked.xls"}) {
        EXPECT_EQ(load_outcome(folder.write(name, encrypted)), kEncrypted) << name;
    }
}

// What some writers do that the format does not: a shared string that goes on in a CONTINUE
// record holding its flags byte alone, or in an empty one, or that leaves a byte over at the end
// of a record of two-byte characters (the characters go on behind the next record's flags byte,
// as LibreOffice reads them); a text of no characters without its flags byte; a format code
// whose count is one more than its characters.
TEST(XlsReader, HabitsOfOtherWriters) {
    ScratchFolder folder;
    const BiffRecords globals = {
        {kNumberFormat, Biff::u16(170) + Biff::u16(13) + Biff::u8(0) + "yyyy\\-mm\\-dd"},
        {kCellFormat, xf(0)},
        {kCellFormat, xf(170)},
        {kSharedStrings, Biff::u32(3) + Biff::u32(3) + Biff::u16(6) + Biff::u8(0) + "ab"},
        {kContinue, Biff::u8(1)},
        {kContinue, ""},
        {kContinue, Biff::u8(0) + "cd"},
        {kContinue, Biff::u8(1) + Biff::u16(u'e') + Biff::u16(u'f') + Biff::text(u"after") + Biff::u16(5) + Biff::u8(1) +
                        Biff::u16(u'g') + Biff::u8(0)},
        {kContinue, ""},
        {kContinue, Biff::u8(1) + Biff::u16(u'h') + Biff::u16(u'i') + Biff::u8(0)},
        {kContinue, Biff::u8(0) + "jk"},
    };
    const BiffRecords records = {
        {kLabel, label(0, 0, u"kind")}, {kLabel, label(0, 1, u"value")},
        {kLabel, label(1, 0, u"continued")}, {kLabelShared, Biff::cell(1, 1) + Biff::u32(0)},
        {kLabel, label(2, 0, u"after")}, {kLabelShared, Biff::cell(2, 1) + Biff::u32(1)},
        {kLabel, label(3, 0, u"no flags")}, {kLabel, Biff::cell(3, 1) + Biff::u16(0)},
        {kLabel, label(4, 0, u"date")}, {kNumber, number(4, 1, 45352, 1)},
        {kLabel, label(5, 0, u"left over")}, {kLabelShared, Biff::cell(5, 1) + Biff::u32(2)},
    };
    const std::string stream = testing::workbook_stream(globals, {{"S", records}});
    EXPECT_EQ(sheet_lines(folder.write("habits.xls", compound_file({{"Workbook", stream}}).bytes)),
              (std::vector<std::string>{"kind|value", "continued|abcdef", "after|after", "no flags|", "date|2024-03-01",
                                        "left over|ghijk"}));
}

// A chart sheet is listed, but its records are its chart's: the sheet holds no cells, whether
// the workbook's list or the sheet's own first record says it is a chart.
TEST(XlsReader, ChartSheetsHoldNoCells) {
    ScratchFolder folder;
    const BiffRecords series = {{kNumber, number(0, 0, 1)}, {kNumber, number(1, 0, 2)}};
    const XlsSheet data = {"Data", {{kLabel, label(0, 0, u"a")}, {kNumber, number(1, 0, 1)}}};
    const XlsSheet listed = {"Chart", series, 2};
    const XlsSheet begun = {"Drawn", series, 0, 0, 0x0020};
    const auto write = [&](const std::string& name, const std::vector<XlsSheet>& sheets) {
        return folder.write(name, compound_file({{"Workbook", testing::workbook_stream({}, sheets)}}).bytes);
    };
    const std::string path = write("charts.xls", {data, listed, begun});
    EXPECT_EQ(*list_sheets(path), (std::vector<std::string>{"Data", "Chart", "Drawn"}));
    EXPECT_EQ(sheet_lines(path), (std::vector<std::string>{"a", "1"}));
    EXPECT_EQ(sheet_lines(path, std::string("chart")), chart_lines(path, "Chart"));
    EXPECT_EQ(sheet_lines(path, std::string("Drawn")), chart_lines(path, "Drawn"));
    // A load without a sheet takes the first, as it takes an empty one.
    const std::string first = write("chart_first.xls", {listed, data});
    EXPECT_EQ(sheet_lines(first), chart_lines(first, "Chart"));
}

// Damaged containers: each case changes a sound file in one place.
TEST(XlsReader, DamagedCompoundFiles) {
    ScratchFolder folder;
    struct Case {
        const char* name;
        bool regular;  // the workbook stream in regular sectors, else in the mini stream
        std::function<void(CompoundImage&)> damage;
        std::string failure;
    };
    const std::string loops = "the .xls file is damaged: a sector chain loops";
    const std::string truncated = "the .xls file is truncated or cannot be read";
    const Case cases[] = {
        {"FAT chain loops back", true, [](CompoundImage& f) { f.put_u32(f.fat_entry(f.starts[1] + 2), f.starts[1]); }, loops},
        {"FAT chain points at itself", true, [](CompoundImage& f) { f.put_u32(f.fat_entry(f.starts[1]), f.starts[1]); }, loops},
        {"sector beyond the file", true, [](CompoundImage& f) { f.put_u32(f.fat_entry(f.starts[1]), 100000); }, truncated},
        {"free sector inside a chain", true, [](CompoundImage& f) { f.put_u32(f.fat_entry(f.starts[1]), 0xFFFFFFFF); },
         "the .xls file is damaged: a sector chain is broken"},
        {"chain shorter than the stream", true, [](CompoundImage& f) { f.put_u32(f.fat_entry(f.starts[1]), CompoundImage::kEnd); },
         "the .xls file is damaged: a stream ends before its stated size"},
        {"stream larger than the file", true, [](CompoundImage& f) { f.put_u32(f.entry(2) + 120, 0x7FFFFFFF); },
         "the .xls file is damaged: a stream is larger than the file"},
        {"mini chain loops", false, [](CompoundImage& f) { f.put_u32(f.mini_fat_entry(f.starts[1] + 1), f.starts[1]); }, loops},
        {"mini sector beyond the mini stream", false, [](CompoundImage& f) { f.put_u32(f.mini_fat_entry(f.starts[1]), 5000); }, truncated},
        {"directory chain loops", false, [](CompoundImage& f) { f.put_u32(f.fat_entry(f.directory_start), f.directory_start); }, loops},
        {"directory sibling loops", false, [](CompoundImage& f) { f.put_u32(f.entry(1) + 72, 1); },
         "the .xls file is damaged: its directory is broken"},
        {"directory sibling out of range", false, [](CompoundImage& f) { f.put_u32(f.entry(1) + 72, 999); },
         "the .xls file is damaged: its directory is broken"},
        {"no root entry", false, [](CompoundImage& f) { f.bytes[f.entry(0) + 66] = 1; }, "the .xls file is damaged: its directory has no root entry"},
        {"FAT count beyond the file", false, [](CompoundImage& f) { f.put_u32(44, 1000000); },
         "the .xls file is damaged: its sector table is larger than the file"},
        {"FAT sector beyond the file", false, [](CompoundImage& f) { f.put_u32(76, 77777); }, truncated},
        {"cut in half", true, [](CompoundImage& f) { f.bytes.resize(f.bytes.size() / 2); }, truncated},
        {"header only", false, [](CompoundImage& f) { f.bytes.resize(300); }, truncated},
        {"odd sector size", false, [](CompoundImage& f) { f.bytes[30] = 10; }, "not a valid .xls compound file"},
        {"wrong byte order mark", false, [](CompoundImage& f) { f.bytes[28] = 0; }, "not a valid .xls compound file"},
    };
    for (const Case& c : cases) {
        CompoundImage image = compound_file({{"Other", std::string(10, 'o')}, {"Workbook", c.regular ? large_stream() : sample_stream()}});
        ASSERT_EQ(load_outcome(folder.write("sound.xls", image.bytes)), "") << c.name;
        c.damage(image);
        EXPECT_EQ(load_outcome(folder.write(std::string(c.name) + ".xls", image.bytes)), c.failure) << c.name;
    }
}

// A file of more than 109 FAT sectors lists the rest in DIFAT sectors; the workbook's own
// sectors lie past the first 109, so reading it needs them.
TEST(XlsReader, FatListedInDifatSectors) {
    ScratchFolder folder;
    CompoundImage image = compound_file({{"Filler", std::string(14000 * 512, 'f')}, {"Workbook", large_stream()}});
    ASSERT_EQ(image.difat_sectors.size(), 1U);
    ASSERT_GT(image.starts[1], 109U * 128U);
    EXPECT_EQ(load_outcome(folder.write("difat.xls", image.bytes)), "");
    // The DIFAT sector names itself as the next one, and the header asks for more FAT sectors.
    image.put_u32(CompoundImage::sector_offset(image.difat_sectors[0]) + 508, image.difat_sectors[0]);
    image.put_u32(44, 109 + 127 + 5);
    EXPECT_EQ(load_outcome(folder.write("difat_loop.xls", image.bytes)), "the .xls file is damaged: a sector chain loops");
    image.put_u32(CompoundImage::sector_offset(image.difat_sectors[0]) + 508, 0xFFFFFFFE);
    EXPECT_EQ(load_outcome(folder.write("difat_short.xls", image.bytes)), "the .xls file is damaged: its sector table is incomplete");
}

// Damaged records: each case is the sample with one record replaced.
TEST(XlsReader, DamagedRecords) {
    ScratchFolder folder;
    struct Case {
        const char* name;
        bool globals;  // the record goes to the globals, else to the first sheet
        uint16_t type;
        std::string body;
        std::string failure;
    };
    const std::string past = "the .xls file is damaged: a text runs past its record";
    const std::string broken = "the .xls file is damaged: its records are broken";
    const Case cases[] = {
        {"label longer than its record", false, kLabel, Biff::cell(0, 5) + Biff::u16(200) + Biff::u8(0) + "abc", past},
        {"wide label cut inside a character", false, kLabel, Biff::cell(0, 5) + Biff::u16(2) + Biff::u8(1) + "abc", past},
        {"shared string past its record", true, kSharedStrings, Biff::u32(1) + Biff::u32(1) + Biff::u16(50) + Biff::u8(0) + "abc", past},
        {"phonetic data past the strings", true, kSharedStrings, Biff::u32(1) + Biff::u32(1) + Biff::u16(1) + Biff::u8(4) + Biff::u32(0xFFFFFF00) + "a", past},
        {"sheet name past its record", true, 0x0085, Biff::u32(0) + Biff::u16(0) + Biff::u8(40) + Biff::u8(0) + "Data", past},
        {"missing shared string", false, kLabelShared, Biff::cell(0, 5) + Biff::u32(9), "the .xls file is damaged: shared string 9 is missing"},
        {"number cut short", false, kNumber, Biff::cell(0, 5) + "abc", broken},
        {"uneven MULRK", false, kMulRk, Biff::cell(0, 5) + Biff::u32(1) + Biff::u16(0) + "z", broken},
        {"column beyond the sheet", false, kNumber, number(0, 20000, 1), broken},
        {"cell format cut short", true, kCellFormat, "x", broken},
    };
    for (const Case& c : cases) {
        BiffRecords globals = sample_globals(false);
        std::vector<XlsSheet> sheets = sample_sheets();
        (c.globals ? globals : sheets[0].records).push_back({c.type, c.body});
        const std::string stream = testing::workbook_stream(globals, sheets);
        EXPECT_EQ(load_outcome(folder.write(std::string(c.name) + ".xls", compound_file({{"Workbook", stream}}).bytes)), c.failure) << c.name;
    }

    // A declared count of four billion shared strings reserves room for the few there are.
    BiffRecords globals = sample_globals(false);
    globals.push_back({kSharedStrings, Biff::u32(0xFFFFFFFF) + Biff::u32(0xFFFFFFFF) + Biff::text(u"only")});
    std::vector<XlsSheet> sheets = {{"S", {{kLabelShared, Biff::cell(0, 0) + Biff::u32(0)}}}};
    std::string path = folder.write("huge_count.xls", compound_file({{"Workbook", testing::workbook_stream(globals, sheets)}}).bytes);
    EXPECT_EQ(sheet_lines(path), std::vector<std::string>{"only"});
    sheets[0].records.push_back({kLabelShared, Biff::cell(1, 0) + Biff::u32(1)});
    path = folder.write("huge_count_missing.xls", compound_file({{"Workbook", testing::workbook_stream(globals, sheets)}}).bytes);
    EXPECT_EQ(load_outcome(path), "the .xls file is damaged: shared string 1 is missing");

    // A sheet that starts outside the stream, and a stream that ends inside a record.
    std::string stream = sample_stream();
    const size_t sheet_record = stream.find(Biff::u16(0x0085) + Biff::u16(12));
    std::string moved = stream;
    moved.replace(sheet_record + 4, 4, Biff::u32(0xFFFFFF00));
    EXPECT_EQ(load_outcome(folder.write("moved.xls", compound_file({{"Workbook", moved}}).bytes)),
              "the .xls file is damaged: sheet \"Data\" is not where the workbook says");
    const std::string one_sheet = testing::workbook_stream({}, {{"S", {{kNumber, number(0, 0, 1)}}}});
    EXPECT_EQ(load_outcome(folder.write("cut.xls", compound_file({{"Workbook", one_sheet.substr(0, one_sheet.size() - 3)}}).bytes)), broken);
}

// Thousands of damaged variants of the sample (bits flipped, words smashed, sector links
// rewired, the file cut): each loads or fails with one of the reader's own messages.
TEST(XlsReader, MutatedFilesLoadOrFailClearly) {
    ScratchFolder folder;
    const std::vector<std::string> known = {
        "the .xls file is damaged: ", "the .xls file is truncated or cannot be read", "not a valid .xls compound file",
        "the file holds no Excel workbook", "the workbook is in the format of Excel 95", "the .xls workbook is encrypted",
        "not a spreadsheet workbook",  // the signature itself damaged
    };
    std::mt19937 random(20240301);
    auto below = [&](size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(random); };
    const CompoundImage images[] = {compound_file({{"Workbook", sample_stream()}}), compound_file({{"Workbook", large_stream()}})};
    const std::string path = folder.path("mutant.xls");
    size_t failures = 0;
    for (int round = 0; round < 3000; ++round) {
        CompoundImage image = images[round % 2];
        std::string& bytes = image.bytes;
        switch (below(5)) {
            case 0:
                for (size_t flips = 1 + below(8); flips > 0; --flips) bytes[below(bytes.size())] ^= static_cast<char>(1 << below(8));
                break;
            case 1: {
                const uint32_t values[] = {0, 1, 0x7FFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0x80000000,
                                           static_cast<uint32_t>(below(64))};
                image.put_u32(below(bytes.size() / 4) * 4, values[below(std::size(values))]);
                break;
            }
            case 2: bytes.replace(below(bytes.size() - 1), 2, Biff::u16(static_cast<uint16_t>(below(0x10000)))); break;
            case 3: image.put_u32(image.fat_entry(static_cast<uint32_t>(below(32))), static_cast<uint32_t>(below(40))); break;
            default: bytes.resize(below(bytes.size())); break;
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        const std::string outcome = load_outcome(path);
        if (outcome.empty()) continue;
        ++failures;
        // A damaged sheet kind may make a sheet a chart.
        const bool clear =
            std::any_of(known.begin(), known.end(), [&](const std::string& prefix) { return outcome.starts_with(prefix); }) ||
            outcome.ends_with(" is a chart and holds no cells");
        ASSERT_TRUE(clear) << "round " << round << ": " << outcome;
    }
    EXPECT_GT(failures, 100U);
}

// LibreOffice's .xls files: every kind of cell it writes, a hidden and an empty sheet, shared
// strings long enough to cross CONTINUE records in one-byte and two-byte form, and a workbook
// of the 1904 date system.
std::string fods(const std::string& tables, const std::string& null_date = "") {
    const std::string office = "urn:oasis:names:tc:opendocument:xmlns:";
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document xmlns:office=\"" + office +
                      "office:1.0\" xmlns:table=\"" + office + "table:1.0\" xmlns:text=\"" + office +
                      "text:1.0\" xmlns:style=\"" + office + "style:1.0\" xmlns:number=\"" + office +
                      "datastyle:1.0\" xmlns:of=\"" + office + "of:1.2\" office:version=\"1.2\" "
                      "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"><office:automatic-styles>"
                      "<number:date-style style:name=\"Nd\"><number:year number:style=\"long\"/><number:text>-</number:text>"
                      "<number:month number:style=\"long\"/><number:text>-</number:text><number:day number:style=\"long\"/></number:date-style>"
                      "<number:date-style style:name=\"Ndt\"><number:year number:style=\"long\"/><number:text>-</number:text>"
                      "<number:month number:style=\"long\"/><number:text>-</number:text><number:day number:style=\"long\"/>"
                      "<number:text> </number:text><number:hours number:style=\"long\"/><number:text>:</number:text>"
                      "<number:minutes number:style=\"long\"/></number:date-style>"
                      "<number:time-style style:name=\"Nt\"><number:hours number:style=\"long\"/><number:text>:</number:text>"
                      "<number:minutes number:style=\"long\"/><number:text>:</number:text><number:seconds number:style=\"long\"/></number:time-style>"
                      "<style:style style:name=\"cd\" style:family=\"table-cell\" style:data-style-name=\"Nd\"/>"
                      "<style:style style:name=\"cdt\" style:family=\"table-cell\" style:data-style-name=\"Ndt\"/>"
                      "<style:style style:name=\"ct\" style:family=\"table-cell\" style:data-style-name=\"Nt\"/>"
                      "<style:style style:name=\"hidden\" style:family=\"table\"><style:table-properties table:display=\"false\"/></style:style>"
                      "</office:automatic-styles><office:body><office:spreadsheet>";
    if (!null_date.empty()) out += "<table:calculation-settings><table:null-date table:date-value=\"" + null_date + "\"/></table:calculation-settings>";
    return out + tables + "</office:spreadsheet></office:body></office:document>";
}

std::string ods_row(const std::vector<std::string>& cells) {
    std::string out = "<table:table-row>";
    for (const std::string& cell : cells) out += cell;
    return out + "</table:table-row>";
}
std::string ods_text(const std::string& text) { return "<table:table-cell office:value-type=\"string\"><text:p>" + text + "</text:p></table:table-cell>"; }
std::string ods_value(const std::string& type, const std::string& attribute, const std::string& value, const std::string& style = "",
                      const std::string& formula = "") {
    return "<table:table-cell office:value-type=\"" + type + "\" office:" + attribute + "=\"" + value + "\"" +
           (style.empty() ? "" : " table:style-name=\"" + style + "\"") + (formula.empty() ? "" : " table:formula=\"of:" + formula + "\"") + "/>";
}
std::string ods_float(const std::string& value, const std::string& formula = "") { return ods_value("float", "value", value, "", formula); }

std::string long_text(int index) {
    std::string text = fmt::format("item {:03} ", index);
    for (int k = 0; k < 6; ++k) text += index % 3 == 0 ? "Ωmega " : "plain ";
    return text + (index % 7 == 0 ? "😀" : "");
}

TEST(XlsReader, LibreOfficeWorkbooks) {
    ScratchFolder folder;
    const std::string error = "<table:table-cell table:formula=\"of:=1/0\"/>";
    std::string tables = "<table:table table:name=\"Data\">" +
        ods_row({ods_text("name"), ods_text("n"), ods_text("on"), ods_text("at"), ods_text("when"), ods_text("ok"), ods_text("sum"),
                 ods_text("yes"), ods_text("bad"), ods_text("none"), ods_text("big")}) +
        ods_row({ods_text("alpha"), ods_float("3"), ods_value("date", "date-value", "2024-03-01", "cd"),
                 ods_value("time", "time-value", "PT13H30M00S", "ct"), ods_value("date", "date-value", "2024-03-01T06:15:00", "cdt"),
                 ods_value("boolean", "boolean-value", "true"), ods_float("3", "=1+2"),
                 ods_value("boolean", "boolean-value", "true", "", "=1&lt;2"), error,
                 ods_value("string", "string-value", "", "", "=&quot;&quot;"), ods_float("1e20")}) +
        ods_row({ods_text("  pad  "), ods_float("-2.5"), ods_value("date", "date-value", "1899-12-31", "cd"),
                 ods_value("time", "time-value", "PT00H00M01S", "ct"), ods_value("date", "date-value", "2024-03-01T00:00:00", "cdt"),
                 ods_value("boolean", "boolean-value", "false"), ods_float("0.1", "=0.3-0.2"),
                 ods_value("boolean", "boolean-value", "false", "", "=1&gt;2"), "<table:table-cell table:formula=\"of:=NA()\"/>",
                 ods_value("string", "string-value", "", "", "=&quot;&quot;"), ods_float("123456789012")}) +
        "</table:table><table:table table:name=\"Secret\" table:style-name=\"hidden\">" + ods_row({ods_text("x")}) +
        "</table:table><table:table table:name=\"Notes\"/><table:table table:name=\"Long\">" + ods_row({ods_text("text"), ods_text("i")});
    std::vector<std::string> long_lines = {"text|i"};
    for (int index = 0; index < 400; ++index) {
        tables += ods_row({ods_text(long_text(index)), ods_float(std::to_string(index))});
        long_lines.push_back(long_text(index).substr(0, long_text(index).find_last_not_of(' ') + 1) + "|" + std::to_string(index));
    }
    tables += "</table:table>";
    folder.write("kinds.fods", fods(tables));
    folder.write("dates1904.fods", fods("<table:table table:name=\"Dates\">" + ods_row({ods_text("on")}) +
                                       ods_row({ods_value("date", "date-value", "2024-03-01", "cd")}) +
                                       ods_row({ods_value("date", "date-value", "1904-01-01", "cd")}) + "</table:table>",
                                       "1904-01-01"));
    for (const char* input : {"kinds.fods", "dates1904.fods"}) {
        const int status = testing::soffice_convert("xls", folder.path("out"), folder.path(input));
        if (status == 77) GTEST_SKIP() << "LibreOffice is not installed";
        ASSERT_EQ(status, 0) << input;
    }
    const std::string kinds = folder.path("out/kinds.xls");
    EXPECT_EQ(*list_sheets(kinds), (std::vector<std::string>{"Data", "Secret", "Notes", "Long"}));
    // LibreOffice writes booleans as the numbers 1 and 0, unless a formula gives them.
    EXPECT_EQ(sheet_lines(kinds), (std::vector<std::string>{
                                      "name|n|on|at|when|ok|sum|yes|bad|none|big",
                                      "alpha|3|2024-03-01|13:30:00|2024-03-01 06:15:00|1|3|true|||100000000000000000000",
                                      "pad|-2.5|1899-12-31|00:00:01|2024-03-01 00:00:00|0|0.09999999999999998|false|||123456789012",
                                  }));
    EXPECT_EQ(sheet_lines(kinds, std::string("secret")), std::vector<std::string>{"x"});
    EXPECT_EQ(sheet_lines(kinds, std::string("Notes")), std::vector<std::string>{"! " + kinds + ": sheet \"Notes\" is empty"});
    EXPECT_EQ(sheet_lines(kinds, std::string("Long")), long_lines);
    EXPECT_EQ(sheet_lines(folder.path("out/dates1904.xls")), (std::vector<std::string>{"on", "2024-03-01", "1904-01-01"}));
}

// Files of other writers, from the test suites of other workbook readers: the cells an
// independent reader finds in them, or why there are none.
TEST(XlsReader, FilesOfOtherWriters) {
    const auto fixture = [](const std::string& name) { return std::string(YOLT_TEST_DIR) + "/fixtures/xls/" + name; };
    const auto has_line = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };

    // Shared strings that go on past a CONTINUE record holding only a flags byte.
    const std::vector<std::string> prices =
        sheet_lines(fixture("Test_git_issue_467_sst_empty_continue.xls"), std::string("Weekly Prices with taxes"));
    std::string all;
    for (const std::string& line : prices) all += line + "\n";
    EXPECT_NE(all.find("\nHowever theCCsion accepts no responsibility or liability whatsoever with regard to the information on this "
                       "publication.\nCopyright notice\n"),
              std::string::npos);
    EXPECT_NE(all.find("© Communautés européennes,2016|"), std::string::npos);
    // The same file with a byte left over in the CONTINUE record after the empty one: the
    // characters go on behind the next record's flags byte, as LibreOffice reads them.
    const std::vector<std::string> leftover =
        sheet_lines(fixture("Test_git_issue_467_empty_continue_leftoverbytes.xls"), std::string("Weekly Prices with taxes"));
    all.clear();
    for (const std::string& line : leftover) all += line + "\n";
    EXPECT_NE(all.find("\nHowever theLCsion accepts no responsibility or liability whatsoever with regard to the information on this "
                       "publication.\nCopyright notice\n"),
              std::string::npos)
        << all.substr(0, 2000);
    EXPECT_NE(all.find("© Communautés européennes,2016|"), std::string::npos);

    // Format codes counted one too many, and an empty label without its flags byte.
    const std::vector<std::string> filings = sheet_lines(fixture("61045_govdocs1_626534.xls"));
    ASSERT_FALSE(filings.empty());
    EXPECT_TRUE(filings[0].starts_with("TABLE F-2 BY FILING MONTH|column_2|")) << filings[0];
    EXPECT_TRUE(has_line(filings, "200504|167943|132890|562|39|34444|3045|2127|486|39|385|164898|130763|76|34059"));
    const std::vector<std::string> grid = sheet_lines(fixture("Test_git_issue_392_oob.xls"));
    ASSERT_EQ(grid.size(), 10U);
    EXPECT_EQ(std::vector<std::string>(grid.begin(), grid.begin() + 3),
              (std::vector<std::string>{"column_1|column_2|AAA|column_4|col5|column_6|col7|column_8|col9|column_10",
                                        "10x10|||||||||10x19", "10x11|10x12|10x13|10x14|10x15|10x16|10x17|10x18|10x19|10x20"}));

    // Chart sheets.
    const std::string any = fixture("any_sheets.xls");
    EXPECT_EQ(*list_sheets(any), (std::vector<std::string>{"Visible", "Hidden", "VeryHidden", "Chart"}));
    EXPECT_EQ(sheet_lines(any),
              (std::vector<std::string>{"1|2", "3|4", "5|6", "This workbook contains 4 sheets: Visible, Hidden, VeryHidden and Chart|"}));
    EXPECT_EQ(sheet_lines(any, std::string("Chart")), chart_lines(any, "Chart"));
    const std::string two = fixture("44010-TwoCharts.xls");
    EXPECT_EQ(*list_sheets(two), (std::vector<std::string>{"auto_1", "Graph1", "Graph2"}));
    EXPECT_EQ(sheet_lines(two, std::string("Graph1")), chart_lines(two, "Graph1"));
    EXPECT_EQ(sheet_lines(two).size(), 10U);

    // Forms it does not read.
    const std::pair<const char*, std::string> refused[] = {
        {"biff4_no_format_no_window2.xls", kExcel95},
        {"protected_passtika.xlsx", kEncrypted},
        {"protected_passtika.xlsb", kEncrypted},
        {"encrypted-letmein.ods", kEncrypted},
    };
    for (const auto& [name, message] : refused) {
        EXPECT_EQ(sheet_lines(fixture(name)), std::vector<std::string>{"! " + fixture(name) + ": " + message}) << name;
    }
}

}  // namespace
}  // namespace yolt
