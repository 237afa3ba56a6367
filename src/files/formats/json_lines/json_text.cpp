/*
 * Reads strict JSON from one text by recursive descent and rewrites each value as a cell text or
 * as compact JSON; two writers turn plain text back into JSON strings. All reads share the
 * position m_pos. value picks a reader by the first character, and arrays and objects come back to
 * it through the callbacks handed to elements and members, which the streaming calls use as well.
 * A failure stops the read and is reported at the position reached, and the output may by then
 * hold part of a value.
 */
#include "files/formats/json_lines/json_text.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "engine/ground/text_helpers.hpp"

namespace yolt {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Answers -1 for a character that is no hex digit; string_text tests for that before it uses the
// digit.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Beyond this decimal exponent a number is out of range (and a tiny one is zero): the range of
// binary floating point, with room to spare.
constexpr long kMaxDecimalExponent = 400;

// The plain decimal text of sign, digits and the position of the decimal point within them,
// with trailing fraction zeros dropped after the first fraction digit.
void append_plain_decimal(std::string& out, bool negative, std::string_view digits, long point) {
    // Leading zeros go first and the point moves with them: 0.00120 arrives as digits 000120 with
    // point 1 and becomes 120 with point -2. Digits that are all zero end here as 0.0, or -0.0
    // with the sign kept.
    const size_t first = digits.find_first_not_of('0');
    if (negative) out += '-';
    if (first == std::string_view::npos) {
        out += "0.0";
        return;
    }
    point -= static_cast<long>(first);
    digits.remove_prefix(first);
    const size_t last = digits.find_last_not_of('0');
    const long significant = static_cast<long>(last + 1);
    // The number is below one, so -point zeros fill the gap after the point: digits 12 with point
    // -2 give 0.0012.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out.append(digits.substr(0, static_cast<size_t>(significant)));
    } else if (point >= significant) {
        // The digits end before the point, so zeros fill up to it: 1.5e3 has digits 15 and point
        // 4, giving 1500.0. The added .0 keeps the text recognisable as a number that had a
        // fraction or an exponent.
        out.append(digits.substr(0, static_cast<size_t>(significant)));
        out.append(static_cast<size_t>(point - significant), '0');
        out += ".0";
    } else {
        // The point falls inside the digits, and since the last significant digit is not zero, at
        // least one nonzero digit follows it.
        out.append(digits.substr(0, static_cast<size_t>(point)));
        out += '.';
        out.append(digits.substr(static_cast<size_t>(point), static_cast<size_t>(significant - point)));
    }
}

}  // namespace

// Appends runs of plain bytes whole and breaks them only at a byte that needs an escape. Bytes
// from 0x80 up pass unchanged, so UTF-8 text stays as it is.
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    size_t plain = 0;  // start of the bytes not yet appended, which need no escape
    for (size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        // The cast matters where char is signed: without it the bytes of UTF-8 sequences would be
        // negative and be taken for control characters.
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) continue;
        out.append(text.data() + plain, index - plain);
        plain = index + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

// Must give the same bytes as append_json_string, so a change to one escape belongs in both. The
// caller provides the room, since nothing is checked here: a control character can take six bytes,
// and the quotes take two. No terminating zero is written.
char* write_json_string(char* into, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    *into++ = '"';
    size_t plain = 0;  // start of the bytes not yet written, which need no escape
    for (size_t index = 0; index < text.size(); ++index) {
        const char c = text[index];
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) continue;
        std::memcpy(into, text.data() + plain, index - plain);
        into += index - plain;
        plain = index + 1;
        *into++ = '\\';
        switch (c) {
            case '"': *into++ = '"'; break;
            case '\\': *into++ = '\\'; break;
            case '\b': *into++ = 'b'; break;
            case '\f': *into++ = 'f'; break;
            case '\n': *into++ = 'n'; break;
            case '\r': *into++ = 'r'; break;
            case '\t': *into++ = 't'; break;
            default: {
                const auto byte = static_cast<unsigned char>(c);
                const char escape[5] = {'u', '0', '0', kHex[byte >> 4], kHex[byte & 15]};
                std::memcpy(into, escape, sizeof escape);
                into += sizeof escape;
            }
        }
    }
    std::memcpy(into, text.data() + plain, text.size() - plain);
    into += text.size() - plain;
    *into++ = '"';
    return into;
}

