/*
 * Converts between byte offsets and the protocol's line and character pairs, and lists a
 * document's tokens for lookup by offset. Both conversions walk the text from its start on each
 * call, first over the '\n' bytes to find the line, then character by character within it. No
 * state is kept, so the caller must pass the same text that the offsets were measured in.
 */
#include "lsp/positions.hpp"

#include <algorithm>

#include "engine/ground/text_helpers.hpp"
#include "engine/syntax/parser.hpp"

namespace yolt::lsp {
namespace {

uint32_t utf16_units(char32_t c) { return c > 0xFFFF ? 2 : 1; }

// Appends `tokens` (offsets counted from `base`), each string token after its parts' tokens.
void append_tokens(std::vector<Token>& out, std::vector<Token> tokens, uint64_t base) {
    for (Token& token : tokens) {
        if (token.kind == TokenKind::End) continue;
        token.offset += base;
        if (token.kind == TokenKind::String) {
            for (const InterpolationFragment& fragment : interpolation_fragments(token.text, token.offset)) {
                Result<std::vector<Token>> inner = tokenize(fragment.text, false);
                // A part that doesn't tokenize is skipped without an error, and the string's own
                // token still follows. An inner token at 2 in a part at 40 ends up at 42.
                if (inner.ok()) append_tokens(out, std::move(inner).value(), fragment.offset);
            }
        }
        out.push_back(std::move(token));
    }
}

}  // namespace

Position offset_to_position(std::string_view text, size_t offset) {
    size_t end = std::min(offset, text.size());
    size_t line_start = 0;
    uint32_t line = 0;
    for (size_t index = 0; index < end; ++index) {
        if (text[index] == '\n') {
            ++line;
            line_start = index + 1;
        }
    }
    uint32_t character = 0;
    // With U+1F600 (four bytes) at the start of a line, the offset just after it gives character
    // 2, not 1 or 4.
    for (size_t pos = line_start; pos < end;) character += utf16_units(decode_utf8_at(text, pos));
    return {line, character};
}

size_t position_to_offset(std::string_view text, uint32_t line, uint32_t character) {
    size_t line_start = 0;
    for (uint32_t seen = 0; seen < line; ++seen) {
        size_t newline = text.find('\n', line_start);
        if (newline == std::string_view::npos) break;
        line_start = newline + 1;
    }
    size_t pos = line_start;
    uint32_t units = 0;
    while (units < character && pos < text.size() && text[pos] != '\n') units += utf16_units(decode_utf8_at(text, pos));
    return pos;
}

Range offset_range(std::string_view text, size_t begin, size_t end) {
    return {offset_to_position(text, begin), offset_to_position(text, end)};
}

Result<std::vector<Token>> document_tokens(std::string_view text) {
    std::vector<Token> tokens = TRY(tokenize(text, false));
    std::vector<Token> out;
    out.reserve(tokens.size());
    append_tokens(out, std::move(tokens), 0);
    return out;
}

}  // namespace yolt::lsp
