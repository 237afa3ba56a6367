/*
 * Turns values, warnings and evaluation errors into terminal text, and offers print functions that
 * write such text to standard error. Every error report ends up in the `render_error_report`
 * overload that takes `ReportOptions`; the shorter forms fill the options from the process's
 * styling and the two flags below. There a byte offset is clamped, `line_at` finds its line,
 * `shown_line` cuts that line to a readable window, and `display_width` turns bytes into columns
 * so that the caret lands under the right character. Bytes index the source and columns place
 * things on screen, and the two must not be mixed.
 */
#include "terminal/report.hpp"

#include <algorithm>
#include <cstdio>

#include "engine/values/text_forms/formatting.hpp"
#include "engine/values/color.hpp"

namespace yolt {

namespace {

// Plain globals without synchronisation: setting one while another thread builds a report would be
// a data race.
bool g_debug_flag = false;
bool g_trace_flag = false;

constexpr std::string_view kSpaces = " \t\n\r\f\v";

// Returns a view into `text`, so the result lives no longer than the source. All-space input must
// leave early, because `substr` throws when its start is npos.
std::string_view trim(std::string_view text) {
    size_t start = text.find_first_not_of(kSpaces);
    if (start == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(kSpaces);
    return text.substr(start, end - start + 1);
}

// UTF-8 continuation bytes have the top bits 10, so they run from 0x80 to 0xBF. In E2 80 A6, the
// first byte masks to 0xC0 and starts the character; the other two mask to 0x80.
bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// A half-open byte range [start, end) that leaves out the LF but keeps a CR before it. Lines count
// from 1.
struct SourceLine {
    size_t start = 0;
    size_t end = 0;
    size_t number = 1;
};

// The line holding byte offset `p` (at most the source's length): from after the last LF
// before it to before the first LF at or after it.
SourceLine line_at(std::string_view source, size_t p) {
    SourceLine line;
    size_t last_break = p == 0 ? std::string_view::npos : source.rfind('\n', p - 1);
    line.start = last_break == std::string_view::npos ? 0 : last_break + 1;
    size_t next_break = source.find('\n', p);
    line.end = next_break == std::string_view::npos ? source.size() : next_break;
    for (size_t index = 0; index < line.start; ++index)
        if (source[index] == '\n') ++line.number;
    return line;
}

// Lines longer than this are shown as a window around the caret, the cut ends marked.
constexpr size_t kLongLineBytes = 160;
constexpr size_t kWindowContextBytes = 60;
constexpr std::string_view kCutMark = "…";

// `caret_offset` is measured within `text`, a leading cut mark included, and not from the start of
// the source line.
struct ShownLine {
    std::string text;
    size_t caret_offset = 0;  // display columns before the caret
};

// The line as the report shows it: whole, or a window of about `kWindowContextBytes` on each
// side of byte `p`, cut on character boundaries.
ShownLine shown_line(std::string_view source, const SourceLine& line, size_t p) {
    std::string_view whole = source.substr(line.start, line.end - line.start);
    if (whole.size() <= kLongLineBytes) return {std::string(whole), display_width(source.substr(line.start, p - line.start))};
    // Comparing the distance from the line start first keeps the unsigned subtraction from
    // wrapping near the start of the source. For an ASCII line from 1000 to 1300 with the caret at
    // 1100, the window runs from 1040 to 1160 and both ends get a mark.
    size_t from = p - line.start > kWindowContextBytes ? p - kWindowContextBytes : line.start;
    while (from > line.start && is_continuation(source[from])) --from;
    // This end moves forward to a character boundary while `from` moves back, so the window can
    // only grow and `p` stays inside it.
    size_t to = std::min(line.end, p + kWindowContextBytes);
    while (to < line.end && is_continuation(source[to])) ++to;
    ShownLine shown;
    if (from > line.start) shown.text += kCutMark;
    shown.text += source.substr(from, to - from);
    if (to < line.end) shown.text += kCutMark;
    // The leading mark pushes the text to the right, so its width counts too: in the example
    // above, the mark's width plus 60.
    shown.caret_offset = (from > line.start ? display_width(kCutMark) : 0) + display_width(source.substr(from, p - from));
    return shown;
}

// The error without its `source`, once the report shows that text.
ExpressionError error_in_own_source(const ExpressionError& error) {
    // Clearing `source` is what ends the recursion in `render_error_report`; with it still set,
    // the call would repeat forever.
    ExpressionError copy = error;
    copy.source.reset();
    return copy;
}

// The piece is a string because "─" takes several bytes in UTF-8, which the fill constructor of
// `std::string` can't repeat.
std::string repeat(std::string_view piece, size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t index = 0; index < count; ++index) out += piece;
    return out;
}

}  // namespace

void set_debug_flag(bool on) { g_debug_flag = on; }
void set_trace_flag(bool on) { g_trace_flag = on; }
bool debug_flag() { return g_debug_flag; }
bool trace_flag() { return g_trace_flag; }

std::string render_value_with_type(const Value& value, Type type, bool colour) {
    return render_value_with_type(value, type, styling_for(colour));
}

// The value is escaped before it is painted. In the other order the escaping would also rewrite
// the paint's own control sequences.
std::string render_value_with_type(const Value& value, Type type, const Styling& styling) {
    std::string text = escape_control_characters(format_value(value), false);
    std::string type_text = fmt_type(type);
    // Leaving here also keeps the swatch's two padding spaces out of uncoloured text; `paint_on`
    // would return them with the value.
    if (!styling.colour) return text + "  (" + type_text + ")";
    std::string value_part;
    if (value.is(ValueKind::Color)) {
        Color colour = value.as_color();
        Color contrast = contrast_text_color(colour);
        // A colour value is drawn on itself as background, with the text in the colour that
        // `contrast_text_color` picks for it.
        value_part = paint_on(styling, " " + text + " ", Rgb{colour.r, colour.g, colour.b},
                              Rgb{contrast.r, contrast.g, contrast.b});
    } else if (auto colour = cell_colour(type.name(), text)) {
        value_part = paint_bold(styling, text, *colour);
    } else {
        value_part = paint_bold_plain(styling, text);
    }
    return value_part + "  " + paint(styling, "(" + type_text + ")", theme::kDim);
}

// Each warning ends in a line break, so the result can be written as it is; an empty list gives an
// empty string.
std::string render_warnings(const std::vector<std::string>& warnings, const Styling& styling) {
    std::string out;
    for (const std::string& warning : warnings) {
        out += paint_warning_label(styling, "warning:");
        out += ' ';
        out += warning;
        out += '\n';
    }
    return out;
}

void print_warnings(const std::vector<std::string>& warnings) {
    std::string text = render_warnings(warnings, terminal_styling());
    std::fwrite(text.data(), 1, text.size(), stderr);
}

ReportOptions process_report_options() { return ReportOptions{terminal_styling(), debug_flag(), trace_flag()}; }

std::string render_error_report(const std::optional<std::string>& file_name, std::string_view source,
                                const ExpressionError& error) {
    return render_error_report(file_name, source, error, process_report_options());
}

// An error with its own source replaces both `file_name` and `source`, since `position` and
// `first_defined` are offsets into one text and would select unrelated lines in another.
std::string render_error_report(const std::optional<std::string>& file_name, std::string_view source,
                                const ExpressionError& error, const ReportOptions& options) {
    // An error inside an imported module's function points into that module's text.
    if (error.source) return render_error_report(error.source->name, error.source->text, error_in_own_source(error), options);
    const Styling& styling = options.styling;
    std::string out = paint_bold(styling, "✖ " + std::string(category_name(error.category)) + ":", theme::kRed);
    out += ' ';
    out += error.message;
    if (error.detail && options.debug) {
        out += "\n  cause: ";
        out += *error.detail;
    }
    // Entries appear in stored order: "f" and "g" give "trace: f() → g()".
    if (options.trace && !error.trace.empty()) {
        out += "\n  trace: ";
        for (size_t index = 0; index < error.trace.size(); ++index) {
            if (index > 0) out += " → ";
            out += error.trace[index];
            out += "()";
        }
    }
    // Without a position the first-definition line is left out as well, even if `first_defined` is
    // set.
    if (!error.position) return out;

    // An offset equal to the size is valid and puts the caret after the last character: in "1 +",
    // positions 3 and 9 both give 3. The loop then backs out of the middle of a character, because
    // a partial sequence would be measured as stray one-column bytes.
    size_t p = std::min(*error.position, source.size());
    while (p > 0 && p < source.size() && is_continuation(source[p])) --p;
    SourceLine line = line_at(source, p);
    const ShownLine shown = shown_line(source, line, p);
    // Counts from the real start of the line even when a window is shown, so it can be far larger
    // than `shown.caret_offset`.
    const size_t column_number = display_width(source.substr(line.start, p - line.start)) + 1;

    std::string numbered_gutter;
    std::string blank_gutter;
    if (file_name || line.number >= 2 || source.find('\n') != std::string_view::npos) {
        std::string number = std::to_string(line.number);
        numbered_gutter = number + " │ ";
        blank_gutter = std::string(number.size(), ' ') + " │ ";
        std::string column = std::to_string(column_number);
        std::string location = file_name ? *file_name + ":" + number + ":" + column
                                         : "line " + number + ", column " + column;
        out += "\n  ";
        out += paint(styling, "--> " + location, theme::kDim);
    }
    out += "\n  ";
    out += paint(styling, numbered_gutter, theme::kDim);
    out += paint(styling, shown.text, theme::kDim);
    out += "\n  ";
    out += paint(styling, blank_gutter, theme::kDim);
    // An offset of 4 draws "────^", which puts the caret under the fifth column of the shown text.
    out += paint(styling, repeat("─", shown.caret_offset) + "^", theme::kRed);

    if (error.first_defined) {
        size_t offset = *error.first_defined;
        // Unlike `position`, an offset that is out of range or inside a character is not adjusted;
        // the line is dropped. The size is compared before the byte is read, so the end of the
        // source is never indexed.
        if (offset <= source.size() && (offset == source.size() || !is_continuation(source[offset]))) {
            SourceLine defined = line_at(source, offset);
            std::string_view text = trim(source.substr(defined.start, defined.end - defined.start));
            // Keeps the part before the first ';', or the whole line if there is none: "x = 1; y =
            // 2" becomes "x = 1".
            text = trim(text.substr(0, text.find(';')));
            out += "\n  ";
            out += paint(styling,
                         "first defined at line " + std::to_string(defined.number) + ": " + std::string(text),
                         theme::kDim);
        }
    }
    return out;
}

std::string render_error_to_string(std::string_view source, const ExpressionError& error) {
    return render_error_report(std::nullopt, source, error);
}

void print_error_report(std::string_view source, const ExpressionError& error) {
    std::string text = render_error_report(std::nullopt, source, error) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void print_error_report_with_source(const std::string& file_name, std::string_view source,
                                    const ExpressionError& error) {
    std::string text = render_error_report(file_name, source, error) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// Uses no styling, and leaves out the cause, trace and position.
std::string format_error_line(const ExpressionError& error) {
    return std::string(category_name(error.category)) + ": " + error.message;
}

}  // namespace yolt
