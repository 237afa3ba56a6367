// The style rules of saved workbooks: conditional formats in the sheet (formula rules, colour
// scales, data bars) in reverse rule order, the fixed fills of the rules without one, and
// LibreOffice evaluating every formula rule on every row as yolt's own predicate does.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <memory>

#include "engine/run/evaluator.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/styles.hpp"
#include "files/formats/workbook/save.hpp"
#include "files/formats/xlsx/formula.hpp"
#include "files_test_support.hpp"
#include "workbook_test_support.hpp"

namespace yolt {
namespace {

using testing::ScratchFolder;
using testing::zip_part;

// The table a yolt source ends with.
Value run_table(const std::string& source) {
    Session session = session_new(global_function_table());
    Result<RunResult> result = session_eval(session, source);
    // A fatal ASSERT can't be used in a function that returns a value, so a failure is recorded
    // here and the function goes on. The message carries the source text, since the tests build it
    // by joining strings.
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message) << "\n" << source;
    // Every caller gets a table, so it can call as_table without a check. On an error, or a result
    // of another kind, that table has no columns and no rows.
    if (!result.ok() || !result->value.is(ValueKind::Table)) return make_table({}, {}).value();
    return result->value;
}

// With pugixml's default options, comments and whitespace-only text are dropped while parsing. The
// helpers below rely on this when they count siblings to reach a style by its index.
pugi::xml_document parse_xml(const std::string& text) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(text.c_str()));
    return doc;
}

// One cfRule of the sheet joined with the range of the conditionalFormatting element around it.
// Fields that the rule's type doesn't use stay empty.
struct ConditionalFormat {
    std::string range;
    std::string type;
    std::string formula;  // formula rules
    std::vector<std::string> colours;  // scales and bars, as written (ARGB)
    // Zero-based position in the dxfs list of styles.xml, or -1 when the rule names none, as it
    // has no dxfId attribute.
    int dxf = -1;
};

// Flattens the rules of the first sheet into one list sorted by ascending priority. The lowest
// number comes first, so the rule added last to the table is at index 0.
std::vector<ConditionalFormat> conditional_formats(const std::string& path) {
    pugi::xml_document sheet = parse_xml(zip_part(path, "xl/worksheets/sheet1.xml"));
    std::vector<ConditionalFormat> out;
    std::vector<std::pair<int, ConditionalFormat>> ranked;
    for (pugi::xml_node node : sheet.child("worksheet").children("conditionalFormatting")) {
        for (pugi::xml_node rule : node.children("cfRule")) {
            ConditionalFormat format{node.attribute("sqref").value(), rule.attribute("type").value(),
                                     rule.child_value("formula"), {}, rule.attribute("dxfId").as_int(-1)};
            // The first child is the colorScale or dataBar element, whose color children are read
            // in stop order. For a formula rule it is the formula element, which has no such
            // children, so the list stays empty.
            for (pugi::xml_node colour : rule.first_child().children("color"))
                format.colours.push_back(colour.attribute("rgb").value());
            ranked.emplace_back(rule.attribute("priority").as_int(), std::move(format));
        }
    }
    // In the order they were added (the sheet groups them by range).
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The priority has done its work once the list is sorted, so only the formats are kept.
    for (auto& [priority, format] : ranked) out.push_back(std::move(format));
    return out;
}

// The fill and font colours (ARGB) of a differential format.
std::pair<std::string, std::string> dxf_colours(const std::string& path, int index) {
    // Walks index siblings from the first dxf. Past the end the node is null, and pugixml's null
    // nodes read as empty text, so a bad index shows up as a failed colour comparison and not as a
    // crash.
    pugi::xml_document styles = parse_xml(zip_part(path, "xl/styles.xml"));
    pugi::xml_node dxf = styles.child("styleSheet").child("dxfs").first_child();
    for (int k = 0; k < index && dxf; ++k) dxf = dxf.next_sibling();
    // In a differential format the colour of a solid fill is in bgColor, while the fill of an
    // ordinary cell, read in cell_fill, has it in fgColor.
    return {dxf.child("fill").child("patternFill").child("bgColor").attribute("rgb").value(),
            dxf.child("font").child("color").attribute("rgb").value()};
}

