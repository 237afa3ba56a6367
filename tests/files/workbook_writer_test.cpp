// Saved workbooks: typed cells read back through the workbook reader, the package's header,
// number formats and widths, the same package from one worker and from several, texts that XML
// cannot hold as they stand, a seeded save and load of every kind of cell, the bound on a
// sheet's bytes that gives its member zip64 sizes (and, when asked for, a sheet past 4 GiB that
// other zip readers open and that loads back), and the writer's failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include <fmt/format.h>

#include "engine/ground/quoting.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/tables/workers.hpp"
#include "engine/values/calendar_utils.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/styles.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "engine/values/numbers/quantity.hpp"
#include "files/builtins/file_builtins.hpp"
#include "files/loading/data_file_reader.hpp"
#include "files/loading/file_cache.hpp"
#include "files/formats/workbook/sheet_values.hpp"
#include "files/formats/workbook/save.hpp"
#include "files/formats/workbook/zip_archive.hpp"
#include "files/formats/xlsx/sheet_cells.hpp"
#include "files/formats/xlsx/sheet_styles.hpp"
#include "files/formats/xlsx/style_sheet.hpp"
#include "files/saving/row_pieces.hpp"
#include "files_test_support.hpp"
#include "random_sheet_cells.hpp"
#include "workbook_test_support.hpp"

