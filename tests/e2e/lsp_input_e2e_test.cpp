// `yolt --lsp` fed hostile or unusual messages: the server answers through its invalid-message
// path or reads on, and never crashes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_folder.hpp"

namespace {

using yolt_test::FixtureCopy;
using yolt_test::ToolRun;

std::string framed(const std::string& content) {
    return "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content;
}

// The handshake, then the given messages, as the server's standard input.
ToolRun lsp_session(const std::vector<std::string>& messages) {
    std::string input =
        framed(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}})") +
        framed(R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
    for (const std::string& message : messages) input += framed(message);
    FixtureCopy copy("");
    copy.write("session.in", input);
    return copy.run("--lsp <session.in");
}

TEST(LspInput, DeeplyNestedContentIsAnInvalidMessage) {
    const size_t depth = 80000;
    const std::string deep = R"({"jsonrpc":"2.0","method":"x","params":{"a":)" + std::string(depth, '[') +
                             std::string(depth, ']') + R"(,"b":1}})";
    ToolRun run = lsp_session({deep});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "lsp server error: invalid JSON-RPC message: the content nests deeper than 128 levels\n");
}

TEST(LspInput, ALoneSurrogateEscapeInADocumentReadsAsTheReplacementCharacter) {
    const std::string uri = "file:///nowhere/book.yolt";
    ToolRun run = lsp_session({
        R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":")" + uri +
            R"(","languageId":"yolt","version":1,"text":"let s = \"a\ud800\"\nlen(s) \udc00"}}})",
        R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})",
        R"({"jsonrpc":"2.0","method":"exit"})",
    });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The string holds U+FFFD; the one outside it is the document's first error.
    EXPECT_NE(run.out.find(R"({"range":{"start":{"line":1,"character":7},"end":{"line":1,"character":8}},)"
                           R"("severity":1,"source":"yoltrun","message":"SyntaxError: Unexpected character ')"
                           "\xEF\xBF\xBD"
                           R"('."})"),
              std::string::npos)
        << run.out;
}

}  // namespace
