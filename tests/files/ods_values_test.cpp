// OpenDocument cells whose reading depends on the document's styles, through the whole-sheet
// reader and the pass over the rows alike: time cells (a time of day within a day, a duration of
// a day or more or a negative one, whatever a wrapping time style shows of it), and damaged
// styles, which are an error, never a table read without them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/values/text_forms/formatting.hpp"
#include "files/loading/data_file_reader.hpp"
#include "files/loading/passes/delimited_scan.hpp"
#include "files/loading/file_cache.hpp"
#include "files/loading/schema_loading.hpp"
#include "files_test_support.hpp"
#include "workbook_test_support.hpp"

namespace yolt {
namespace {

using testing::ScratchFolder;

std::string fixture(const std::string& name) { return std::string(YOLT_TEST_DIR) + "/fixtures/" + name; }

const std::string kNamespaces = [] {
    const std::string office = "urn:oasis:names:tc:opendocument:xmlns:";
    return "xmlns:office=\"" + office + "office:1.0\" xmlns:table=\"" + office + "table:1.0\" xmlns:text=\"" + office +
           "text:1.0\" xmlns:style=\"" + office + "style:1.0\" xmlns:number=\"" + office + "datastyle:1.0\"";
}();

// A spreadsheet of one table (its start tag and rows given) after the automatic styles given,
// and what comes before them, with styles.xml when `named_styles` holds its office:styles.
struct OdsParts {
    std::string automatic_styles;
    std::string rows;
    std::string named_styles = "";
    std::string before_styles = "";
    std::string table_start = "<table:table table:name=\"S\">";
};
void write_ods(const std::string& path, const OdsParts& ods) {
    const std::string content = "<?xml version=\"1.0\"?><office:document-content " + kNamespaces + ">" + ods.before_styles +
                                "<office:automatic-styles>" + ods.automatic_styles + "</office:automatic-styles><office:body><office:spreadsheet>" +
                                ods.table_start + ods.rows + "</table:table></office:spreadsheet></office:body></office:document-content>";
    testing::ZipParts parts = {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}};
    if (!ods.named_styles.empty()) {
        parts.emplace_back("styles.xml", "<?xml version=\"1.0\"?><office:document-styles " + kNamespaces + "><office:styles>" +
                                             ods.named_styles + "</office:styles></office:document-styles>");
    }
    parts.emplace_back("content.xml", content);
    testing::write_zip(path, parts);
}

std::string row(const std::string& cells) { return "<table:table-row>" + cells + "</table:table-row>"; }
std::string text_cell(const std::string& text) {
    return "<table:table-cell office:value-type=\"string\"><text:p>" + text + "</text:p></table:table-cell>";
}
std::string time_cell(const std::string& value, const std::string& style) {
    return "<table:table-cell" + (style.empty() ? std::string() : " table:style-name=\"" + style + "\"") +
           " office:value-type=\"time\" office:time-value=\"" + value + "\"/>";
}

struct LoadPath {
    const char* name;
    bool sheet_pass;
    size_t workers;
    size_t chunk_bytes;
    size_t window_bytes;
};
const LoadPath kPaths[] = {
    {"whole-sheet reader", false, 1, size_t{1} << 20, size_t{1} << 30},
    {"pass, one worker, one window", true, 1, size_t{1} << 20, size_t{1} << 30},
    {"pass, one worker, windows of a row or two", true, 1, 64, 200},
    {"pass, four workers", true, 4, 64, 2048},
};

// The first column's cells, loaded under `schema` (inferred when absent): one line per row, the
// value's kind and its text, or the failure's message.
std::string first_column(const std::string& path, const std::optional<std::string>& schema) {
    clear_file_cache();
    Result<std::string> spec = load_schema_spec(path, std::nullopt, schema, LoadPass::Convert);
    if (!spec.ok()) return "! " + spec.error().message;
    Result<Value> table = load_with_schema(path, std::nullopt, *spec);
    clear_file_cache();
    if (!table.ok()) return "! " + table.error().message;
    const Elements& cells = table->as_table().columns.at(0);
    std::string out = *spec;
    for (size_t at = 0; at < cells.size(); ++at) {
        const Value cell = cells.at(at);
        out += fmt::format("\n{} {}", value_kind_name(cell.kind()), format_value(cell));
    }
    return out;
}

// Every path gives `expected`.
void expect_loads(const std::string& path, const std::optional<std::string>& schema, const std::string& expected) {
    for (const LoadPath& load_path : kPaths) {
        ScanOptions options;
        options.sheet_pass = load_path.sheet_pass;
        options.workers = load_path.workers;
        options.chunk_bytes = load_path.chunk_bytes;
        options.window_bytes = load_path.window_bytes;
        const ScanOptionsScope scope(options);
        EXPECT_EQ(first_column(path, schema), expected) << path << ", " << load_path.name;
    }
}

const std::string kTimeStyles =
    "<number:time-style style:name=\"Nclock\"><number:hours number:style=\"long\"/><number:text>:</number:text>"
    "<number:minutes number:style=\"long\"/></number:time-style>"
    "<number:time-style style:name=\"Nhours\" number:truncate-on-overflow=\"false\"><number:hours/><number:text>:</number:text>"
    "<number:minutes number:style=\"long\"/></number:time-style>"
    "<number:time-style style:name=\"Nminutes\" number:truncate-on-overflow=\"false\"><number:minutes/></number:time-style>"
    "<number:date-style style:name=\"Nat\"><number:year/><number:text>-</number:text><number:month/><number:hours/></number:date-style>"
    "<style:style style:name=\"clock\" style:family=\"table-cell\" style:data-style-name=\"Nclock\"/>"
    "<style:style style:name=\"hours\" style:family=\"table-cell\" style:data-style-name=\"Nhours\"/>"
    "<style:style style:name=\"minutes\" style:family=\"table-cell\" style:data-style-name=\"Nminutes\"/>"
    "<style:style style:name=\"at\" style:family=\"table-cell\" style:data-style-name=\"Nat\"/>";

// A time cell's value by its time and its style: a time of day within a day (to the
// millisecond) unless the style is an elapsed time; otherwise a duration, from the elapsed
// style's largest unit on, or in hours.
TEST(OdsValues, TimeCellsAreTimesOfDayWithinADayAndDurationsOtherwise) {
    struct Case {
        const char* value;
        const char* style;
        const char* text;  // as a text column loads it
    };
    const Case kCases[] = {
        {"PT06H30M00S", "", "06:30:00"},
        {"PT00H00M00S", "", "00:00:00"},
        {"-PT0S", "", "00:00:00"},
        {"PT23H59M59.9994S", "", "23:59:59"},
        {"PT23H59M59.9996S", "", "24h"},
        {"PT24H00M00S", "", "24h"},
        {"PT288H00M00S", "", "288h"},
        {"P1DT2H", "", "26h"},
        {"-PT00H30M00S", "", "-30min"},
        {"PT13H45M30S", "clock", "13:45:30"},
        {"PT36H00M00S", "clock", "36h"},
        {"-PT01H00M00S", "clock", "-1h"},
        {"PT06H00M00S", "at", "06:00:00"},
        {"PT36H00M00S", "at", "36h"},
        {"PT01H30M00S", "hours", "1h 30min"},
        {"PT36H00M00S", "hours", "36h"},
        {"-PT00H00M30S", "hours", "-30s"},
        {"PT36H00M00S", "minutes", "2160min"},
        {"soon", "clock", "soon"},
    };
    ScratchFolder folder;
    std::string rows = row(text_cell("t"));
    std::string expected = "t:text";
    for (const Case& each : kCases) {
        rows += row(time_cell(each.value, each.style));
        expected += std::string("\nText ") + each.text;
    }
    const std::string path = folder.path("times.ods");
    write_ods(path, {kTimeStyles, rows});
    expect_loads(path, std::string("t:text"), expected);

    // A column of a day or more is a duration column, one within a day a time column.
    const std::string over = folder.path("over.ods");
    write_ods(over, {kTimeStyles, row(text_cell("t")) + row(time_cell("PT288H00M00S", "clock")) + row(time_cell("-PT00H30M00S", "clock"))});
    expect_loads(over, std::nullopt, "t:duration\nDuration 288h\nDuration -30min");
    const std::string within = folder.path("within.ods");
    write_ods(within, {kTimeStyles, row(text_cell("t")) + row(time_cell("PT06H30M00S", "clock")) + row(time_cell("PT23H00M00S", ""))});
    expect_loads(within, std::nullopt, "t:time\nTime 06:30\nTime 23:00");
}

// LibreOffice's files: a day count shown in a wrapping time style (=24/2, 288 hours) and a sheet
// of times of day, times past a day and negative ones, and elapsed times.
TEST(OdsValues, SpreadsheetTimesPastADayAreDurations) {
    Result<SharedRawTable> twelve = read_table_rows(fixture("12_day_as_time.ods"), std::nullopt);
    ASSERT_TRUE(twelve.ok()) << twelve.error().message;
    EXPECT_EQ(testing::table_lines(**twelve), (std::vector<std::string>{"288h"}));

    const std::string path = fixture("time_values.ods");
    Result<SharedRawTable> times = read_table_rows(path, std::nullopt);
    ASSERT_TRUE(times.ok()) << times.error().message;
    EXPECT_EQ(testing::table_lines(**times), (std::vector<std::string>{"name|clock|over|span", "a|06:30:00|24h|45min",
                                                                       "b|23:59:59|288h|36h", "c|00:00:00|-30min|-1h"}));
    clear_file_cache();
    EXPECT_EQ(*load_schema_spec(path, std::nullopt, std::nullopt), "name:text, clock:time, over:duration, span:duration");
    clear_file_cache();
}

// A styles part that does not parse fails the load with the XML parser's word for it on every
// path; the same document intact loads its durations.
TEST(OdsValues, DamagedStylesAreAnErrorOnEveryPath) {
    const std::string span = "<number:time-style style:name=\"N1\" number:truncate-on-overflow=\"false\"><number:hours/>"
                             "</number:time-style><style:style style:name=\"ce1\" style:family=\"table-cell\" style:data-style-name=\"N1\"/>";
    std::string rows = row(text_cell("span"));
    for (int hours = 0; hours < 60; ++hours) rows += row(time_cell(fmt::format("PT{}H30M00S", 36 + hours), "ce1"));
    const std::string damage = "<style:style style:name=\"co1\" style:family=\"table-column\" style:extra=broken/>";
    ScratchFolder folder;

    const std::string intact = folder.path("intact.ods");
    write_ods(intact, {span, rows});
    std::string durations = "span:text";
    for (int hours = 0; hours < 60; ++hours) durations += fmt::format("\nText {}h 30min", 36 + hours);
    expect_loads(intact, std::string("span:text"), durations);
    clear_file_cache();
    EXPECT_EQ(*load_schema_spec(intact, std::nullopt, std::nullopt), "span:duration");
    clear_file_cache();

    // Damage in the styles, and in other markup the pass reads or passes over before and
    // between the rows.
    struct Damaged {
        const char* name;
        OdsParts ods;
        const char* part;
    };
    const std::vector<Damaged> kDamaged = {
        {"automatic.ods", {span + damage, rows}, "content.xml"},
        {"named.ods", {"", rows, span + damage}, "styles.xml"},
        {"font_faces.ods", {span, rows, "", "<office:font-face-decls><style:font-face style:name=\"A\" svg:x=broken/></office:font-face-decls>"},
         "content.xml"},
        {"table_start.ods", {span, rows, "", "", "<table:table table:name=\"S\" table:x=broken>"}, "content.xml"},
        {"column.ods", {span, "<table:table-column table:x=broken/>" + rows}, "content.xml"},
        {"between_rows.ods", {span, rows + "<table:shapes><draw:frame draw:x=broken/></table:shapes>" + rows}, "content.xml"},
    };
    for (const Damaged& each : kDamaged) {
        const std::string path = folder.path(each.name);
        write_ods(path, each.ods);
        const std::string part_text = testing::zip_part(path, each.part);
        ASSERT_NE(part_text.find("=broken"), std::string::npos) << each.name;
        expect_loads(path, std::nullopt,
                     fmt::format("! {}: {}: Error parsing element attribute at byte {}", path, each.part, part_text.find("=broken") + 1));
    }
}

}  // namespace
}  // namespace yolt