namespace yolt {
namespace {

using testing::ScratchFolder;
using testing::table_lines;
using testing::failure_text;
using testing::zip_part;

Value dec(const char* text) { return Value::decimal(*Decimal::parse(text)); }
Value day(int64_t year, unsigned month, unsigned d) { return Value::date(Date{days_from_civil(year, month, d)}); }
Value quantity(const char* amount, QuantityUnit unit) { return Value::quantity(*make_quantity(*Decimal::parse(amount), unit)); }
QuantityUnit money(const char* code) { return QuantityUnit::money(CurrencyCode{{code[0], code[1], code[2]}}); }
constexpr int64_t kHour = 3'600'000'000'000;

Value table_of(std::vector<std::pair<std::string, Type>> schema, std::vector<ValueList> columns) {
    std::vector<Elements> stored;
    for (ValueList& column : columns) stored.push_back(std::move(column));
    return Value::table(std::move(schema), std::move(stored));
}

Value typed_table() {
    const int64_t march = days_from_civil(2024, 3, 1);
    return table_of(
        {{"name", Type::text()}, {"qty", Type::int_()}, {"price", Type::decimal()}, {"ok", Type::boolean()},
         {"day", Type::date()}, {"at", Type::datetime()}, {"clock", Type::time()}, {"maybe", make_optional(Type::int_())},
         {"span", Type::duration()}, {"cost", Type::currency()}, {"share", Type::percent()}, {"amount", Type::named("money")},
         {"swatch", Type::color()}, {"tons", Type::tonnage()}},
        {{Value::text("=SUM(A1:A2)"), Value::text("  padded  ")},
         {Value::integer(3), Value::integer(-4)},
         {dec("2.5"), dec("0.1")},
         {Value::boolean(true), Value::boolean(false)},
         {day(2024, 3, 1), day(1899, 12, 30)},
         {Value::datetime(DateTime{march, 12 * kHour}), Value::datetime(DateTime{march, 0})},
         {Value::time(Time{6 * kHour}), Value::time(Time{23 * kHour + 59 * 60'000'000'000LL + 59'000'000'000LL})},
         {Value::integer(7), Value::blank()},
         {Value::duration(Duration{0, 36 * kHour, DurationUnit::Hour}), Value::duration(Duration{1, 0, DurationUnit::Month})},
         {quantity("12.5", QuantityUnit::currency()), quantity("0", QuantityUnit::currency())},
         {quantity("0.05", QuantityUnit::percent()), quantity("0.01", QuantityUnit::percent())},
         {quantity("1234.5", money("EUR")), quantity("1200", money("JPY"))},
         {Value::color(Color{255, 0, 0, 255}), Value::color(Color{0, 0, 0, 255})},
         {quantity("12.5", QuantityUnit::tonnage()), Value::blank()}});
}

TEST(WorkbookWriter, TypedCellsReadBack) {
    ScratchFolder folder;
    const std::string path = folder.path("o.xlsx");
    ASSERT_SAVED(save_workbook(typed_table(), path));
    Result<std::vector<std::string>> names = list_sheets(path);
    ASSERT_TRUE(names.ok()) << names.error().message;
    EXPECT_EQ(*names, std::vector<std::string>{"Sheet1"});
    Result<SharedRawTable> rows = read_table_rows(path, std::nullopt);
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    EXPECT_EQ(table_lines(**rows),
              (std::vector<std::string>{
                  "name|qty|price|ok|day|at|clock|maybe|span|cost|share|amount|swatch|tons",
                  "=SUM(A1:A2)|3|2.5|true|2024-03-01|2024-03-01 12:00:00|06:00:00|7|36h|12.5|0.05|1234.5|#FF0000|12.5",
                  "padded|-4|0.1|false|1899-12-30|2024-03-01 00:00:00|23:59:59||" +
                      format_value(Value::duration(Duration{1, 0, DurationUnit::Month})) + "|0|0.01|1200|#000000|",
              }));
}

TEST(WorkbookWriter, PackageHoldsHeaderFormatsAndWidths) {
    ScratchFolder folder;
    const std::string path = folder.path("o.xlsx");
    ASSERT_SAVED(save_workbook(typed_table(), path));
    const std::string sheet = zip_part(path, "xl/worksheets/sheet1.xml");
    const std::string styles = zip_part(path, "xl/styles.xml");
    // Frozen header row; the text that looks like a formula is a string cell.
    EXPECT_NE(sheet.find("<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"),
              std::string::npos);
    EXPECT_EQ(sheet.find("<f>"), std::string::npos);
    EXPECT_NE(sheet.find("<c r=\"A2\" t=\"inlineStr\"><is><t>=SUM(A1:A2)</t></is></c>"), std::string::npos);
    EXPECT_NE(styles.find("<b/>"), std::string::npos);
    for (const char* format : {"yyyy-mm-dd", "hh:mm:ss", "yyyy-mm-dd hh:mm:ss", "[h]:mm:ss", "0.##%",
                               "#,##0.000 &quot;t&quot;", "$#,##0.00", "&quot;EUR &quot;#,##0.00", "&quot;JPY &quot;#,##0"}) {
        EXPECT_NE(styles.find(std::string("formatCode=\"") + format + "\""), std::string::npos) << format;
    }
    // The blank of the optional int column has no cell; the colour value sits on its own fill.
    EXPECT_EQ(sheet.find("r=\"H3\""), std::string::npos);
    EXPECT_NE(styles.find("rgb=\"FFFF0000\""), std::string::npos);
    EXPECT_NE(sheet.find("<cols>"), std::string::npos);
}

TEST(WorkbookWriter, WidthsCountCharactersUpToSixty) {
    EXPECT_EQ(workbook_column_width("n", Elements{Value::text("abc"), Value::text("é")}), 5U);
    EXPECT_EQ(workbook_column_width(std::string(70, 'x'), Elements{}), 62U);
    EXPECT_EQ(workbook_column_width("", Elements{}), 2U);
    EXPECT_EQ(workbook_column_width("a", Elements{Value::integer(1234)}), 7U);  // "1,234"
    EXPECT_EQ(workbook_column_width("a", Elements{Value::blank()}), 7U);       // "blank"
}

TEST(WorkbookWriter, SerialNumbersAndFormats) {
    EXPECT_EQ(date_serial(Date{days_from_civil(2024, 3, 1)}), 45352);
    EXPECT_EQ(date_serial(Date{days_from_civil(1899, 12, 30)}), 0);
    EXPECT_EQ(datetime_serial(DateTime{days_from_civil(2024, 3, 1), 12 * kHour}), 45352.5);
    EXPECT_EQ(time_serial(Time{6 * kHour}), 0.25);
    EXPECT_EQ(duration_days(Duration{0, 36 * kHour, std::nullopt}), 1.5);
    EXPECT_EQ(column_number_format(make_optional(Type::date())), "yyyy-mm-dd");
    EXPECT_EQ(column_number_format(make_union({Type::blank()})), std::nullopt);
    EXPECT_EQ(column_number_format(Type::int_()), std::nullopt);
    EXPECT_EQ(money_number_format(CurrencyCode{{'K', 'W', 'D'}}), "\"KWD \"#,##0.000");
    EXPECT_EQ(money_number_format(CurrencyCode{{'Q', 'Q', 'Q'}}), "\"QQQ \"#,##0.00");
}

TEST(WorkbookWriter, TablesWithoutRowsOrColumns) {
    ScratchFolder folder;
    const std::string empty = folder.path("empty.xlsx");
    ASSERT_SAVED(save_workbook(table_of({}, {}), empty));
    EXPECT_EQ(*list_sheets(empty), std::vector<std::string>{"Sheet1"});
    EXPECT_NE(zip_part(empty, "xl/worksheets/sheet1.xml").find("state=\"frozen\""), std::string::npos);
    Result<SharedRawTable> rows = read_table_rows(empty, std::nullopt);
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().message, empty + ": sheet \"Sheet1\" is empty");

