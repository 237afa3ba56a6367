/*
 * Turns text or a single code point into a quoted, escaped form. Three of the four entry points
 * work by code point: two walk UTF-8 through a shared decoder, and the single-character one hands
 * its value straight to the shared escaper. The fourth copies bytes and never decodes. They differ
 * in what they escape, so their outputs are not interchangeable: only the literal form escapes a
 * dollar sign, and only the shared escaper turns combining marks and unusual spaces into numeric
 * escapes. No state is kept between calls.
 */
#include "engine/ground/quoting.hpp"

#include <utf8proc.h>

#include <cstdio>

namespace yolt {
namespace {

bool needs_unicode_escape(uint32_t cp) {
    auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    switch (category) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ME:
            return true;
        case UTF8PROC_CATEGORY_ZS:
            return cp != ' ';
        default:
            return false;
    }
}

void append_escaped(std::string& out, uint32_t cp, char quote) {
    switch (cp) {
        case '\\': out += "\\\\"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case 0: out += "\\0"; return;
        default: break;
    }
    // Only the delimiter in use is escaped: a double quote inside single quotes stays bare, and
    // the reverse.
    if (cp == static_cast<uint32_t>(quote)) {
        out += '\\';
        out += quote;
        return;
    }
    // Values past U+10FFFF have no UTF-8 form, and surrogates are caught by their category, so the
    // encoder below only gets code points that fit its four bytes. The longest escape, eight hex
    // digits, takes 13 bytes with its terminator.
    if (cp > 0x10FFFF || needs_unicode_escape(cp)) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\u{%x}", cp);
        out += buffer;
        return;
    }
    utf8proc_uint8_t bytes[4];
    auto length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), bytes);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

// Calls `visit(cp, bytes, length)` for each code point of `text` in order; a byte that starts
// no UTF-8 sequence comes as the code point -1 with a length of one.
template <typename Visit>
void each_code_point(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto remaining = static_cast<utf8proc_ssize_t>(text.size());
    while (remaining > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t length = utf8proc_iterate(bytes, remaining, &cp);
        // Stepping one byte on an error keeps the loop moving and resumes at the next byte: "a",
        // 0xFF, "b" gives three visits, the middle one with -1.
        if (length <= 0) {
            cp = -1;
            length = 1;
        }
        visit(cp, reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
        bytes += length;
        remaining -= length;
    }
}

}  // namespace

std::string string_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    each_code_point(text, [&out](utf8proc_int32_t cp, const char* bytes, size_t length) {
        // Not UTF-8: the replacement character, as elsewhere.
        const bool invalid = cp < 0;
        if (invalid) cp = 0xFFFD;
        switch (cp) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '$': out += "\\$"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                if (cp < 0x20 || cp == 0x7F || utf8proc_category(cp) == UTF8PROC_CATEGORY_CC ||
                    utf8proc_category(cp) == UTF8PROC_CATEGORY_CF) {
                    char buffer[16];
                    std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(cp));
                    out += buffer;
                } else if (invalid) {
                    // The replacement is written out because `bytes` still points at the
                    // undecodable byte, which must not be copied.
                    out += "\xEF\xBF\xBD";
                } else {
                    out.append(bytes, length);
                }
                break;
        }
    });
    out += '"';
    return out;
}

std::string quote_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    each_code_point(text, [&out](utf8proc_int32_t cp, const char*, size_t) {
        // Texts are valid UTF-8; a stray byte is shown as the replacement character.
        if (cp < 0) {
            out += "\\u{fffd}";
        } else {
            append_escaped(out, static_cast<uint32_t>(cp), '"');
        }
    });
    out += '"';
    return out;
}

std::string quote_text_bytes(std::string_view text) {
    std::string out = "\"";
    // Every byte of a multi-byte UTF-8 sequence is 0x80 or above, so none can match these ASCII
    // cases. Invalid bytes and other control characters pass through unchanged.
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c; break;
        }
    }
    out += '"';
    return out;
}

std::string quote_char(uint32_t codepoint) {
    std::string out = "'";
    append_escaped(out, codepoint, '\'');
    out += '\'';
    return out;
}

}  // namespace yolt
