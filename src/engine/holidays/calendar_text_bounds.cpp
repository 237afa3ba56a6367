#include "engine/holidays/calendar_text_bounds.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

namespace yolt {
namespace {

// A scan of the structure of a TOML text: keys, table headers, strings, arrays and inline
// tables. It is as lenient as the library everywhere else: where the text stops being TOML the
// scan ends, since the library stops reading there too.
class BoundsScan {
public:
    explicit BoundsScan(std::string_view text) : m_text(text) {}

    std::optional<std::string> run() {
        size_t table_depth = 0;
        while (m_go) {
            skip_blanks();
            if (at_end()) break;
            const char c = peek();
            if (c == '\n' || c == '\r') {
                next_line();
            } else if (c == '#') {
                skip_comment();
            } else if (c == '[') {
                table_depth = header();
                if (m_go) end_of_line();
            } else if (starts_key(c)) {
                const size_t parts = key(table_depth);
                if (!m_go) break;
                skip_blanks();
                if (!take('=')) break;
                value(table_depth + parts);
                if (m_go) end_of_line();
            } else {
                stop();
            }
        }
        return m_problem;
    }
    // Byte ranges that the library reads the text without: [begin, end).
    const std::vector<std::pair<size_t, size_t>>& cuts() const { return m_cuts; }

private:
    bool at_end() const { return m_pos >= m_text.size(); }
    bool looking_at(std::string_view opening) const { return !at_end() && m_text.substr(m_pos).starts_with(opening); }
    char peek() const { return at_end() ? '\0' : m_text[m_pos]; }
    static bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }
    // The end of what the scan understands: the text stops being TOML here. The library asks
    // whether a character beyond ASCII there is white space, and that question is undefined for
    // some of them in its tables, so such a character is refused here.
    void stop() {
        if (!at_end() && !is_ascii(peek())) refuse(fmt::format("line {}: text outside quotes and comments must be ASCII.", m_line));
        m_go = false;
    }
    bool take(char c) {
        if (peek() != c) {
            stop();
            return false;
        }
        ++m_pos;
        return true;
    }
    static bool is_bare(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    }
    static bool starts_key(char c) { return is_bare(c) || c == '"' || c == '\''; }

    void skip_blanks() {
        while (peek() == ' ' || peek() == '\t') ++m_pos;
    }
    void skip_comment() {
        while (!at_end() && peek() != '\n') ++m_pos;
    }
    void next_line() {
        if (peek() == '\r') ++m_pos;
        if (peek() == '\n') {
            ++m_pos;
            ++m_line;
        }
    }
    // Blanks, line breaks and comments, as between the elements of an array.
    void skip_space() {
        while (!at_end()) {
            skip_blanks();
            if (peek() == '#') skip_comment();
            else if (peek() == '\n' || peek() == '\r') next_line();
            else break;
        }
    }
    // What may follow a key's value or a header: a comment and the line's end.
    void end_of_line() {
        skip_blanks();
        if (peek() == '#') skip_comment();
        if (!at_end() && peek() != '\n' && peek() != '\r') stop();
    }
    void refuse(std::string problem) {
        if (!m_problem) m_problem = std::move(problem);
        m_go = false;
    }
    bool deeper_than_allowed(size_t depth) {
        if (depth <= kMaxCalendarDepth) return false;
        refuse(fmt::format("line {}: keys and values are nested more than {} levels deep.", m_line, kMaxCalendarDepth));
        return true;
    }

    // A string of any of the four kinds, at its opening quote.
    void string() {
        const char quote = peek();
        const bool basic = quote == '"';
        const std::string_view triple = basic ? "\"\"\"" : "'''";
        if (looking_at(triple)) {
            m_pos += 3;
            while (!at_end()) {
                if (basic && peek() == '\\') {
                    escape_in_multi_line_string();
                    if (!m_go) return;
                } else if (looking_at(triple)) {
                    m_pos += 3;
                    while (peek() == quote) ++m_pos;  // up to two quotes end the content
                    return;
                } else {
                    if (peek() == '\n') ++m_line;
                    ++m_pos;
                }
            }
            m_go = false;
            return;
        }
        ++m_pos;
        while (!at_end() && peek() != '\n') {
            if (basic && peek() == '\\') {
                m_pos += 2;
            } else if (peek() == quote) {
                ++m_pos;
                return;
            } else {
                ++m_pos;
            }
        }
        m_go = false;
    }

