#pragma once
// Small text services shared by the text builtins and the value model: UTF-8 decoding into
// characters and Unicode white-space trimming.
#include <string>
#include <string_view>
#include <vector>

namespace yolt {

// The text's characters (Unicode scalar values) in order. A malformed byte decodes as
// U+FFFD and is skipped on its own, so the call never fails.
std::vector<char32_t> collect_chars(std::string_view text);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without White_Space characters at either end (a view into `text`).
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);

// The text with every character mapped by the simple Unicode upper-case mapping.
std::string upper_case_simple(std::string_view text);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// Decodes one character at `pos` and advances past it (one byte for a malformed sequence,
// which decodes as U+FFFD). `pos` must be below `text.size()`.
char32_t decode_utf8_at(std::string_view text, size_t& pos);

}  // namespace yolt
