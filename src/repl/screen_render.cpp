/*
 * Works out where an entry's characters fall on a terminal of a given width and builds the strings
 * that draw it. `layout_entry` sends the prompt through a Walker as one block, then the text and
 * the hint cluster by cluster, and notes where the cursor and the end land. `render_entry` turns
 * that layout into output and cursor moves. Both must agree on wrapping and indent, or the next
 * redraw starts on the wrong row. No state is kept here: the caller hands back the cursor row it
 * got from the last drawing.
 */
#include "repl/screen_render.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "terminal/style.hpp"
#include "engine/ground/text_helpers.hpp"

namespace yolt {
namespace {

// Walks the drawn characters and keeps the terminal's position: a character that does not
// fit in the rest of the row goes to the next one; a full row wraps only when the next
// character comes.
struct Walker {
    size_t width;
    size_t indent;
    ScreenPos pos;

    void place(size_t columns) {
        if (columns == 0) return;
        // With width 10, a character of 2 columns at column 9 would reach 11, so it opens the next
        // row and leaves column 2. At column 0 it stays even when wider than the row, as a new row
        // would give it no more room.
        if (pos.col + columns > width && pos.col > 0) {
            ++pos.row;
            pos.col = 0;
        }
        pos.col += columns;
    }
    void line_break() {
        ++pos.row;
        // Kept below the width so that the column is on the row; `render_entry` cuts its indent
        // string the same way, and the two must change together.
        pos.col = std::min(indent, width > 0 ? width - 1 : 0);
    }
    // The position a character of `columns` would be drawn at.
    ScreenPos next(size_t columns) const {
        ScreenPos at = pos;
        // A full row gives column 0 of the next one even for 0 columns (a line break or the end of
        // the text).
        if (at.col >= width || (columns > 0 && at.col + columns > width && at.col > 0)) {
            ++at.row;
            at.col = 0;
        }
        return at;
    }
};

// Calls `visit(offset, cluster)` for each grapheme cluster; "\n" is a cluster of its own.
template <class Visit>
void for_each_cluster(std::string_view text, Visit visit) {
    size_t start = 0;
    size_t position = 0;
    char32_t previous = 0;
    utf8proc_int32_t state = 0;
    while (position < text.size()) {
        size_t next = position;
        char32_t current = decode_utf8_at(text, next);
        bool breaks = position == start || previous == '\n' || current == '\n' ||
                      utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                                       static_cast<utf8proc_int32_t>(current), &state);
        if (breaks && position > start) {
            visit(start, text.substr(start, position - start));
            start = position;
            // The state utf8proc carries belongs to one cluster, so the next starts from zero.
            state = 0;
        }
        previous = current;
        position = next;
    }
    if (position > start) visit(start, text.substr(start, position - start));
}

std::string cursor_move(std::string_view code, size_t count) {
    // Terminals take a count of 0 as 1, so staying in place must send no bytes.
    if (count == 0) return std::string();
    return "\x1b[" + std::to_string(count) + std::string(code);
}

}  // namespace

EntryLayout layout_entry(size_t prompt_width, std::string_view text, size_t cursor, std::string_view hint,
                         size_t width) {
    width = std::max<size_t>(width, 1);
    Walker walker{width, prompt_width, {}};
    walker.place(prompt_width);
    EntryLayout layout;
    bool cursor_found = false;
    for_each_cluster(text, [&](size_t offset, std::string_view cluster) {
        const bool is_break = cluster == "\n";
        const size_t columns = is_break ? 0 : display_width(cluster);
        // A cursor inside a cluster moves on to the next: after a 3-byte cluster at offset 0,
        // cursor 1 is drawn at offset 3.
        if (!cursor_found && offset >= cursor) {
            layout.cursor = walker.next(columns);
            cursor_found = true;
        }
        if (is_break)
            walker.line_break();
        else
            walker.place(columns);
    });
    // Prompt width 2 and 8 narrow characters at width 10 end at row 0, column 10, but put the
    // cursor at row 1, column 0.
    if (!cursor_found) layout.cursor = walker.next(0);
    for_each_cluster(hint, [&](size_t, std::string_view cluster) { walker.place(display_width(cluster)); });
    layout.end = walker.pos;
    return layout;
}

std::string render_entry(size_t previous_cursor_row, const EntryDrawing& drawing, size_t width, size_t& cursor_row) {
    width = std::max<size_t>(width, 1);
    const size_t prompt_width = display_width(drawing.prompt_plain);
    EntryLayout layout = layout_entry(prompt_width, drawing.text, drawing.cursor, drawing.hint_plain, width);
    std::string indent(std::min(prompt_width, width - 1), ' ');

    std::string out = cursor_move("A", previous_cursor_row);
    out += "\r\x1b[J";
    out += drawing.prompt_styled;
    for (char byte : drawing.text_styled) {
        if (byte == '\n') {
            // The editor's raw mode turns output processing off, so a bare line feed would not
            // return to the first column.
            out += "\r\n";
            out += indent;
        } else {
            out += byte;
        }
    }
    out += drawing.hint_styled;
    ScreenPos end = layout.end;
    if (end.col >= width) {
        // Leave the pending wrap of a full last row, so that cursor moves count from a real row.
        out += "\r\n";
        ++end.row;
        end.col = 0;
    }
    out += cursor_move("A", end.row - layout.cursor.row);
    out += '\r';
    out += cursor_move("C", layout.cursor.col);
    cursor_row = layout.cursor.row;
    return out;
}

std::string printable_text(std::string_view text) {
    std::string out(text);
    for (char& byte : out) {
        // Without the cast, a signed char would make UTF-8 bytes negative and turn them into '?'.
        unsigned char code = static_cast<unsigned char>(byte);
        if (code == '\t')
            byte = ' ';
        else if ((code < 0x20 && code != '\n') || code == 0x7F)
            byte = '?';
    }
    return out;
}

std::string render_candidate_list(const std::vector<std::string>& candidates, size_t width) {
    size_t widest = 0;
    for (const std::string& name : candidates) widest = std::max(widest, display_width(name));
    const size_t column_width = widest + 2;
    const size_t columns = std::max<size_t>(1, std::max<size_t>(width, 1) / column_width);
    // Rounded up: 7 names, the widest of 4 columns, at width 20 give 3 columns of 3 rows, and the
    // first row shows indexes 0, 3 and 6. No candidates give no rows.
    const size_t rows = (candidates.size() + columns - 1) / columns;
    std::string out;
    for (size_t row = 0; row < rows; ++row) {
        std::string line;
        for (size_t column = 0; column < columns; ++column) {
            size_t index = column * rows + row;
            if (index >= candidates.size()) break;
            // The last name of a row gets no padding, so lines carry no added trailing blanks.
            bool last = column + 1 == columns || (column + 1) * rows + row >= candidates.size();
            line += last ? candidates[index] : pad_to_width(candidates[index], column_width, false);
        }
        out += line;
        out += "\r\n";
    }
    return out;
}

}  // namespace yolt