    // A backslash in a multi-line basic string. The library asks whether the character after
    // it, or after a line-ending backslash and the white space it trims, is white space: a
    // character beyond ASCII right after the backslash is refused (no escape starts with one),
    // and a line-ending backslash before one is cut from the text the library reads, which
    // means the same.
    void escape_in_multi_line_string() {
        const size_t backslash = m_pos++;
        size_t after = m_pos;
        while (after < m_text.size() && (m_text[after] == ' ' || m_text[after] == '\t')) ++after;
        if (after < m_text.size() && (m_text[after] == '\n' || m_text[after] == '\r')) {
            size_t next = after;
            size_t lines = 0;
            while (next < m_text.size() && std::string_view(" \t\r\n").find(m_text[next]) != std::string_view::npos)
                lines += m_text[next++] == '\n';
            if (next < m_text.size() && !is_ascii(m_text[next])) m_cuts.emplace_back(backslash, next);
            m_line += lines;
            m_pos = next;
            return;
        }
        if (after < m_text.size() && !is_ascii(m_text[after])) {
            refuse(fmt::format("line {}: a backslash in a string must start an escape or end its line.", m_line));
            return;
        }
        if (after == m_pos) ++m_pos;  // the escaped character
    }

    // A key of dotted parts; its parts count as levels below `depth`.
    size_t key(size_t depth) {
        size_t parts = 0;
        while (m_go) {
            skip_blanks();
            const char c = peek();
            if (c == '"' || c == '\'') {
                string();
            } else if (is_bare(c)) {
                while (is_bare(peek())) ++m_pos;
            } else {
                stop();
                break;
            }
            ++parts;
            if (deeper_than_allowed(depth + parts)) break;
            skip_blanks();
            if (peek() != '.') break;
            ++m_pos;
        }
        return parts;
    }

    // A [table] or [[array of tables]] header; answers its depth.
    size_t header() {
        ++m_pos;
        const bool array = peek() == '[';
        if (array) ++m_pos;
        skip_blanks();
        if (at_end() || peek() == ']') {
            stop();  // the library's own message
            return 0;
        }
        if (!starts_key(peek())) {
            refuse(fmt::format("line {}: a table header must start with a key.", m_line));
            return 0;
        }
        const size_t parts = key(array ? 1 : 0);
        if (!m_go) return 0;
        skip_blanks();
        if (!take(']') || (array && !take(']'))) return 0;
        return parts + (array ? 1 : 0);
    }

    // A value whose key sits at `depth`.
    void value(size_t depth) {
        skip_blanks();
        const char c = peek();
        if (c == '"' || c == '\'') {
            string();
        } else if (c == '[') {
            if (deeper_than_allowed(depth + 1)) return;
            ++m_pos;
            while (m_go) {
                skip_space();
                if (peek() == ']') break;
                value(depth + 1);
                skip_space();
                if (peek() != ',') break;
                ++m_pos;
            }
            take(']');
        } else if (c == '{') {
            if (deeper_than_allowed(depth + 1)) return;
            ++m_pos;
            skip_space();
            while (m_go && peek() != '}') {
                const size_t parts = key(depth + 1);
                if (!m_go) return;
                skip_blanks();
                if (!take('=')) return;
                value(depth + 1 + parts);
                skip_space();
                if (peek() != ',') break;
                ++m_pos;
                skip_space();
            }
            take('}');
        } else {
            // A number, date, time or boolean: its text up to what may follow a value.
            const size_t start = m_pos;
            while (!at_end() && std::string_view(",]}#\r\n").find(peek()) == std::string_view::npos) {
                if (!is_ascii(peek())) return stop();
                ++m_pos;
            }
            if (m_pos == start) stop();
        }
    }

    std::string_view m_text;
    size_t m_pos = 0;
    size_t m_line = 1;
    bool m_go = true;
    std::optional<std::string> m_problem;
    std::vector<std::pair<size_t, size_t>> m_cuts;
};

}  // namespace

CalendarTextCheck check_calendar_text(std::string_view text) {
    CalendarTextCheck check;
    if (text.size() > kMaxCalendarBytes) {
        check.problem = "the file is larger than 1 MiB, more than a calendar holds.";
        return check;
    }
    BoundsScan scan(text);
    check.problem = scan.run();
    if (!check.problem && !scan.cuts().empty()) {
        std::string mended;
        size_t from = 0;
        for (const auto& [begin, end] : scan.cuts()) {
            mended.append(text.substr(from, begin - from));
            from = end;
        }
        mended.append(text.substr(from));
        check.mended = std::move(mended);
    }
    return check;
}

}  // namespace yolt
