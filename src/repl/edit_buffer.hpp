#pragma once
// The text of the entry being edited and its cursor, with the editing operations of the
// line editor. Positions are byte offsets on grapheme boundaries; the text may hold line
// breaks, and line-wise operations act on the line of the cursor.
#include <cstddef>
#include <string>
#include <string_view>

namespace yolt {

class EditBuffer {
public:
    const std::string& text() const { return m_text; }
    size_t cursor() const { return m_cursor; }
    bool empty() const { return m_text.empty(); }

    // Replaces the text; the cursor goes to its end.
    void set(std::string text);
    void insert(std::string_view text);
    // Replaces text[start..cursor] (a completed word).
    void replace_before_cursor(size_t start, std::string_view text);

    bool backspace();
    bool delete_forward();
    bool left();
    bool right();
    void home();
    void end();
    void word_left();
    void word_right();
    // The line breaks around the cursor's line: start of its line, end before its "\n".
    size_t line_start() const;
    size_t line_end() const;
    bool on_first_line() const;
    bool on_last_line() const;
    // To the same column of the line above or below; false when there is none.
    bool line_up();
    bool line_down();

    // Kills go to the kill buffer, which `yank` inserts again.
    void kill_to_end();
    void kill_to_start();
    void kill_word_back();
    void kill_word_forward();
    void yank();
    void transpose();

private:
    size_t previous_boundary(size_t pos) const;
    size_t next_boundary(size_t pos) const;
    void kill(size_t from, size_t to);
    void move_to_column(size_t start, size_t end, size_t column);

    std::string m_text;
    size_t m_cursor = 0;
    std::string m_killed;
};

}  // namespace yolt
