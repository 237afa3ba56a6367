#pragma once
// What the row scanners of the XML workbook formats share: the classes of bytes, names compared
// as written, numbers of digits only, and texts with their references replaced and their line
// ends normalised as an XML parser does it. Anything read otherwise here (an unknown entity, a
// reference to no character) is for the caller to leave to the XML parser.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace yolt {

// What a byte is to a scanner.
enum : uint8_t { kXmlNameStart = 1, kXmlNameChar = 2, kXmlSpace = 4, kXmlTextStop = 8, kXmlValueStop = 16 };
inline constexpr std::array<uint8_t, 256> kXmlByteClasses = [] {
    std::array<uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
        if (start) classes[c] |= kXmlNameStart;
        if (start || (c >= '0' && c <= '9') || c == '-' || c == '.') classes[c] |= kXmlNameChar;
    }
    for (const char c : {' ', '\t', '\n', '\r'}) classes[static_cast<uint8_t>(c)] |= kXmlSpace;
    // Character data ends at '<'; '&' and CR are replaced; NUL is left to the XML parser.
    for (const char c : {'<', '&', '\r', '\0'}) classes[static_cast<uint8_t>(c)] |= kXmlTextStop;
    // An attribute value ends at its quote; references and white space are replaced.
    for (const char c : {'"', '\'', '&', '\r', '\n', '\t', '\0'}) classes[static_cast<uint8_t>(c)] |= kXmlValueStop;
    return classes;
}();
inline bool xml_byte_is(char c, uint8_t kind) { return (kXmlByteClasses[static_cast<uint8_t>(c)] & kind) != 0; }

// Whether `name` is `expected` (a comparison the compiler writes out for a literal).
template <size_t N>
bool xml_named(std::string_view name, const char (&expected)[N]) {
    return name.size() == N - 1 && std::memcmp(name.data(), expected, N - 1) == 0;
}

