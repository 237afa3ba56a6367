#pragma once
// Number services of the engineering module that the value model also uses.
#include <cstdint>
#include <optional>
#include <string_view>

namespace yolt {

// The standard integer parser for a radix of 2 to 36: an optional single "+" or "-", then
// one or more digits of the radix (letters of either case stand for 10 and up), nothing
// else. Nothing for an empty text, a sign alone, another character, a value outside the
// signed 64-bit range or a radix outside 2-36.
std::optional<int64_t> parse_int_radix(std::string_view text, unsigned radix);

}  // namespace yolt
