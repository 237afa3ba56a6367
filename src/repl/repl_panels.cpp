/*
 * Builds the box tables of the help and variables panels, and paints prompts, notes and source
 * text. Both panels pass through `write_text_box`, which measures all rows first and then has
 * `BoxLines` append the frame and cells to the buffer of a `TextOut`. A caller that wants a string
 * takes that buffer afterwards; `write_vars_table` can instead draw into the caller's output.
 * Source colouring is a separate path: it paints the tokens in place and falls back to the plain
 * text when they cannot be matched to it.
 */
#include "repl/repl_panels.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include "terminal/table.hpp"
#include "engine/ground/interrupt.hpp"
#include "engine/syntax/token_classes.hpp"

namespace yolt {
namespace {

// `codes` are SGR parameters joined by ';', so "2;3" opens with "\x1b[2;3m". The closing "\x1b[0m"
// resets every attribute, so text painted here and placed inside other painted text would end the
// outer style too.
std::string sgr(std::string_view text, std::string_view codes) {
    if (!colour_enabled()) return std::string(text);
    std::string out = "\x1b[";
    out += codes;
    out += 'm';
    out += text;
    out += "\x1b[0m";
    return out;
}

constexpr std::string_view kHelpNote =
    "let NAME = EXPR binds a variable; a plain '=' compares (qty = 3), assignment is always 'let'. The last "
    "unnamed result is kept as '_' (unbound again right after a 'let', since the result has a name now).";

struct HelpRow {
    std::string_view key;
    std::string_view text;
};
// The panel draws as many rows as this array's size says. With fewer entries than that size the
// rest would be drawn as empty rows; more would not compile.
constexpr std::array<HelpRow, 12> kHelpRows = {{
    {":help", "show this message"},
    {":vars", "list the variables bound so far"},
    {":clear", "clear the screen"},
    {":reset", "forget every variable, including '_'"},
    {":quit", "leave  (or ':exit' / ':q' / Ctrl-D)"},
    {"Tab", "complete a function or variable name; an open call shows its signature"},
    {"Enter", "run the line — or, while a '(' / '[' is open, continue on the next one"},
    {"Enter, Enter", "on a blank line, force-run an entry that still looks unfinished"},
    {"↑ / ↓", "recall previous input"},
    {"|> f", "continue from the last result: same as '_ |> f'"},
    {"expr;", "a trailing ';' hides the value and shows only its type"},
    {"Ctrl-C", "abandon the entry in progress"},
}};

// The colour of a padded body cell of one column; none leaves it plain.
using CellPaint = std::optional<Rgb>;

// The cells of one body row, in column order; the views last until the next call.
using BoxCells = std::function<void(size_t row, std::vector<std::string_view>& cells)>;

// A column whose cells are written in pieces (its entries in the row's cells are left out),
// drawn plain.
struct StreamedColumn {
    // Counts from zero. The row's cells still need a placeholder at this index, because drawing
    // walks them by position.
    size_t column;
    // Borrowed: the function must outlive both passes over the rows.
    const CellPieces* pieces;
};

// The lines of a box table written to a `TextOut`. A line may be far longer than a piece (a
// streamed cell, the border and padding of a column as wide as it): such a line is handed on
// in pieces as it grows and whole once it ends, so that output stopped at a check point
// between lines stops at the end of a line.
class BoxLines {
public:
    // `widths` is kept by reference, so it must outlive this object and be final before the first
    // line. The marks and the painted bar are prepared once and then reused for each line.
    BoxLines(TextOut& out, const Styling& styling, const std::vector<size_t>& widths)
        : m_out(out), m_text(out.text()), m_widths(widths), m_frame(paint_marks(styling, theme::kFrame, false)),
          m_header(paint_marks(styling, theme::kAccent, true)) {
        append_paint(m_bar, styling, "│", theme::kFrame);
    }

