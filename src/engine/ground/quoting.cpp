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
    if (cp == static_cast<uint32_t>(quote)) {
        out += '\\';
        out += quote;
        return;
    }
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

}  // namespace

std::string string_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(text.size());
    while (remaining > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t length = utf8proc_iterate(bytes, remaining, &cp);
        const bool invalid = length <= 0;  // not UTF-8: the replacement character, as elsewhere
        if (invalid) {
            cp = 0xFFFD;
            length = 1;
        }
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
                    out += "\xEF\xBF\xBD";
                } else {
                    out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
                }
                break;
        }
        bytes += length;
        remaining -= length;
    }
    out += '"';
    return out;
}

std::string quote_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(text.size());
    while (remaining > 0) {
        utf8proc_int32_t cp = 0;
        auto length = utf8proc_iterate(bytes, remaining, &cp);
        if (length <= 0) {
            // Texts are valid UTF-8; a stray byte is shown as the replacement character.
            out += "\\u{fffd}";
            length = 1;
        } else {
            append_escaped(out, static_cast<uint32_t>(cp), '"');
        }
        bytes += length;
        remaining -= length;
    }
    out += '"';
    return out;
}

std::string quote_text_bytes(std::string_view text) {
    std::string out = "\"";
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
