/*
 * Checks the terminal text helpers against literal results: whether colour is used, how text is
 * painted, how wide it is on screen, and how it is escaped and padded. The colour decision is
 * tested twice, once as a function of given inputs and once through real environment variables in
 * a forked child. The width table feeds two tests, one measuring whole strings and one feeding a
 * counter piece by piece, and both must reach the same number.
 */
#include "terminal/style.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace yolt {
namespace {

// Filled by position: CLICOLOR_FORCE, NO_COLOR, CLICOLOR, then whether output is a terminal. An
// empty optional means the variable is unset, which differs from being set to an empty string.
struct ColourCase {
    ColourEnvironment environment;
    bool expected;
};

TEST(ColourDecision, FollowsForceThenNoColorThenClicolorAndTerminal) {
    using Opt = std::optional<std::string>;
    const ColourCase cases[] = {
        {{Opt{}, Opt{}, Opt{}, true}, true},
        {{Opt{}, Opt{}, Opt{}, false}, false},
        {{Opt{"1"}, Opt{}, Opt{}, false}, true},           // forced, output redirected
        {{Opt{"1"}, Opt{""}, Opt{"0"}, false}, true},      // force beats everything
        {{Opt{"0"}, Opt{}, Opt{}, true}, true},            // "0" only means not forced
        {{Opt{"0"}, Opt{}, Opt{}, false}, false},
        {{Opt{""}, Opt{}, Opt{}, false}, true},            // set to anything but "0"
        {{Opt{}, Opt{""}, Opt{}, true}, false},            // NO_COLOR empty still counts
        {{Opt{}, Opt{"0"}, Opt{}, true}, false},
        {{Opt{}, Opt{}, Opt{"0"}, true}, false},
        {{Opt{}, Opt{}, Opt{"1"}, true}, true},
        {{Opt{}, Opt{}, Opt{""}, true}, true},
        {{Opt{"1"}, Opt{}, Opt{"0"}, true}, true},
    };
    int index = 0;
    for (const ColourCase& test_case : cases) {
        EXPECT_EQ(decide_colour(test_case.environment), test_case.expected) << "case " << index;
        ++index;
    }
}

// The process decision reads the real environment once; check it in a child process.
int colour_in_child(const char* force, const char* no_color) {
    // The child starts with a copy of this process's memory, so the test process must not have
    // asked for the decision before the fork, or the child would report that earlier answer.
    // Changes to the environment stay in the child.
    pid_t child = fork();
    if (child == 0) {
        if (force) setenv("CLICOLOR_FORCE", force, 1); else unsetenv("CLICOLOR_FORCE");
        if (no_color) setenv("NO_COLOR", no_color, 1); else unsetenv("NO_COLOR");
        // _exit skips exit handlers and stdio flushing, so the child neither runs the test
        // program's teardown nor prints its buffered output a second time. Exit code 1 means
        // colour is on, the reverse of the usual success code.
        _exit(colour_enabled() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each pair is settled by CLICOLOR_FORCE or NO_COLOR, so the inherited CLICOLOR and the kind of
// output, which the child doesn't set, have no say.
TEST(ColourDecision, ReadsTheEnvironment) {
    EXPECT_EQ(colour_in_child("1", "1"), 1);
    EXPECT_EQ(colour_in_child(nullptr, ""), 0);
    EXPECT_EQ(colour_in_child("\xff", "1"), 0);  // a value that isn't UTF-8 counts as unset
}

TEST(Paint, WritesAttributesInOrderAndPlainTextWithColourOff) {
    Styling off{false, true};
    Styling truecolor{true, true};
    Styling basic{true, false};
    Rgb red{247, 118, 142};
    EXPECT_EQ(paint(off, "x", red), "x");
    EXPECT_EQ(paint_bold(off, "x", red), "x");
    EXPECT_EQ(paint_on(off, "x", red, red), "x");
    EXPECT_EQ(paint(truecolor, "x", red), "\x1b[38;2;247;118;142mx\x1b[0m");
    EXPECT_EQ(paint_bold(truecolor, "x", red), "\x1b[1;38;2;247;118;142mx\x1b[0m");
    EXPECT_EQ(paint_on(truecolor, "x", Rgb{0, 0, 128}, Rgb{255, 255, 255}),
              "\x1b[48;2;0;0;128;38;2;255;255;255mx\x1b[0m");
    // Empty text still gets its sequences from paint, while paint_on returns nothing at all. Table
    // drawing relies on the second: a bar of length zero leaves no stray bytes.
    EXPECT_EQ(paint(truecolor, "", red), "\x1b[38;2;247;118;142m\x1b[0m");
    EXPECT_EQ(paint_on(truecolor, "", red, red), "");
    EXPECT_EQ(paint_bold_plain(truecolor, "x"), "\x1b[1mx\x1b[0m");
    EXPECT_EQ(paint_warning_label(truecolor, "warning:"), "\x1b[1;33mwarning:\x1b[0m");
    EXPECT_EQ(paint_warning_label(off, "warning:"), "warning:");
    // Reduced to the basic colours.
    EXPECT_EQ(paint(basic, "x", Rgb{250, 10, 10}), "\x1b[91mx\x1b[0m");
    // Indices 0 to 7 become 30 to 37 for text and 40 to 47 for background; 8 to 15 become 90 to 97
    // and 100 to 107. Here black is index 0, giving 40, and light grey is 7, giving 37.
    EXPECT_EQ(paint_on(basic, "x", Rgb{0, 0, 0}, Rgb{200, 200, 200}), "\x1b[40;37mx\x1b[0m");
    EXPECT_EQ(paint_on(basic, "x", Rgb{255, 255, 255}, Rgb{0, 0, 230}), "\x1b[107;34mx\x1b[0m");
}

TEST(Paint, NearestBasicColour) {
    EXPECT_EQ(nearest_basic_colour(Rgb{0, 0, 0}), 0);
    EXPECT_EQ(nearest_basic_colour(Rgb{205, 0, 0}), 1);
    EXPECT_EQ(nearest_basic_colour(Rgb{130, 130, 130}), 8);
    EXPECT_EQ(nearest_basic_colour(Rgb{90, 90, 250}), 12);
    EXPECT_EQ(nearest_basic_colour(Rgb{255, 255, 255}), 15);
}

// The boolean colour depends on the text as well as the type: surrounding spaces are ignored,
// because cells arrive already padded, but case counts, so TRUE is green and true is red.
TEST(CellColour, ByTypeName) {
    EXPECT_EQ(cell_colour("boolean", "  TRUE "), theme::kGreen);
    EXPECT_EQ(cell_colour("boolean", "true"), theme::kRed);
    EXPECT_EQ(cell_colour("boolean", "blank"), theme::kRed);
    EXPECT_EQ(cell_colour("union", "1"), std::nullopt);
    EXPECT_EQ(cell_colour("container", "x"), theme::kCyan);
    EXPECT_EQ(cell_colour("currency", "$1.00"), theme::kCyan);
    EXPECT_EQ(cell_colour("duration", "1d"), theme::kAmber);
    EXPECT_EQ(cell_colour("char", "a"), theme::kGreen);
    EXPECT_EQ(cell_colour("tonnage", "1 t"), theme::kOrange);
    EXPECT_EQ(cell_colour("percent", "1%"), theme::kViolet);
    EXPECT_EQ(cell_colour("int", "1"), theme::kCyan);
    EXPECT_EQ(cell_colour("blob", "00"), std::nullopt);
    EXPECT_TRUE(is_numeric_type_name("complex"));
    EXPECT_FALSE(is_numeric_type_name("Int"));
    EXPECT_FALSE(is_numeric_type_name("fraction"));
}

struct WidthCase {
    std::string text;
    size_t width;
};

// Widths are summed over clusters: "ab日本cd\r\n" is 2 + 4 + 2 + 1 = 9, with CR LF as a single
// column. Some literals are split in two because a hex escape takes every hex digit that follows,
// so \x8b directly before b would be read as one longer number.
const WidthCase kWidthCases[] = {
    {"", 0},
    {"abc", 3},
    {"日本", 4},
    {"───", 3},
    {"a\r\nb", 3},
    {"a\rb", 3},
    {"\x1b[1m", 4},
    {"\t", 1},
    {"e\xcc\x81", 1},                                  // e + combining acute
    {"\xcc\x81", 0},                                   // a lone combining mark
    {"a\xe2\x80\x8b" "b", 2},                          // zero-width space
    {"\xf0\x9f\x98\x80", 2},                           // 😀
    {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 2},  // family ZWJ sequence
    {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 2},           // thumbs up + skin tone
    {"\xe2\x9d\xa4\xef\xb8\x8f", 2},                   // ❤ + emoji presentation selector
    {"\xe2\x9d\xa4", 1},                               // ❤ alone
    {"\xf0\x9f\x87\xb8\xf0\x9f\x87\xa8", 2},           // flag: two regional indicators
    {"1\xef\xb8\x8f\xe2\x83\xa3", 2},                  // keycap 1
    {"ｘ", 2},                                          // fullwidth
    {"\xff" "a", 2},                                   // a stray byte counts one column
    // ASCII beside other characters
    {"ab日本cd\r\n", 9},
    {"x\r\n\xcc\x81y", 3},                             // a mark after CR LF stands alone
    {"\xd8\x80" "12", 1},                              // a prepended sign joins the 1
    {"\xf0\x9f\x87\xb8\xf0\x9f\x87\xa8\xf0\x9f\x87\xb8" "a\xe2\x80\x8d\xf0\x9f\x98\x80", 6},  // flag, lone indicator, a ZWJ
    {"\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xb7" "a", 3},       // a conjunct, then ASCII
    {"a\xff\xcc\x81" "b\xe2\x82", 5},                 // stray bytes around a mark
};

TEST(DisplayWidth, MeasuresGraphemeClusters) {
    for (const WidthCase& test_case : kWidthCases) EXPECT_EQ(display_width(test_case.text), test_case.width) << test_case.text;
}

// A text given in pieces cut on any code point boundary, or one code point at a time, is
// measured as the whole text.
TEST(DisplayWidth, PiecesMeasureAsTheWholeText) {
    auto boundaries = [](std::string_view text) {
        std::vector<size_t> cuts;
        // A byte of the form 10xxxxxx continues a code point, so a cut goes before every other
        // byte except the first. "日本" has six bytes and gives the single cut 3.
        for (size_t index = 1; index < text.size(); ++index)
            if ((static_cast<unsigned char>(text[index]) & 0xC0) != 0x80) cuts.push_back(index);
        return cuts;
    };
    for (const WidthCase& test_case : kWidthCases) {
        const std::string_view text = test_case.text;
        const std::vector<size_t> cuts = boundaries(text);
        for (size_t cut : cuts) {
            // The counter has to revise a width it has already counted: ❤ alone is 1 column, but
            // when the second piece brings the selector the total must become 2.
            DisplayWidthCounter counter;
            counter.add(text.substr(0, cut));
            counter.add(text.substr(cut));
            EXPECT_EQ(counter.width(), test_case.width) << test_case.text << " cut at " << cut;
        }
        DisplayWidthCounter one_by_one;
        size_t start = 0;
        for (size_t cut : cuts) {
            one_by_one.add(text.substr(start, cut - start));
            start = cut;
        }
        one_by_one.add(text.substr(start));
        EXPECT_EQ(one_by_one.width(), test_case.width) << test_case.text;
    }
}

TEST(ControlCharacters, EscapedForTheTerminal) {
    struct Case {
        std::string text;
        std::string in_cells;   // line breaks escaped too
        std::string in_values;  // line breaks kept
    };
    const Case cases[] = {
        {"plain 日本", "plain 日本", "plain 日本"},
        {"a\nb\r\tc", "a\\nb\\r\\tc", "a\nb\r\tc"},
        {"\x1b]0;title\x07", "\\u{1b}]0;title\\u{7}", "\\u{1b}]0;title\\u{7}"},
        {std::string("a\0b", 3), "a\\u{0}b", "a\\u{0}b"},
        {"x\x7f\x1f", "x\\u{7f}\\u{1f}", "x\\u{7f}\\u{1f}"},
        {"\xc2\x9b" "2J\xc2\x80", "\\u{9b}2J\\u{80}", "\\u{9b}2J\\u{80}"},  // C1: CSI and U+0080
        {"\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},            // no-break space, ©
        {"back\\slash", "back\\slash", "back\\slash"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escape_control_characters(c.text, true), c.in_cells) << c.text;
        EXPECT_EQ(escape_control_characters(c.text, false), c.in_values) << c.text;
    }
}

TEST(PadToWidth, PadsByDisplayWidthAndNeverCuts) {
    EXPECT_EQ(pad_to_width("日本", 3, false), "日本");
    // The text takes 4 columns, so one space fills 5; the width of 3 above is already exceeded and
    // the text comes back whole.
    EXPECT_EQ(pad_to_width("日本", 5, false), "日本 ");
    EXPECT_EQ(pad_to_width("7", 3, true), "  7");
    EXPECT_EQ(pad_to_width("7", 3, false), "7  ");
    EXPECT_EQ(pad_to_width("long", 2, true), "long");
}

}  // namespace
}  // namespace yolt
