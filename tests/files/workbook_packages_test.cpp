// Workbook packages as other programs write them: cell references and part names in other letter
// cases, and a workbook part outside xl/.
#include <gtest/gtest.h>

#include "engine/ground/text_helpers.hpp"
#include "files/formats/workbook/file.hpp"
#include "files/loading/data_file_reader.hpp"
#include "files_test_support.hpp"
#include "workbook_test_support.hpp"

namespace yolt {
namespace {

using testing::RecordWriter;
using testing::ScratchFolder;

std::vector<std::string> sheet_lines(const std::string& path, const std::optional<std::string>& sheet = std::nullopt) {
    Result<SharedRawTable> rows = read_table_rows(path, sheet);
    if (!rows.ok()) return {"! " + rows.error().message};
    return testing::table_lines(**rows);
}

std::string fixture(const std::string& name) { return std::string(YOLT_TEST_DIR) + "/fixtures/" + name; }

std::string upper_case_member(const std::string& name) { return upper_case_simple(name); }

// Lower-case cell references, part names that differ from the relationships only in letter
// case, and a workbook part outside xl/ that the package's relationships name: as committed
// files of other programs have them, and in a binary workbook made so.
TEST(WorkbookPackages, PackagesOfOtherProgramsLoad) {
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

}  // namespace
}  // namespace yolt
