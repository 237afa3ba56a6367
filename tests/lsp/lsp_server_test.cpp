// Sessions with `yolt --lsp` as a child process: the message loop, the documents it keeps and
// the ways a session ends.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lsp_process.hpp"

namespace yolt::testing {
namespace {

// No test creates this file; the server gets the text from didOpen. The hyphens in the path are
// needed by the test that spells them as percent escapes.
const std::string kUri = "file:///tmp/yolt-lsp-test/book.yolt";

Json diagnostics_of(const Json& message) {
    EXPECT_EQ(message["method"], "textDocument/publishDiagnostics") << message.dump();
    return message["params"]["diagnostics"];
}

// The orderly end: `shutdown` is answered with null, then `exit` ends the server with status 0.
void shutdown_and_exit(LspProcess& server, int id) {
    server.request(id, "shutdown", nullptr);
    EXPECT_EQ(server.receive()->dump(), R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":null})");
    server.notify("exit", nullptr);
    // wait_exit also closes the input, but an input that ends after shutdown gives status 1, so
    // the 0 shows that the exit notification was read.
    EXPECT_EQ(server.wait_exit(), 0);
    EXPECT_EQ(server.stderr_text(), "");
}

// The answer is compared as a whole text, so a new capability has to be added here. The 1 for
// textDocumentSync means that the client sends the full text with each change, and the empty
// completionProvider object announces completion without options.
TEST(LspServer, InitializeAnswersExactlyTheThreeCapabilities) {
    LspProcess server;
    Json answer = server.handshake();
    EXPECT_EQ(answer.dump(),
              R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"textDocumentSync":1,"hoverProvider":true,"completionProvider":{}}}})");
    shutdown_and_exit(server, 2);
}

TEST(LspServer, DocumentsAreOpenedChangedAndClosed) {
    LspProcess server;
    server.handshake();

    // Hover and completion on a document that was never opened.
    server.request(2, "textDocument/hover", position_params(kUri, 0, 0));
    EXPECT_EQ(server.receive()->dump(), R"({"jsonrpc":"2.0","id":2,"result":null})");
    server.request(3, "textDocument/completion", position_params(kUri, 0, 0));
    EXPECT_EQ(server.receive()->dump(), R"({"jsonrpc":"2.0","id":3,"result":[]})");

    // Opening a document publishes its diagnostics without a request. The server's messages arrive
    // in one stream, so this one has to be received before the answer to a later request can be
    // read.
    server.notify("textDocument/didOpen", open_params(kUri, "let x = 1\nx + true"));
    Json published = *server.receive();
    EXPECT_EQ(published["params"].dump(),
              R"({"uri":"file:///tmp/yolt-lsp-test/book.yolt","diagnostics":[{"range":{"start":{"line":1,"character":2},"end":{"line":1,"character":3}},)"
              R"("severity":1,"source":"yoltrun","message":"TypeError: \"+\" is not defined for a whole number and a boolean."}]})");

    // Of three changes only the last counts, whatever range the others carry.
    Json change{{"textDocument", {{"uri", kUri}, {"version", 2}}},
                {"contentChanges",
                 {{{"text", "1 +"}}, {{"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 1}}}}}, {"text", "nope"}},
                  {{"text", "let y = 2\ny * 3"}}}}};
    // The first text would give a parse error and the second an unknown name. The empty list
    // expected below can therefore come only from the third text.
    server.notify("textDocument/didChange", change);
    EXPECT_EQ(diagnostics_of(*server.receive()).dump(), "[]");

    // An empty list of changes publishes nothing and keeps the text: the next message is the
    // hover's answer, computed on the stored text.
    server.notify("textDocument/didChange", Json{{"textDocument", {{"uri", kUri}, {"version", 3}}}, {"contentChanges", Json::array()}});
    server.request(4, "textDocument/hover", position_params(kUri, 1, 4));
    EXPECT_EQ(server.receive()->dump(),
              R"({"jsonrpc":"2.0","id":4,"result":{"contents":{"kind":"markdown","value":"script result type: `int`"},)"
              R"("range":{"start":{"line":1,"character":4},"end":{"line":1,"character":5}}}})");

    // Another spelling of the same URI names the same document.
    server.request(5, "textDocument/hover", position_params("FILE:///tmp/yolt%2Dlsp%2dtest/book.yolt", 1, 0));
    // The name y covers characters 0 to 1. For a document it does not know, the server would
    // answer null and there would be no range.
    EXPECT_EQ((*server.receive())["result"]["range"]["end"]["character"], 1);

    // Closing clears the client's diagnostics; the document is gone afterwards.
    server.notify("textDocument/didClose", Json{{"textDocument", {{"uri", kUri}}}});
    EXPECT_EQ(server.receive()->dump(),
              R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":"file:///tmp/yolt-lsp-test/book.yolt","diagnostics":[]}})");
    server.request(6, "textDocument/hover", position_params(kUri, 0, 0));
    EXPECT_EQ(server.receive()->dump(), R"({"jsonrpc":"2.0","id":6,"result":null})");

    // Reopening publishes again.
    server.notify("textDocument/didOpen", open_params(kUri, "1 +"));
    // The text "1 +" has one error, so this list differs from the empty one that closing sent.
    EXPECT_EQ(diagnostics_of(*server.receive()).size(), 1u);

    shutdown_and_exit(server, 7);
}

TEST(LspServer, UnhandledMethodsAndMalformedParametersOfRequestsGetErrorAnswers) {
    LspProcess server;
    server.handshake();
    server.notify("textDocument/didOpen", open_params(kUri, "round(2.5)"));
    // Takes the diagnostics published for the opened document out of the stream, so that each
    // receive below gets the answer to the request just before it.
    server.receive();
    // A request must be answered even when its method is not handled, here with the protocol's
    // code -32601. Malformed parameters of a request get -32602, and the message names the member
    // at fault by its path.
    server.request(2, "textDocument/definition", position_params(kUri, 0, 0));
    EXPECT_EQ(server.receive()->dump(),
              R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"unhandled method \"textDocument/definition\""}})");
    server.request(3, "textDocument/hover", Json{{"textDocument", {{"uri", kUri}}}});
    EXPECT_EQ(server.receive()->dump(),
              R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"textDocument/hover: params.position is missing"}})");
    // Lines and characters are unsigned 32-bit numbers in the server, so -1 is refused and not
    // turned into a large line number.
    server.request(4, "textDocument/hover", position_params(kUri, -1, 0));
    EXPECT_EQ((*server.receive())["error"]["message"],
              "textDocument/hover: params.position.line is not a whole number from 0 to 4294967295");
    // The position is missing here too, but the URI is what gets reported.
    server.request(5, "textDocument/completion", Json{{"textDocument", {{"uri", "no scheme"}}}});
    EXPECT_EQ((*server.receive())["error"]["message"], "textDocument/completion: params.textDocument.uri: the URI no scheme has no scheme");
    // A notification of another method, an exit included, is not answered; the server goes on.
    server.notify("$/setTrace", Json{{"value", "off"}});
    server.request(6, "textDocument/hover", position_params(kUri, 0, 1));
    EXPECT_EQ((*server.receive())["result"]["contents"]["value"], "```yolt\nround(…)\n```\n\nbuilt-in function — 1–3 arguments");
    server.request(7, "textDocument/completion", position_params(kUri, 0, 1));
    Json items = (*server.receive())["result"];
    ASSERT_TRUE(items.is_array());
    // A loose lower bound: the exact list belongs to the completion tests, and this one shows that
    // the builtins reach the client through the server.
    EXPECT_GT(items.size(), 20u);
    // No shutdown was sent, yet the status is 0: an input that simply ends is a normal end, unlike
    // an exit notification without shutdown.
    EXPECT_EQ(server.wait_exit(), 0);  // the end of the input ends the session
    EXPECT_EQ(server.stderr_text(), "");
}

