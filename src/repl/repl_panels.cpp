#include "repl/repl_panels.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "terminal/table.hpp"
#include "engine/syntax/token_classes.hpp"

namespace yolt {
namespace {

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

// A box table with left-aligned columns, bold accent headers and per-column body colours.
std::string render_text_box(const std::vector<std::string_view>& headers,
                            const std::vector<std::vector<std::string_view>>& rows,
                            const std::vector<CellPaint>& paints, const Styling& styling) {
    std::vector<size_t> widths(headers.size());
    for (size_t column = 0; column < headers.size(); ++column) {
        widths[column] = display_width(headers[column]);
        for (const auto& row : rows) widths[column] = std::max(widths[column], display_width(row[column]));
    }
    const std::string bar = paint(styling, "│", theme::kFrame);
    auto content_line = [&](const std::vector<std::string_view>& cells, bool header) {
        std::string line = bar;
        for (size_t column = 0; column < cells.size(); ++column) {
            if (column > 0) line += bar;
            std::string padded = pad_to_width(cells[column], widths[column], false);
            line += ' ';
            if (header)
                line += paint_bold(styling, padded, theme::kAccent);
            else if (paints[column])
                line += paint(styling, padded, *paints[column]);
            else
                line += padded;
            line += ' ';
        }
        line += bar;
        return line;
    };
    std::string out = render_border_line(widths, styling, "╭", "┬", "╮");
    out += '\n';
    out += content_line(headers, true);
    if (!rows.empty()) {
        out += '\n';
        out += render_border_line(widths, styling, "├", "┼", "┤");
        for (const auto& row : rows) {
            out += '\n';
            out += content_line(row, false);
        }
    }
    out += '\n';
    out += render_border_line(widths, styling, "╰", "┴", "╯");
    return out;
}

bool on_char_boundary(std::string_view text, size_t offset) {
    if (offset > text.size()) return false;
    return offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

constexpr std::array<std::string_view, 31> kKeywords = {
    "fn",    "if",    "as",     "or",     "in",     "is",       "do",      "let",      "mut",      "and",  "not",
    "try",   "end",   "for",    "any",    "enum",   "impl",     "then",    "else",     "many",     "const", "match",
    "where", "catch", "struct", "import", "expect", "accepts", "exposing", "requires", "supports",
};

bool is_keyword(std::string_view word) {
    return std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end();
}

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
    std::vector<std::vector<std::string_view>> rows;
    for (const HelpRow& row : kHelpRows) rows.push_back({row.key, row.text});
    std::string out = render_text_box({"key", "what it does"}, rows, {theme::kCyan, std::nullopt}, styling);
    out += '\n';
    out += paint(styling, kHelpNote, theme::kDim);
    return out;
}

std::string render_vars_table(const std::vector<VarsRow>& rows, bool colour) {
    // The cells as a box table shows them: control characters escaped.
    std::vector<VarsRow> shown;
    shown.reserve(rows.size());
    for (const VarsRow& row : rows)
        shown.push_back({escape_control_characters(row.name, true), escape_control_characters(row.value, true),
                         escape_control_characters(row.type, true)});
    std::vector<std::vector<std::string_view>> cells;
    cells.reserve(shown.size());
    for (const VarsRow& row : shown) cells.push_back({row.name, row.value, row.type});
    return render_text_box({"variable", "value", "type"}, cells, {theme::kAmber, std::nullopt, theme::kDim},
                           styling_for(colour));
}

std::string render_prompt() {
    if (!colour_enabled()) return std::string(kReplPrompt);
    return paint_bold("❯", theme::kAccent) + " ";
}

std::string highlight_source(std::string_view text) { return highlight_source(text, terminal_styling()); }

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
    out.append(text.substr(previous_end));
    return out;
}

}  // namespace yolt
