#pragma once
// Small text services shared by the text builtins, the value model and other subsystems:
// UTF-8 decoding into characters, Unicode white-space trimming, full case mapping, and the
// helpers of the text module and schema inference. (The digit grouping of `format` is
// `group_thousands` in formatting.hpp.)
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yolt {

// The text's characters (Unicode scalar values) in order. A malformed byte decodes as
// U+FFFD and is skipped on its own, so the call never fails.
std::vector<char32_t> collect_chars(std::string_view text);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Letters and digits in the Unicode sense (Alphabetic or Numeric): the letter categories, Nd,
// Nl and No, the spacing marks (standing in for the Other_Alphabetic marks), and the circled
// and squared letters.
bool is_unicode_alphanumeric(char32_t c);

// The text without White_Space characters at either end (a view into `text`).
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);

// The text with every character mapped by the simple Unicode upper-case mapping.
std::string upper_case_simple(std::string_view text);

// The texts joined with the separator between them.
std::string join_texts(std::span<const std::string> items, std::string_view separator);

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// Decodes one character at `pos` and advances past it (one byte for a malformed sequence,
// which decodes as U+FFFD). `pos` must be below `text.size()`.
char32_t decode_utf8_at(std::string_view text, size_t& pos);

// The length of the longest prefix that is well-formed UTF-8 (no overlong forms, surrogates
// or code points above U+10FFFF); nothing when all of it is.
std::optional<size_t> first_invalid_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

// One step of UTF-8 decoding at `pos` (below the size): a well-formed sequence, or the maximal
// ill-formed subsequence there (the longest prefix of a well-formed one, at least one byte),
// which is what Unicode substitutes one U+FFFD for.
struct Utf8Step {
    size_t length = 1;
    bool valid = false;
};
Utf8Step utf8_step_at(std::string_view text, size_t pos);
// The valid sequences kept and each maximal ill-formed subsequence replaced by `substitute`
// (which may be empty).
std::string decode_utf8_lossy(std::string_view text, std::string_view substitute);

// The number of characters (Unicode scalar values, malformed bytes counting one each).
size_t count_chars(std::string_view text);

// Full Unicode case mappings: a character may become several ("ß" upper-cases to "SS").
// The lower-case mapping applies the final-sigma rule of the whole text.
std::string upper_case_full(std::string_view text);
std::string lower_case_full(std::string_view text);
// One character's full mapping, without context (no final-sigma rule).
void append_upper_full(std::string& out, char32_t c);
void append_lower_full(std::string& out, char32_t c);

// Whether the two texts are equal when ASCII letters are compared without case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The text without C0 controls (below U+0020) and U+007F to U+009F.
std::string strip_control_chars(std::string_view text);
// "my_sales_2024" gives "MySales2024": pieces between underscores, each with an ASCII first
// letter upper-cased, joined.
std::string to_pascal_case(std::string_view text);
// Whether some hint occurs in the name (bytewise, case-sensitive; an empty hint always does).
bool name_matches_any_hint(std::string_view name, std::span<const std::string> hints);
// Whether some dot-separated label of the domain is empty, holds a character other than a
// letter, a number or "-", or starts or ends with "-".
bool has_invalid_domain_label(std::string_view domain);

}  // namespace yolt
