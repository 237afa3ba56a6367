/*
 * Reads a whole text as a signed integer in a given radix, one character at a time, and answers
 * nothing as soon as a character or the range rules it out.
 */
#include "engine/values/text_forms/radix_text.hpp"

namespace yolt {

namespace {

std::optional<unsigned> digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 10;
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A') + 10;
    return std::nullopt;
}

}  // namespace

std::optional<int64_t> parse_int_radix(std::string_view text, unsigned radix) {
    if (radix < 2 || radix > 36 || text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
        if (text.empty()) return std::nullopt;
    }
    // Accumulated on the negative side so that the most negative value fits.
    int64_t value = 0;
    for (char c : text) {
        const auto digit = digit_value(c);
        // `digit_value` knows digits up to 35 whatever the radix, so an 8 in radix 8 is turned
        // away here.
        if (!digit || *digit >= radix) return std::nullopt;
        if (__builtin_mul_overflow(value, static_cast<int64_t>(radix), &value)) return std::nullopt;
        if (__builtin_sub_overflow(value, static_cast<int64_t>(*digit), &value)) return std::nullopt;
    }
    if (negative) return value;
    // 9223372036854775808 without a minus ends up here: it has no positive int64_t counterpart.
    if (value == INT64_MIN) return std::nullopt;
    return -value;
}

}  // namespace yolt
