#pragma once
// The source formatter of `fmt`: one fixed spacing between the tokens of a line, with line
// breaks, comments and indentation kept as written. It works on tokens and never parses.
#include <string>
#include <string_view>

#include "engine/ground/error.hpp"
#include "engine/syntax/lexer.hpp"

namespace yolt {

inline constexpr std::string_view kFormatRefusedMessage =
    "Formatting would change how this file reads; it was left as is. Please report it.";

// The formatted text. Fails with the lexer's error for the input or for the output, or with
// `kFormatRefusedMessage` when the output would tokenize differently from the input.
Result<std::string> format_source(std::string_view source);

// Every tab as two spaces.
std::string expand_tabs(std::string_view text);

// One of the 27 layout keywords (`if`, `let`, `match`, ...); false for a non-identifier.
bool is_keyword_token(const Token& token);

}  // namespace yolt
