// Workbook cells load as the values the file stores: numbers whatever their percent or
// currency format, in their shortest digits; elapsed-time formats as durations; OpenDocument
// dates with a time part and times of day as in the other formats. One workbook saved by a
// spreadsheet program as .xlsx, .xls and .ods loads as the same table.
#include <gtest/gtest.h>

#include "files/formats/workbook/save.hpp"
#include "files/loading/data_file_reader.hpp"
#include "files/loading/schema_loading.hpp"
#include "files_test_support.hpp"
#include "workbook_test_support.hpp"

namespace yolt {
namespace {

using testing::RecordWriter;
using testing::ScratchFolder;
using testing::table_lines;

std::string fixture(const std::string& name) { return std::string(YOLT_TEST_DIR) + "/fixtures/" + name; }

std::vector<std::string> sheet_lines(const std::string& path) {
    Result<SharedRawTable> rows = read_table_rows(path, std::nullopt);
    if (!rows.ok()) return {"! " + rows.error().message};
    return table_lines(**rows);
}

constexpr int64_t kSecond = 1'000'000'000;
Value seconds(int64_t count) { return Value::duration(Duration{0, count * kSecond, std::nullopt}); }

// Durations are equal whatever the unit they are shown in; blank equals blank.
bool same_duration(const Value& a, const Value& b) {
    if (a.is(ValueKind::Blank) || b.is(ValueKind::Blank)) return a.is(ValueKind::Blank) && b.is(ValueKind::Blank);
    return a.is(ValueKind::Duration) && b.is(ValueKind::Duration) && a.as_duration().months == b.as_duration().months &&
           a.as_duration().nanos == b.as_duration().nanos;
}

// stored_values.fods as LibreOffice saved it in each format.
TEST(WorkbookValues, OneWorkbookInEveryFormatLoadsAsTheSameTable) {
    const std::vector<std::string> lines = {
        "name|cost|share|big|span|lap|at|clock|day",
        "a|0.005|0.125|100000000000000000000000|36h|90min|2010-01-01 01:00:00|13:45:30|2024-03-01",
        "b|1234567.891|0.00001|602000000000000000000000|1h 30min|30s|2010-01-02 00:00:00|00:00:00|1899-12-30",
        "c|-2|1|0.1|-30s|250ms|2010-01-03 23:59:59|06:00:00|2024-02-29",
    };
    const std::string schema =
        "name:text, cost:decimal, share:decimal, big:decimal, span:duration, lap:duration, at:datetime, clock:time, day:date";
    for (const char* name : {"stored_values.xlsx", "stored_values.xls", "stored_values.ods"}) {
        SCOPED_TRACE(name);
        const std::string path = fixture(name);
        EXPECT_EQ(sheet_lines(path), lines);
        Result<std::string> inferred = load_schema_spec(path, std::nullopt, std::nullopt);
        ASSERT_TRUE(inferred.ok()) << inferred.error().message;
        EXPECT_EQ(*inferred, schema);
        Result<Value> table = load_with_schema(path, std::nullopt, *inferred);
        ASSERT_TRUE(table.ok()) << table.error().message;
        const Elements& span = table->as_table().columns[4];
        EXPECT_TRUE(same_duration(span.at(0), seconds(36 * 3600)));
        EXPECT_TRUE(same_duration(span.at(2), seconds(-30)));
        EXPECT_TRUE(same_duration(table->as_table().columns[5].at(2), Value::duration(Duration{0, 250'000'000, std::nullopt})));
    }
}

// A binary workbook's numbers in percent, currency and elapsed-time formats.
TEST(WorkbookValues, XlsbNumbersAsStored) {
    ScratchFolder folder;
    const std::string path = folder.path("stored.xlsb");
    RecordWriter sheet;
    sheet.record(129).record(145);
    const auto row = [&](uint32_t index) { sheet.record(0, RecordWriter::u32(index) + std::string(13, '\0')); };
    row(0);
    sheet.record(6, RecordWriter::cell(0) + RecordWriter::wide(u"span"));
    sheet.record(6, RecordWriter::cell(1) + RecordWriter::wide(u"share"));
    sheet.record(6, RecordWriter::cell(2) + RecordWriter::wide(u"cost"));
    sheet.record(6, RecordWriter::cell(3) + RecordWriter::wide(u"big"));
    sheet.record(6, RecordWriter::cell(4) + RecordWriter::wide(u"mixed"));
    row(1);
    sheet.record(5, RecordWriter::cell(0, 1) + RecordWriter::f64(1.5));
    sheet.record(5, RecordWriter::cell(1, 2) + RecordWriter::f64(0.125));
    sheet.record(5, RecordWriter::cell(2, 3) + RecordWriter::f64(0.005));
    sheet.record(5, RecordWriter::cell(3) + RecordWriter::f64(1e23));
    sheet.record(5, RecordWriter::cell(4, 1) + RecordWriter::f64(0.5));
    row(2);
    sheet.record(2, RecordWriter::cell(0, 1) + RecordWriter::u32((1U << 2) | 2));  // RK 1: a day
    sheet.record(5, RecordWriter::cell(1, 2) + RecordWriter::f64(3));
    sheet.record(5, RecordWriter::cell(2, 3) + RecordWriter::f64(1234567.891));
    sheet.record(5, RecordWriter::cell(3) + RecordWriter::f64(6.02e23));
    sheet.record(6, RecordWriter::cell(4) + RecordWriter::wide(u"soon"));
    sheet.record(146).record(130);
    testing::write_xlsb(path, {{u"Data", sheet.bytes()}}, "",
                        testing::xlsb_styles({{164, u"[h]:mm:ss"}, {165, u"0.0%"}, {166, u"$#,##0.00"}}, {0, 164, 165, 166}));
    EXPECT_EQ(sheet_lines(path), (std::vector<std::string>{"span|share|cost|big|mixed", "36h|0.125|0.005|100000000000000000000000|12h",
                                                           "24h|3|1234567.891|602000000000000000000000|soon"}));
    // A column of a duration and a word is a text column.
    EXPECT_EQ(*load_schema_spec(path, std::nullopt, std::nullopt), "span:duration, share:decimal, cost:decimal, big:decimal, mixed:text");
}

// The writer stores durations with "[h]:mm:ss" and those with months as their text: both read
// back as the durations saved, a column of them a duration column.
TEST(WorkbookValues, SavedDurationsReadBack) {
    ScratchFolder folder;
    const std::string path = folder.path("rt.xlsx");
    const int64_t hour = 3600 * kSecond;
    ValueList spans = {Value::duration(Duration{0, 90 * 60 * kSecond, DurationUnit::Minute}),
                       Value::duration(Duration{0, 24 * hour, DurationUnit::Day}),
                       Value::duration(Duration{0, 36 * hour, DurationUnit::Hour}), Value::blank(),
                       Value::duration(Duration{1, 0, DurationUnit::Month})};
    const ValueList rows = {Value::integer(1), Value::integer(2), Value::integer(3), Value::integer(4), Value::integer(5)};
    ASSERT_SAVED(save_workbook(Value::table({{"d", make_optional(Type::duration())}, {"n", Type::int_()}}, {spans, rows}), path));
    const std::string schema = *load_schema_spec(path, std::nullopt, std::nullopt);
    EXPECT_EQ(schema, "d:duration?, n:int");
    Result<Value> table = load_with_schema(path, std::nullopt, schema);
    ASSERT_TRUE(table.ok()) << table.error().message;
    const Elements& loaded = table->as_table().columns[0];
    ASSERT_EQ(loaded.size(), spans.size());
    for (size_t row = 0; row < spans.size(); ++row) EXPECT_TRUE(same_duration(loaded.at(row), spans[row])) << row;

}

}  // namespace
}  // namespace yolt