ExpressionError JsonReader::problem(std::string_view what) const {
    const size_t pos = std::min(m_pos, m_text.size());
    size_t line = 1;
    size_t line_start = 0;
    for (size_t index = 0; index < pos; ++index) {
        if (m_text[index] == '\n') {
            ++line;
            line_start = index + 1;
        }
    }
    return error_new(fmt::format("{} at line {} column {}", what, line, pos - line_start + 1));
}

void JsonReader::skip_space() {
    while (m_pos < m_text.size() && is_json_space(m_text[m_pos])) ++m_pos;
}

// The cell text is appended, so whatever the cell held before stays in front of it. White space
// after the value is left for expect_end or the next read.
Status JsonReader::read_value(std::string& cell, JsonKind& kind) {
    skip_space();
    return value(cell, false, kind, 0);
}

Status JsonReader::expect_end() {
    skip_space();
    if (!at_end()) return problem("trailing characters");
    return {};
}

Status JsonReader::read_object(const MemberFn& member, bool& was_object) {
    skip_space();
    if (peek() != '{') {
        was_object = false;
        // A value of another type is still read to its end, so that a malformed one fails and
        // expect_end can follow in either case.
        std::string ignored;
        JsonKind kind;
        return value(ignored, true, kind, 0);
    }
    was_object = true;
    std::string cell;
    return members([&](const std::string& key) -> Status {
        // One buffer serves all members, so the cell passed to the callback holds its text only
        // until the next member is read.
        cell.clear();
        JsonKind kind;
        // Depth 1, because the object itself counts as level 0, as it would when read through
        // value.
        TRY_STATUS(value(cell, false, kind, 1));
        Status taken = member(key, cell, kind);
        // The callback's own message has no place yet, so it gets the position just after the
        // value. Errors from value already carry theirs and pass through unchanged.
        if (!taken.ok()) return problem(taken.error().message);
        return {};
    });
}

// Judges by the first character alone and stays in front of the value: "tru" is reported as
// Boolean here and fails only when it is read.
Result<JsonKind> JsonReader::next_kind() {
    skip_space();
    if (at_end()) return problem("EOF while parsing a value");
    switch (peek()) {
        case '"': return JsonKind::String;
        case '{': return JsonKind::Object;
        case '[': return JsonKind::Array;
        case 't':
        case 'f': return JsonKind::Boolean;
        case 'n': return JsonKind::Null;
        default: break;
    }
    if (peek() == '-' || is_digit(peek())) return JsonKind::Number;
    return problem("expected value");
}

Status JsonReader::read_elements(const std::function<Status()>& element) {
    skip_space();
    if (peek() != '[') return problem("expected value");
    return elements(element);
}

Status JsonReader::read_members(const std::function<Status(const std::string& key)>& member) {
    skip_space();
    if (peek() != '{') return problem("expected value");
    return members(member);
}

// A dropped value is parsed in full, so its syntax and nesting are checked like those of a kept
// one.
Status JsonReader::skip_value() {
    skip_space();
    std::string ignored;
    JsonKind kind;
    return value(ignored, true, kind, 0);
}

// The caller must have seen the opening brace, which is stepped over unchecked. Duplicate keys are
// handed on in the order they appear.
Status JsonReader::members(const std::function<Status(const std::string& key)>& member) {
    ++m_pos;  // the opening brace
    skip_space();
    if (peek() == '}') {
        ++m_pos;
        return {};
    }
    std::string key;
    while (true) {
        skip_space();
        if (at_end()) return problem("EOF while parsing an object");
        if (peek() != '"') return problem("key must be a string");
        key.clear();
        TRY_STATUS(string_text(key));
        skip_space();
        if (at_end()) return problem("EOF while parsing an object");
        if (peek() != ':') return problem("expected `:`");
        ++m_pos;
        skip_space();
        // The callback has to consume exactly one value. If it reads nothing, the reader still
        // stands at the value and the check for a comma or brace below fails. The key's buffer is
        // reused for the next member.
        TRY_STATUS(member(key));
        skip_space();
        if (at_end()) return problem("EOF while parsing an object");
        if (peek() == ',') {
            ++m_pos;
            skip_space();
            // Looked for here to give a closing brace after a comma its own message; the top of
            // the loop would call it a key that is not a string.
            if (peek() == '}') return problem("trailing comma");
            continue;
        }
        if (peek() == '}') {
            ++m_pos;
            return {};
        }
        return problem("expected `,` or `}`");
    }
}

