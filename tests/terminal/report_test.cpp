/*
 * Checks the text a user sees for an error, a result or a warning by comparing rendered strings
 * with literals written out in full or in part. Errors are built by hand with a byte offset into a
 * source string, so no parsing or evaluation takes part. The renderer gets that source, an
 * optional file name and the options, and must turn the offset into a line, a column and a caret.
 * Layout is checked first with colour off, then the escape sequences with colour on. The tests
 * share no state and can run in any order.
 */
#include "terminal/report.hpp"

#include <gtest/gtest.h>

#include <string>

namespace yolt {
namespace {

// Colour is off so that expected strings hold no escape sequences; the two flags let a test switch
// on the cause and the trace separately.
ReportOptions plain(bool debug = false, bool trace = false) { return ReportOptions{Styling{false, true}, debug, trace}; }

// `position` is a byte offset, not a column. Passing no category differs from leaving the argument
// out: the default gives TypeError, while std::nullopt is reported as ValueError.
ExpressionError error_at(std::optional<size_t> position, std::optional<ErrorCategory> category = ErrorCategory::Type) {
    ExpressionError error;
    error.message = "Something is wrong.";
    error.position = position;
    error.category = category;
    return error;
}

struct ReportCase {
    const char* name;
    std::optional<std::string> file_name;
    std::string source;
    ExpressionError error;
    std::string expected;
};

TEST(ErrorReport, LayoutWithColourOff) {
    ExpressionError uncategorised = error_at(std::nullopt, std::nullopt);
    ExpressionError detailed = error_at(std::nullopt);
    detailed.detail = "check failed at x.cpp:1";
    ExpressionError traced = error_at(std::nullopt);
    traced.trace = {"f", "g"};
    // Offset 14 is the line break after `x`, hence column 15. Offset 0 lies on the indent, yet the
    // expected note reads `let a = 1`: leading spaces are dropped and the text stops before the
    // semicolon.
    ExpressionError redefined = error_at(14);
    redefined.first_defined = 0;
    ExpressionError bad_first = error_at(0);
    // The source of this case is one byte long, so 99 points past it; the note is left out and the
    // rest of the report stays.
    bad_first.first_defined = 99;
    ExpressionError mid_char_first = error_at(0);
    // Byte 1 is the second byte of the two-byte `é`, so no definition can start there and the note
    // is dropped.
    mid_char_first.first_defined = 1;

    // A single line without a file name is shown bare; a second line or a file name brings the
    // location and the gutter. The caret counts display columns: offset 6 in `日本x` follows two
    // three-byte characters, each two columns wide, so four rules precede it. Offset 4 falls
    // inside `本`, moves back to its start at 3 and gives two rules. An offset past the end is
    // clamped: 50 in `abc` becomes 3.
    const ReportCase cases[] = {
        {"no position", std::nullopt, "1 + x", error_at(std::nullopt), "✖ TypeError: Something is wrong."},
        {"no category", std::nullopt, "x", uncategorised, "✖ ValueError: Something is wrong."},
        {"one line", std::nullopt, "1 + true", error_at(4), "✖ TypeError: Something is wrong.\n  1 + true\n  ────^"},
        {"position zero", std::nullopt, "bad", error_at(0), "✖ TypeError: Something is wrong.\n  bad\n  ^"},
        {"two lines, error on the first", std::nullopt, "1 + true\n2", error_at(4),
         "✖ TypeError: Something is wrong.\n  --> line 1, column 5\n  1 │ 1 + true\n    │ ────^"},
        {"second line", std::nullopt, "let a = 1\na + b", error_at(14),
         "✖ TypeError: Something is wrong.\n  --> line 2, column 5\n  2 │ a + b\n    │ ────^"},
        {"file name on one line", "main.yolt", "x y", error_at(2),
         "✖ TypeError: Something is wrong.\n  --> main.yolt:1:3\n  1 │ x y\n    │ ──^"},
        {"past the end after a final line break", std::nullopt, "a\nb\n", error_at(50),
         "✖ TypeError: Something is wrong.\n  --> line 3, column 1\n  3 │ \n    │ ^"},
        {"past the end", std::nullopt, "abc", error_at(50), "✖ TypeError: Something is wrong.\n  abc\n  ───^"},
        {"on a line break", std::nullopt, "ab\ncd", error_at(2),
         "✖ TypeError: Something is wrong.\n  --> line 1, column 3\n  1 │ ab\n    │ ──^"},
        {"inside a character", std::nullopt, "日本", error_at(4), "✖ TypeError: Something is wrong.\n  日本\n  ──^"},
        {"wide characters", std::nullopt, "日本x", error_at(6), "✖ TypeError: Something is wrong.\n  日本x\n  ────^"},
        {"tab", std::nullopt, "\tx", error_at(1), "✖ TypeError: Something is wrong.\n  \tx\n  ─^"},
        {"carriage return stays in the line", std::nullopt, "ab\r\ncd", error_at(1),
         "✖ TypeError: Something is wrong.\n  --> line 1, column 2\n  1 │ ab\r\n    │ ─^"},
        {"cause hidden without debug", std::nullopt, "x", detailed, "✖ TypeError: Something is wrong."},
        {"trace hidden without trace", std::nullopt, "x", traced, "✖ TypeError: Something is wrong."},
        {"first definition", std::nullopt, "  let a = 1; x\nlet a = 2", redefined,
         "✖ TypeError: Something is wrong.\n  --> line 1, column 15\n  1 │   let a = 1; x\n"
         "    │ ──────────────^\n  first defined at line 1: let a = 1"},
        {"first definition out of range", std::nullopt, "x", bad_first, "✖ TypeError: Something is wrong.\n  x\n  ^"},
        {"first definition inside a character", std::nullopt, "é", mid_char_first,
         "✖ TypeError: Something is wrong.\n  é\n  ^"},
    };
    for (const ReportCase& test_case : cases)
        EXPECT_EQ(render_error_report(test_case.file_name, test_case.source, test_case.error, plain()), test_case.expected)
            << test_case.name;
}

TEST(ErrorReport, ScriptFileOnLineTwelve) {
    std::string source;
    for (int line = 1; line < 12; ++line) source += "x\n";
    source += "ab + 1";
    EXPECT_EQ(render_error_report(std::string("main.yolt"), source, error_at(source.size() - 4), plain()),
              "✖ TypeError: Something is wrong.\n  --> main.yolt:12:3\n  12 │ ab + 1\n     │ ──^");
}

TEST(ErrorReport, ALongLineIsShownAsAWindowAroundTheCaret) {
    // 2,000 bytes of "é" (two bytes each) before the error and after it: the window is cut on
    // character boundaries and marked at both ends; the column is the whole line's.
    std::string before;
    for (int index = 0; index < 1000; ++index) before += "é";
    const std::string source = before + "x" + before;
    const std::string report = render_error_report(std::string("m.yolt"), source, error_at(before.size()), plain());
    std::string window_before;
    for (int index = 0; index < 30; ++index) window_before += "é";
    const std::string expected_line = "  1 │ …" + window_before + "x" + window_before + "…";
    std::string caret = "  │ ";
    // 31 rules, not 30: the leading ellipsis takes a column of its own before the 30 characters
    // kept ahead of the error.
    for (int index = 0; index < 31; ++index) caret += "─";
    EXPECT_EQ(report, "✖ TypeError: Something is wrong.\n  --> m.yolt:1:1001\n" + expected_line + "\n  " + caret + "^");
    EXPECT_LT(report.size(), 400u);
}

TEST(ErrorReport, CauseWithDebugAndTraceWithTrace) {
    ExpressionError error = error_at(0);
    error.detail = "check failed at x.cpp:1";
    error.trace = {"f", "g"};
    EXPECT_EQ(render_error_report(std::nullopt, "x", error, plain(true, true)),
              "✖ TypeError: Something is wrong.\n  cause: check failed at x.cpp:1\n  trace: f() → g()\n  x\n  ^");
    // An empty trace prints no trace line even when traces are asked for. The detail is still set
    // here, so this also shows that the trace flag alone doesn't reveal the cause.
    error.trace.clear();
    EXPECT_EQ(render_error_report(std::nullopt, "x", error, plain(false, true)), "✖ TypeError: Something is wrong.\n  x\n  ^");
}

// Each painted run ends with its own reset, so the gutter and the source text are two separate dim
// runs. The two-space indents stay outside the colours.
TEST(ErrorReport, ColourOnPaintsEachPart) {
    ReportOptions options{Styling{true, true}, false, false};
    const std::string dim = "\x1b[38;2;86;95;137m";
    const std::string red = "\x1b[38;2;247;118;142m";
    const std::string reset = "\x1b[0m";
    EXPECT_EQ(render_error_report(std::string("m.yolt"), "ab", error_at(1), options),
              "\x1b[1;38;2;247;118;142m✖ TypeError:" + reset + " Something is wrong.\n  " + dim + "--> m.yolt:1:2" +
                  reset + "\n  " + dim + "1 │ " + reset + dim + "ab" + reset + "\n  " + dim + "  │ " + reset + red +
                  "─^" + reset);
}

TEST(ResultLine, ValueAndType) {
    EXPECT_EQ(render_value_with_type(Value::integer(3), Type::int_(), false), "3  (int)");
    Styling on{true, true};
    EXPECT_EQ(render_value_with_type(Value::integer(3), Type::int_(), on),
              "\x1b[1;38;2;125;207;255m3\x1b[0m  \x1b[38;2;86;95;137m(int)\x1b[0m");
    // Only the first four bytes are compared, which is the whole bold sequence: a blob is bold
    // with no colour of its own, unlike the integer above.
    EXPECT_EQ(render_value_with_type(Value::blob({1}), Type::blob(), on).substr(0, 4), "\x1b[1m");
    // A text's control characters are escaped; its line breaks and tabs stay.
    EXPECT_EQ(render_value_with_type(Value::text("a\x1b[2J\x07\nb\tc"), Type::text(), false),
              "a\\u{1b}[2J\\u{7}\nb\tc  (text)");
    Value navy = Value::color(Color{0, 0, 128, 255});
    std::string plain_line = render_value_with_type(navy, Type::color(), false);
    // A colour value is painted as a swatch of itself: navy as the background, white text on top
    // and one space of padding on both sides. The expected text is cut from the plain line at the
    // double space before the type, so the test doesn't fix how a colour is spelled.
    std::string coloured = render_value_with_type(navy, Type::color(), on);
    EXPECT_TRUE(coloured.starts_with("\x1b[48;2;0;0;128;38;2;255;255;255m " + plain_line.substr(0, plain_line.find("  ")) +
                                     " \x1b[0m  "))
        << coloured;
}

// Colour covers the label alone, every warning ends with a line break, and an empty list gives an
// empty string.
TEST(Warnings, OneLabelledLineEach) {
    EXPECT_EQ(render_warnings({"first", "second"}, Styling{false, true}), "warning: first\nwarning: second\n");
    EXPECT_EQ(render_warnings({"w"}, Styling{true, true}), "\x1b[1;33mwarning:\x1b[0m w\n");
    EXPECT_EQ(render_warnings({}, Styling{true, true}), "");
}

// The one-line form ignores the position, 3 here, and has neither the `✖` mark nor a final line
// break.
TEST(ErrorLine, KindAndMessage) {
    EXPECT_EQ(format_error_line(error_at(3)), "TypeError: Something is wrong.");
    EXPECT_EQ(format_error_line(error_at(3, std::nullopt)), "ValueError: Something is wrong.");
}

}  // namespace
}  // namespace yolt
