/*
 * Turns the bytes of an XML part into UTF-8 and its raw texts into their values. The encoding is
 * judged from the first bytes, and a decoder then assembles units of one, two or four bytes into
 * characters, keeping an unfinished unit or surrogate pair from one piece to the next. Pieces must
 * therefore reach one decoder in document order, the final one marked as last. Replacing
 * references and normalising line ends is a separate step that expects UTF-8 and gives up on a
 * reference it can't resolve.
 */
#include "files/formats/workbook/xml_bytes.hpp"

#include "engine/ground/text_helpers.hpp"

namespace yolt {
namespace {

// The character a reference at the start of `text` stands for and its length; false for one
// read otherwise here (an unknown entity, a code that is no character, an unusual spelling).
bool read_reference(std::string_view text, char32_t& code, size_t& length) {
    // The names include the semicolon, so "&lt" without one matches nothing here and is refused
    // below.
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
    // The limit on digits keeps the value far from overflowing 32 bits (at most 0xFFFFFF or
    // 9999999). A longer spelling such as "&#x0000041;" stops on a digit instead of the semicolon
    // and is refused.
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
    // For "&#x41;" the digits start at 3 and the semicolon is at 5, so the code is 0x41 and the
    // length 6.
    if (at == first || at >= text.size() || text[at] != ';') return false;
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return false;
    code = value;
    length = at + 1;
    return true;
}

// The value of the encoding declaration that `head` starts with, if it has one.
std::string_view declared_encoding(std::string_view head) {
    if (!head.starts_with("<?xml") || head.size() < 6 || !xml_byte_is(head[5], kXmlSpace)) return {};
    // Without a "?>" the whole of the head is searched.
    const std::string_view declaration = head.substr(0, head.find("?>"));
    size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) return {};
    at += 8;
    while (at < declaration.size() && xml_byte_is(declaration[at], kXmlSpace)) ++at;
    if (at >= declaration.size() || declaration[at] != '=') return {};
    ++at;
    while (at < declaration.size() && xml_byte_is(declaration[at], kXmlSpace)) ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return {};
    const size_t end = declaration.find(declaration[at], at + 1);
    if (end == std::string_view::npos) return {};
    return declaration.substr(at + 1, end - at - 1);
}

}  // namespace

XmlEncoding xml_encoding(std::string_view head) {
    // The tests below read four bytes, so anything shorter counts as UTF-8.
    if (head.size() < 4) return XmlEncoding::Utf8;
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(head[at]); };
    const uint8_t b0 = byte(0), b1 = byte(1), b2 = byte(2), b3 = byte(3);
    if (b0 == 0 && b1 == 0 && b2 == 0xFE && b3 == 0xFF) return XmlEncoding::Utf32Be;
    // Must come before the UTF-16 test: FF FE 00 00 also starts with the UTF-16 mark FF FE. The
    // tests for a bare "<" follow the same order for the same reason.
    if (b0 == 0xFF && b1 == 0xFE && b2 == 0 && b3 == 0) return XmlEncoding::Utf32Le;
    if (b0 == 0xFE && b1 == 0xFF) return XmlEncoding::Utf16Be;
    if (b0 == 0xFF && b1 == 0xFE) return XmlEncoding::Utf16Le;
    if (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF) return XmlEncoding::Utf8;
    if (b0 == 0 && b1 == 0 && b2 == 0 && b3 == '<') return XmlEncoding::Utf32Be;
    if (b0 == '<' && b1 == 0 && b2 == 0 && b3 == 0) return XmlEncoding::Utf32Le;
    if (b0 == 0 && b1 == '<') return XmlEncoding::Utf16Be;
    if (b0 == '<' && b1 == 0) return XmlEncoding::Utf16Le;
    const std::string_view declared = declared_encoding(head);
    if (equals_ignoring_ascii_case(declared, "iso-8859-1") || equals_ignoring_ascii_case(declared, "latin1")) return XmlEncoding::Latin1;
    return XmlEncoding::Utf8;
}

