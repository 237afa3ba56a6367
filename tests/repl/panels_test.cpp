/*
 * Checks what the REPL draws around its entries: the help and variables panels, coloured source,
 * the prompt and the banner. Two checks recur: the uncoloured text is compared exactly, and the
 * coloured text must equal it once its escapes are removed. The variables panel gets the most
 * attention because it can take values in pieces; its output is compared with a plain reference
 * drawing built here from whole texts. Further tests watch how its output is cut into pieces and
 * how an interrupt stops it.
 */
#include "repl/repl_panels.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engine/ground/interrupt.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "repl/banner.hpp"
#include "terminal/table.hpp"

namespace yolt {
namespace {

const Styling kOn{true, true};

// Splits at each line break and keeps what follows the last one, even when empty: "a\nb\n" gives
// "a", "b" and "". Line counts below include that final element wherever the text ends in a break.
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

// Removes colour sequences only, since it skips from an escape byte to the next "m". A cursor
// movement, which ends in another letter, would take ordinary text with it.
std::string without_escapes(const std::string& text) {
    std::string out;
    for (size_t index = 0; index < text.size(); ++index) {
        // The scan stops on the "m" itself, and the step of the outer loop then passes it.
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
    // The 5 are the top border, the heading, the rule below it, the bottom border and the first
    // line of the note. The twelve keys therefore stand at indices 3 to 14, and a new key shifts
    // the indices checked after it.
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

// Each column is as wide as its widest cell or its heading, so short values still leave room for
// "variable" and "value". Three rows and four lines of frame and heading make 7. Without rows the
// rule under the heading goes too, and the bottom border follows directly.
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
    // Four lines of frame and heading plus one row; a line break left raw in the value would make
    // a sixth.
    ASSERT_EQ(escaped.size(), 5u);
    EXPECT_EQ(escaped[3], "│ s        │ a\\nb\\u{1b}[H │ text │");
    EXPECT_EQ(display_width(escaped[3]), display_width(escaped[0]));
}

// The variables panel as it was drawn from whole texts: every cell escaped and measured whole.
std::string panel_of_whole_texts(const std::vector<VarsRow>& rows, bool colour) {
    const Styling styling = styling_for(colour);
    using Cells = std::array<std::string, 3>;
    const Cells headers = {"variable", "value", "type"};
    std::vector<Cells> body;
    // The starting widths are the lengths of the three headings, so no column gets narrower than
    // its heading.
    std::vector<size_t> widths = {8, 5, 4};
    for (const VarsRow& row : rows) {
        // Cells are escaped before they are measured, because an escaped character takes more
        // columns than the raw one: a line break becomes the two characters of "\n".
        body.push_back({escape_control_characters(row.name, true), escape_control_characters(row.value, true),
                        escape_control_characters(row.type, true)});
        for (size_t column = 0; column < 3; ++column) widths[column] = std::max(widths[column], display_width(body.back()[column]));
    }
    const std::string bar = paint(styling, "│", theme::kFrame);
    auto line = [&](const Cells& cells, bool header) {
        std::string text = bar;
        for (size_t column = 0; column < 3; ++column) {
            // Padding comes before painting, since the bytes of a colour sequence would otherwise
            // be counted as part of the width.
            const std::string padded = pad_to_width(cells[column], widths[column], false);
            if (header)
                text += " " + paint_bold(styling, padded, theme::kAccent) + " ";
            else if (column == 0)
                text += " " + paint(styling, padded, theme::kAmber) + " ";
            else if (column == 2)
                text += " " + paint(styling, padded, theme::kDim) + " ";
            else
                text += " " + padded + " ";
            text += bar;
        }
        return text;
    };
    std::string text = render_border_line(widths, styling, "╭", "┬", "╮") + "\n" + line(headers, true) + "\n";
    if (!body.empty()) text += render_border_line(widths, styling, "├", "┼", "┤") + "\n";
    for (const Cells& cells : body) text += line(cells, false) + "\n";
    // The last border has no line break after it, and the streamed panel must match that as well.
    return text + render_border_line(widths, styling, "╰", "┴", "╯");
}

// Three lists that share one index, the row of the panel. The values feed the streaming writer,
// the labels give the panel its names and types, and the whole rows carry the finished text for
// the reference drawing.
struct BoundVariables {
    std::vector<Value> values;
    std::vector<VarsLabels> labels;
    std::vector<VarsRow> whole_rows;
};

// Evaluates the sources in order in one session and names the results v0, v1 and so on.
BoundVariables bind(const std::vector<std::string>& sources) {
    BoundVariables bound;
    Session session = session_new(global_function_table());
    for (const std::string& source : sources) {
        Result<RunResult> result = session_eval(session, source);
        // An EXPECT is used because ASSERT returns without a value, which a function with a result
        // does not allow. A failed source is skipped before anything is stored, so the three lists
        // stay equally long and the names have no gaps.
        EXPECT_TRUE(result.ok()) << source;
        if (!result.ok()) continue;
        const std::string name = "v" + std::to_string(bound.values.size());
        const std::string type = fmt_type(static_type_of(result->value));
        bound.values.push_back(result->value);
        bound.labels.push_back({name, type});
        bound.whole_rows.push_back({name, format_value(result->value), type});
    }
    return bound;
}

// Values written in pieces, by the value writer or cut every few bytes (through code points
// and control characters), draw the panel that their whole texts drew.
TEST(VarsPanel, StreamedValuesDrawAsTheirWholeTexts) {
    // The values mix plain scalars with texts that hold line breaks, control characters, wide
    // characters and combining marks, and with nested arrays, structs, tables and a matrix. The
    // last one is a table built from 3000 pairs, which makes the text long as well.
    const BoundVariables bound = bind({
        "42", "-1234.50", "true", "blank", "date(2024, 2, 29)", "\"plain\"",
        "\"a\\nb\\u{d}\\t\\u{1b}[2J\\u{85}\\u{9b}c\"", "\"日本e\\u{301} ｘ\"",
        "array(1, 2, 3)", "array(\"a\\nb\", blank(), \"日本\")", "array(array(1), array(2, 3))",
        "struct P { x: int, s: text }; P { x: 1, s: \"line\\nbreak\" }", "parse_int(\"4x\")",
        "table(column(\"k\", 1, 22), column(\"name\", \"a\\u{1b}b\", \"日本\\u{301}\"), column(\"when\", date(2024, 1, 2), blank()))",
        "matrix(array(1, 22), array(333, 4))",
        "table(pull(zip(range(0, 3000), range(0, 3000)), \"first\"))",
    });
    ValueTextWriter writer;
    const CellPieces by_writer = [&](size_t row, TextPieceSink& sink) { return writer.write(bound.values[row], sink); };
    for (bool colour : {false, true}) {
        const std::string expected = panel_of_whole_texts(bound.whole_rows, colour);
        // Built without a receiver, the output gathers everything itself and returns it through
        // text().
        TextOut streamed;
        ASSERT_TRUE(write_vars_table(bound.labels, by_writer, colour, streamed).ok());
        EXPECT_EQ(streamed.text(), expected) << "colour " << colour;
        // Each "日" is three bytes, so steps of 1 and 2 are sure to split it. The panel must join
        // the parts across writes before it can measure or escape the character.
        for (size_t step : {1, 2, 5}) {
            // The callback works from the row number alone and keeps nothing between calls, so
            // asking for a row again gives the same text. Substr shortens the last piece, and an
            // error from the sink ends the loop.
            const CellPieces cut = [&](size_t row, TextPieceSink& sink) -> Status {
                const std::string_view text = bound.whole_rows[row].value;
                for (size_t start = 0; start < text.size(); start += step) TRY_STATUS(sink.write(text.substr(start, step)));
                return {};
            };
            TextOut out;
            ASSERT_TRUE(write_vars_table(bound.labels, cut, colour, out).ok());
            EXPECT_EQ(out.text(), expected) << "colour " << colour << ", pieces of " << step;
        }
    }
    EXPECT_EQ(render_vars_table(bound.whole_rows, false), panel_of_whole_texts(bound.whole_rows, false));
}

// A long value goes out in pieces, and the line it cuts is handed on whole before the next one
// starts, so that output stopped there stops at the end of a line.
TEST(VarsPanel, ALongValueGoesOutInPiecesAndEndsItsLine) {
    const std::string long_value(300000, 'x');
    const std::vector<VarsLabels> labels = {{"a", "text"}, {"b", "int"}};
    const CellPieces value_text = [&](size_t row, TextPieceSink& sink) -> Status {
        if (row == 1) return sink.write("1");
        // The value arrives in 300 writes of 1000 bytes each.
        for (size_t start = 0; start < long_value.size(); start += 1000) TRY_STATUS(sink.write(std::string_view(long_value).substr(start, 1000)));
        return {};
    };
    std::vector<std::string> pieces;
    // With a receiver, the output hands its text on piece by piece, and each piece is recorded to
    // see where the cuts fall.
    TextOut out([&](std::string_view piece) -> Status {
        pieces.emplace_back(piece);
        return {};
    });
    ASSERT_TRUE(write_vars_table(labels, value_text, false, out).ok());
    // Hands on whatever is still held back; without it the joined text could lack its end.
    ASSERT_TRUE(out.flush().ok());
    std::string joined;
    size_t largest = 0;
    for (const std::string& piece : pieces) {
        joined += piece;
        largest = std::max(largest, piece.size());
    }
    EXPECT_EQ(joined, panel_of_whole_texts({{"a", long_value, "text"}, {"b", "1", "int"}}, false));
    EXPECT_GT(pieces.size(), 3u);
    // The limit is 204,800 bytes, less than the 300,000 of the value alone, so a panel that
    // gathered the whole line before handing it on would fail here.
    EXPECT_LT(largest, size_t{200} << 10);
    // The heading ends in " type │", and the long value consists of "x" only, so the first match
    // is the end of the first row. Its length is added to get the offset just after the line
    // break.
    const size_t first_row_end = joined.find(" text │\n") + std::string_view(" text │\n").size();
    size_t at = 0;
    bool ends_there = false;
    // Adds up the piece sizes and asks whether one of the sums falls exactly on the end of the
    // row. The operator |= evaluates its right side each time, so the count goes on correctly
    // after a match.
    for (const std::string& piece : pieces) ends_there |= (at += piece.size()) == first_row_end;
    EXPECT_TRUE(ends_there);
}

// Ctrl-C while the values are measured stops the panel before a line of it is written.
TEST(VarsPanel, CtrlCStopsItWhileTheValuesAreMeasured) {
    const std::vector<VarsLabels> labels = {{"t", "table"}};
    size_t written_pieces = 0;
    const CellPieces value_text = [&](size_t, TextPieceSink& sink) -> Status {
        for (size_t piece = 0; piece < 100000; ++piece) {
            // The request is made before piece 50 is written. That write fails, TRY_STATUS returns
            // at once and the counter is not raised, so it stays at the 50 pieces numbered 0 to
            // 49.
            if (piece == 50) request_interrupt();
            TRY_STATUS(sink.write("0123456789"));
            ++written_pieces;
        }
        return {};
    };
    std::string written;
    TextOut out([&](std::string_view piece) -> Status {
        written += piece;
        return {};
    });
    Status status = write_vars_table(labels, value_text, false, out);
    // The flag is read and then cleared before the first ASSERT, because a failing ASSERT leaves
    // the test at once and a flag still set would stop later tests in the same process. It is
    // expected to be still set here: the panel reports the interrupt without clearing it.
    const bool interrupted = interrupt_requested();
    clear_interrupt();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, kInterruptedMessage);
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(written_pieces, 50u);
    EXPECT_TRUE(written.empty());
}

// The expected texts paint single tokens and leave everything between them as typed, including the
// double blank after "match". Keywords match by exact case, so "Let" stays plain, and "type",
// "test" and "true" are not painted either. Source that does not lex comes back unchanged.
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
    // The first flag alone decides: with it off nothing is painted, although the second is on.
    EXPECT_EQ(highlight_source("1 + 2", Styling{false, true}), "1 + 2");
    // A line comment stays uncoloured; the "|" of closure parameters and "?" of an optional
    // type are never painted.
    const std::string commented = highlight_source("x\n// note (a)", kOn);
    EXPECT_TRUE(commented.ends_with("\n// note (a)")) << commented;
    EXPECT_EQ(without_escapes(highlight_source("map(xs, |v| v + 1)", kOn)), "map(xs, |v| v + 1)");
    // Painted bars would have escape bytes around them, so finding this text unbroken shows that
    // both are plain.
    EXPECT_NE(highlight_source("map(xs, |v| v)", kOn).find(" |v| "), std::string::npos);
}

// The prompt is rendered without a colour choice, so any escapes are removed before the
// comparison.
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
    // Width is measured in columns, not bytes, because the frame characters take several bytes
    // each.
    for (size_t index = 8; index < 12; ++index) EXPECT_EQ(display_width(lines[index]), 63u) << lines[index];
    EXPECT_EQ(without_escapes(render_banner("0.3.4", true)), plain);
    // This version is nine characters longer than "0.3.4", which widens the line that shows it.
    // The command line below has to be padded to the same width, or the right edge of the box
    // would break.
    std::vector<std::string> wide = lines_of(render_banner("10.20.300-beta", false));
    EXPECT_EQ(display_width(wide[9]), display_width(wide[10]));
    EXPECT_GT(display_width(wide[10]), 63u);
}

}  // namespace
}  // namespace yolt
