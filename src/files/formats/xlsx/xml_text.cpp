/*
 * Escapes text for XML content and attribute values, and writes colours, integers and doubles as
 * text. The two number writers fill a buffer the caller owns and return the position after the
 * last character, adding no terminating zero.
 */
#include "files/formats/xlsx/xml_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace yolt {
namespace {

void append_escaped(std::string& out, std::string_view text, bool attribute) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                // Outside an attribute a quote needs no escape, so it falls through and is copied
                // as it is.
                if (attribute) {
                    out += "&quot;";
                    break;
                }
                [[fallthrough]];
            default: out += c; break;
        }
    }
}

}  // namespace

void append_xml_text(std::string& out, std::string_view text) { append_escaped(out, text, false); }

std::string xml_attribute(std::string_view text) {
    std::string out;
    append_escaped(out, text, true);
    return out;
}

std::string argb_text(Color colour) { return fmt::format("FF{:02X}{:02X}{:02X}", colour.r, colour.g, colour.b); }

char* put_integer(char* at, int64_t value) {
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
        *at++ = '-';
        // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude of 2^63
        // doesn't fit in int64_t.
        magnitude = ~magnitude + 1;
    }
    char digits[20];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0) *at++ = digits[--count];
    return at;
}

char* put_double(char* at, double value) {
    constexpr double kExactWhole = 9007199254740992.0;  // 2^53
    // Below 2^53 the cast to int64_t is exact; -0.0 also comes this way and is written as 0.
    if (value == std::trunc(value) && std::fabs(value) < kExactWhole) return put_integer(at, static_cast<int64_t>(value));
    return std::to_chars(at, at + 32, value).ptr;
}

}  // namespace yolt
