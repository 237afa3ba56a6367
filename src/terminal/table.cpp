/*
 * Draws a table value as box-drawn text in two passes over its cells. The first pass escapes the
 * column names and measures how wide each column must be; the second writes the top border, the
 * header, the rows and the bottom border into a TextOut. Both passes take a cell's text from the
 * same CellText code, so the measured widths fit what is drawn. Cells are padded before they are
 * painted, which keeps colour codes out of the width sums. The render functions run the same path
 * with a TextOut that has no writer and return its collected text.
 */
#include "terminal/table.hpp"

#include <algorithm>
#include <cmath>

#include "engine/ground/interrupt.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "engine/values/color.hpp"

namespace yolt {

namespace {

// Three bytes of UTF-8 but one column on screen, so a string rather than a char.
constexpr std::string_view kHorizontal = "─";
constexpr std::string_view kVertical = "│";

Rgb rgb_of(Color colour) { return Rgb{colour.r, colour.g, colour.b}; }

// Byte offset after the first `count` code points of a UTF-8 text.
size_t code_point_offset(std::string_view text, size_t count) {
    // With "é=1" and a count of 1, the offset steps to 1 and then over the continuation byte to 2.
    // A count beyond the text stops at its end.
    size_t offset = 0;
    while (offset < text.size() && count > 0) {
        ++offset;
        while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
        --count;
    }
    return offset;
}

size_t code_point_count(std::string_view text) {
    // Continuation bytes (10xxxxxx) are passed over, so "─a" counts 2 from its 4 bytes.
    size_t count = 0;
    for (char byte : text)
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
    return count;
}

void append_fill(std::string& out, const Styling& styling, std::string_view text, Color fill,
                 std::optional<Color> text_colour) {
    // A rule's own text colour wins; without one the colour is derived from the fill.
    Color foreground = text_colour ? *text_colour : contrast_text_color(fill);
    append_paint_on(out, styling, text, rgb_of(fill), rgb_of(foreground));
}

// A cell's padded text painted: a colour value as a swatch, else by its look, else by its type.
void append_body_cell(std::string& out, const Styling& styling, std::optional<Color> swatch, std::string_view padded,
                      std::string_view type_name, const CellStyle* look) {
    // Tested first, so a colour value stays a swatch even where a style rule also applies.
    if (swatch) {
        append_paint_on(out, styling, padded, rgb_of(*swatch), rgb_of(contrast_text_color(*swatch)));
        return;
    }
    if (look && look->bar) {
        size_t count = code_point_count(padded);
        // A fraction below 0 draws no bar and one above 1 fills the cell. For a padded cell of 10
        // code points, 0.25 gives 2.5, which rounds to a bar of 3 and leaves 7 for the rest.
        double scaled = std::clamp(look->bar->fraction, 0.0, 1.0) * static_cast<double>(count);
        size_t bar_length = std::min(count, static_cast<size_t>(std::round(scaled)));  // half away from zero
        // The bar length counts code points while substr wants bytes; converting keeps the cut
        // from falling inside a character.
        size_t split = code_point_offset(padded, bar_length);
        Color bar_colour = look->bar->color;
        append_paint_on(out, styling, padded.substr(0, split), rgb_of(bar_colour), rgb_of(contrast_text_color(bar_colour)));
        std::string_view rest = padded.substr(split);
        if (look->fill)
            append_fill(out, styling, rest, *look->fill, look->text_color);
        else
            out += rest;
        return;
    }
    if (look && look->fill) return append_fill(out, styling, padded, *look->fill, look->text_color);
    if (auto colour = cell_colour(type_name, padded)) return append_paint(out, styling, padded, *colour);
    out += padded;
}

// One column as the lines need it.
struct ColumnLayout {
    // Borrowed from the table's columns, so the table must outlive the layout.
    const Elements* values;
    std::optional<TextSpan> texts;  // a text column's strings, read without making values
    std::string_view type_name;
    bool numeric;
    // Display columns of the text alone; the space on either side is added when lines are drawn.
    size_t width;
};

// The text a box table shows for a cell: the value's display text with control characters
// escaped; the empty text beyond a short column. The view lasts until the next call.
class CellText {
public:
    std::string_view of(const ColumnLayout& column, size_t row) {
        const Elements& values = *column.values;
        if (row >= values.size()) return {};
        std::string_view shown;
        // A blank in a text column takes the other branch, so it shows its value's text and not
        // what the span holds at that row.
        if (column.texts && !values.blank_mask().test(row)) {
            shown = (*column.texts)[row];
        } else {
            m_display.clear();
            append_value_text(m_display, values.at(row));
            shown = m_display;
        }
        if (!needs_control_escapes(shown, true)) return shown;
        m_escaped.clear();
        append_escaped_controls(m_escaped, shown, true);
        return m_escaped;
    }

private:
    // Members rather than locals, because the returned view may point into them after the call
    // ends.
    std::string m_display;
    // Apart from m_display, which may be the very text being escaped.
    std::string m_escaped;
};

// Column names, flags and widths: the widths in one pass over every cell's text.
Result<std::vector<ColumnLayout>> lay_out_columns(const TablePayload& table, std::vector<std::string>& names,
                                                  bool check_interrupts) {
    const size_t row_count = table.row_count();
    std::vector<ColumnLayout> columns;
    columns.reserve(names.size());
    CellText cell;
    for (size_t index = 0; index < names.size(); ++index) {
        // Escaped in place: the header line later prints these same strings, so the width measured
        // below fits them.
        names[index] = escape_control_characters(std::move(names[index]), true);
        const Elements& values = table.columns[index];
        // The width starts at the heading's, so a column is never narrower than its name and a
        // table without rows still gets widths.
        ColumnLayout column{&values, std::nullopt, table.schema[index].second.name(),
                            is_numeric_type_name(table.schema[index].second.name()), display_width(names[index])};
        if (values.layout() == ElementLayout::Text) column.texts = values.texts();
        for (size_t row = 0; row < row_count; ++row) {
            if (check_interrupts) TRY_STATUS(check_interrupt_at(row));
            column.width = std::max(column.width, display_width(cell.of(column, row)));
        }
        columns.push_back(column);
    }
    return columns;
}

}  // namespace

void append_border_line(std::string& out, const std::vector<size_t>& widths, const Styling& styling,
                        std::string_view left, std::string_view junction, std::string_view right) {
    std::string line(left);
    for (size_t column = 0; column < widths.size(); ++column) {
        if (column > 0) line += junction;
        // The extra 2 covers the spaces around the text: widths 3 and 1 give five dashes, the
        // junction, then three dashes.
        for (size_t count = 0; count < widths[column] + 2; ++count) line += kHorizontal;
    }
    line += right;
    append_paint(out, styling, line, theme::kFrame);
}

std::string render_border_line(const std::vector<size_t>& widths, const Styling& styling, std::string_view left,
                               std::string_view junction, std::string_view right) {
    std::string line;
    append_border_line(line, widths, styling, left, junction, right);
    return line;
}

std::string render_table_value(const Value& value, bool colour) {
    // Without a writer, neither the measuring pass nor end_line checks for interrupts, so the
    // status dropped below carries no error.
    TextOut out;
    (void)write_table_value(value, colour, out);
    return std::move(out.text());
}

Status write_table_value(const Value& value, bool colour, TextOut& out) {
    const Styling styling = styling_for(colour);
    // Without style rules every cell takes its type colour: no grid to resolve.
    const TablePayload& table = value.as_table();
    const bool styled = styling.colour && table.rules && !table.rules->empty();
    // An empty grid leaves each cell without a look, which leads on to the type colours.
    return write_table_styled(table, styling, styled ? resolve_table_styles(value) : StyleGrid{}, out);
}

std::string render_table_styled(const TablePayload& table, const Styling& styling, const StyleGrid& looks) {
    TextOut out;
    (void)write_table_styled(table, styling, looks, out);
    return std::move(out.text());
}

Status write_table_styled(const TablePayload& table, const Styling& styling, const StyleGrid& looks, TextOut& out) {
    // This reference stays good across end_line, which clears the string in place.
    std::string& text = out.text();
    // Decided by the columns, not the rows: a table with columns but no rows still gets its box
    // and header.
    if (table.schema.empty()) {
        text += "(empty table)";
        return {};
    }
    std::vector<std::string> names = collect_column_names(table.schema);
    const std::vector<ColumnLayout> columns = TRY(lay_out_columns(table, names, !out.collects()));
    const size_t row_count = table.row_count();
    std::vector<size_t> widths;
    widths.reserve(columns.size());
    for (const ColumnLayout& column : columns) widths.push_back(column.width);

    // Every line but the last ends with its line break, so each piece handed on ends a line.
    std::string bar;
    append_paint(bar, styling, kVertical, theme::kFrame);
    append_border_line(text, widths, styling, "╭", "┬", "╮");
    text += '\n';
    text += bar;
    std::string padded;
    for (size_t index = 0; index < columns.size(); ++index) {
        if (index > 0) text += bar;
        text += ' ';
        padded.clear();
        append_padded(padded, names[index], display_width(names[index]), widths[index], columns[index].numeric);
        append_paint_bold(text, styling, padded, theme::kAccent);
        text += ' ';
    }
    text += bar;
    text += '\n';

    if (row_count > 0) {
        append_border_line(text, widths, styling, "├", "┼", "┤");
        text += '\n';
        CellText cell;
        for (size_t row = 0; row < row_count; ++row) {
            text += bar;
            for (size_t index = 0; index < columns.size(); ++index) {
                const ColumnLayout& column = columns[index];
                if (index > 0) text += bar;
                text += ' ';
                const std::string_view shown = cell.of(column, row);
                if (styling.colour) {
                    padded.clear();
                    append_padded(padded, shown, display_width(shown), column.width, column.numeric);
                    // The grid is indexed by column first, then row.
                    const CellStyle* look =
                        index < looks.size() && row < looks[index].size() ? &looks[index][row] : nullptr;
                    std::optional<Color> swatch;
                    // The kind is read first, so a value is made just for colour cells; the size
                    // test covers short columns.
                    if (row < column.values->size() && column.values->kind_at(row) == ValueKind::Color)
                        swatch = column.values->at(row).as_color();
                    append_body_cell(text, styling, swatch, padded, column.type_name, look);
                } else {
                    append_padded(text, shown, display_width(shown), column.width, column.numeric);
                }
                text += ' ';
            }
            text += bar;
            text += '\n';
            // Called after the line break, so a piece is handed on at a line's end. An error
            // leaves the remaining rows and the bottom border undrawn.
            TRY_STATUS(out.end_line(row));
        }
    }
    // With a writer, this border stays in the buffer until the caller flushes `out`.
    append_border_line(text, widths, styling, "╰", "┴", "╯");
    return {};
}

}  // namespace yolt