// An editor sends a change per keystroke. Of several changes of a document waiting behind a
// long check (another document's first load of a data file), only the newest is checked: the
// diagnostics published are its own, the earlier versions' are never sent, and a request after
// them reads the newest text.
TEST(LspServer, OnlyTheNewestOfSeveralWaitingChangesIsChecked) {
    std::string pattern = (std::filesystem::temp_directory_path() / "yolt_lsp_queue_XXXXXX").string();
    // mkdtemp replaces the six X in place, so the folder's name can be read from pattern only
    // after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path folder = pattern;
    {
        // The inner block closes the stream, so that all rows are on disk before the server loads
        // the file. The 400,000 rows make that first load slow enough for the messages behind it
        // to queue up.
        std::ofstream rows(folder / "rows.csv");
        rows << "n,s\n";
        for (int row = 0; row < 400'000; ++row) rows << row << ",r" << row % 977 << "\n";
    }
    const std::string typed = "file://" + (folder / "typed.yolt").string();
    const std::string loads = "file://" + (folder / "loads.yolt").string();
    LspProcess server;
    server.handshake();
    // The document is opened and its diagnostics are received before the burst, so whatever is
    // published for it later comes from the changes.
    server.notify("textDocument/didOpen", open_params(typed, "1"));
    EXPECT_EQ((*server.receive())["params"]["uri"], typed);

    // All messages are framed into one string and sent in one go. Sent one by one, an early change
    // might be checked before the next one arrives.
    std::string burst;
    auto queue = [&](const Json& message) {
        const std::string text = message.dump();
        burst += "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
    };
    queue({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"},
           {"params", open_params(loads, "let t = load(\"rows.csv\")\nrowcount(t)")}});
    for (int version = 2; version <= 6; ++version) {
        // Versions 2 to 5 are single unknown names, unknown_2 to unknown_5, and each would publish
        // an error if it were checked. Version 6 is valid and publishes an empty list.
        const std::string text = version < 6 ? "unknown_" + std::to_string(version) : "let v = 5\nv";
        queue({{"jsonrpc", "2.0"}, {"method", "textDocument/didChange"},
               {"params", {{"textDocument", {{"uri", typed}, {"version", version}}}, {"contentChanges", {{{"text", text}}}}}}});
    }
    queue({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "textDocument/hover"}, {"params", position_params(typed, 1, 0)}});
    server.send_raw(burst);

    // The order matters: first the slow document, then one message for the five changes, then the
    // hover. A published older version would arrive in place of one of these and fail a
    // comparison.
    const Json first = *server.receive();
    EXPECT_EQ(first["params"]["uri"], loads);
    EXPECT_EQ(diagnostics_of(first).dump(), "[]");
    const Json newest = *server.receive();
    EXPECT_EQ(newest["params"]["uri"], typed);
    EXPECT_EQ(diagnostics_of(newest).dump(), "[]");  // none of the unknown names
    const Json hover = *server.receive();
    EXPECT_EQ(hover["id"], 2);
    EXPECT_NE(hover["result"]["contents"]["value"].get<std::string>().find("int"), std::string::npos) << hover.dump();
    // The server is stopped before the folder is removed, so the data file is not deleted while it
    // may still be in use.
    shutdown_and_exit(server, 3);
    std::filesystem::remove_all(folder);
}

