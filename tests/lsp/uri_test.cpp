/*
 * Checks that parse_uri and render_uri bring equivalent spellings to one text, and that
 * uri_to_file_path gives a path only for files on this machine. Each text is parsed once and that
 * value feeds both conversions.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lsp/uri.hpp"

namespace yolt::lsp {
namespace {

struct UriCase {
    std::string text;
    std::string rendered;
    // Empty when the URI names no local file: another scheme, a host other than localhost, a
    // query, or an escaped NUL byte.
    std::optional<std::string> path;
};

TEST(Uri, RendersOneCanonicalTextAndConvertsLocalFiles) {
    const std::vector<UriCase> cases = {
        {"file:///home/ana/book.yolt", "file:///home/ana/book.yolt", "/home/ana/book.yolt"},
        {"FILE:///a%2db%7E.yolt", "file:///a-b~.yolt", "/a-b~.yolt"},      // unreserved escapes decoded
        {"file:///a%2fb%3a", "file:///a%2Fb%3A", "/a/b:"},                // others kept, upper-case hex
        {"file:///a b/%C3%A9.yolt", "file:///a%20b/%C3%A9.yolt", "/a b/\xC3\xA9.yolt"},
        {"file:///caf\xC3\xA9", "file:///caf%C3%A9", "/caf\xC3\xA9"},     // bare non-ASCII encoded
        {"file://localhost/x.yolt", "file://localhost/x.yolt", "/x.yolt"},
        {"file://server/share/x.yolt", "file://server/share/x.yolt", std::nullopt},
        {"file:///x.yolt?line=2", "file:///x.yolt?line=2", std::nullopt},
        {"file:///a%00b", "file:///a%00b", std::nullopt},
        {"untitled:Untitled-1", "untitled:Untitled-1", std::nullopt},
        {"vscode-notebook-cell:/n.yolt#W1", "vscode-notebook-cell:/n.yolt#W1", std::nullopt},
    };
    for (const auto& c : cases) {
        auto uri = parse_uri(c.text);
        ASSERT_TRUE(uri.ok()) << c.text;
        EXPECT_EQ(render_uri(*uri), c.rendered) << c.text;
        EXPECT_EQ(uri_to_file_path(*uri), c.path) << c.text;
        // Rendering the rendered text again must change nothing; otherwise one document could end
        // up with two spellings.
        EXPECT_EQ(render_uri(parse_uri(render_uri(*uri)).value()), c.rendered) << "rendering is stable: " << c.text;
    }
}

TEST(Uri, TextsWithoutASchemeOrWithBrokenEscapesAreRefused) {
    // Covers a missing or empty scheme, one starting with a digit or holding a space, and escapes
    // that are cut short or not hexadecimal.
    for (std::string text : {"", "/home/x.yolt", ":x", "1abc:x", "a b:c", "file:///x%2", "file:///x%zz"}) {
        EXPECT_FALSE(parse_uri(text).ok()) << text;
    }
}

}  // namespace
}  // namespace yolt::lsp
