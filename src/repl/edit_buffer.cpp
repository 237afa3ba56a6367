/*
 * Holds the text being edited, the cursor as a byte offset into it, and the text killed last.
 * Character moves and deletions go by grapheme cluster, so they don't part a letter from its
 * combining marks: next_boundary finds where a cluster ends, and previous_boundary repeats it from
 * the start of the line. Moves up and down aim for the same screen column, not the same byte. The
 * kill commands work out a range and leave the removal to kill, whose stored text yank inserts.
 */
#include "repl/edit_buffer.hpp"

#include <utf8proc.h>

#include "terminal/style.hpp"
#include "engine/ground/text_helpers.hpp"

namespace yolt {
namespace {

bool is_word_char(char32_t c) { return c == '_' || is_unicode_alphanumeric(c); }

char32_t char_at(std::string_view text, size_t pos) {
    size_t cursor = pos;
    return decode_utf8_at(text, cursor);
}

}  // namespace

void EditBuffer::set(std::string text) {
    m_text = std::move(text);
    m_cursor = m_text.size();
}

void EditBuffer::insert(std::string_view text) {
    m_text.insert(m_cursor, text);
    m_cursor += text.size();
}

void EditBuffer::replace_before_cursor(size_t start, std::string_view text) {
    // A start beyond the cursor is ignored, as the length below would wrap around.
    if (start > m_cursor) return;
    m_text.replace(start, m_cursor - start, text);
    m_cursor = start + text.size();
}

// Grapheme boundaries are found by scanning forward from the start of the cursor's line,
// which a line break always begins.
size_t EditBuffer::next_boundary(size_t pos) const {
    if (pos >= m_text.size()) return m_text.size();
    size_t cursor = pos;
    char32_t previous = decode_utf8_at(m_text, cursor);
    // A line break is a cluster of its own, so "\r\n" takes two steps.
    if (previous == '\n' || previous == '\r') return cursor;
    // utf8proc keeps context here between calls, which it needs for flags made of two regional
    // indicators, for example. The scan must therefore begin at a real boundary.
    utf8proc_int32_t state = 0;
    while (cursor < m_text.size()) {
        size_t next = cursor;
        char32_t current = decode_utf8_at(m_text, next);
        if (current == '\n') break;
        if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                             static_cast<utf8proc_int32_t>(current), &state))
            break;
        previous = current;
        cursor = next;
    }
    return cursor;
}

size_t EditBuffer::previous_boundary(size_t pos) const {
    if (pos == 0) return 0;
    if (m_text[pos - 1] == '\n') return pos - 1;
    size_t start = m_text.rfind('\n', pos - 1);
    size_t boundary = start == std::string::npos ? 0 : start + 1;
    while (true) {
        size_t next = next_boundary(boundary);
        // In "ab" with `pos` 2 the walk goes from 0 to 1, whose next boundary is 2, so 1 is
        // returned. With `>=` a position inside a cluster gives the start of that cluster.
        if (next >= pos) return boundary;
        boundary = next;
    }
}

bool EditBuffer::backspace() {
    if (m_cursor == 0) return false;
    size_t start = previous_boundary(m_cursor);
    m_text.erase(start, m_cursor - start);
    m_cursor = start;
    return true;
}

bool EditBuffer::delete_forward() {
    if (m_cursor >= m_text.size()) return false;
    m_text.erase(m_cursor, next_boundary(m_cursor) - m_cursor);
    return true;
}

bool EditBuffer::left() {
    if (m_cursor == 0) return false;
    m_cursor = previous_boundary(m_cursor);
    return true;
}

bool EditBuffer::right() {
    if (m_cursor >= m_text.size()) return false;
    m_cursor = next_boundary(m_cursor);
    return true;
}

size_t EditBuffer::line_start() const {
    if (m_cursor == 0) return 0;
    // The search begins one byte before the cursor, because a line break right at the cursor ends
    // this line rather than starting it.
    size_t found = m_text.rfind('\n', m_cursor - 1);
    return found == std::string::npos ? 0 : found + 1;
}

size_t EditBuffer::line_end() const {
    size_t found = m_text.find('\n', m_cursor);
    return found == std::string::npos ? m_text.size() : found;
}

void EditBuffer::home() { m_cursor = line_start(); }
void EditBuffer::end() { m_cursor = line_end(); }
bool EditBuffer::on_first_line() const { return line_start() == 0; }
bool EditBuffer::on_last_line() const { return line_end() == m_text.size(); }

