/*
 * Converts between UTF-8 bytes and code points, and builds white-space trimming and upper-casing
 * on top of that. Reading goes through decode_utf8_at, which moves the caller's position forward
 * by at least one byte on every path, so the loops here end even on malformed text. The functions
 * share no state, and the trimmed results are views that depend on the caller's bytes staying
 * alive.
 */
#include "engine/functions/text_helpers.hpp"

#include <utf8proc.h>

#include <cstdint>

namespace yolt {

char32_t decode_utf8_at(std::string_view text, size_t& pos) {
    const auto byte = [&](size_t index) { return static_cast<uint8_t>(text[index]); };
    const uint8_t lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    // A sequence cut off by the end of the text gives up only its lead byte; the bytes after it
    // are decoded afresh on the next call.
    if (pos + length > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (size_t index = 1; index < length; ++index) {
        const uint8_t next = byte(pos + index);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: E3 80 80 starts at 3, becomes 0xC0, then 0x3000.
        code = (code << 6) | (next & 0x3F);
    }
    // Well-formed bit patterns can still be invalid: E0 80 80 is an overlong 0, ED A0 80 is the
    // surrogate 0xD800, and F4 90 80 80 gives 0x110000.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += length;
    return code;
}

std::vector<char32_t> collect_chars(std::string_view text) {
    std::vector<char32_t> chars;
    // The byte count is an upper bound, since each decoded character uses at least one byte.
    chars.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) chars.push_back(decode_utf8_at(text, pos));
    return chars;
}

bool is_unicode_white_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    switch (c) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_white_space_start(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = pos;
        if (!is_unicode_white_space(decode_utf8_at(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

namespace {

// Start of the UTF-8 character that ends just before `end` (`end` > 0).
size_t previous_char_start(std::string_view text, size_t end) {
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    return start;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    text = trim_white_space_start(text);
    size_t end = text.size();
    while (end > 0) {
        size_t start = previous_char_start(text, end);
        size_t cursor = start;
        const char32_t c = decode_utf8_at(text, cursor);
        // The step back only guesses a start from the continuation bits. Unless decoding from
        // there lands exactly on `end`, the tail is malformed and trimming stops, so a stray byte
        // is never cut off.
        if (cursor != end || !is_unicode_white_space(c)) break;
        end = start;
    }
    return text.substr(0, end);
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string upper_case_simple(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = decode_utf8_at(text, pos);
        // A malformed byte comes out as the three-byte U+FFFD, so the result can outgrow the
        // reserved size.
        append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
    }
    return out;
}

}  // namespace yolt