// The fill colour (ARGB) of a cell, "" when it has none.
std::string cell_fill(const std::string& path, const std::string& reference) {
    // Follows the chain the format prescribes: the cell's s attribute is an index into cellXfs,
    // the fillId of that entry is an index into fills, and the fill holds the colour. A fill
    // without fgColor also gives "".
    pugi::xml_document sheet = parse_xml(zip_part(path, "xl/worksheets/sheet1.xml"));
    pugi::xml_document styles = parse_xml(zip_part(path, "xl/styles.xml"));
    pugi::xml_node cell = sheet.select_node(("//c[@r='" + reference + "']").c_str()).node();
    if (!cell || !cell.attribute("s")) return "";
    pugi::xml_node xf = styles.child("styleSheet").child("cellXfs").first_child();
    for (int k = 0; k < cell.attribute("s").as_int(); ++k) xf = xf.next_sibling();
    pugi::xml_node fill = styles.child("styleSheet").child("fills").first_child();
    for (int k = 0; k < xf.attribute("fillId").as_int(); ++k) fill = fill.next_sibling();
    return fill.child("patternFill").child("fgColor").attribute("rgb").value();
}

// Sets up table t for the tests that append to it. In the workbook name, n and tons become columns
// A, B and C, and the three rows become rows 2 to 4 below the header. The last expression a test
// appends is the table run_table returns.
const std::string kTable =
    "import \"color\" as c; "
    "let t = table(column(\"name\", \"ab\", \"b\\\"c\", \"x\"), column(\"n\", 1, 20, 3), "
    "column(\"tons\", 50t, 150t, 250t)); ";

// Five rules are stacked one on another, each starting from the table the last one returned. The
// bars are added last and so must be formats[0], and the first highlight must be formats[4].
TEST(WorkbookStyles, RulesBecomeConditionalFormatsInReverseOrder) {
    ScratchFolder folder;
    const std::string path = folder.path("styled.xlsx");
    const Value table = run_table(
        kTable + "let black = c::rgb(0, 0, 0); let t1 = c::highlight(t, \"NAME\", [name] == \"ab\", c::rgb(255, 255, 0)); "
                 "let t2 = c::highlight_row(t1, [n] > 2, black, c::rgb(1, 2, 3)); "
                 "let t3 = c::scale_column(t2, \"n\", array(black, c::rgb(255, 255, 255))); "
                 "let t4 = c::scale_column(t3, \"tons\", array(c::rgb(255, 0, 0), c::rgb(0, 255, 0), c::rgb(0, 0, 255))); "
                 "c::bars(t4, \"tons\", c::rgb(0, 128, 255))");
    ASSERT_SAVED(save_workbook(table, path));
    const std::vector<ConditionalFormat> formats = conditional_formats(path);
    // Fatal on a mismatch, because the lines below index the list up to 4.
    ASSERT_EQ(formats.size(), 5U);
    EXPECT_EQ(formats[0].range, "C2:C4");
    EXPECT_EQ(formats[0].type, "dataBar");
    // The colours are written as alpha, red, green, blue in hex: rgb(0, 128, 255) is opaque, so
    // FF, then 00, 80 and FF.
    EXPECT_EQ(formats[0].colours, std::vector<std::string>{"FF0080FF"});
    // The border colour and the solid, non-gradient bar are stated in the x14 extension, which
    // conditional_formats doesn't read, so the raw text of the sheet is searched.
    const std::string sheet = zip_part(path, "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheet.find("<x14:borderColor rgb=\"FF0080FF\"/>"), std::string::npos);
    EXPECT_NE(sheet.find("gradient=\"0\""), std::string::npos);

    EXPECT_EQ(formats[1].type, "colorScale");
    EXPECT_EQ(formats[1].range, "C2:C4");
    EXPECT_EQ(formats[1].colours, (std::vector<std::string>{"FFFF0000", "FF00FF00", "FF0000FF"}));
    EXPECT_EQ(formats[2].type, "colorScale");
    EXPECT_EQ(formats[2].range, "B2:B4");
    EXPECT_EQ(formats[2].colours, (std::vector<std::string>{"FF000000", "FFFFFFFF"}));  // black is a colour

    // A row rule spans A to C, while its formula pins the column with $B and leaves the row
    // relative. Cell C4 therefore tests B4. The first colour passed is the fill and the second the
    // text, as the pair below shows.
    EXPECT_EQ(formats[3].type, "expression");
    EXPECT_EQ(formats[3].range, "A2:C4");
    EXPECT_EQ(formats[3].formula, "($B2>2)");
    EXPECT_EQ(dxf_colours(path, formats[3].dxf), std::make_pair(std::string("FF000000"), std::string("FF010203")));
    // The rule was given "NAME" and still lands on column A alone. It uses EXACT because the = of
    // a spreadsheet ignores case when it compares texts.
    EXPECT_EQ(formats[4].range, "A2:A4");
    EXPECT_EQ(formats[4].formula, "EXACT($A2,\"ab\")");
    // Without a text colour the font takes the fill's contrast.
    EXPECT_EQ(dxf_colours(path, formats[4].dxf), std::make_pair(std::string("FFFFFF00"), std::string("FF000000")));
}

