/*
 * Splits a URI into its parts, writes it back in one canonical spelling, and maps `file` URIs to
 * paths. `parse_uri` checks the escapes but leaves them undecoded in the parts, so that an escaped
 * delimiter isn't mistaken for a real one. `render_uri` and `uri_to_file_path` rely on that check:
 * they read the two digits after a '%' without testing them again. A `Uri` filled in by other
 * means must therefore hold well-formed escapes and a lowercase scheme.
 */
#include "lsp/uri.hpp"

namespace yolt::lsp {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_unreserved(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool is_sub_delim(char c) {
    switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')':
        case '*': case '+': case ',': case ';': case '=':
            return true;
        default:
            return false;
    }
}

int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

enum class Part { Authority, Path, QueryOrFragment };

// Whether `c` may stand bare in the part.
bool allowed_bare(char c, Part part) {
    // A bare '?' in a path is not allowed, since it would start the query when the text is parsed
    // again. '%' never gets this far; `canonical_part` handles it first.
    if (is_unreserved(c) || is_sub_delim(c) || c == ':' || c == '@') return true;
    if (part == Part::Authority) return c == '[' || c == ']';
    if (c == '/') return true;
    return part == Part::QueryOrFragment && c == '?';
}

// Takes an unsigned byte so that the shift gives an index from 0 to 15 for bytes above 0x7F too:
// 0xC3 becomes "%C3".
void append_escape(std::string& out, unsigned char byte) {
    constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

std::string canonical_part(std::string_view text, Part part) {
    std::string out;
    out.reserve(text.size());
    for (size_t index = 0; index < text.size(); ++index) {
        char c = text[index];
        if (c == '%') {  // `parse_uri` checked the two hex digits
            auto byte = static_cast<unsigned char>(hex_value(text[index + 1]) * 16 + hex_value(text[index + 2]));
            index += 2;
            // Only unreserved characters lose their escape: "%7e" becomes "~". "%2f" stays
            // escaped, as "%2F", because a bare slash would divide the path differently.
            if (is_unreserved(static_cast<char>(byte))) {
                out += static_cast<char>(byte);
            } else {
                append_escape(out, byte);
            }
        } else if (allowed_bare(c, part)) {
            out += c;
        } else {
            append_escape(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

bool valid_escapes(std::string_view text) {
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '%') continue;
        // Both digits must lie inside the text: "%4" fails here, while "%41" has its last digit at
        // index 2 of 3 and passes.
        if (index + 2 >= text.size()) return false;
        if (hex_value(text[index + 1]) < 0 || hex_value(text[index + 2]) < 0) return false;
        index += 2;
    }
    return true;
}

// Decodes in one pass, so "%2541" gives "%41" and not "A". The result can hold any byte, a zero
// byte included.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '%') {
            out += static_cast<char>(hex_value(text[index + 1]) * 16 + hex_value(text[index + 2]));
            index += 2;
        } else {
            out += text[index];
        }
    }
    return out;
}

std::string ascii_lower_text(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

Result<Uri> parse_uri(std::string_view text) {
    size_t colon = text.find(':');
    // A colon found past index 0 means the text isn't empty, so `text[0]` can be read.
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) {
        return error_new("the URI " + std::string(text) + " has no scheme");
    }
    for (char c : text.substr(0, colon)) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
            return error_new("the URI " + std::string(text) + " has no scheme");
        }
    }
    if (!valid_escapes(text)) return error_new("the URI " + std::string(text) + " has a malformed '%' escape");
    Uri uri;
    uri.scheme = ascii_lower_text(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    // The fragment is cut off before the query is looked for, because a '?' after '#' belongs to
    // the fragment: "a:b#c?d" has the fragment "c?d" and no query. A trailing '#' gives an empty
    // fragment, which is kept apart from none.
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
        uri.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (size_t question = rest.find('?'); question != std::string_view::npos) {
        uri.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        size_t slash = rest.find('/');
        uri.authority = std::string(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    uri.path = std::string(rest);
    return uri;
}

std::string render_uri(const Uri& uri) {
    std::string out = uri.scheme + ":";
    if (uri.authority) out += "//" + canonical_part(*uri.authority, Part::Authority);
    out += canonical_part(uri.path, Part::Path);
    if (uri.query) out += "?" + canonical_part(*uri.query, Part::QueryOrFragment);
    if (uri.fragment) out += "#" + canonical_part(*uri.fragment, Part::QueryOrFragment);
    return out;
}

std::optional<std::string> uri_to_file_path(const Uri& uri) {
    // Even an empty query or fragment rules a path out, since the test is for presence.
    if (uri.scheme != "file" || uri.query || uri.fragment) return std::nullopt;
    if (uri.authority && !uri.authority->empty() && ascii_lower_text(percent_decode(*uri.authority)) != "localhost") {
        return std::nullopt;
    }
    std::string path = percent_decode(uri.path);
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

}  // namespace yolt::lsp
