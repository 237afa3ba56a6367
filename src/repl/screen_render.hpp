#pragma once
// Where an entry lands on the terminal and the bytes that redraw it: the prompt, the text
// (continuation lines indented like the first), then the hint; rows wrap at the terminal
// width as the terminal wraps them.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace yolt {

struct ScreenPos {
    size_t row = 0;
    size_t col = 0;
    friend bool operator==(const ScreenPos&, const ScreenPos&) = default;
};

struct EntryLayout {
    ScreenPos cursor;  // where the character at the cursor is drawn
    ScreenPos end;     // after the last character (hint included)
};

EntryLayout layout_entry(size_t prompt_width, std::string_view text, size_t cursor, std::string_view hint,
                         size_t width);

// Everything one redraw needs: plain forms measure, styled forms are written.
struct EntryDrawing {
    std::string prompt_plain;
    std::string prompt_styled;
    std::string text;  // control characters other than "\n" already made printable
    std::string text_styled;
    size_t cursor = 0;
    std::string hint_plain;
    std::string hint_styled;
};

// The bytes that move from the cursor row of the previous drawing back to its first row,
// clear to the end of the screen, draw this one and put the cursor in place.
// `cursor_row` receives the row the cursor is left on.
std::string render_entry(size_t previous_cursor_row, const EntryDrawing& drawing, size_t width, size_t& cursor_row);

// The text with tabs as blanks and other control characters (but "\n") as '?', byte for
// byte, so that what is measured is what the terminal shows.
std::string printable_text(std::string_view text);

// Candidates in columns, filled top to bottom, each line ending in "\r\n".
std::string render_candidate_list(const std::vector<std::string>& candidates, size_t width);

}  // namespace yolt
