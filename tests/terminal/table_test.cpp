/*
 * Tests how a table value is drawn as a box, first with literal pictures of small tables, then by
 * comparing larger and mixed tables with the oracle renderer. The literal tests pin layout,
 * alignment, escaping and colour sequences, while the comparisons cover mixes of cell kinds, looks
 * and stylings. The last tests use the writing form, which hands out text in pieces through a
 * TextOut, and check where pieces end and how an interrupt stops it. The interrupt request is
 * shared state, so a test that raises it has to clear it again.
 */
#include "terminal/table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ground/interrupt.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "table_oracle.hpp"

namespace yolt {
namespace {

// Each inner list becomes one column, matched to the schema entry at the same position, so both
// arguments need the same length and order.
Value table_of(std::vector<std::pair<std::string, Type>> schema, std::vector<ValueList> columns) {
    std::vector<Elements> shared;
    for (ValueList& column : columns) shared.push_back(std::move(column));
    return Value::table(std::move(schema), std::move(shared));
}

const Styling kOff{false, true};
const Styling kOn{true, true};
// The frame colour is spelled out here, not taken from the theme, so a change to the theme colour
// has to be repeated here.
const std::string kFrameOn = "\x1b[38;2;65;72;104m";
const std::string kReset = "\x1b[0m";

TEST(TableRendering, DrawsOneIntCell) {
    Value table = table_of({{"x", Type::int_()}}, {{Value::integer(1)}});
    EXPECT_EQ(render_table_value(table, false), "╭───╮\n│ x │\n├───┤\n│ 1 │\n╰───╯");
}

TEST(TableRendering, TableWithoutRowsHasNoHeaderRule) {
    Value table = table_of({{"name", Type::text()}, {"n", Type::int_()}}, {{}, {}});
    EXPECT_EQ(render_table_value(table, false), "╭──────┬───╮\n│ name │ n │\n╰──────┴───╯");
}

TEST(TableRendering, TableWithoutColumns) {
    Value table = table_of({}, {});
    EXPECT_EQ(render_table_value(table, false), "(empty table)");
    EXPECT_EQ(render_table_value(table, true), "(empty table)");
}

TEST(TableRendering, AlignsNumericRightAndOthersLeft) {
    // Alignment follows the type in the schema, not the values: maybe holds integers but is an
    // optional int, so its 5 stays at the left. "1,234" is 5 columns wide, yet the name amount
    // sets the width to 6.
    Value table = table_of({{"amount", Type::int_()}, {"label", Type::text()}, {"maybe", make_optional(Type::int_())}},
                           {{Value::integer(7), Value::integer(1234)},
                            {Value::text("a"), Value::text("日本語")},
                            {Value::integer(5), Value::blank()}});
    EXPECT_EQ(render_table_value(table, false),
              "╭────────┬────────┬───────╮\n"
              "│ amount │ label  │ maybe │\n"
              "├────────┼────────┼───────┤\n"
              "│      7 │ a      │ 5     │\n"
              "│  1,234 │ 日本語 │ blank │\n"
              "╰────────┴────────┴───────╯");
}

TEST(TableRendering, ControlCharactersInCellsAndNamesAreEscapedAndMeasuredSo) {
    // The escaped form decides the width: the longest text prints as 6 + 3 + 2 = 11 characters,
    // and with a space on each side the border is 13 long.
    Value table = table_of({{"a\tb", Type::text()}, {"n", Type::int_()}},
                           {{Value::text("x\ny"), Value::text("\x1b[2J\r")}, {Value::integer(1), Value::integer(2)}});
    EXPECT_EQ(render_table_value(table, false),
              "╭─────────────┬───╮\n"
              "│ a\\tb        │ n │\n"
              "├─────────────┼───┤\n"
              "│ x\\ny        │ 1 │\n"
              "│ \\u{1b}[2J\\r │ 2 │\n"
              "╰─────────────┴───╯");
}

TEST(TableRendering, ColourPaintsFrameHeaderAndTypeColours) {
    Value table = table_of({{"ok", Type::boolean()}, {"n", make_optional(Type::int_())}},
                           {{Value::boolean(true), Value::blank()}, {Value::integer(1), Value::integer(2)}});
    std::string drawn = render_table_styled(table.as_table(), kOn, {});
    std::string bar = kFrameOn + "│" + kReset;
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        size_t end = drawn.find('\n', start);
        lines.push_back(drawn.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], kFrameOn + "╭───────┬───╮" + kReset);
    // Padding sits inside the painted part, while the space next to each bar stays outside. The
    // column is 5 wide because of "blank", so ok gets three spaces.
    EXPECT_EQ(lines[1], bar + " \x1b[1;38;2;122;162;247mok   \x1b[0m " + bar + " \x1b[1;38;2;122;162;247mn\x1b[0m " + bar);
    // The 1 is bare because the column's type is an optional int, which has no colour of its own.
    EXPECT_EQ(lines[3], bar + " \x1b[38;2;158;206;106mTRUE \x1b[0m " + bar + " 1 " + bar);
    EXPECT_EQ(lines[4], bar + " \x1b[38;2;247;118;142mblank\x1b[0m " + bar + " 2 " + bar);
}

TEST(TableRendering, ColourCellsAreSwatchesOnlyWithColourOn) {
    Value table = table_of({{"c", Type::color()}}, {{Value::color(Color{0, 0, 128, 255})}});
    std::string text = format_value(Value::color(Color{0, 0, 128, 255}));
    EXPECT_NE(render_table_styled(table.as_table(), kOff, {}).find("│ " + text + " │"), std::string::npos);
    std::string swatch = "\x1b[48;2;0;0;128;38;2;255;255;255m" + text + "\x1b[0m";
    EXPECT_NE(render_table_styled(table.as_table(), kOn, {}).find(" " + swatch + " "), std::string::npos);
}

TEST(TableRendering, BarsAndFillsCoverThePaddedText) {
    Value table = table_of({{"name", Type::text()}}, {{Value::text("ab"), Value::text("cd"), Value::text("ef"),
                                                       Value::text("gh")}});
    Color blue{0, 0, 255, 255};
    Color yellow{255, 255, 0, 255};
    CellStyle half_bar;
    half_bar.bar = CellStyle::Bar{0.5, blue};
    CellStyle full_bar_with_fill;
    full_bar_with_fill.bar = CellStyle::Bar{1.0, blue};
    full_bar_with_fill.fill = yellow;
    CellStyle zero_bar_with_fill;
    zero_bar_with_fill.bar = CellStyle::Bar{0.0, blue};
    zero_bar_with_fill.fill = yellow;
    zero_bar_with_fill.text_color = Color{1, 2, 3, 255};
    StyleGrid looks = {{half_bar, full_bar_with_fill, zero_bar_with_fill}};  // the last row has no look
    std::string drawn = render_table_styled(table.as_table(), kOn, looks);
    const std::string on_blue = "\x1b[48;2;0;0;255;38;2;255;255;255m";
    // Width 4: "ab  " is 4 code points; half of them are bar, the rest is unpainted.
    EXPECT_NE(drawn.find(" " + on_blue + "ab" + kReset + "   "), std::string::npos) << drawn;
    // A full bar leaves nothing for the yellow fill to cover, so no yellow follows it.
    EXPECT_NE(drawn.find(" " + on_blue + "cd  " + kReset + " "), std::string::npos) << drawn;
    // A bar of length zero writes no bytes, so the fill comes directly after the cell's leading
    // space, with the given text colour in place of the contrast colour.
    EXPECT_NE(drawn.find(" \x1b[48;2;255;255;0;38;2;1;2;3mef  " + kReset + " "), std::string::npos) << drawn;
    EXPECT_NE(drawn.find(" \x1b[38;2;158;206;106mgh  " + kReset + " "), std::string::npos) << drawn;
    // With colour off the looks have no effect.
    EXPECT_EQ(render_table_styled(table.as_table(), kOff, looks).find('\x1b'), std::string::npos);
}

TEST(TableRendering, BorderLine) {
    // Each column adds its width plus 2 for the side spaces: 1 and 3 give runs of 3 and 5. Without
    // columns only the two corners remain.
    EXPECT_EQ(render_border_line({1, 3}, kOff, "╭", "┬", "╮"), "╭───┬─────╮");
    EXPECT_EQ(render_border_line({}, kOff, "╰", "┴", "╯"), "╰╯");
}

Value eval_value(const std::string& source) {
    Result<RunResult> run = guarded_run_source(source, Variables(), global_function_table(), nullptr);
    // A failed run is recorded but doesn't end the test; the caller goes on with a default Value,
    // so a later mismatch may only be an echo of this failure.
    EXPECT_TRUE(run.ok()) << source << ": " << (run.ok() ? "" : run.error().message);
    return run.ok() ? run->value : Value();
}

// One column of every kind of cell the renderer meets: typed layouts with blanks, coded and
// plain texts with wide, combining and control characters, boxed values of every display
// form, a union column, and a column shorter than the others.
Value every_kind_table() {
    std::vector<std::pair<std::string, Type>> schema;
    std::vector<Elements> columns;
    auto add = [&](std::string name, Type type, Elements cells) {
        schema.emplace_back(std::move(name), type);
        columns.push_back(std::move(cells));
    };
    auto boxed = [](std::initializer_list<const char*> sources) {
        ValueList values;
        for (const char* source : sources) values.push_back(eval_value(source));
        return Elements::boxed(std::move(values));
    };
    // Marks row 1 as blank, so the 0 given for it in the integer and boolean columns is just a
    // filler.
    BlankMask second;
    second.set(1);
    add("n", Type::int_(), Elements::from_ints({7, 0, -1234567}, second));
    add("amount", Type::decimal(), Elements::from_decimals({Decimal::from_parts(125, 2, false), Decimal(), Decimal::from_parts(5, 0, true)}));
    const std::vector<std::string> labels = {"日本語", "e\u0301 👍🏽 🇩🇪", "x\ny\x1b[2J\t\x7f\xc2\x85"};
    add("label", Type::text(), Elements::from_texts(std::span<const std::string>(labels)));
    // The layout is the one that evaluation gives to repeated texts. add takes its cells by value,
    // so the column is copied before the temporary table goes away at the end of the statement.
    add("coded", Type::text(), eval_value(R"(table(column("s", "a", blank(), "a")))").as_table().columns[0]);
    add("ok", Type::boolean(), Elements::from_bools({1, 0, 0}, second));
    add("day", Type::date(), Elements::from_dates({Date{0}, Date{19000}, Date{-5}}));
    add("at", Type::time(), Elements::from_times({Time{0}, Time{3'723'000'000'000}, Time{86'399'999'999'999}}));
    add("stamp", Type::datetime(), Elements::from_datetimes({DateTime{19000, 1}, DateTime{0, 0}, DateTime{-1, 5}}));
    add("swatch", Type::color(), Elements::boxed({Value::color(Color{255, 0, 0, 255}), Value::color(Color{0, 0, 128, 255}), Value()}));
    add("price", Type::currency(), boxed({"$10 / 3", "$0.5", "blank()"}));
    add("share", Type::percent(), boxed({"15%", "2.5%", "-100%"}));
    add("weight", Type::tonnage(), boxed({"5t", "2.5t", "blank()"}));
    add("z", Type::complex(), boxed({"(1 + 2i) * (3 + 4i)", "3i", "blank()"}));
    add("span", Type::duration(), boxed({"3d", "2h", "2024-03-01 - 2024-02-01"}));
    add("ch", Type::char_(), Elements::from_chars({'a', 0x00E9, 0x1F600}));
    add("list", Type::named("array"), boxed({"array(1, 2, 3)", "array(\"a\")", "blank()"}));
    add("mixed", make_optional(Type::int_()), boxed({"1", "blank()", "22"}));
    // One cell against three in the other columns, so rows 1 and 2 lie past its end and must be
    // drawn as empty text.
    add("short", Type::text(), boxed({"\"only row\""}));
    return Value::table(std::move(schema), std::move(columns));
}

// Cell looks: bars at 0, a half and 1, with and without fills and text colours.
StyleGrid every_look(size_t columns) {
    const Color blue{0, 0, 255, 255};
    const Color yellow{255, 255, 0, 255};
    // Three looks per column, for the three rows of the table above. columns must be at least 1,
    // as the last entry is removed at the end.
    StyleGrid looks(columns, std::vector<CellStyle>(3));
    for (size_t column = 0; column < columns; ++column) {
        looks[column][0].bar = CellStyle::Bar{column % 2 == 0 ? 0.5 : 1.0, blue};
        looks[column][1].bar = CellStyle::Bar{0.0, blue};
        looks[column][1].fill = yellow;
        // Columns 0 to 3 cover the four mixes of fill and text colour: blue with contrast, yellow
        // with the given colour, yellow with contrast, blue with the given colour.
        looks[column][2].fill = column % 3 == 0 ? blue : yellow;
        if (column % 2 == 1) looks[column][2].text_color = Color{1, 2, 3, 255};
    }
    looks.pop_back();  // the last column has no looks
    return looks;
}

TEST(TableRendering, DrawsEveryCellKindAsTheWholeTableRendererDid) {
    const Value table = every_kind_table();
    const TablePayload& payload = table.as_table();
    const StyleGrid looks = every_look(payload.schema.size());
    // No colour, 24-bit colour and the basic colours. The trace prints the two flags as digits, so
    // a failure under 10 belongs to the basic colours.
    for (const Styling& styling : {kOff, kOn, Styling{true, false}}) {
        SCOPED_TRACE(std::to_string(styling.colour) + std::to_string(styling.truecolor));
        EXPECT_EQ(render_table_styled(payload, styling, {}), oracle::render_table_styled(payload, styling, {}));
        EXPECT_EQ(render_table_styled(payload, styling, looks), oracle::render_table_styled(payload, styling, looks));
    }
    // Style rules resolved by the renderer itself, and a table with no rules at all.
    const Value styled = eval_value(R"(import "color" as c
        let t = table(column("name", "a", "b", "c"), column("tons", 50t, 150t, blank()), column("n", 1, 2, 3))
        c::highlight_row(c::bars(c::scale_column(t, "n", array(c::named("white"), c::named("green"))), "tons",
                         c::rgb(0, 0, 255)), [name] == "b", c::rgb(255, 255, 0)))");
    for (bool colour : {false, true}) {
        EXPECT_EQ(render_table_value(styled, colour), oracle::render_table_value(styled, colour));
        EXPECT_EQ(render_table_value(table, colour), oracle::render_table_value(table, colour));
    }
}

// A writer that keeps each piece it is handed.
TextOut collecting_pieces(std::vector<std::string>& pieces) {
    // Each piece is copied, so nothing depends on how long the view stays valid. The vector is
    // held by reference and has to outlive the writer.
    return TextOut([&pieces](std::string_view piece) -> Status {
        pieces.emplace_back(piece);
        return {};
    });
}

TEST(TableRendering, WrittenInPiecesThatEndLines) {
    const Value table = eval_value(R"(table(pull(zip(range(0, 20000), range(0, 20000)), "first")))");
    std::vector<std::string> pieces;
    TextOut out = collecting_pieces(pieces);
    ASSERT_TRUE(write_table_value(table, true, out).ok());
    ASSERT_TRUE(out.flush().ok());
    ASSERT_GT(pieces.size(), 3u);
    std::string joined;
    for (size_t index = 0; index < pieces.size(); ++index) {
        // 70 << 10 is 71,680 bytes. The last piece is exempt from the newline rule below because
        // the drawing ends without one.
        EXPECT_LE(pieces[index].size(), size_t{70} << 10);
        if (index + 1 < pieces.size()) {
            EXPECT_TRUE(pieces[index].ends_with('\n'));
        }
        joined += pieces[index];
    }
    EXPECT_EQ(joined, oracle::render_table_value(table, true));
}

TEST(TableRendering, CtrlCStopsAWrittenTableButNotACollectedOne) {
    const Value table = eval_value(R"(table(pull(zip(range(0, 50000), range(0, 50000)), "first")))");
    const std::string whole = render_table_value(table, false);
    std::string written;
    TextOut out([&written](std::string_view piece) -> Status {
        written += piece;
        request_interrupt();  // Ctrl-C while the first piece is out
        return {};
    });
    Status status = write_table_value(table, false, out);
    // Cleared before the assertions: a failing ASSERT returns at once and would leave the request
    // pending for later tests.
    clear_interrupt();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, kInterruptedMessage);
    EXPECT_TRUE(whole.starts_with(written));
    // Being a prefix isn't enough, since the whole table would pass that too; the size bound shows
    // that drawing stopped early.
    EXPECT_LT(written.size(), whole.size() / 4);

    // The form that returns a string must complete even with an interrupt pending.
    request_interrupt();
    EXPECT_EQ(render_table_value(table, false), whole);
    clear_interrupt();
}

}  // namespace
}  // namespace yolt