// Steps back over anything that is not a word, line breaks included, and then over the word: from
// the end of "foo + bar " the cursor lands at 6. A cluster is judged by its first code point.
void EditBuffer::word_left() {
    while (m_cursor > 0) {
        size_t previous = previous_boundary(m_cursor);
        if (is_word_char(char_at(m_text, previous))) break;
        m_cursor = previous;
    }
    while (m_cursor > 0) {
        size_t previous = previous_boundary(m_cursor);
        if (!is_word_char(char_at(m_text, previous))) break;
        m_cursor = previous;
    }
}

void EditBuffer::word_right() {
    while (m_cursor < m_text.size() && !is_word_char(char_at(m_text, m_cursor))) m_cursor = next_boundary(m_cursor);
    while (m_cursor < m_text.size() && is_word_char(char_at(m_text, m_cursor))) m_cursor = next_boundary(m_cursor);
}

void EditBuffer::move_to_column(size_t start, size_t end, size_t column) {
    size_t position = start;
    size_t width = 0;
    while (position < end) {
        size_t next = next_boundary(position);
        size_t step = display_width(std::string_view(m_text).substr(position, next - position));
        // A cluster that would pass `column` is not entered: with column 1 and a first character
        // two columns wide, the cursor stays at `start`. On a shorter line it stops at `end`.
        if (width + step > column) break;
        width += step;
        position = next;
    }
    m_cursor = position;
}

bool EditBuffer::line_up() {
    size_t start = line_start();
    if (start == 0) return false;
    size_t column = display_width(std::string_view(m_text).substr(start, m_cursor - start));
    size_t above_end = start - 1;
    // In "ab\ncd\nef" from the last line, `start` is 6 and above_end 5; the break found at 2 makes
    // above_start 3. An above_end of 0 means an empty first line and is handled apart, since
    // above_end - 1 would wrap.
    size_t above_start = above_end == 0 ? 0 : m_text.rfind('\n', above_end - 1);
    above_start = above_start == std::string::npos || above_end == 0 ? 0 : above_start + 1;
    move_to_column(above_start, above_end, column);
    return true;
}

bool EditBuffer::line_down() {
    size_t end_of_line = line_end();
    if (end_of_line == m_text.size()) return false;
    size_t start = line_start();
    size_t column = display_width(std::string_view(m_text).substr(start, m_cursor - start));
    size_t below_start = end_of_line + 1;
    // When the text ends in a line break, below_start equals its size; nothing is found, and the
    // line below is the empty one at the end.
    size_t below_end = m_text.find('\n', below_start);
    if (below_end == std::string::npos) below_end = m_text.size();
    move_to_column(below_start, below_end, column);
    return true;
}

void EditBuffer::kill(size_t from, size_t to) {
    // An empty range returns before m_killed is touched, so a kill that removes nothing keeps the
    // earlier text for yank. Any other kill replaces it.
    if (from >= to) return;
    m_killed = m_text.substr(from, to - from);
    m_text.erase(from, to - from);
    m_cursor = from;
}

void EditBuffer::kill_to_end() {
    size_t end_of_line = line_end();
    // At the end of a line the line break goes, joining the next line.
    if (end_of_line == m_cursor && end_of_line < m_text.size()) ++end_of_line;
    kill(m_cursor, end_of_line);
}

void EditBuffer::kill_to_start() {
    size_t start = line_start();
    kill(start, m_cursor);
}

void EditBuffer::kill_word_back() {
    // word_left moves the cursor, so the end of the range is noted first. The kill covers just
    // what that move crosses, blanks and punctuation included.
    size_t end_of_kill = m_cursor;
    word_left();
    kill(m_cursor, end_of_kill);
}

void EditBuffer::kill_word_forward() {
    size_t start = m_cursor;
    word_right();
    size_t end_of_kill = m_cursor;
    m_cursor = start;
    kill(start, end_of_kill);
}

void EditBuffer::yank() { insert(m_killed); }

// Swaps the clusters on either side of the cursor and moves past both: "abc" with the cursor at 1
// becomes "bac" with it at 2. At the end of a line the last two are swapped, so "ab" at 2 becomes
// "ba".
void EditBuffer::transpose() {
    if (m_cursor == 0 || m_text.size() < 2) return;
    if (m_cursor == line_end()) {
        if (m_cursor == line_start()) return;
        m_cursor = previous_boundary(m_cursor);
    }
    size_t before = previous_boundary(m_cursor);
    size_t after = next_boundary(m_cursor);
    // Clusters on different lines are not swapped, as that would move the line break.
    if (before == m_cursor || m_text[before] == '\n' || m_text[m_cursor] == '\n') return;
    std::string first = m_text.substr(before, m_cursor - before);
    std::string second = m_text.substr(m_cursor, after - m_cursor);
    m_text.replace(before, after - before, second + first);
    // The swap keeps the total length, so `after` is still the end of the pair.
    m_cursor = after;
}

}  // namespace yolt
