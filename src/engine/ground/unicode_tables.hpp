#pragma once
// Unicode character data that utf8proc does not offer: the Alphabetic property and the full
// (multi-character) upper-case mappings.
#include <cstddef>
#include <span>

namespace yolt {

// The Alphabetic property: the letter categories, Nl, and the Other_Alphabetic marks and
// symbols.
bool is_unicode_alphabetic(char32_t c);

// The unconditional upper-case mapping of `c` when it expands to several characters (the
// sharp s gives "SS"); an empty span when the simple mapping is the full one.
std::span<const char32_t> special_upper_mapping(char32_t c);

}  // namespace yolt