    Status border(std::string_view left, std::string_view junction, std::string_view right) {
        m_text += m_frame.open;
        m_text += left;
        for (size_t column = 0; column < m_widths.size(); ++column) {
            if (column > 0) m_text += junction;
            // The two extra units cover the blank on either side of a cell: the longest help key,
            // "Enter, Enter", is 12 wide, so its column gets 14 units.
            TRY_STATUS(repeated("─", m_widths[column] + 2));
        }
        m_text += right;
        m_text += m_frame.close;
        return {};
    }

    Status header(const std::vector<std::string_view>& headers) {
        m_text += m_bar;
        for (size_t column = 0; column < headers.size(); ++column) {
            if (column > 0) m_text += m_bar;
            m_text += ' ';
            m_text += m_header.open;
            m_text += headers[column];
            // The padding goes before the closing mark, so it carries the header's style as well.
            // Widths are display widths, not byte counts.
            TRY_STATUS(padding(m_widths[column], display_width(headers[column])));
            m_text += m_header.close;
            m_text += ' ';
        }
        m_text += m_bar;
        return {};
    }

    // Body cells painted by their column; the streamed column's cell comes from its pieces,
    // `streamed_width` wide.
    Status row(const std::vector<std::string_view>& cells, const std::vector<CellPaint>& paints, const Styling& styling,
               std::optional<StreamedColumn> streamed, size_t row, size_t streamed_width) {
        m_text += m_bar;
        for (size_t column = 0; column < cells.size(); ++column) {
            if (column > 0) m_text += m_bar;
            m_text += ' ';
            if (streamed && column == streamed->column) {
                // A true answer marks the line as cut, which makes `end_line` flush it. The
                // padding then relies on the width measured earlier for this same row, since the
                // cell's text is not at hand here.
                if (TRY(draw_streamed_cell(*streamed->pieces, row, m_out))) m_cut = true;
                TRY_STATUS(padding(m_widths[column], streamed_width));
            } else {
                // Padding is added before painting, so colour codes never count towards the width
                // and the colour covers the padding too. The buffer is a member so that its
                // storage is reused from cell to cell.
                m_padded.clear();
                append_padded(m_padded, cells[column], display_width(cells[column]), m_widths[column], false);
                if (paints[column])
                    append_paint(m_text, styling, m_padded, *paints[column]);
                else
                    m_text += m_padded;
            }
            m_text += ' ';
        }
        m_text += m_bar;
        return {};
    }

    // Only a line that was cut is flushed here; others stay in the buffer. The flag is cleared
    // first, so the next line starts uncut even if the flush fails.
    Status end_line() {
        m_text += '\n';
        if (!m_cut) return {};
        m_cut = false;
        return m_out.flush();
    }

private:
    Status repeated(std::string_view unit, size_t count) {
        if (TRY(m_out.append_repeated(unit, count))) m_cut = true;
        return {};
    }
    // The comparison guards an unsigned subtraction: width 8 and text 5 give 3 blanks, while text
    // wider than the column gives none instead of wrapping to a huge count.
    Status padding(size_t width, size_t text_width) { return repeated(" ", text_width >= width ? 0 : width - text_width); }