Status JsonReader::value(std::string& out, bool compact, JsonKind& kind, size_t depth) {
    // Bounds the recursion, and so the stack, on hostile nesting. Starting from depth 0, 128
    // nested arrays are read if the innermost is empty, but a value inside it would be at depth
    // 128 and fails.
    if (depth >= kMaxJsonDepth) return problem("recursion limit exceeded");
    if (at_end()) return problem("EOF while parsing a value");
    const char c = peek();
    switch (c) {
        case '"':
            kind = JsonKind::String;
            if (!compact) return string_text(out);
            {
                std::string text;
                TRY_STATUS(string_text(text));
                append_json_string(out, text);
            }
            return {};
        case '{': kind = JsonKind::Object; return object(out, depth + 1);
        case '[': kind = JsonKind::Array; return array(out, depth + 1);
        case 't':
            kind = JsonKind::Boolean;
            TRY_STATUS(literal("true"));
            out += "true";
            return {};
        case 'f':
            kind = JsonKind::Boolean;
            TRY_STATUS(literal("false"));
            out += "false";
            return {};
        case 'n':
            kind = JsonKind::Null;
            TRY_STATUS(literal("null"));
            // At the top of a cell null adds nothing, so its text equals that of an empty string
            // and only the kind tells them apart.
            if (compact) out += "null";
            return {};
        default:
            if (c == '-' || is_digit(c)) {
                kind = JsonKind::Number;
                return number_text(out);
            }
            return problem("expected value");
    }
}

// Checks the word's letters only. In "truex" the word is accepted, and the x is refused by
// whatever the caller expects next.
Status JsonReader::literal(std::string_view word) {
    for (char expected : word) {
        if (at_end()) return problem("EOF while parsing a value");
        if (m_text[m_pos] != expected) return problem("expected ident");
        ++m_pos;
    }
    return {};
}

Status JsonReader::string_text(std::string& out) {
    ++m_pos;  // the opening quote
    while (true) {
        const size_t start = m_pos;
        // Stops at a quote, a backslash, a control character or the end, so the plain run before
        // it is copied in one append.
        while (m_pos < m_text.size() && m_text[m_pos] != '"' && m_text[m_pos] != '\\' &&
               static_cast<unsigned char>(m_text[m_pos]) >= 0x20)
            ++m_pos;
        out.append(m_text.substr(start, m_pos - start));
        if (at_end()) return problem("EOF while parsing a string");
        const char c = m_text[m_pos];
        if (c == '"') {
            ++m_pos;
            return {};
        }
        if (c != '\\') return problem("control character (\\u0000-\\u001F) found while parsing a string");
        ++m_pos;
        if (at_end()) return problem("EOF while parsing a string");
        const char escape = m_text[m_pos++];
        switch (escape) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto hex4 = [this](uint32_t& unit) -> Status {
                    unit = 0;
                    for (int index = 0; index < 4; ++index) {
                        if (at_end()) return problem("unexpected end of hex escape");
                        const int digit = hex_digit(m_text[m_pos]);
                        if (digit < 0) return problem("invalid escape");
                        unit = unit * 16 + static_cast<uint32_t>(digit);
                        ++m_pos;
                    }
                    return {};
                };
                uint32_t unit = 0;
                TRY_STATUS(hex4(unit));
                if (unit >= 0xDC00 && unit <= 0xDFFF) return problem("invalid unicode code point");
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (m_pos + 1 >= m_text.size() || m_text[m_pos] != '\\' || m_text[m_pos + 1] != 'u') {
                        return problem("lone leading surrogate in hex escape");
                    }
                    m_pos += 2;
                    uint32_t low = 0;
                    TRY_STATUS(hex4(low));
                    if (low < 0xDC00 || low > 0xDFFF) return problem("invalid unicode code point");
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, static_cast<char32_t>(unit));
                break;
            }
            // Steps back so that the column in the message is that of the refused character, not
            // the one after it.
            default: --m_pos; return problem("invalid escape");
        }
    }
}