// The modulo rule and the four-stop scale are saved as plain cell fills, worked out from the
// values at the time of saving. Only the [n] > 2 rule is left as a live conditional format.
TEST(WorkbookStyles, RulesWithoutAFormatBecomeFixedFills) {
    ScratchFolder folder;
    const std::string path = folder.path("fills.xlsx");
    Value table = run_table(
        kTable + "let t1 = c::highlight_row(t, [n] % 2 == 0, c::rgb(0, 0, 255)); "
                 "let t2 = c::scale_column(t1, \"tons\", array(c::rgb(0, 0, 0), c::rgb(10, 10, 10), c::rgb(20, 20, 20), "
                 "c::rgb(30, 30, 30))); "
                 "c::highlight(t2, \"name\", [n] > 2, c::rgb(0, 255, 0))");
    // A rule naming a column the table lacks leaves no trace.
    TableStyle stray{"weight", {}, TableStyle::Scale{{Color{1, 1, 1, 255}, Color{2, 2, 2, 255}}}};
    // Adds the stray rule after the three set by the source, so the saved table carries four
    // rules.
    table = table_with_rules(table, styles_with(table.as_table().rules, std::move(stray)));
    ASSERT_SAVED(save_workbook(table, path));

    const std::vector<ConditionalFormat> formats = conditional_formats(path);
    // One format proves that neither fixed rule nor the stray one was also written as a
    // conditional format.
    ASSERT_EQ(formats.size(), 1U);
    EXPECT_EQ(formats[0].formula, "($B2>2)");
    // The even row is blue across; the four-stop scale paints tons from black to (30, 30, 30).
    EXPECT_EQ(cell_fill(path, "A3"), "FF0000FF");
    // Row 3 holds n = 20, the only even value. Row 2 holds n = 1 and so A2 stays without a fill.
    EXPECT_EQ(cell_fill(path, "B3"), "FF0000FF");
    EXPECT_EQ(cell_fill(path, "A2"), "");
    // The scale runs from the lowest value, 50t, to the highest, 250t. C3 holds 150t, halfway,
    // which is 1.5 steps along the three between four stops: midway between 10 and 20, so 15 or
    // 0F. C3 is also in the blue row, and the scale, added later, wins there. C4 is at the last
    // stop, 30 or 1E.
    EXPECT_EQ(cell_fill(path, "C2"), "FF000000");
    EXPECT_EQ(cell_fill(path, "C3"), "FF0F0F0F");
    EXPECT_EQ(cell_fill(path, "C4"), "FF1E1E1E");
}

