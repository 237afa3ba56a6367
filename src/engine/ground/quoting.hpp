#pragma once
// The debug form of user text in messages: "text" in double quotes with escapes, and a single
// character in single quotes.
#include <cstdint>
#include <string>
#include <string_view>

namespace yolt {

// Double quotes; a backslash before " and \; \n \r \t \0; \u{hex} for other non-printable or
// combining characters.
std::string quote_text(std::string_view text);
// Double quotes; a backslash before " and \; \n \r \t; every other byte as it is (the
// debug printers of values and syntax trees).
std::string quote_text_bytes(std::string_view text);
// A string literal of the language that the lexer reads back as exactly `text` (valid UTF-8):
// a backslash before " \ and $ (so no `${` interpolates), \n and \t, \u{hex} for other control
// and format characters. The only safe way to put outside text (a path, a column name) into
// source that is then evaluated.
std::string string_literal(std::string_view text);
// Single quotes, the same escapes with \' instead of \".
std::string quote_char(uint32_t codepoint);

}  // namespace yolt