// The messages sent after the handshake, and the exit status and standard error expected once the
// input is closed.
struct EndCase {
    std::string name;
    std::vector<std::string> after_handshake;  // raw JSON texts
    int status;
    std::string stderr_text;
};

TEST(LspServer, SessionsEndWithTheirStatusAndMessage) {
    // Each failure gives status 1 and one line on standard error. After shutdown, exit is the one
    // message accepted, and a missing exit counts as a failure too. Malformed parameters end the
    // session when they come in a notification, which has no answer to carry the error; in a
    // request they get an error answer and the session goes on.
    const std::vector<EndCase> cases = {
        {"exit without shutdown", {R"({"jsonrpc":"2.0","method":"exit"})"}, 1,
         "lsp server error: exit notification came without a shutdown request\n"},
        {"a message between shutdown and exit",
         {R"({"jsonrpc":"2.0","id":9,"method":"shutdown"})", R"({"jsonrpc":"2.0","id":10,"method":"textDocument/hover"})"}, 1,
         "lsp server error: unexpected message during shutdown: request \"textDocument/hover\" (id 10)\n"},
        {"the input ends after shutdown", {R"({"jsonrpc":"2.0","id":9,"method":"shutdown"})"}, 1,
         "lsp server error: channel disconnected waiting for exit notification\n"},
        {"malformed parameters of a notification",
         {R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///a.yolt"}}})"}, 1,
         "lsp server error: malformed LSP message: textDocument/didOpen: params.textDocument.text is missing\n"},
        {"content that is not JSON-RPC", {R"([1, 2])"}, 1,
         "lsp server error: invalid JSON-RPC message: the content is not a JSON object\n"},
        {"responses from the client are ignored", {R"({"jsonrpc":"2.0","id":3,"result":{}})"}, 0, ""},
    };
    for (const auto& c : cases) {
        LspProcess server;
        server.handshake();
        for (const auto& text : c.after_handshake) {
            // The text is framed as it stands, without building a message from it, so content that
            // is not a JSON-RPC object reaches the server as well.
            server.send_raw("Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text);
        }
        // Closing the input here ends the sessions that their messages leave running, such as the
        // one with the ignored response. It has to come before the next comparison, because
        // standard error is collected during this call.
        EXPECT_EQ(server.wait_exit(), c.status) << c.name;
        EXPECT_EQ(server.stderr_text(), c.stderr_text) << c.name;
    }
}

// There is no handshake here. The refused request leaves the server running, which the later exit
// notification shows by ending it with a message of its own.
TEST(LspServer, BeforeInitializeRequestsAreRefusedAndExitEndsTheServer) {
    LspProcess server;
    server.request(1, "textDocument/hover", position_params(kUri, 0, 0));
    // The raw string needs the delimiter j because the text contains a closing bracket followed by
    // a quotation mark, which would end a plain raw string.
    EXPECT_EQ(server.receive()->dump(),
              R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32002,"message":"expected initialize request, got request \"textDocument/hover\" (id 1)"}})j");
    server.notify("exit", nullptr);
    EXPECT_EQ(server.wait_exit(), 1);
    EXPECT_EQ(server.stderr_text(), "lsp server error: expected initialize request, got notification \"exit\"\n");
}

}  // namespace
}  // namespace yolt::testing