// The modulo predicate again forces fixed fills, here meeting cells that are colours themselves
// and a cell with no value. The second data row, sheet row 3, is the one that matches.
TEST(WorkbookStyles, ColourValuesKeepTheirOwnFillAndBlanksCarryAFixedOne) {
    ScratchFolder folder;
    const std::string path = folder.path("swatches.xlsx");
    const Value table = run_table(
        "import \"color\" as c; let t = table(column(\"swatch\", c::rgb(0, 0, 0), c::rgb(255, 0, 0)), "
        "column(\"n\", 1, 2), column(\"note\", \"a\", blank())); "
        "c::highlight_row(t, [n] % 2 == 0, c::rgb(0, 0, 255))");
    ASSERT_SAVED(save_workbook(table, path));
    EXPECT_EQ(cell_fill(path, "A2"), "FF000000");  // black is a fill of its own
    EXPECT_EQ(cell_fill(path, "A3"), "FFFF0000");  // not the row's blue
    EXPECT_EQ(cell_fill(path, "B3"), "FF0000FF");
    EXPECT_EQ(cell_fill(path, "C3"), "FF0000FF");  // a blank cell written for its fill
    EXPECT_EQ(cell_fill(path, "C2"), "");
}

// A copy of the saved sheet with one formula cell per rule and row, right of the data: the
// rule's formula with its relative row moved to that row, as the spreadsheet applies it, and
// read as the conditional format reads it (true, or an error counting as false).
std::string sheet_with_rule_cells(const std::string& sheet_xml, const std::vector<std::string>& formulas,
                                  size_t columns, size_t rows) {
    pugi::xml_document sheet = parse_xml(sheet_xml);
    pugi::xml_node data = sheet.child("worksheet").child("sheetData");
    // Row 1 is the header, so the data takes rows 2 to rows + 1.
    for (size_t row = 2; row <= rows + 1; ++row) {
        const std::string number = std::to_string(row);
        pugi::xml_node line = data.find_child_by_attribute("row", "r", number.c_str());
        // A row may be absent from the sheet data. The new one goes after the last row with a
        // smaller number, or first if there is none, because rows must stay in ascending order.
        if (!line) {
            pugi::xml_node after;
            for (pugi::xml_node node : data.children("row"))
                if (node.attribute("r").as_ullong() < row) after = node;
            line = after ? data.insert_child_after("row", after) : data.prepend_child("row");
            line.append_attribute("r") = number.c_str();
        }
        // The spans attribute gives the columns a row covers, which would no longer hold once
        // cells are added on the right. It is optional, so it can be dropped.
        line.remove_attribute("spans");
        for (size_t k = 0; k < formulas.size(); ++k) {
            std::string moved;
            bool quoted = false;
            const std::string& formula = formulas[k];
            for (size_t at = 0; at < formula.size(); ++at) {
                const char ch = formula[at];
                // A quote inside a text literal is doubled, which flips the flag twice and leaves
                // it as it was, so the literal "Kai ""K"" Ho" is skipped as a whole.
                if (ch == '"') quoted = !quoted;
                // "$B2" and the like outside text literals: the row follows the cell.
                if (!quoted && ch == '2' && at > 0 && std::isupper(static_cast<unsigned char>(formula[at - 1])) &&
                    (at + 1 == formula.size() || !std::isalnum(static_cast<unsigned char>(formula[at + 1])))) {
                    // For row 5, "($B2>2)" becomes "($B5>2)": the first 2 follows a capital letter
                    // and is moved, the second follows > and is kept.
                    moved += number;
                    continue;
                }
                moved += ch;
            }
            pugi::xml_node cell = line.append_child("c");
            // Rule k goes k columns past the data, so cells appended at the end of the row stay in
            // column order.
            cell.append_attribute("r") = (excel_column_letters(columns + k) + number).c_str();
            // No cached value is stored beside the formula, so the result has to be computed when
            // the copy is opened. 1 and 0 come out in the CSV as plain digits, whatever the locale
            // calls true.
            cell.append_child("f").text() = ("IFERROR(IF(" + moved + ",1,0),0)").c_str();
        }
    }
    // Raw format adds no indentation or line breaks to the sheet's XML.
    std::ostringstream out;
    sheet.save(out, "", pugi::format_raw);
    return out.str();
}

