// Literal tokens in the parser: string literals (escapes and `${...}` interpolation),
// character literals, and the other literal kinds through `literal_token_value`.
#include <fmt/format.h>

#include <optional>

#include "engine/ground/text_helpers.hpp"
#include "engine/syntax/literal_tokens.hpp"
#include "engine/syntax/parser.hpp"
#include "engine/ground/quoting.hpp"

namespace yolt {

namespace {

// The byte length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
size_t utf8_length(unsigned char lead) {
    // Leads from 0xF8 up fall through to the next test and give 1 there, as do continuation bytes
    // (0x80 to 0xBF) at the end. The result is never 0, so a loop that steps by it always moves
    // forward, even over malformed text.
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The character of `body` at `index` as written (all its bytes).
std::string_view char_at(std::string_view body, size_t index) {
    // `index` must be below `body.size()`. The minimum cuts a sequence that the end of the text
    // truncates, so the view holds only bytes that exist.
    return body.substr(index, std::min(utf8_length(static_cast<unsigned char>(body[index])), body.size() - index));
}

// Goes by the length of `text`, not by its lead byte, so it expects exactly one character as cut
// by `char_at`. For é, the bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9. Continuation bytes are
// masked without a check of their top bits, and empty text gives 0.
uint32_t decode_utf8(std::string_view text) {
    auto byte = [&](size_t index) { return static_cast<uint32_t>(static_cast<unsigned char>(text[index])); };
    switch (text.size()) {
        case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        case 4: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
        default: return text.empty() ? 0 : byte(0);
    }
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads `\u{...}` with `index` on the `u`; on success `index` is past the `}`.
Result<uint32_t> read_unicode_escape(std::string_view body, size_t& index, std::string_view what, uint64_t offset) {
    // Both errors of this function carry the `offset` passed in by the caller, not the position of
    // the escape itself.
    auto format_error = [&] {
        return error_new(fmt::format("A \\u escape in {} is written \\u{{41}}, with 1 to 6 hex digits.", what), offset);
    };
    ++index;  // u
    if (index >= body.size() || body[index] != '{') return format_error();
    ++index;
    size_t start = index;
    while (true) {
        if (index >= body.size()) return format_error();
        char c = body[index];
        if (c == '}') break;
        // Meeting a seventh digit fails here, so at most 24 bits are gathered below and `value`
        // cannot overflow.
        if (!is_hex(c) || index - start == 6) return format_error();
        ++index;
    }
    std::string_view digits = body.substr(start, index - start);
    ++index;  // }
    uint32_t value = 0;
    for (char c : digits) {
        // In ASCII the digits sort before the letters, so one comparison separates them, and `|
        // 0x20` folds A-F onto a-f. For `1F` the value goes 1, then 1 * 16 + 15 = 31.
        value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (digits.empty() || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
        return error_new(fmt::format("\\u{{{}}} is not a valid Unicode character.", digits), offset);
    }
    return value;
}

// `index` is on the character after the backslash. `char_at` quotes it whole, so a multi-byte
// character is not split in the message.
ExpressionError unknown_string_escape(std::string_view body, size_t index, uint64_t offset) {
    return error_new(fmt::format("Unknown escape sequence '\\{}' in a string literal.", char_at(body, index)), offset);
}

// The escape at `index` (on the backslash) of a string body, appended to `out`; `index` ends
// past it. Plain and interpolated strings read escapes alike.
Status read_string_escape(std::string_view body, size_t& index, std::string& out, uint64_t offset) {
    if (index + 1 >= body.size()) return error_new("Trailing backslash in a string literal.", offset);
    ++index;
    switch (body[index]) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        // `\$` lets a string hold a literal `${`: the dollar is consumed as part of the escape,
        // and the brace after it is then ordinary text.
        case '$': out += '$'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'u': {
            uint32_t codepoint = TRY(read_unicode_escape(body, index, "a string literal", offset));
            append_utf8(out, codepoint);
            // Returns directly because `index` is already past the `}`; the shared `++index` below
            // would swallow the next character.
            return {};
        }
        default: return unknown_string_escape(body, index, offset);
    }
    ++index;
    return {};
}

// Whether the body holds a `${` whose `$` follows an even run of backslashes.
bool has_interpolation(std::string_view body) {
    size_t backslashes = 0;
    for (size_t index = 0; index < body.size(); ++index) {
        char c = body[index];
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '$' && backslashes % 2 == 0 && index + 1 < body.size() && body[index + 1] == '{') return true;
        backslashes = 0;
    }
    return false;
}

// The fragment without white space at either end, as [begin, end) within `text`.
std::pair<size_t, size_t> trimmed_bounds(std::string_view text) {
    // The bounds start out crossed, so text that is blank or empty never gets `begin < end` and
    // ends as {0, 0}. For ` a b ` the `a` sets [1, 2) and the `b` widens it to [1, 4); the inner
    // space stays.
    size_t begin = text.size();
    size_t end = 0;
    size_t index = 0;
    while (index < text.size()) {
        std::string_view ch = char_at(text, index);
        if (!is_unicode_white_space(decode_utf8(ch))) {
            begin = std::min(begin, index);
            end = index + ch.size();
        }
        index += ch.size();
    }
    return begin < end ? std::pair{begin, end} : std::pair{size_t{0}, size_t{0}};
}

// Does not look back for a backslash, so callers must have consumed any escape before `index`.
// `index` itself must be inside the body.
bool starts_fragment(std::string_view body, size_t index) {
    return body[index] == '$' && index + 1 < body.size() && body[index + 1] == '{';
}

// The `${...}` part of a string body whose `$` is at `index`: the bounds of its text without
// surrounding white space (equal when it is blank) and the index past its closing `}`.
// Nothing when it is not closed.
struct FragmentBounds {
    // All three are indexes into the string body, not into the fragment.
    size_t begin = 0;
    size_t end = 0;
    size_t next = 0;
};
std::optional<FragmentBounds> locate_fragment(std::string_view body, size_t index) {
    size_t start = index + 2;
    // The opening `${` counts as level 1, so inner braces have to balance before the fragment
    // closes. In `${a{b}}c` the level rises to 2 at index 3, drops to 1 at 5 and to 0 at 6, which
    // gives [2, 6) and `next` 7.
    size_t level = 1;
    size_t scan = start;
    for (; scan < body.size(); ++scan) {
        if (body[scan] == '{') ++level;
        if (body[scan] == '}' && --level == 0) break;
    }
    if (scan >= body.size()) return std::nullopt;
    // The trimmed bounds are relative to `start` and are shifted back to the body below. A blank
    // fragment yields `start` for both, which callers detect as equal bounds.
    auto [trim_begin, trim_end] = trimmed_bounds(body.substr(start, scan - start));
    return FragmentBounds{start + trim_begin, start + trim_end, scan + 1};
}

// One `${...}` fragment. Its tokens keep their offsets in the whole source (the fragment
// starts at `fragment_offset`), and it inherits the nesting depth of the enclosing parse so
// that fragments nested in fragments still meet the nesting limit.
Result<ExprPtr> parse_fragment(std::string_view fragment, uint64_t fragment_offset, uint32_t depth) {
    Result<std::vector<Token>> tokens = tokenize(fragment, false);
    if (!tokens.ok()) return tokens.take_failure();
    Parser parser;
    parser.tokens = std::move(tokens).value();
    // `tokenize` sees only the fragment, so its offsets are shifted here, before parsing, to let
    // errors and expressions refer to the whole source.
    for (auto& token : parser.tokens) token.offset += fragment_offset;
    parser.source = std::string(fragment);
    // `source` holds just the fragment, while the token offsets are absolute; `base` records the
    // distance between the two.
    parser.base = fragment_offset;
    parser.depth = depth;
    return parse_complete_expression(parser);
}

// Builds the pieces from left to right: decoded text gathers in `buffer`, and each fragment
// becomes its own piece. The caller checks `has_interpolation` first, so a successful run has at
// least one piece. `"${a} b"` becomes a `concat` call on the `text` member of `a` and the literal
// ` b`.
Result<ExprPtr> parse_interpolated(std::string_view body, uint64_t offset, uint32_t depth) {
    std::vector<ExprPtr> pieces;
    std::string buffer;
    auto flush = [&] {
        if (buffer.empty()) return;
        pieces.push_back(make_expr(Expr::Literal{Value::text(std::move(buffer))}, offset));
        // A moved-from string has an unspecified value, so it is cleared before more text is
        // gathered.
        buffer.clear();
    };
    size_t index = 0;
    while (index < body.size()) {
        char c = body[index];
        if (c == '\\') {
            TRY_STATUS(read_string_escape(body, index, buffer, offset));
            continue;
        }
        if (starts_fragment(body, index)) {
            // The text before the fragment must become a piece first, or the parts would be joined
            // in the wrong order. An empty buffer adds nothing.
            flush();
            std::optional<FragmentBounds> bounds = locate_fragment(body, index);
            if (!bounds) return error_new("Unterminated '${' in a string.", offset);
            if (bounds->begin == bounds->end) return error_new("Empty '${}' in a string.", offset);
            std::string_view fragment = body.substr(bounds->begin, bounds->end - bounds->begin);
            // The body starts one byte after the opening quote.
            uint64_t fragment_offset = offset + 1 + bounds->begin;
            // With the string at offset 10 and the body `${ x }`, `begin` is 3, so the fragment
            // starts at 10 + 1 + 3 = 14, the position of `x`.
            Result<ExprPtr> inner = parse_fragment(fragment, fragment_offset, depth);
            if (!inner.ok()) {
                // The inner message is kept but reported at the start of the enclosing string,
                // with the fragment quoted to show which one failed.
                return error_new(
                    fmt::format("In the '${{…}}' expression {}: {}", quote_text(fragment), inner.error().message),
                    offset);
            }
            pieces.push_back(make_expr(Expr::Member{"text", "TEXT", std::move(inner).value()}, offset));
            index = bounds->next;
            continue;
        }
        buffer += c;
        ++index;
    }
    flush();
    // A string that is a single fragment, such as `"${x}"`, needs no `concat`; the `text` member
    // around the expression is already in place.
    if (pieces.size() == 1) return pieces.front();
    return make_expr(Expr::Call{"concat", std::move(pieces)}, offset);
}

}  // namespace

Result<Value> parse_char_literal(std::string_view text, uint64_t offset) {
    // Drops the first and last byte as the quotes without checking them. Text shorter than two
    // bytes counts as an empty body and ends in the error below.
    std::string_view body = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string_view{};
    if (body.empty()) return error_new("Empty char literal ''.", offset);
    if (body[0] != '\\') return Value::character(decode_utf8(char_at(body, 0)));
    if (body.size() == 1) return error_new("Trailing backslash in a char literal.", offset);
    switch (body[1]) {
        case '\\': return Value::character('\\');
        case '\'': return Value::character('\'');
        case 'n': return Value::character('\n');
        case 't': return Value::character('\t');
        case 'u': {
            // `read_unicode_escape` expects to start on the `u`, which follows the backslash at 0.
            size_t index = 1;
            uint32_t codepoint = TRY(read_unicode_escape(body, index, "a char literal", offset));
            return Value::character(codepoint);
        }
        default:
            return error_new(fmt::format("Unknown escape sequence '\\{}' in a char literal.", char_at(body, 1)), offset);
    }
}

// Decodes escapes only; a `${` is copied as plain text. `parse_string_token` therefore calls it
// only after ruling out interpolation.
Result<std::string> parse_string_literal(std::string_view text, uint64_t offset) {
    std::string_view body = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string_view{};
    std::string out;
    out.reserve(body.size());
    size_t index = 0;
    while (index < body.size()) {
        char c = body[index];
        if (c != '\\') {
            // Copying byte by byte keeps multi-byte characters intact, since no byte of one can
            // equal a backslash.
            out += c;
            ++index;
            continue;
        }
        TRY_STATUS(read_string_escape(body, index, out, offset));
    }
    return out;
}

// Lists the outermost fragments without parsing them, with the same trimming and offsets as
// `parse_interpolated`. It reports no errors: blank fragments are left out, and an unclosed one
// ends the scan with those found so far.
std::vector<InterpolationFragment> interpolation_fragments(std::string_view text, uint64_t offset) {
    std::string_view body = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string_view{};
    std::vector<InterpolationFragment> fragments;
    if (!has_interpolation(body)) return fragments;
    size_t index = 0;
    while (index < body.size()) {
        if (body[index] == '\\') {
            index += 2;
            continue;
        }
        if (!starts_fragment(body, index)) {
            ++index;
            continue;
        }
        std::optional<FragmentBounds> bounds = locate_fragment(body, index);
        if (!bounds) break;
        if (bounds->begin < bounds->end) {
            fragments.push_back({body.substr(bounds->begin, bounds->end - bounds->begin), offset + 1 + bounds->begin});
        }
        index = bounds->next;
    }
    return fragments;
}

Result<ExprPtr> parse_string_token(std::string_view text, uint64_t offset, uint32_t depth) {
    std::string_view body = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string_view{};
    // A string without a fragment becomes one text literal rather than a `concat` call.
    if (has_interpolation(body)) return parse_interpolated(body, offset, depth);
    std::string value = TRY(parse_string_literal(text, offset));
    return make_expr(Expr::Literal{Value::text(std::move(value))}, offset);
}

Result<ExprPtr> parse_literal_token(Parser& parser) {
    const Token& token = advance_token(parser);
    switch (token.kind) {
        // Only strings need the depth, because only they can contain further expressions to parse.
        case TokenKind::String: return parse_string_token(token.text, token.offset, parser.depth);
        case TokenKind::Char: {
            Value value = TRY(parse_char_literal(token.text, token.offset));
            return make_expr(Expr::Literal{std::move(value)}, token.offset);
        }
        default: {
            Value value = TRY(literal_token_value(token));
            return make_expr(Expr::Literal{std::move(value)}, token.offset);
        }
    }
}

}  // namespace yolt
