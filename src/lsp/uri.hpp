#pragma once
// URIs of documents: parsed into their parts, rendered back to one canonical text (so that two
// spellings of one URI name one document), and a `file` URI turned into a local path.
#include <optional>
#include <string>
#include <string_view>

#include "engine/ground/error.hpp"

namespace yolt::lsp {

struct Uri {
    std::string scheme;                    // lower case
    std::optional<std::string> authority;  // after "//", when present
    std::string path;                      // still percent-encoded
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// Fails on a missing or malformed scheme and on a '%' that does not start two hex digits.
Result<Uri> parse_uri(std::string_view text);

// The canonical text: the scheme in lower case, a percent-encoded letter, digit or "-._~"
// decoded, every other escape written with upper-case hex digits, and bytes that may not
// stand bare in their part (a space, a non-ASCII byte) percent-encoded.
std::string render_uri(const Uri& uri);

// The local path of a `file` URI with an empty or "localhost" authority and neither query
// nor fragment; nothing for any other URI (and for a path that decodes to a NUL byte).
std::optional<std::string> uri_to_file_path(const Uri& uri);

}  // namespace yolt::lsp
