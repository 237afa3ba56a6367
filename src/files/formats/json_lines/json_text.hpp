#pragma once
// A strict JSON reader (RFC 8259) for one value held in a text, producing the cell texts of the
// file bridge: a string as its unescaped text, `null` as the empty text, and every other value as
// its compact JSON text. Numbers keep their exact digits: a whole number as written, one with a
// fraction or an exponent as its plain decimal without trailing zeros after the first fraction
// digit (1.50 gives 1.5, 2.00 gives 2.0, 1e3 gives 1000.0). A failure is "{problem} at line {}
// column {}" with the problem in the reader's words ("expected value", "EOF while parsing a
// string", ...).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/ground/error.hpp"

namespace yolt {

// Nesting deeper than this fails with "recursion limit exceeded".
inline constexpr size_t kMaxJsonDepth = 128;

// The kind of a JSON value.
enum class JsonKind : uint8_t { Null, Boolean, Number, String, Array, Object };

// Reads JSON values from one text, keeping track of lines and columns for the messages.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : m_text(text) {}

    // Reads one value; `cell` receives its cell text.
    Status read_value(std::string& cell, JsonKind& kind);
    // Reads an object, calling `member(key, cell text, kind)` for each member in order; a value
    // that is not an object is reported through `not_object` (with its kind) instead.
    using MemberFn = std::function<Status(std::string_view key, std::string_view cell, JsonKind kind)>;
    Status read_object(const MemberFn& member, bool& was_object);
    // After the value: only white space may follow ("trailing characters").
    Status expect_end();

    // Reading a document of a known shape, one value at a time; each call starts at the next
    // value (white space skipped). The kind of that value, without reading it.
    Result<JsonKind> next_kind();
    // Reads an array: `element()` is called with the reader at each element, and must read it.
    Status read_elements(const std::function<Status()>& element);
    // Reads an object: `member(key)` is called with the reader at each member's value, and must
    // read it.
    Status read_members(const std::function<Status(const std::string& key)>& member);
    // Reads a value and drops it.
    Status skip_value();
    // "{what} at line {} column {}" at the reader's place.
    ExpressionError problem(std::string_view what) const;

private:
    void skip_space();
    bool at_end() const { return m_pos >= m_text.size(); }
    char peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
    // Reads any value, appending its compact JSON text to `out` (for nested values) or, for
    // the top of a cell, its cell text.
    Status value(std::string& out, bool compact, JsonKind& kind, size_t depth);
    Status string_text(std::string& out);
    Status number_text(std::string& out);
    Status literal(std::string_view word);
    Status array(std::string& out, size_t depth);
    Status object(std::string& out, size_t depth);
    // The members of an object, from its opening brace: `member(key)` reads each value.
    Status members(const std::function<Status(const std::string& key)>& member);
    // The elements of an array, from its opening bracket: `element()` reads each one.
    Status elements(const std::function<Status()>& element);

    std::string_view m_text;
    size_t m_pos = 0;
};

// `text` written as a JSON string: quotes, backslash escapes for the quote, the backslash and
// control characters (\b \f \n \r \t, else \u00XX), every other character as it is.
void append_json_string(std::string& out, std::string_view text);
// The same written at `into`, which has room for `json_string_bound(text)` bytes; answers the end.
char* write_json_string(char* into, std::string_view text);
inline size_t json_string_bound(std::string_view text) { return 6 * text.size() + 2; }

}  // namespace yolt