// The most digits of a number read by `xml_digits_number`.
inline constexpr size_t kXmlMostDigits = 18;
// The number of a text of digits only; false for any other text.
inline bool xml_digits_number(std::string_view text, uint64_t& number) {
    if (text.empty() || text.size() > kXmlMostDigits) return false;
    number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// The encoding of an XML part as its first bytes tell it, the rule XML parsers follow: a
// byte-order mark, else the "<" or "<?" it starts with in UTF-16 or UTF-32, else a declaration
// naming ISO-8859-1; UTF-8 otherwise.
enum class XmlEncoding : uint8_t { Utf8, Utf16Le, Utf16Be, Utf32Le, Utf32Be, Latin1 };
XmlEncoding xml_encoding(std::string_view head);

// A part's bytes in another encoding turned into UTF-8 a piece at a time (a character may be cut
// between pieces), its byte-order mark left out. A unit that stands for no character (a lone
// surrogate, a code past U+10FFFF, a character cut off at the end) becomes U+FFFD.
class XmlDecoder {
public:
    explicit XmlDecoder(XmlEncoding encoding) : m_encoding(encoding) {}
    // `raw` decoded onto the end of `out`; `last` when nothing follows it.
    void decode(std::string_view raw, bool last, std::string& out);

private:
    void emit(char32_t code, std::string& out);

    XmlEncoding m_encoding;
    uint8_t m_pending[4] = {};
    size_t m_pending_size = 0;
    char32_t m_high = 0;  // a high surrogate waiting for its low one
    bool m_started = false;
};

// A whole part as UTF-8 (its bytes as they are when they are UTF-8 already).
std::string xml_utf8(std::string bytes);

// Appends `raw` (an attribute value, character data, or a CDATA section's content when `cdata`)
// to `out` with its references replaced and its line ends normalised (in an attribute value,
// white space made blanks); false for a reference read otherwise here.
bool append_xml_text(std::string_view raw, bool attribute, bool cdata, std::string& out);

// A text of a row's bytes: a piece of them, or (`decoded`) of the texts made of them with their
// references replaced.
struct XmlRowText {
    uint32_t offset = 0;
    uint32_t length = 0;
    bool decoded = false;
};

// The bytes of a row a scanner reads, and the texts it decodes from them.
class XmlRowTexts {
public:
    void reset(std::string_view row) {
        m_row = row;
        m_decoded.clear();
    }
    std::string_view view(const XmlRowText& text) const {
        return std::string_view((text.decoded ? m_decoded.data() : m_row.data()) + text.offset, text.length);
    }
    // A piece of the row as it is.
    XmlRowText piece(std::string_view raw) const {
        return XmlRowText{static_cast<uint32_t>(raw.data() - m_row.data()), static_cast<uint32_t>(raw.size()), false};
    }
    // A piece of the row (an attribute value, character data, a CDATA section's content) as
    // `append_xml_text` reads it, or as it is when `plain`; false as there.
    bool decode(std::string_view raw, bool attribute, bool cdata, bool plain, XmlRowText& text) {
        if (plain) {
            text = piece(raw);
            return true;
        }
        const size_t start = m_decoded.size();
        if (!append_xml_text(raw, attribute, cdata, m_decoded)) return false;
        text = XmlRowText{static_cast<uint32_t>(start), static_cast<uint32_t>(m_decoded.size() - start), true};
        return true;
    }
    // The decoded texts, for a scanner that builds one of several pieces at their end.
    std::string& decoded() { return m_decoded; }

private:
    std::string_view m_row;
    std::string m_decoded;
};

// The deepest nesting `scan_xml_element` reads.
inline constexpr size_t kXmlMostOpen = 64;

// Reads the one element that `bytes` hold, all of them, calling in document order the handler's
//   bool open(std::string_view name)  at a start tag, before its attributes;
//   bool attribute(std::string_view name, std::string_view value, bool plain);
//   bool close()  when the innermost open element ends (a self-closing one at once);
//   bool text(std::string_view raw, bool cdata, bool plain)  for character data and CDATA
// (`plain` when it holds nothing to replace). Comments are passed over. False when the handler
// says no, or for bytes read otherwise here: a processing instruction, a declaration, NUL, a
// name outside ASCII, a mismatched end tag, nesting deeper than `kXmlMostOpen`, bytes after the
// element.
// (Flattened: the handler's calls are inlined into the one loop, as a scanner of its own would
// have them.)
template <class Handler>
[[gnu::flatten]] bool scan_xml_element(std::string_view bytes, Handler& handler) {
    if (bytes.empty() || bytes[0] != '<' || bytes.size() > UINT32_MAX) return false;
    std::array<std::string_view, kXmlMostOpen> open;
    size_t depth = 0;
    const size_t size = bytes.size();
    const auto spaces = [&](size_t at) {
        while (at < size && xml_byte_is(bytes[at], kXmlSpace)) ++at;
        return at;
    };
    const auto close = [&]() {
        --depth;
        return handler.close();
    };
    // A start tag at `pos`; `pos` moves past it.
    const auto start_tag = [&](size_t& pos) {
        size_t at = pos + 1;
        if (at >= size || !xml_byte_is(bytes[at], kXmlNameStart)) return false;
        while (at < size && xml_byte_is(bytes[at], kXmlNameChar)) ++at;
        const std::string_view name = bytes.substr(pos + 1, at - pos - 1);
        if (depth >= kXmlMostOpen || !handler.open(name)) return false;
        open[depth++] = name;
        while (true) {
            const size_t space = at;
            at = spaces(at);
            if (at >= size) return false;
            const char c = bytes[at];
            if (c == '>') {
                pos = at + 1;
                return true;
            }
            if (c == '/') {
                if (at + 1 >= size || bytes[at + 1] != '>') return false;
                pos = at + 2;
                return close();
            }
            if (at == space || !xml_byte_is(c, kXmlNameStart)) return false;
            const size_t name_start = at;
            while (at < size && xml_byte_is(bytes[at], kXmlNameChar)) ++at;
            const std::string_view attribute = bytes.substr(name_start, at - name_start);
            at = spaces(at);
            if (at >= size || bytes[at] != '=') return false;
            at = spaces(at + 1);
            if (at >= size || (bytes[at] != '"' && bytes[at] != '\'')) return false;
            const char quote = bytes[at++];
            const size_t value_start = at;
            bool plain = true;
            while (true) {
                if (at >= size) return false;
                const char v = bytes[at];
                if (xml_byte_is(v, kXmlValueStop)) {
                    if (v == quote) break;
                    if (v == '\0') return false;
                    if (v != '"' && v != '\'') plain = false;
                }
                ++at;
            }
            if (!handler.attribute(attribute, bytes.substr(value_start, at - value_start), plain)) return false;
            ++at;
        }
    };
    const auto end_tag = [&](size_t& pos) {
        size_t at = pos + 2;
        const size_t name_start = at;
        while (at < size && xml_byte_is(bytes[at], kXmlNameChar)) ++at;
        if (depth == 0) return false;
        // Names are short: compared in place rather than by a call.
        const std::string_view expected = open[depth - 1];
        if (at - name_start != expected.size()) return false;
        for (size_t i = 0; i < expected.size(); ++i) {
            if (bytes[name_start + i] != expected[i]) return false;
        }
        at = spaces(at);
        if (at >= size || bytes[at] != '>') return false;
        pos = at + 1;
        return close();
    };
    size_t pos = 0;
    do {
        if (pos >= size) return false;
        if (bytes[pos] != '<') {
            if (depth == 0) return false;
            size_t at = pos;
            bool plain = true;
            while (true) {
                if (at >= size) return false;
                const char c = bytes[at];
                if (xml_byte_is(c, kXmlTextStop)) {
                    if (c == '<') break;
                    if (c == '\0') return false;
                    plain = false;
                }
                ++at;
            }
            if (!handler.text(bytes.substr(pos, at - pos), false, plain)) return false;
            pos = at;
            continue;
        }
        const std::string_view rest = bytes.substr(pos);
        if (rest.size() > 1 && rest[1] == '/') {
            if (!end_tag(pos)) return false;
        } else if (rest.size() > 1 && rest[1] != '!') {
            if (!start_tag(pos)) return false;
        } else if (rest.starts_with("<!--")) {
            const size_t end = bytes.find("-->", pos + 4);
            if (end == std::string_view::npos || std::memchr(bytes.data() + pos, 0, end - pos)) return false;
            pos = end + 3;
        } else if (rest.starts_with("<![CDATA[") && depth > 0) {
            const size_t end = bytes.find("]]>", pos + 9);
            if (end == std::string_view::npos || std::memchr(bytes.data() + pos, 0, end - pos)) return false;
            const std::string_view data = bytes.substr(pos + 9, end - pos - 9);
            if (!handler.text(data, true, data.find('\r') == std::string_view::npos)) return false;
            pos = end + 3;
        } else {
            return false;
        }
    } while (depth > 0);
    return pos == size;
}

}  // namespace yolt
