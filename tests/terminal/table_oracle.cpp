/*
 * Draws a table as a box, to give a reference result for comparison. Names and cells are formatted
 * and escaped first, column widths come from those texts, and the lines are then built from both
 * and joined. The width, padding, painting and border helpers come from the library being tested,
 * so what is compared is how cells and lines are put together. With colour on, each cell goes
 * through a fixed order of choices that decides its look.
 */
#include "table_oracle.hpp"

#include <algorithm>
#include <cmath>

#include "terminal/table.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "engine/values/color.hpp"

namespace yolt::oracle {

namespace {

constexpr std::string_view kVertical = "│";

Rgb rgb_of(Color colour) { return Rgb{colour.r, colour.g, colour.b}; }

// Byte offset after the first `count` code points of a UTF-8 text.
size_t code_point_offset(std::string_view text, size_t count) {
    // A count past the end stops at the size of the text. In valid UTF-8 the result never falls
    // inside a code point, so it can be given to substr: for "日本 " and 1 it is 3.
    size_t offset = 0;
    while (offset < text.size() && count > 0) {
        ++offset;
        while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
        --count;
    }
    return offset;
}

size_t code_point_count(std::string_view text) {
    size_t count = 0;
    for (char byte : text)
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
    return count;
}

std::string paint_fill(const Styling& styling, std::string_view text, Color fill, std::optional<Color> text_colour) {
    Color foreground = text_colour ? *text_colour : contrast_text_color(fill);
    return paint_on(styling, text, rgb_of(fill), rgb_of(foreground));
}

// The first match wins: a colour value is its own swatch whatever its look says, then a bar, then
// a fill, then the colour of the type, then plain text. look may be null.
std::string paint_body_cell(const Styling& styling, const Value& value, std::string_view padded,
                            std::string_view type_name, const CellStyle* look) {
    if (value.is(ValueKind::Color)) {
        Color colour = value.as_color();
        return paint_on(styling, padded, rgb_of(colour), rgb_of(contrast_text_color(colour)));
    }
    if (look && look->bar) {
        size_t count = code_point_count(padded);
        // The length is in code points of the padded text, not in columns. Clamping comes first,
        // since converting a negative double to size_t is undefined. With 5 code points and a
        // fraction of 0.5, 2.5 rounds to 3.
        double scaled = std::clamp(look->bar->fraction, 0.0, 1.0) * static_cast<double>(count);
        size_t bar_length = std::min(count, static_cast<size_t>(std::round(scaled)));  // half away from zero
        size_t split = code_point_offset(padded, bar_length);
        Color bar_colour = look->bar->color;
        std::string out = paint_on(styling, padded.substr(0, split), rgb_of(bar_colour),
                                   rgb_of(contrast_text_color(bar_colour)));
        std::string_view rest = padded.substr(split);
        // The given text colour belongs to the fill; the bar part takes its own contrast colour.
        // Without a fill the rest stays unpainted, even for a type that has a colour.
        if (look->fill)
            out += paint_fill(styling, rest, *look->fill, look->text_color);
        else
            out += rest;
        return out;
    }
    if (look && look->fill) return paint_fill(styling, padded, *look->fill, look->text_color);
    if (auto colour = cell_colour(type_name, padded)) return paint(styling, padded, *colour);
    return std::string(padded);
}

}  // namespace

std::string render_table_value(const Value& value, bool colour) {
    const Styling styling = styling_for(colour);
    // Qualified, because the argument types live in yolt and would also bring in
    // yolt::render_table_styled, making the call ambiguous.
    return oracle::render_table_styled(value.as_table(), styling, styling.colour ? resolve_table_styles(value) : StyleGrid{});
}

std::string render_table_styled(const TablePayload& table, const Styling& styling, const StyleGrid& looks) {
    if (table.schema.empty()) return "(empty table)";
    std::vector<std::string> names = collect_column_names(table.schema);
    for (std::string& name : names) name = escape_control_characters(std::move(name), true);
    size_t column_count = names.size();
    size_t row_count = table.row_count();

    std::vector<bool> numeric(column_count);
    std::vector<size_t> widths(column_count);
    std::vector<std::vector<std::string>> texts(column_count);
    for (size_t column = 0; column < column_count; ++column) {
        numeric[column] = is_numeric_type_name(table.schema[column].second.name());
        widths[column] = display_width(names[column]);
        const Elements& values = table.columns[column];
        texts[column].reserve(row_count);
        for (size_t row = 0; row < row_count; ++row) {
            // A column may be shorter than the table; its absent cells become empty text, not the
            // word for a blank value. Escaping comes before measuring, so a line break counts as
            // the two characters that are printed.
            std::string text =
                row < values.size() ? escape_control_characters(format_value(values.at(row)), true) : std::string();
            widths[column] = std::max(widths[column], display_width(text));
            texts[column].push_back(std::move(text));
        }
    }

    std::string bar = paint(styling, kVertical, theme::kFrame);
    std::vector<std::string> lines;
    lines.reserve(row_count + 4);
    lines.push_back(yolt::render_border_line(widths, styling, "╭", "┬", "╮"));

    std::string header = bar;
    for (size_t column = 0; column < column_count; ++column) {
        if (column > 0) header += bar;
        header += ' ';
        header += paint_bold(styling, pad_to_width(names[column], widths[column], numeric[column]), theme::kAccent);
        header += ' ';
    }
    header += bar;
    lines.push_back(std::move(header));

    if (row_count > 0) {
        lines.push_back(yolt::render_border_line(widths, styling, "├", "┼", "┤"));
        for (size_t row = 0; row < row_count; ++row) {
            std::string line = bar;
            for (size_t column = 0; column < column_count; ++column) {
                if (column > 0) line += bar;
                std::string padded = pad_to_width(texts[column][row], widths[column], numeric[column]);
                line += ' ';
                if (styling.colour) {
                    const Elements& values = table.columns[column];
                    // The grid may have fewer columns or rows than the table, and is empty when
                    // there are no looks, so both indices are checked.
                    const CellStyle* look =
                        column < looks.size() && row < looks[column].size() ? &looks[column][row] : nullptr;
                    const Value cell = row < values.size() ? values.at(row) : Value();
                    line += paint_body_cell(styling, cell, padded, table.schema[column].second.name(), look);
                } else {
                    line += padded;
                }
                line += ' ';
            }
            line += bar;
            lines.push_back(std::move(line));
        }
    }
    lines.push_back(yolt::render_border_line(widths, styling, "╰", "┴", "╯"));

    size_t total = 0;
    for (const std::string& line : lines) total += line.size() + 1;
    std::string out;
    out.reserve(total);
    for (size_t index = 0; index < lines.size(); ++index) {
        if (index > 0) out += '\n';
        out += lines[index];
    }
    return out;
}

}  // namespace yolt::oracle
