#include "terminal/table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/values/text_forms/formatting.hpp"

namespace yolt {
namespace {

Value table_of(std::vector<std::pair<std::string, Type>> schema, std::vector<ValueList> columns) {
    std::vector<Elements> shared;
    for (ValueList& column : columns) shared.push_back(std::move(column));
    return Value::table(std::move(schema), std::move(shared));
}

const Styling kOff{false, true};
const Styling kOn{true, true};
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
    EXPECT_EQ(lines[1], bar + " \x1b[1;38;2;122;162;247mok   \x1b[0m " + bar + " \x1b[1;38;2;122;162;247mn\x1b[0m " + bar);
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
    EXPECT_NE(drawn.find(" " + on_blue + "cd  " + kReset + " "), std::string::npos) << drawn;
    EXPECT_NE(drawn.find(" \x1b[48;2;255;255;0;38;2;1;2;3mef  " + kReset + " "), std::string::npos) << drawn;
    EXPECT_NE(drawn.find(" \x1b[38;2;158;206;106mgh  " + kReset + " "), std::string::npos) << drawn;
    // With colour off the looks have no effect.
    EXPECT_EQ(render_table_styled(table.as_table(), kOff, looks).find('\x1b'), std::string::npos);
}

TEST(TableRendering, BorderLine) {
    EXPECT_EQ(render_border_line({1, 3}, kOff, "╭", "┬", "╮"), "╭───┬─────╮");
    EXPECT_EQ(render_border_line({}, kOff, "╰", "┴", "╯"), "╰╯");
}

}  // namespace
}  // namespace yolt