// Stops at the first character that cannot continue the number and leaves judging it to the
// caller.
Status JsonReader::number_text(std::string& out) {
    const size_t start = m_pos;
    const bool negative = peek() == '-';
    if (negative) ++m_pos;
    if (at_end()) return problem("EOF while parsing a value");
    if (!is_digit(peek())) return problem("invalid number");
    const size_t int_start = m_pos;
    if (peek() == '0') {
        ++m_pos;
        // A leading zero must stand alone: 0 and 0.5 are numbers, 01 is not.
        if (is_digit(peek())) return problem("invalid number");
    } else {
        while (is_digit(peek())) ++m_pos;
    }
    const std::string_view int_digits = m_text.substr(int_start, m_pos - int_start);
    std::string_view fraction_digits;
    bool fractional = false;
    if (peek() == '.') {
        ++m_pos;
        const size_t fraction_start = m_pos;
        while (is_digit(peek())) ++m_pos;
        if (m_pos == fraction_start) return at_end() ? problem("EOF while parsing a value") : problem("invalid number");
        fraction_digits = m_text.substr(fraction_start, m_pos - fraction_start);
        fractional = true;
    }
    long exponent = 0;
    if (peek() == 'e' || peek() == 'E') {
        ++m_pos;
        bool exponent_negative = false;
        if (peek() == '+' || peek() == '-') exponent_negative = m_text[m_pos++] == '-';
        if (!is_digit(peek())) return at_end() ? problem("EOF while parsing a value") : problem("invalid number");
        while (is_digit(peek())) {
            // The cap stops a long exponent from growing with each digit, and stays far beyond
            // kMaxDecimalExponent.
            exponent = std::min<long>(exponent * 10 + (m_text[m_pos] - '0'), 1'000'000'000);
            ++m_pos;
        }
        if (exponent_negative) exponent = -exponent;
        fractional = true;
    }
    if (!fractional) {
        // Whole numbers are copied as text and never converted, so their size is unlimited and -0
        // keeps its sign.
        out.append(m_text.substr(start, m_pos - start));
        return {};
    }
    std::string digits(int_digits);
    digits.append(fraction_digits);
    // The point is counted from the start of the joined digits: 12.50e-3 has digits 1250 and point
    // 2 - 3 = -1, which is written as 0.0125.
    long point = static_cast<long>(int_digits.size()) + exponent;
    const size_t first = digits.find_first_not_of('0');
    // Zero has no magnitude, so 0e999 skips the range check and is written as 0.0.
    if (first != std::string::npos) {
        const long magnitude = point - static_cast<long>(first);
        // The magnitude counts from the first nonzero digit: 1e399 gives 400 and passes, 1e400
        // gives 401 and fails. The limits also bound the zeros append_plain_decimal writes, which
        // a short text with a huge exponent could otherwise multiply.
        if (magnitude > kMaxDecimalExponent) return problem("number out of range");
        if (magnitude < -kMaxDecimalExponent) digits.assign("0"), point = 1;
    }
    append_plain_decimal(out, negative, digits, point);
    return {};
}

// Works as members does: the opening bracket must have been seen, and the callback must read one
// element each time.
Status JsonReader::elements(const std::function<Status()>& element) {
    ++m_pos;  // the opening bracket
    skip_space();
    if (peek() == ']') {
        ++m_pos;
        return {};
    }
    while (true) {
        skip_space();
        TRY_STATUS(element());
        skip_space();
        if (at_end()) return problem("EOF while parsing a list");
        if (peek() == ',') {
            ++m_pos;
            skip_space();
            if (peek() == ']') return problem("trailing comma");
            if (at_end()) return problem("EOF while parsing a value");
            continue;
        }
        if (peek() == ']') {
            ++m_pos;
            return {};
        }
        return problem("expected `,` or `]`");
    }
}

Status JsonReader::array(std::string& out, size_t depth) {
    out += '[';
    bool first = true;
    TRY_STATUS(elements([&]() -> Status {
        if (!first) out += ',';
        first = false;
        JsonKind kind;
        // The depth was already raised by value when it chose this reader, so it is passed on as
        // it is.
        return value(out, true, kind, depth);
    }));
    out += ']';
    return {};
}

Status JsonReader::object(std::string& out, size_t depth) {
    out += '{';
    bool first = true;
    TRY_STATUS(members([&](const std::string& key) -> Status {
        if (!first) out += ',';
        first = false;
        // The key arrives unescaped and needs its escapes again to be valid JSON. Order and
        // repeated keys are kept; only the white space between tokens is lost.
        append_json_string(out, key);
        out += ':';
        JsonKind kind;
        return value(out, true, kind, depth);
    }));
    out += '}';
    return {};
}

}  // namespace yolt