    const std::string header = folder.path("header.xlsx");
    ASSERT_SAVED(save_workbook(table_of({{"tons", Type::tonnage()}}, {{}}), header));
    Result<SharedRawTable> header_rows = read_table_rows(header, std::nullopt);
    ASSERT_TRUE(header_rows.ok());
    EXPECT_EQ(table_lines(**header_rows), std::vector<std::string>{"tons"});
}

TEST(WorkbookWriter, FailuresLeaveThePathAlone) {
    ScratchFolder folder;
    const std::string path = folder.write("kept.xlsx", "old bytes");
    Value long_text = table_of({{"t", Type::text()}}, {{Value::text(std::string(32'768, 'x'))}});
    EXPECT_EQ(failure_text(save_workbook(long_text, path)), "String exceeds Excel's limit of 32,767 characters.");
    EXPECT_EQ(testing::read_file_text(path), "old bytes");

    // A text of 32,767 characters that take two bytes each still fits.
    std::string wide;
    for (int k = 0; k < 32'767; ++k) wide += "é";
    ASSERT_SAVED(save_workbook(table_of({{"t", Type::text()}}, {{Value::text(wide)}}), path));

    EXPECT_EQ(failure_text(save_workbook(typed_table(), folder.path("missing/o.xlsx"))), "No such file or directory");
}

// A workbook's serial dates hold the days -9999-01-01 to 9999-12-31: a date or date-time past
// them, in a typed column or among other values, is refused before anything is written, and
// every day within them (years before 1 included) reads back.
TEST(WorkbookWriter, DatesOutsideTheSerialDaysAreRefused) {
    ScratchFolder folder;
    const std::string path = folder.write("kept.xlsx", "old bytes");
    const auto moment = [](int64_t year, unsigned month, unsigned d, int64_t hours) {
        return Value::datetime(DateTime{days_from_civil(year, month, d), hours * kHour});
    };
    const std::pair<Value, std::string> refused[] = {
        {table_of({{"d", Type::date()}}, {{day(2024, 3, 1), day(10000, 1, 1)}}),
         "column \"d\", row 2: the date +10000-01-01 is past 9999-12-31, the last date a workbook holds."},
        {table_of({{"n", Type::int_()}, {"from", make_optional(Type::date())}}, {{Value::integer(1)}, {day(-10000, 12, 31)}}),
         "column \"from\", row 1: the date -10000-12-31 is before -9999-01-01, the first date a workbook holds."},
        {table_of({{"at", Type::datetime()}}, {{moment(9999, 12, 31, 23), moment(10000, 1, 1, 0)}}),
         "column \"at\", row 2: the datetime +10000-01-01 00:00:00 is past 9999-12-31, the last date a workbook holds."},
        {table_of({{"any", Type::named("any")}}, {{Value::text("x"), Value::blank(), day(262142, 12, 31)}}),
         "column \"any\", row 3: the date +262142-12-31 is past 9999-12-31, the last date a workbook holds."},
    };
    for (const auto& [table, message] : refused) {
        EXPECT_EQ(failure_text(save_workbook(table, path)), message);
        EXPECT_TRUE(testing::read_file_text(path) == "old bytes");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path("")), {}), 1);
    }
    const Value held = table_of({{"d", Type::date()}, {"at", Type::datetime()}},
                                {{day(9999, 12, 31), day(-9999, 1, 1), day(-1, 12, 31), day(1, 1, 1)},
                                 {moment(9999, 12, 31, 23), moment(-9999, 1, 1, 0), moment(-1, 12, 31, 12), moment(1, 1, 1, 6)}});
    ASSERT_SAVED(save_workbook(held, path));
    Result<SharedRawTable> rows = read_table_rows(path, std::nullopt);
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    EXPECT_EQ(table_lines(**rows), (std::vector<std::string>{"d|at", "9999-12-31|9999-12-31 23:00:00", "-9999-01-01|-9999-01-01 00:00:00",
                                                             "-0001-12-31|-0001-12-31 12:00:00", "0001-01-01|0001-01-01 06:00:00"}));
}

TEST(WorkbookWriter, TooManyRowsIsRefusedAtOnce) {
    ScratchFolder folder;
    std::vector<int64_t> ints(1'048'576, 1);
    Value big = Value::table({{"n", Type::int_()}}, {Elements::from_ints(std::move(ints))});
    EXPECT_EQ(failure_text(save_workbook(big, folder.path("big.xlsx"))), "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).");
    std::vector<std::pair<std::string, Type>> schema;
    std::vector<Elements> columns;
    for (int k = 0; k < 16'385; ++k) {
        schema.emplace_back("c" + std::to_string(k), Type::int_());
        columns.emplace_back();
    }
    EXPECT_EQ(failure_text(save_workbook(Value::table(std::move(schema), std::move(columns)), folder.path("wide.xlsx"))), "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).");
}

// Every kind of look a cell can have: column formats, blanks with and without one, money
// amounts, colour values, the fixed fills of a four-colour scale and a data bar's rule.
Value varied_table(size_t rows) {
    ValueList names, amounts, swatches;
    std::vector<int64_t> ints(rows);
    std::vector<Decimal> prices(rows);
    std::vector<Date> days(rows);
    BlankMask blank_ints, blank_days;
    const char* codes[] = {"EUR", "JPY", "KWD"};
    for (size_t row = 0; row < rows; ++row) {
        names.push_back(row % 13 == 5 ? Value::blank() : Value::text(fmt::format("r{} <&> _x0041_ {}", row, row % 3 == 0 ? " " : "")));
        ints[row] = static_cast<int64_t>(row * 7919) - 1'000'000;
        if (row % 11 == 3) blank_ints.set(row);
        prices[row] = *Decimal::parse(fmt::format("{}.{}", row % 97, row % 1000));
        days[row] = Date{static_cast<int64_t>(row)};
        if (row % 17 == 2) blank_days.set(row);
        amounts.push_back(row % 5 == 0 ? quantity("1.5", QuantityUnit::currency()) : quantity("12.25", money(codes[row % 3])));
        swatches.push_back(row % 4 == 1 ? Value::integer(static_cast<int64_t>(row))
                                        : Value::color(Color{static_cast<uint8_t>(row), 40, static_cast<uint8_t>(row * 3), 255}));
    }
    Value plain = Value::table({{"name", make_optional(Type::text())}, {"n", make_optional(Type::int_())}, {"price", Type::decimal()},
                                {"day", make_optional(Type::date())}, {"amount", Type::currency()}, {"swatch", Type::named("any")}},
                               {Elements(std::move(names)), Elements::from_ints(std::move(ints), std::move(blank_ints)),
                                Elements::from_decimals(std::move(prices)), Elements::from_dates(std::move(days), std::move(blank_days)),
                                Elements::boxed(std::move(amounts)), Elements::boxed(std::move(swatches))});
    const std::vector<Color> stops{{0, 0, 0, 255}, {90, 0, 0, 255}, {0, 90, 0, 255}, {0, 0, 90, 255}};
    TableStyles rules = styles_with(nullptr, TableStyle{"price", {}, TableStyle::Scale{stops}});
    rules = styles_with(rules, TableStyle{"n", {}, TableStyle::Bars{Color{0, 128, 255, 255}}});
    return table_with_rules(plain, std::move(rules));
}

// The package is the same whatever the number of workers: every part byte for byte, and the
// whole file too when the properties' time stamp (in seconds) is the same.
TEST(WorkbookWriter, SeveralWorkersWriteWhatOneWrites) {
    ScratchFolder folder;
    const Value table = varied_table(3001);
    const std::string path = folder.path("o.xlsx");
    const char* parts[] = {"[Content_Types].xml", "_rels/.rels", "docProps/app.xml", "xl/workbook.xml",
                           "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/worksheets/sheet1.xml"};
    const auto save = [&](size_t workers) {
        const ScopedTableWorkers scoped(workers);
        const ScopedRowPieceRows pieces(7);
        EXPECT_TRUE(save_workbook(table, path).ok());
        return std::make_pair(testing::read_file_text(path), zip_part(path, "docProps/core.xml"));
    };
    save(1);
    std::vector<std::string> one;
    for (const char* part : parts) one.push_back(zip_part(path, part));
    ASSERT_GT(one.back().size(), 3001U * 100);
    for (const size_t workers : {2, 3, 8}) {
        std::pair<std::string, std::string> single, several;
        for (int attempt = 0; attempt < 3 && (attempt == 0 || single.second != several.second); ++attempt) {
            single = save(1);
            several = save(workers);
        }
        for (size_t part = 0; part < std::size(parts); ++part) {
            // Compared whole (a failure's diff of such texts would take long to print).
            EXPECT_TRUE(zip_part(path, parts[part]) == one[part]) << parts[part] << " on " << workers << " workers";
        }
        EXPECT_TRUE(single.second != several.second || single.first == several.first) << workers << " workers";
    }
    // Pieces as large as the writer makes them, on one worker.
    ASSERT_SAVED(save_workbook(table, path));
    EXPECT_TRUE(zip_part(path, parts[std::size(parts) - 1]) == one.back());
    Result<SharedRawTable> rows = read_table_rows(path, std::nullopt);
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    EXPECT_EQ(table_lines(**rows)[7], "r6 <&> _x0041_|-952486|6.6|1970-01-07|12.25|#062812");
}

// The first failing row fails the save, in whichever piece it lies; the old file stays.
TEST(WorkbookWriter, PiecesFailAtTheirFirstFailingRow) {
    ScratchFolder folder;
    const std::string path = folder.write("t.xlsx", "old");
    ValueList a(5000, Value::text("a"));
    ValueList b(5000, Value::text("b"));
    a[4321] = Value::text(std::string(32'768, 'x'));
    b[1234] = Value::text(std::string(40'000, 'y'));
    const Value table = Value::table({{"a", Type::text()}, {"b", Type::text()}}, {Elements(a), Elements(b)});
    for (size_t workers : {1, 4}) {
        const ScopedTableWorkers scoped(workers);
        const ScopedRowPieceRows pieces(100);
        EXPECT_EQ(failure_text(save_workbook(table, path)), "String exceeds Excel's limit of 32,767 characters.");
        EXPECT_EQ(testing::read_file_text(path), "old");
    }
    EXPECT_EQ(failure_text(save_workbook(table_of({{std::string(40'000, 'n'), Type::int_()}}, {{}}), path)),
              "String exceeds Excel's limit of 32,767 characters.");
}

// Control characters (NUL too), a carriage return and the two non-characters XML refuses are
// written as _xHHHH_ escapes, and an underscore is escaped wherever what follows it is written
// as "xHHHH_" (the writer's own escape of the next character included), so each text reads
// back as it was.
TEST(WorkbookWriter, TextsThatXmlCannotHoldReadBack) {
    using namespace std::string_literals;
    ScratchFolder folder;
    const std::string path = folder.path("o.xlsx");
    const std::vector<std::string> texts{
        "a\x01z", "cr\rlf", "tab\there", "_x0041_", "_X0041_ _x12_ _xABCD", "&lt; <b>", "\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD",
        " kept ", "line\nbreak", "_x0041\r\nz", "_x0041\x01", "a_x00e9\x0b" "b", "_x0041\xEF\xBF\xBE", "_x0041_x0041_",
        "_x0041__x0042_", "_xD83D__xDE00_", "x\0y"s, "_x0041\0"s, "\0"s, "_x0041&", "_x0041\t"};
    ValueList cells;
    for (const std::string& text : texts) cells.push_back(Value::text(text));
    ASSERT_SAVED(save_workbook(table_of({{"t", Type::text()}}, {cells}), path));
    const std::string sheet = zip_part(path, "xl/worksheets/sheet1.xml");
    for (const char* written : {"a_x0001_z", "cr_x000D_lf", "_x005F_x0041_", "_X0041_ _x12_ _xABCD", "&amp;lt; &lt;b&gt;",
                                "_xFFFE__xFFFF_\xEF\xBF\xBD", "<t xml:space=\"preserve\"> kept </t>", "_x005F_x0041_x000D_\nz",
                                "_x005F_x0041_x0001_", "a_x005F_x00e9_x000B_b", "_x005F_x0041_xFFFE_", "<t>_x005F_x0041_x005F_x0041_</t>",
                                "<t>_x005F_x0041__x005F_x0042_</t>", "x_x0000_y", "_x005F_x0041_x0000_", "<t>_x0041&amp;</t>", "_x0041\t</t>"}) {
        EXPECT_NE(sheet.find(written), std::string::npos) << written;
    }
    Result<SharedRawTable> rows = read_table_rows(path, std::nullopt);
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    const std::vector<std::string> lines = table_lines(**rows);
    ASSERT_EQ(lines.size(), texts.size() + 1);
    for (size_t row = 0; row < texts.size(); ++row) {
        // The reader trims a cell's text.
        EXPECT_EQ(lines[row + 1], trim_white_space(texts[row])) << row;
    }
}

// A seeded save and load of every kind of cell the writer writes: each row reads back as the
// texts its values load as.
TEST(WorkbookWriter, EveryKindOfCellReadsBackAsSaved) {
    ScratchFolder folder;
    const std::string path = folder.path("random.xlsx");
    for (const uint32_t seed : {69U, 2024U}) {
        const testing::RandomSheetCells made = testing::random_sheet_cells(seed, 1500);
        ASSERT_SAVED(save_workbook(made.table, path));
        Result<SharedRawTable> rows = read_table_rows(path, std::nullopt);
        ASSERT_TRUE(rows.ok()) << rows.error().message;
        const std::vector<std::string> lines = table_lines(**rows);
        ASSERT_EQ(lines.size(), made.lines.size());
        size_t differing = 0;
        for (size_t line = 0; line < lines.size() && differing < 10; ++line) {
            if (lines[line] == made.lines[line]) continue;
            ++differing;
            ADD_FAILURE() << "seed " << seed << ", line " << line << ":\n  read  " << quote_text(lines[line]) << "\n  saved "
                          << quote_text(made.lines[line]);
        }
    }
}

// The bound on a sheet's row bytes that decides whether its member gets zip64 sizes holds for
// every kind of cell, look and text, quick or with the texts scanned; the scan brings a sheet of
// long plain texts close to its size. An ordinary sheet's member has no zip64 field.
TEST(WorkbookWriter, RowBytesBoundHolds) {
    ValueList worst;
    for (size_t row = 0; row < 300; ++row) {
        worst.push_back(Value::text(row % 2 ? "_x0041_\x01&<\xEF\xBF\xBE_x0041\x02" : std::string(row, '_') + "x0000\r"));
    }
    std::vector<int64_t> longest(300, -9'007'199'254'740'991);
    ValueList plain;
    for (size_t row = 0; row < 300; ++row) plain.push_back(Value::text(std::string(2'000 + row, 'a' + row % 26)));
    const Value edges = Value::table({{"worst", Type::text()}, {"n", Type::int_()}, {"plain", Type::text()}},
                                     {Elements(std::move(worst)), Elements::from_ints(std::move(longest)), Elements(std::move(plain))});
    const Value tables[] = {testing::random_sheet_cells(7, 900).table, varied_table(700), typed_table(), edges};
    for (const Value& table : tables) {
        const TablePayload& payload = table.as_table();
        StyleSheet styles;
        const SheetRules rules = sheet_rules(table, styles);
        const SheetCellWriter cells(payload, payload.schema.size(), rules.fills, styles);
        std::vector<uint64_t> text_bytes(payload.schema.size());
        for (size_t column = 0; column < payload.schema.size(); ++column) {
            workbook_column_width(payload.schema[column].first, payload.columns[column], &text_bytes[column]);
        }
        std::string rows;
        ASSERT_SAVED(cells.append_rows(rows, 0, payload.row_count()));
        const uint64_t scanned = cells.most_rows_bytes(text_bytes, true);
        EXPECT_GE(scanned, rows.size());
        EXPECT_GE(cells.most_rows_bytes(text_bytes, false), scanned);
    }
    const Value only_plain = Value::table({{"plain", Type::text()}}, {edges.as_table().columns[2]});
    StyleSheet styles;
    const SheetRules rules = sheet_rules(only_plain, styles);
    const SheetCellWriter plain_cells(only_plain.as_table(), 1, rules.fills, styles);
    uint64_t plain_bytes = 0;
    workbook_column_width("plain", only_plain.as_table().columns[0], &plain_bytes);
    std::string plain_rows;
    ASSERT_SAVED(plain_cells.append_rows(plain_rows, 0, 300));
    EXPECT_LE(plain_cells.most_rows_bytes({plain_bytes}, true), plain_rows.size() + 300 * 100);
    ScratchFolder folder;
    const std::string path = folder.path("o.xlsx");
    ASSERT_SAVED(save_workbook(varied_table(3001), path));
    const std::string bytes = testing::read_file_text(path);
    const size_t name = bytes.find("xl/worksheets/sheet1.xml");
    ASSERT_GE(name, 30U);
    EXPECT_EQ(bytes.compare(name - 30, 6, std::string("PK\x03\x04\x14\0", 6)), 0);  // version 2.0
    EXPECT_EQ(bytes.compare(name - 2, 2, std::string("\0\0", 2)), 0);               // no extra field
}

// A sheet of more than 4 GiB of XML is a zip that Python's zipfile reads (from the directory)
// and a reader of the local headers reads alike (the streaming way: the zip64 field of the
// sheet's local header, then its data descriptor's eight-byte sizes). It writes some 4.5 GB of
// XML and reads it twice, so it runs only when YOLT_SLOW_TESTS is set.
TEST(WorkbookWriter, SheetPastFourGibibytesIsAZipEveryReaderOpens) {
    if (!std::getenv("YOLT_SLOW_TESTS")) GTEST_SKIP() << "slow: runs with YOLT_SLOW_TESTS=1";
    ScratchFolder folder;
    // 1,048,575 rows of texts of 4,200 letters each, from a dictionary of 64.
    std::mt19937 random(4);
    std::vector<std::string> texts(64);
    for (std::string& text : texts) {
        for (size_t at = 0; at < 4'200; ++at) text += static_cast<char>('a' + random() % 26);
    }
    const std::vector<std::string_view> entries(texts.begin(), texts.end());
    constexpr size_t kRows = 1'048'575;
    Items<uint32_t> codes(kRows);
    for (size_t row = 0; row < kRows; ++row) codes[row] = static_cast<uint32_t>(random() % texts.size());
    const Value table = Value::table({{"text", Type::text()}},
                                     {Elements::from_text_dictionary(TextDictionary::from_texts(entries), std::move(codes))});
    const std::string path = folder.path("big.xlsx");
    ASSERT_SAVED(save_workbook(table, path));
    Result<ZipArchive> archive = ZipArchive::open(path);
    ASSERT_TRUE(archive.ok()) << archive.error().message;
    EXPECT_GT(archive->unpacked_size("xl/worksheets/sheet1.xml"), uint64_t{1} << 32);
    // Its cells hold more text than a table may: `load` says so of the file, not of the member.
    FunctionTable functions = global_function_table();
    register_file_builtins(functions);
    clear_file_cache();
    Result<RunResult> run = guarded_run_source("load(" + string_literal(path) + ")", Variables(), functions, nullptr);
    clear_file_cache();
    ASSERT_FALSE(run.ok());
    EXPECT_NE(run.error().message.find(path + ": the file is larger than 4 GiB, the most yolt reads as a table"), std::string::npos)
        << run.error().message;
    const std::string python = "/usr/bin/python3";
    if (::access(python.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << python;
    const std::string command = python + " '" + YOLT_TEST_DIR + "/zip64_member_check.py' '" + path + "' xl/worksheets/sheet1.xml";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// A sheet of more than 4 GiB of XML that holds far less cell text than a table may (its cells
// are numbers, booleans and a few short texts) loads back through `load` with its rows as saved.
// It writes some 4.4 GB of XML and reads it back, so it runs only when YOLT_SLOW_TESTS is set.
TEST(WorkbookWriter, SheetPastFourGibibytesLoadsBackRowForRow) {
    if (!std::getenv("YOLT_SLOW_TESTS")) GTEST_SKIP() << "slow: runs with YOLT_SLOW_TESTS=1";
    ScratchFolder folder;
    constexpr size_t kRows = 1'048'575;
    constexpr size_t kFlags = 120;
    const std::vector<std::string_view> words = {"north", "east", "south", "west", "up", "down", "in", "out"};
    const auto flag = [](size_t row, size_t column) { return ((row * 7 + column * 13) / 5) % 3 == 0; };
    std::vector<std::pair<std::string, Type>> schema = {{"n", Type::int_()}, {"word", Type::text()}};
    std::vector<Elements> columns;
    Items<int64_t> numbers(kRows);
    Items<uint32_t> codes(kRows);
    for (size_t row = 0; row < kRows; ++row) {
        numbers[row] = static_cast<int64_t>(row) * 1'000 + 1;
        codes[row] = static_cast<uint32_t>(row * 5 % words.size());
    }
    columns.push_back(Elements::from_ints(std::move(numbers)));
    columns.push_back(Elements::from_text_dictionary(TextDictionary::from_texts(words), std::move(codes)));
    for (size_t column = 0; column < kFlags; ++column) {
        Items<uint8_t> flags(kRows);
        for (size_t row = 0; row < kRows; ++row) flags[row] = flag(row, column);
        schema.emplace_back(fmt::format("f{}", column), Type::boolean());
        columns.push_back(Elements::from_bools(std::move(flags)));
    }
    const std::string path = folder.path("wide.xlsx");
    ASSERT_SAVED(save_workbook(Value::table(std::move(schema), std::move(columns)), path));
    {
        Result<ZipArchive> archive = ZipArchive::open(path);
        ASSERT_TRUE(archive.ok()) << archive.error().message;
        ASSERT_GT(archive->unpacked_size("xl/worksheets/sheet1.xml"), uint64_t{1} << 32);
    }
    FunctionTable functions = global_function_table();
    register_file_builtins(functions);
    clear_file_cache();
    Result<RunResult> run = guarded_run_source("load(" + string_literal(path) + ")", Variables(), functions, nullptr);
    clear_file_cache();
    ASSERT_TRUE(run.ok()) << run.error().message;
    const TablePayload& loaded = run->value.as_table();
    ASSERT_EQ(loaded.schema.size(), kFlags + 2);
    EXPECT_EQ(loaded.schema[0].first, "n");
    EXPECT_EQ(fmt_type(loaded.schema[0].second), "int");
    EXPECT_EQ(fmt_type(loaded.schema[1].second), "text");
    EXPECT_EQ(loaded.schema[kFlags + 1].first, fmt::format("f{}", kFlags - 1));
    EXPECT_EQ(fmt_type(loaded.schema[kFlags + 1].second), "boolean");
    ASSERT_EQ(loaded.row_count(), kRows);
    for (const size_t row : {size_t{0}, size_t{1}, kRows / 2 + 3, kRows - 1}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(loaded.columns[0].at(row).as_int(), static_cast<int64_t>(row * 1'000 + 1));
        EXPECT_EQ(format_value(loaded.columns[1].at(row)), words[row * 5 % words.size()]);
        for (const size_t column : {size_t{0}, size_t{57}, kFlags - 1}) {
            EXPECT_EQ(loaded.columns[column + 2].at(row).as_bool(), flag(row, column)) << "column f" << column;
        }
    }
}

}  // namespace
}  // namespace yolt
