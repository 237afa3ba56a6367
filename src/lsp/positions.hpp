#pragma once
// Protocol positions (zero-based line, UTF-16 character) against the byte offsets the engine
// reports, and the tokens a position can point at.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/syntax/lexer.hpp"

namespace yolt::lsp {

struct Position {
    uint32_t line = 0;
    uint32_t character = 0;
    bool operator==(const Position&) const = default;
};

struct Range {
    Position start;
    Position end;
    bool operator==(const Range&) const = default;
};

// Lines end at '\n' only; a character above U+FFFF counts two. An offset beyond the text
// converts like the text's length.
Position offset_to_position(std::string_view text, size_t offset);
// A line beyond the last converts to the last line; a character beyond the line's end (or in
// the middle of a surrogate pair) lands at its end (after that character).
size_t position_to_offset(std::string_view text, uint32_t line, uint32_t character);
Range offset_range(std::string_view text, size_t begin, size_t end);

// The document's tokens without comments and without the end-of-input token, where the tokens
// of every `${...}` part of a string literal (at their offsets in the document) come right
// before the string's own token: the first token that matches an offset is the innermost one.
Result<std::vector<Token>> document_tokens(std::string_view text);

}  // namespace yolt::lsp
