#include "files/formats/workbook/xml_bytes.hpp"

#include "engine/ground/text_helpers.hpp"

namespace yolt {
namespace {

// The character a reference at the start of `text` stands for and its length; false for one
// read otherwise here (an unknown entity, a code that is no character, an unusual spelling).
bool read_reference(std::string_view text, char32_t& code, size_t& length) {
    static constexpr struct {
        std::string_view name;
        char32_t code;
    } kNamed[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}};
    for (const auto& named : kNamed) {
        if (text.starts_with(named.name)) {
            code = named.code;
            length = named.name.size();
            return true;
        }
    }
    if (!text.starts_with("&#")) return false;
    const bool hex = text.size() > 2 && text[2] == 'x';
    size_t at = hex ? 3 : 2;
    const size_t first = at;
    uint32_t value = 0;
    for (; at < text.size() && at - first < (hex ? 6 : 7); ++at) {
        const char c = text[at];
        if (c >= '0' && c <= '9') {
            value = value * (hex ? 16 : 10) + static_cast<uint32_t>(c - '0');
        } else if (hex && (c | ' ') >= 'a' && (c | ' ') <= 'f') {
            value = value * 16 + static_cast<uint32_t>((c | ' ') - 'a' + 10);
        } else {
            break;
        }
    }
    if (at == first || at >= text.size() || text[at] != ';') return false;
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return false;
    code = value;
    length = at + 1;
    return true;
}

}  // namespace

bool append_xml_text(std::string_view raw, bool attribute, bool cdata, std::string& out) {
    for (size_t at = 0; at < raw.size();) {
        const char c = raw[at];
        if (c == '\r') {
            out += attribute ? ' ' : '\n';
            at += at + 1 < raw.size() && raw[at + 1] == '\n' ? 2 : 1;
        } else if (attribute && (c == '\n' || c == '\t')) {
            out += ' ';
            ++at;
        } else if (c == '&' && !cdata) {
            char32_t code = 0;
            size_t length = 0;
            if (!read_reference(raw.substr(at), code, length)) return false;
            append_utf8(out, code);
            at += length;
        } else {
            out += c;
            ++at;
        }
    }
    return true;
}

}  // namespace yolt
