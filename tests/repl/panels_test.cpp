#include "repl/repl_panels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repl/banner.hpp"

namespace yolt {
namespace {

const Styling kOn{true, true};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

std::string without_escapes(const std::string& text) {
    std::string out;
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '\x1b') {
            while (index < text.size() && text[index] != 'm') ++index;
            continue;
        }
        out += text[index];
    }
    return out;
}

std::string painted(std::string_view text, Rgb colour) { return paint(kOn, text, colour); }

TEST(HelpPanel, TwelveRowsThenTheNote) {
    const std::string plain = render_repl_help(false);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    std::vector<std::string> lines = lines_of(plain);
    ASSERT_EQ(lines.size(), 12u + 5u);
    EXPECT_EQ(lines[1], "│ key          │ what it does                                                           │");
    EXPECT_EQ(lines[3], "│ :help        │ show this message                                                      │");
    EXPECT_EQ(lines[7], "│ :quit        │ leave  (or ':exit' / ':q' / Ctrl-D)                                    │");
    EXPECT_EQ(lines[12], "│ |> f         │ continue from the last result: same as '_ |> f'                        │");
    EXPECT_EQ(lines[14], "│ Ctrl-C       │ abandon the entry in progress                                          │");
    EXPECT_TRUE(lines[15].starts_with("╰"));
    EXPECT_TRUE(lines[16].starts_with("let NAME = EXPR binds a variable; a plain '=' compares (qty = 3)"));
    EXPECT_EQ(without_escapes(render_repl_help(true)), plain);
}

TEST(VarsPanel, OneLinePerRowAndNoRuleWithoutRows) {
    std::vector<VarsRow> rows = {{"_", "2", "int"}, {"a", "1", "int"}, {"name", "Ada", "text"}};
    std::vector<std::string> lines = lines_of(render_vars_table(rows, false));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[1], "│ variable │ value │ type │");
    EXPECT_EQ(lines[2], "├──────────┼───────┼──────┤");
    EXPECT_EQ(lines[5], "│ name     │ Ada   │ text │");
    EXPECT_EQ(render_vars_table({}, false), "╭──────────┬───────┬──────╮\n│ variable │ value │ type │\n╰──────────┴───────┴──────╯");
    const std::string coloured = render_vars_table(rows, true);
    EXPECT_NE(coloured.find('\x1b'), std::string::npos);
    EXPECT_EQ(without_escapes(coloured), render_vars_table(rows, false));
    // A value's line breaks and control characters are escaped and measured so.
    std::vector<std::string> escaped = lines_of(render_vars_table({{"s", "a\nb\x1b[H", "text"}}, false));
    ASSERT_EQ(escaped.size(), 5u);
    EXPECT_EQ(escaped[3], "│ s        │ a\\nb\\u{1b}[H │ text │");
    EXPECT_EQ(display_width(escaped[3]), display_width(escaped[0]));
}

TEST(Highlight, PaintsTokensByKindAndKeepsEverythingElse) {
    struct Case {
        std::string source;
        std::string expected;
    };
    const std::string dim_open = painted("(", theme::kDim), dim_close = painted(")", theme::kDim);
    const Case cases[] = {
        {"let x = 1", painted("let", theme::kViolet) + " x " + painted("=", theme::kCyan) + " " +
                          painted("1", theme::kOrange)},
        {"match  \"a\"", painted("match", theme::kViolet) + "  " + painted("\"a\"", theme::kGreen)},
        {"Let type test true TRUE", "Let type test true TRUE"},
        {"f(x)", "f" + dim_open + "x" + dim_close},
        {"xs |> map", "xs " + painted("|>", theme::kCyan) + " map"},
        {"1 + #", "1 + #"},  // does not lex
    };
    for (const Case& c : cases) EXPECT_EQ(highlight_source(c.source, kOn), c.expected) << c.source;
    EXPECT_EQ(highlight_source("1 + 2", Styling{false, true}), "1 + 2");
    // A line comment stays uncoloured; the "|" of closure parameters and "?" of an optional
    // type are never painted.
    const std::string commented = highlight_source("x\n// note (a)", kOn);
    EXPECT_TRUE(commented.ends_with("\n// note (a)")) << commented;
    EXPECT_EQ(without_escapes(highlight_source("map(xs, |v| v + 1)", kOn)), "map(xs, |v| v + 1)");
    EXPECT_NE(highlight_source("map(xs, |v| v)", kOn).find(" |v| "), std::string::npos);
}

TEST(Prompt, IsTheMarkAndABlank) { EXPECT_EQ(without_escapes(render_prompt()), "❯ "); }

TEST(Banner, BoxLinesShareOneWidthWithColourOnOrOff) {
    const std::string plain = render_banner("0.3.4", false);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    EXPECT_TRUE(plain.starts_with("\n██╗   ██╗"));
    std::vector<std::string> lines = lines_of(plain);
    // Leading break, six logo rows, an empty line, four box lines, the final break.
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[9], "│ yolt  v0.3.4   strongly typed spreadsheet-style expressions │");
    EXPECT_EQ(lines[10], "│ :help  ·  :vars  ·  :clear  ·  :reset  ·  :quit             │");
    for (size_t index = 8; index < 12; ++index) EXPECT_EQ(display_width(lines[index]), 63u) << lines[index];
    EXPECT_EQ(without_escapes(render_banner("0.3.4", true)), plain);
    std::vector<std::string> wide = lines_of(render_banner("10.20.300-beta", false));
    EXPECT_EQ(display_width(wide[9]), display_width(wide[10]));
    EXPECT_GT(display_width(wide[10]), 63u);
}

}  // namespace
}  // namespace yolt