// Each predicate is answered twice, by resolve_table_styles and by LibreOffice computing the saved
// formula, and the two are compared row by row. For that to work, predicates, formulas, expected
// and the added CSV columns must share one order, indexed by k.
TEST(WorkbookStyles, LibreOfficeAgreesWithEveryFormulaRule) {
    // Every translatable kind of predicate, over rows that make each of them true and false;
    // empty texts are left out: a workbook stores them as empty cells, as it does blanks.
    const std::string source =
        "import \"color\" as c; let red = c::rgb(255, 0, 0); let wanted = \"Kai \\\"K\\\" Ho\"; let limit = 7; "
        "let since = 2024-03-05; "
        "let t = table(column(\"name\", \"Kai \\\"K\\\" Ho\", \"kai\", \"Zoë\", \"$B2 x\", \"abc\", \"Abcabc\"), "
        "column(\"n\", 1, -7, 12, 0, 7, 3), column(\"price\", 2.5, 0.1, -3.75, 100.0, 7.0, 0.3), "
        "column(\"paid\", true, false, true, false, false, true), "
        "column(\"day\", 2024-03-05, 2023-12-31, 2024-03-06, 1850-01-01, 2024-03-05, 1900-02-28), "
        "column(\"at\", 2024-03-05 23:59:59, 2024-03-04 00:00:00, 2024-03-05 00:00:00, 2020-01-01 12:00:00, "
        "2024-03-06 00:00:01, 2024-03-05 12:00:00), "
        "column(\"tons\", 100t, 100.001t, 99.5t, 0t, 250t, 5t), column(\"share\", 5%, 50%, 0%, 100%, 12.5%, 5%), "
        "column(\"cost\", $1.10, $2.20, $0.00, $3.30, -$1.00, $1.10), "
        "column(\"note\", \"a\", blank(), \"b\", blank(), \"c\", \"Kai\")); ";
    // Several values sit on edges. 0.1 * 3 isn't exactly 0.3 in binary floating point, 1850-01-01
    // lies before the first date a spreadsheet can number, and "$B2 x" is a text that looks like a
    // reference. The names wanted, limit and since are variables, so their values must reach the
    // formula.
    const std::vector<std::string> predicates{
        "[name] == wanted", "[name] != \"kai\"", "upper([name]) == \"KAI\"", "lower([name]) == \"zoë\"",
        "len([name]) > 3", "contains([name], \"bc\")", "starts_with([name], \"Ab\")", "ends_with([name], \"x\")",
        "[name] == \"$B2 x\"", "[n] > limit", "[n] * 2 - 1 >= 13", "-[n] < 0", "abs([n]) == 7", "[n] ^ 2 > 10",
        "[n] / 4 <= 0.25", "[price] == 0.1 * 3", "[price] + [n] > 10", "[price] <> 7", "[paid]", "not [paid]",
        "[paid] == true", "[paid] and [n] > 2", "[paid] or [n] < 0", "not ([n] > 2 and [price] > 1)",
        "[day] == since", "[day] < since", "[day] > 1899-12-31", "[day] == 1850-01-01", "[at]::DATE == 2024-03-05",
        "[at] > 2024-03-05 12:00:00", "[tons] > 100t", "[share] >= 12.5%", "[cost] > $1.10", "[cost] < $0.00",
        "isblank([note])"};
    std::string styled = source;
    std::string previous = "t";
    // Builds a chain: s0 adds the first predicate to t, s1 adds the second to s0, and so on. Rule
    // k of the last table is then predicates[k].
    for (size_t k = 0; k < predicates.size(); ++k) {
        styled += "let s" + std::to_string(k) + " = c::highlight_row(" + previous + ", " + predicates[k] + ", red); ";
        previous = "s" + std::to_string(k);
    }
    // n and price swap names afterwards: each rule still reads the column it was written for.
    const Value table =
        run_table(styled + "rename(rename(rename(" + previous + ", \"n\", \"tmp\"), \"price\", \"n\"), \"tmp\", \"price\")");
    // The rules are held by a pointer that may be null, so it is tested before its size is read.
    ASSERT_TRUE(table.as_table().rules && table.as_table().rules->size() == predicates.size());
    const size_t rows = table.as_table().row_count();
    const size_t columns = table.as_table().schema.size();

    ScratchFolder folder;
    const std::string saved = folder.path("rules.xlsx");
    ASSERT_SAVED(save_workbook(table, saved));
    std::vector<std::string> formulas;
    // The sheet lists the rules last added first, so inserting each at the front restores the
    // order of predicates.
    for (const ConditionalFormat& format : conditional_formats(saved)) formulas.insert(formulas.begin(), format.formula);
    // A predicate saved as fixed fills would leave no formula and make this count fall short.
    ASSERT_EQ(formulas.size(), predicates.size()) << "every predicate has a formula rule";

    // yolt's own answer per rule and row: the rule alone, resolved.
    std::vector<std::vector<bool>> expected(predicates.size(), std::vector<bool>(rows));
    for (size_t k = 0; k < predicates.size(); ++k) {
        // The rules share one red and cover whole rows, so resolved together they couldn't be told
        // apart. Each is therefore put on the table by itself.
        const Value alone = table_with_rules(table, styles_with(nullptr, (*table.as_table().rules)[k]));
        const StyleGrid grid = resolve_table_styles(alone);
        // The grid is indexed by column and then by row. Column 0 is enough, because a row rule
        // fills the entire row.
        for (size_t row = 0; row < rows; ++row) expected[k][row] = grid[0][row].fill.has_value();
    }

    // The copy with the rule cells, computed by LibreOffice.
    testing::ZipParts parts;
    // The other parts are copied unchanged, and those that come back empty are left out of the
    // copy.
    for (const char* name : {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                    "xl/styles.xml", "xl/sharedStrings.xml", "xl/theme/theme1.xml"}) {
        const std::string bytes = zip_part(saved, name);
        if (!bytes.empty()) parts.emplace_back(name, bytes);
    }
    // Takes the place of the original sheet under the same name, so the workbook's relationships
    // still lead to it.
    parts.emplace_back("xl/worksheets/sheet1.xml",
                       sheet_with_rule_cells(zip_part(saved, "xl/worksheets/sheet1.xml"), formulas, columns, rows));
    const std::string copy = folder.path("copy.xlsx");
    testing::write_zip(copy, parts);
    const int status = testing::soffice_convert("csv", folder.path("out"), copy);
    // 77 is the status that stands for a missing LibreOffice. It must be handled before the check
    // for 0, or the test would fail where it should be skipped.
    if (status == 77) GTEST_SKIP() << "LibreOffice is not installed";
    ASSERT_EQ(status, 0);
    std::istringstream csv(testing::read_file_text(folder.path("out/copy.csv")));
    std::string line;
    std::getline(csv, line);  // the header
    for (size_t row = 0; row < rows; ++row) {
        ASSERT_TRUE(std::getline(csv, line));
        std::vector<std::string> fields;
        std::string field;
        std::istringstream cells(line);
        while (std::getline(cells, field, ',')) fields.push_back(field);
        // Keeps the unsigned subtraction below from wrapping round when a line has too few fields.
        ASSERT_GE(fields.size(), predicates.size());
        for (size_t k = 0; k < predicates.size(); ++k) {
            // The rule fields are counted from the end of the line. The plain split on commas may
            // cut a data field in two, but that only adds fields on the left and doesn't shift
            // these.
            EXPECT_EQ(fields[fields.size() - predicates.size() + k] == "1", expected[k][row])
                << predicates[k] << " as " << formulas[k] << " on row " << row + 1;
        }
    }
}

}  // namespace
}  // namespace yolt