// Only the very first character can be a byte-order mark; a later U+FEFF is kept as text.
void XmlDecoder::emit(char32_t code, std::string& out) {
    const bool first = !m_started;
    m_started = true;
    if (first && code == 0xFEFF) return;  // the byte-order mark
    append_utf8(out, code);
}

void XmlDecoder::decode(std::string_view raw, bool last, std::string& out) {
    constexpr char32_t kReplacement = 0xFFFD;
    const size_t width = m_encoding == XmlEncoding::Utf16Le || m_encoding == XmlEncoding::Utf16Be   ? 2
                         : m_encoding == XmlEncoding::Utf32Le || m_encoding == XmlEncoding::Utf32Be ? 4
                                                                                                    : 1;
    const bool little = m_encoding == XmlEncoding::Utf16Le || m_encoding == XmlEncoding::Utf32Le;
    // A UTF-16 unit takes at most three bytes of UTF-8, a surrogate pair four for its two units.
    // This is only a reservation, and the string still grows if more is needed.
    out.reserve(out.size() + raw.size() / width * 3 + 4);
    size_t at = 0;
    while (true) {
        // The next unit, from the bytes left over from the last piece and this one's.
        while (m_pending_size < width && at < raw.size()) m_pending[m_pending_size++] = static_cast<uint8_t>(raw[at++]);
        // The bytes of an incomplete unit stay pending for the next call.
        if (m_pending_size < width) break;
        m_pending_size = 0;
        if (m_encoding == XmlEncoding::Utf8) {
            out += static_cast<char>(m_pending[0]);
            continue;
        }
        char32_t unit = 0;
        // Byte k of the value, counted from the lowest, is stored at k in little-endian order and
        // mirrored in big-endian: 00 3C read as UTF-16 big-endian gives 0x3C.
        for (size_t k = 0; k < width; ++k) unit |= static_cast<char32_t>(m_pending[little ? k : width - 1 - k]) << (8 * k);
        // Latin-1 takes this way too, as its byte values are the code points themselves.
        if (width != 2) {
            emit(unit > 0x10FFFF || (unit >= 0xD800 && unit <= 0xDFFF) ? kReplacement : unit, out);
            continue;
        }
        if (m_high != 0) {
            const char32_t high = m_high;
            m_high = 0;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // D83D then DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                emit(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00), out);
                continue;
            }
            // The waiting surrogate found no partner. The current unit is still handled below on
            // its own, and may itself be a high surrogate that starts to wait.
            emit(kReplacement, out);
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            m_high = unit;
        } else {
            emit(unit >= 0xDC00 && unit <= 0xDFFF ? kReplacement : unit, out);
        }
    }
    // A high surrogate followed by half a unit at the end gives one replacement character, not
    // two.
    if (last && (m_high != 0 || m_pending_size > 0)) {
        m_high = 0;
        m_pending_size = 0;
        emit(kReplacement, out);
    }
}

std::string xml_utf8(std::string bytes) {
    const XmlEncoding encoding = xml_encoding(bytes);
    if (encoding == XmlEncoding::Utf8) return bytes;
    std::string out;
    XmlDecoder(encoding).decode(bytes, true, out);
    return out;
}

// On false, `out` keeps what was appended before the refused reference, so a caller that goes on
// has to discard that part.
bool append_xml_text(std::string_view raw, bool attribute, bool cdata, std::string& out) {
    for (size_t at = 0; at < raw.size();) {
        const char c = raw[at];
        if (c == '\r') {
            out += attribute ? ' ' : '\n';
            // CR LF counts as one line end. A CR written as "&#13;" goes through the reference
            // branch and stays a CR.
            at += at + 1 < raw.size() && raw[at + 1] == '\n' ? 2 : 1;
        } else if (attribute && (c == '\n' || c == '\t')) {
            out += ' ';
            ++at;
        } else if (c == '&' && !cdata) {
            char32_t code = 0;
            size_t length = 0;
            if (!read_reference(raw.substr(at), code, length)) return false;
            // The character goes straight to the output and is not scanned again, so "&amp;lt;"
            // becomes the text "&lt;" and not "<".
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