    TextOut& m_out;
    // The buffer of `m_out`, appended to directly; streamed cells and repeated units go through
    // `m_out` itself.
    std::string& m_text;
    const std::vector<size_t>& m_widths;
    PaintMarks m_frame;
    PaintMarks m_header;
    std::string m_bar;
    std::string m_padded;
    // True once the current line has used a streamed or repeated write that reported a cut;
    // `end_line` resets it.
    bool m_cut = false;
};

// A box table with left-aligned columns, bold accent headers and per-column body colours. The
// rows are asked for twice, to measure and then to draw, so only one is held at a time.
Status write_text_box(const std::vector<std::string_view>& headers, size_t row_count, const BoxCells& cells_of,
                      const std::vector<CellPaint>& paints, std::optional<StreamedColumn> streamed,
                      const Styling& styling, TextOut& out) {
    std::vector<size_t> widths(headers.size());
    // Starting from the header widths keeps the headers fitting when there are no rows or only
    // narrow ones.
    for (size_t column = 0; column < headers.size(); ++column) widths[column] = display_width(headers[column]);
    std::vector<std::string_view> cells;
    // One width per row, kept from measuring to drawing so that the streamed text need not be
    // held; empty without a streamed column.
    std::vector<size_t> streamed_widths(streamed ? row_count : 0);
    for (size_t row = 0; row < row_count; ++row) {
        // Output that collects its text skips the interrupt check. Otherwise a stop during this
        // pass leaves nothing of the table written, as drawing has not begun.
        if (!out.collects()) TRY_STATUS(check_interrupt());
        cells_of(row, cells);
        for (size_t column = 0; column < headers.size(); ++column) {
            if (streamed && column == streamed->column) {
                streamed_widths[row] = TRY(measure_streamed_cell(*streamed->pieces, row));
                widths[column] = std::max(widths[column], streamed_widths[row]);
            } else {
                widths[column] = std::max(widths[column], display_width(cells[column]));
            }
        }
    }
    BoxLines lines(out, styling, widths);
    TRY_STATUS(lines.border("╭", "┬", "╮"));
    TRY_STATUS(lines.end_line());
    TRY_STATUS(lines.header(headers));
    TRY_STATUS(lines.end_line());
    // Without rows the separator is left out, and the bottom border follows the header directly.
    if (row_count > 0) {
        TRY_STATUS(lines.border("├", "┼", "┤"));
        TRY_STATUS(lines.end_line());
        for (size_t row = 0; row < row_count; ++row) {
            if (!out.collects()) TRY_STATUS(check_interrupt());
            // Asks for the row again, since the views from measuring are gone. It must give the
            // same texts as before, or the cells no longer fit the widths.
            cells_of(row, cells);
            TRY_STATUS(lines.row(cells, paints, styling, streamed, row, streamed ? streamed_widths[row] : 0));
            TRY_STATUS(lines.end_line());
            TRY_STATUS(out.end_line(row));
        }
    }
    // The last line is left without a line break, which the callers add where they need one.
    return lines.border("╰", "┴", "╯");
}

// In UTF-8 a byte of the form 10xxxxxx continues a character. In "é" (C3 A9) offsets 0 and 2 are
// boundaries and 1 is not. The end of the text counts as a boundary and is tested before any byte
// is read.
bool on_char_boundary(std::string_view text, size_t offset) {
    if (offset > text.size()) return false;
    return offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

constexpr std::array<std::string_view, 31> kKeywords = {
    "fn",    "if",    "as",     "or",     "in",     "is",       "do",      "let",      "mut",      "and",  "not",
    "try",   "end",   "for",    "any",    "enum",   "impl",     "then",    "else",     "many",     "const", "match",
    "where", "catch", "struct", "import", "expect", "accepts", "exposing", "requires", "supports",
};

// Exact, case-sensitive match; the order of the list does not matter.
bool is_keyword(std::string_view word) {
    return std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end();
}

// Keywords arrive as identifier tokens, so only their text tells them from ordinary names. An
// empty result means the token is copied unpainted.
std::optional<Rgb> token_colour(const Token& token) {
    switch (token_class(token.kind)) {
        case TokenClass::TemporalLiteral: return theme::kAmber;
        case TokenClass::ValueLiteral:
        case TokenClass::CharLiteral: return theme::kOrange;
        case TokenClass::StringLiteral: return theme::kGreen;
        case TokenClass::Comparison:
        case TokenClass::Arithmetic:
        case TokenClass::Symbol: return theme::kCyan;
        case TokenClass::Bracket:
        case TokenClass::Separator: return theme::kDim;
        case TokenClass::ContainerLiteral: return theme::kAccent;
        case TokenClass::Identifier:
            if (is_keyword(token.text)) return theme::kViolet;
            return std::nullopt;
        case TokenClass::Trivia:
        case TokenClass::Marker:
        case TokenClass::End: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string styled_note(std::string_view text) { return sgr(text, "2;3"); }
std::string paint_name(std::string_view text) { return sgr(text, "33"); }
std::string paint_error_text(std::string_view text) { return sgr(text, "31"); }
std::string paint_dim(std::string_view text) { return sgr(text, "2"); }
std::string paint_hint(std::string_view text) { return paint(text, theme::kDim); }

std::string render_repl_help(bool colour) {
    const Styling styling = styling_for(colour);
    TextOut out;
    (void)write_text_box(
        {"key", "what it does"}, kHelpRows.size(),
        [](size_t row, std::vector<std::string_view>& cells) { cells = {kHelpRows[row].key, kHelpRows[row].text}; },
        {theme::kCyan, std::nullopt}, std::nullopt, styling, out);
    // A reference into the local `out`, hence the explicit move on return: a plain return would
    // copy the string.
    std::string& text = out.text();
    text += '\n';
    append_paint(text, styling, kHelpNote, theme::kDim);
    return std::move(text);
}

Status write_vars_table(const std::vector<VarsLabels>& labels, const CellPieces& value_text, bool colour,
                        TextOut& out) {
    // The cells as a box table shows them: control characters escaped.
    std::string name;
    std::string type;
    // `name` and `type` live outside the lambda because the cells are views into them. Each call
    // overwrites both, so a row's views end with the next call.
    auto cells_of = [&](size_t row, std::vector<std::string_view>& cells) {
        name = escape_control_characters(labels[row].name, true);
        type = escape_control_characters(labels[row].type, true);
        // The empty middle cell holds the place of the streamed value; without it the type would
        // land in column 1.
        cells = {name, {}, type};
    };
    return write_text_box({"variable", "value", "type"}, labels.size(), cells_of,
                          {theme::kAmber, std::nullopt, theme::kDim}, StreamedColumn{1, &value_text},
                          styling_for(colour), out);
}

std::string render_vars_table(const std::vector<VarsRow>& rows, bool colour) {
    std::vector<VarsLabels> labels;
    labels.reserve(rows.size());
    for (const VarsRow& row : rows) labels.push_back({row.name, row.type});
    // Each value is already a whole string, so it goes to the sink as a single piece, once in each
    // pass.
    const CellPieces value_text = [&](size_t row, TextPieceSink& sink) { return sink.write(rows[row].value); };
    TextOut out;
    (void)write_vars_table(labels, value_text, colour, out);
    return std::move(out.text());
}

// The coloured form spells out the mark and the blank itself, so a change to `kReplPrompt` must be
// repeated here or the prompt would differ between the two modes.
std::string render_prompt() {
    if (!colour_enabled()) return std::string(kReplPrompt);
    return paint_bold("❯", theme::kAccent) + " ";
}

std::string highlight_source(std::string_view text) { return highlight_source(text, terminal_styling()); }

// Copies the text from token to token, leaving whatever lies between them unpainted. With tokens
// at offsets 0 and 3, each one byte long, bytes 1 and 2 are copied as they are and `previous_end`
// goes from 1 to 4.
std::string highlight_source(std::string_view text, const Styling& styling) {
    if (!styling.colour) return std::string(text);
    Result<std::vector<Token>> tokens = tokenize(text, false);
    if (!tokens.ok()) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    size_t previous_end = 0;
    for (const Token& token : *tokens) {
        if (token.kind == TokenKind::End) break;
        const size_t start = token.offset;
        const size_t end = start + token.text.size();
        // An overlapping token would make the gap length below wrap around, and an end past the
        // text or inside a character would split it wrongly. One such token discards all painting
        // done so far.
        if (start < previous_end || !on_char_boundary(text, start) || !on_char_boundary(text, end))
            return std::string(text);
        out.append(text.substr(previous_end, start - previous_end));
        std::string_view piece = text.substr(start, end - start);
        if (std::optional<Rgb> colour = token_colour(token))
            out += paint(styling, piece, *colour);
        else
            out.append(piece);
        previous_end = end;
    }
    // Keeps what follows the last token, such as trailing blanks.
    out.append(text.substr(previous_end));
    return out;
}

}  // namespace yolt
