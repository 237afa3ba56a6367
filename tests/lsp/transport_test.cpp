/*
 * Feeds the LSP transport layer from its lowest level up and compares exact texts. Raw bytes go
 * through a real pipe into FrameReader, JSON texts go through parse_message and back out of
 * write_message, and parsed messages go through in-memory channels into initialize and
 * handle_shutdown. The channel tests queue their input before the call under test, so these
 * operations run on the test's own thread with no peer answering them. Replies are then taken from
 * the outgoing channel in the order they were sent.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "lsp/framing.hpp"
#include "lsp/json_rpc.hpp"
#include "lsp/transport.hpp"

namespace yolt::lsp {
namespace {

// A pipe whose write end is filled with `bytes` and then closed.
struct FilledPipe {
    // Stays -1 until the constructor has made the pipe. The object owns this end only; the writer
    // thread owns the other.
    int read_fd = -1;
    explicit FilledPipe(const std::string& bytes) {
        int fds[2];
        // EXPECT rather than ASSERT, because ASSERT returns from the function and GoogleTest does
        // not allow that in a constructor.
        EXPECT_EQ(pipe(fds), 0);
        read_fd = fds[0];
        // A pipe holds a limited number of bytes (64 KiB by default on Linux), so writing a
        // 200000-byte message from the test thread would block before anything reads it. The
        // lambda copies the text and the descriptor, so it needs nothing from this object after
        // the constructor returns.
        std::thread writer([fd = fds[1], bytes] {
            size_t done = 0;
            while (done < bytes.size()) {
                // write may take fewer bytes than it is offered, so `done` moves on by what was
                // taken and the rest is offered again.
                ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            // Closing the write end is what lets the reader see end of input; while it stays open,
            // a read on the emptied pipe waits.
            close(fd);
        });
        writer.detach();
    }
    ~FilledPipe() { close(read_fd); }
};

// Collects contents until the reader reports an error or the end of input. `failure` is assigned
// only on an error, so callers pass an empty string and read a still empty one as an end between
// two messages.
std::vector<std::string> read_all(const std::string& bytes, std::string& failure) {
    FilledPipe input(bytes);
    FrameReader reader(input.read_fd);
    std::vector<std::string> contents;
    while (true) {
        auto next = reader.next();
        if (!next.ok()) {
            failure = next.error().message;
            break;
        }
        // Two layers: the result says whether reading worked, and the optional inside it is empty
        // at the end of input. The content therefore takes two dereferences below.
        if (!*next) break;
        contents.push_back(**next);
    }
    return contents;
}

TEST(Framing, ReadsMessagesBackToBackWithAnyHeaderCaseAndOtherHeaders) {
    // Longer than a default Linux pipe, so this content has to be put together from several reads.
    std::string big(200000, 'x');
    // The first content is directly followed by the next header, so the reader must take exactly 2
    // bytes: one more would eat the 'c' of "content-length". That second header also has no space
    // after its colon and is not the last header of its message.
    std::string bytes = "Content-Length: 2\r\n\r\n{}content-length:3\r\nContent-Type: application/vscode-jsonrpc\r\n\r\n[1]" +
                        std::string("Content-Length: ") + std::to_string(big.size()) + "\r\n\r\n" + big;
    std::string failure;
    auto contents = read_all(bytes, failure);
    EXPECT_EQ(failure, "");
    ASSERT_EQ(contents.size(), 3u);
    EXPECT_EQ(contents[0], "{}");
    EXPECT_EQ(contents[1], "[1]");
    EXPECT_EQ(contents[2], big);
}

TEST(Framing, BrokenFramesAreErrors) {
    struct Case {
        std::string bytes;
        std::string failure;
    };
    // Empty input is the one case without a failure: ending before any header is the normal end.
    // The oversized length comes with no content, yet the size is reported and not a cut-off
    // message, so the limit is judged from the header alone. Likewise the 10000-character header
    // has no line end and is still reported as too long.
    const std::vector<Case> cases = {
        {"", ""},
        {"Content-Type: x\r\n\r\n{}", "a message has no Content-Length header"},
        {"Content-Length: two\r\n\r\n{}", "the Content-Length header is not a number"},
        {"Content-Length: -2\r\n\r\n{}", "the Content-Length header is not a number"},
        {"Content-Length: 99999999999\r\n\r\n", "a message is larger than 64 MiB"},
        {"Content-Length: 10\r\n\r\n{}", "the input ended inside a message"},
        {"Content-Length: 10\r\n", "the input ended inside a message header"},
        {"garbage\r\n\r\n", "a message header line has no ':'"},
        {"X-Long: " + std::string(10000, 'a'), "a message header line is too long"},
    };
    for (const auto& c : cases) {
        std::string failure;
        auto contents = read_all(c.bytes, failure);
        // No case yields a message before its failure. Only 40 bytes are printed, which keeps the
        // long header out of the test log.
        EXPECT_TRUE(contents.empty()) << c.bytes.substr(0, 40);
        EXPECT_EQ(failure, c.failure) << c.bytes.substr(0, 40);
    }
}

TEST(JsonRpc, MessagesOfEachKindAreReadAndWritten) {
    auto request = parse_message(R"({"jsonrpc":"2.0","id":"a1","method":"textDocument/hover","params":{"x":1}})");
    ASSERT_TRUE(request.ok());
    // A text id is described with its quotes and a number without them, so "a1" and 4 stay
    // distinguishable in error messages.
    EXPECT_EQ(describe_message(*request), "request \"textDocument/hover\" (id \"a1\")");
    EXPECT_EQ(write_message(*request), R"({"jsonrpc":"2.0","id":"a1","method":"textDocument/hover","params":{"x":1}})");

    auto note = parse_message(R"({"jsonrpc":"2.0","method":"exit"})");
    ASSERT_TRUE(note.ok());
    EXPECT_TRUE(is_notification(*note, "exit"));
    // Missing params stay missing when written; no null or empty object is put in their place.
    EXPECT_EQ(write_message(*note), R"({"jsonrpc":"2.0","method":"exit"})");

    auto response = parse_message(R"({"jsonrpc":"2.0","id":4,"error":{"code":-1,"message":"no"}})");
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(describe_message(*response), "response (id 4)");
    EXPECT_EQ(write_message(error_response(7, kMethodNotFound, "unhandled")),
              R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"unhandled"}})");
    // A null result must still be written as a member, since parse_message refuses a response that
    // has neither result nor error.
    EXPECT_EQ(write_message(result_response(8, nullptr)), R"({"jsonrpc":"2.0","id":8,"result":null})");
    // Text that is not UTF-8 is written with replacement characters instead of failing.
    EXPECT_EQ(write_message(notification("m", Json("\xFF"))), "{\"jsonrpc\":\"2.0\",\"method\":\"m\",\"params\":\"\xEF\xBF\xBD\"}");
}

TEST(JsonRpc, ContentThatIsNotJsonRpcIsRefused) {
    // Several cases leave out the jsonrpc member and are refused for another reason, so its
    // absence is tolerated and only a wrong value is an error. The transport tests below rely on
    // this for their short messages.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{", "the content is not JSON"},
        {"[1]", "the content is not a JSON object"},
        {R"({"jsonrpc":"1.0","method":"x"})", "the jsonrpc member is not \"2.0\""},
        {R"({"method":5})", "the method is not a text"},
        {R"({"id":1.5,"method":"x"})", "the id is neither a number nor a text"},
        {R"({"params":{}})", "it has neither a method nor an id"},
        {R"({"id":1})", "a response has neither a result nor an error"},
    };
    for (const auto& [text, why] : cases) {
        auto message = parse_message(text);
        ASSERT_FALSE(message.ok()) << text;
        EXPECT_EQ(message.error().message, "invalid JSON-RPC message: " + why) << text;
    }
}

TEST(JsonRpc, NestingIsBoundedAsTheLanguagesJsonReaderBoundsIt) {
    // The message object and its params object are two levels, so `depth - 2` arrays bring the
    // total to `depth`: 126 arrays for 128 levels. `after` lands inside params, behind the closed
    // arrays.
    auto nested = [](size_t depth, std::string_view after) {
        return R"({"jsonrpc":"2.0","method":"x","params":{"a":)" + std::string(depth - 2, '[') + std::string(depth - 2, ']') +
               std::string(after) + "}}";
    };
    EXPECT_TRUE(parse_message(nested(kMaxMessageDepth, R"(,"b":1)")).ok());
    // The deep member followed by another one used to overflow the stack.
    for (size_t depth : {kMaxMessageDepth + 1, size_t{80000}}) {
        auto message = parse_message(nested(depth, R"(,"b":1)"));
        ASSERT_FALSE(message.ok()) << depth;
        EXPECT_EQ(message.error().message, "invalid JSON-RPC message: the content nests deeper than 128 levels");
    }
    // Brackets inside texts are no nesting.
    EXPECT_TRUE(parse_message(R"({"jsonrpc":"2.0","method":"x","params":")" + std::string(1000, '[') + "\\\\\\\"{\"}").ok());
}

TEST(JsonRpc, EscapesOfLoneSurrogatesReadAsTheReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"(\ud800)", fffd},
        {R"(a\uDC00b)", "a" + fffd + "b"},
        {R"(\ud800\ud800)", fffd + fffd},
        {R"(\ud800\n)", fffd + "\n"},
        {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},  // a pair stays one character
        {R"(\udE00\ud83d)", fffd + fffd},
        {R"(\\ud800)", "\\ud800"},  // an escaped backslash, then letters
        {R"(\u00e9)", "\xC3\xA9"},
    };
    for (const auto& [escaped, text] : cases) {
        // The escape is pasted in as JSON source, so the parser sees the backslashes themselves.
        // With no id the message reads as a notification, which std::get below depends on: it
        // throws for any other kind.
        auto message = parse_message(R"({"jsonrpc":"2.0","method":"x","params":")" + escaped + "\"}");
        ASSERT_TRUE(message.ok()) << escaped << ": " << message.error().message;
        EXPECT_EQ(std::get<Notification>(*message).params.get<std::string>(), text) << escaped;
    }
}

// The handshake and shutdown operations over channels fed by the test.
struct Channels {
    std::shared_ptr<Channel<Message>> incoming = std::make_shared<Channel<Message>>();
    std::shared_ptr<Channel<Message>> outgoing = std::make_shared<Channel<Message>>();
    // Must be declared after both channels: members are initialized in declaration order, and this
    // initializer reads the two pointers.
    Connection connection{incoming, outgoing};
    // The text must be a valid message, since value() is taken without a check. A failed ASSERT
    // leaves only this helper, not the calling test.
    void feed(const std::string& text) { ASSERT_TRUE(incoming->send(parse_message(text).value())); }
    // Takes the oldest unsent reply without waiting and gives "" when there is none, so repeated
    // calls walk through the replies in order.
    std::string sent() {
        std::optional<Message> message;
        if (outgoing->receive_for(std::chrono::milliseconds(0), message) != Channel<Message>::Wait::Item) return "";
        return write_message(*message);
    }
};

TEST(Transport, HandshakeRefusesOtherRequestsSkipsNotificationsAndGivesBackTheParameters) {
    Channels channels;
    channels.feed(R"({"jsonrpc":"2.0","id":1,"method":"textDocument/hover"})");
    channels.feed(R"({"jsonrpc":"2.0","method":"textDocument/didOpen"})");
    channels.feed(R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"rootUri":null}})");
    channels.feed(R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
    // The hover request is refused with an error, didOpen is passed over without an answer, and
    // the request with id 2 completes the handshake; its params are what comes back.
    auto params = initialize(channels.connection, Json{{"hoverProvider", true}});
    ASSERT_TRUE(params.ok()) << params.error().message;
    EXPECT_EQ(params->dump(), R"({"rootUri":null})");
    EXPECT_EQ(channels.sent(),
              R"j({"jsonrpc":"2.0","id":1,"error":{"code":-32002,"message":"expected initialize request, got request \"textDocument/hover\" (id 1)"}})j");
    EXPECT_EQ(channels.sent(), R"({"jsonrpc":"2.0","id":2,"result":{"capabilities":{"hoverProvider":true}}})");
}

TEST(Transport, HandshakeFailures) {
    struct Case {
        std::vector<std::string> messages;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {{R"({"jsonrpc":"2.0","method":"exit"})"}, "expected initialize request, got notification \"exit\""},
        {{}, "expected initialize request, got end of input"},
        {{R"({"id":1,"method":"initialize"})", R"({"id":2,"method":"shutdown"})"},
         "expected initialized notification, got: request \"shutdown\" (id 2)"},
        {{R"({"id":1,"method":"initialize"})"}, "expected initialized notification, got: end of input"},
    };
    for (const auto& c : cases) {
        Channels channels;
        for (const auto& message : c.messages) channels.feed(message);
        // Closed only after feeding: queued messages are still delivered, and then the handshake
        // sees the end of input instead of waiting for more. An exit notification ends the
        // handshake, unlike the didOpen that is skipped above.
        channels.incoming->close();
        auto params = initialize(channels.connection, Json::object());
        ASSERT_FALSE(params.ok()) << c.failure;
        EXPECT_EQ(params.error().message, c.failure);
    }
}

TEST(Transport, ShutdownAnswersNullThenWantsExit) {
    const Request shutdown{1, "shutdown", nullptr};
    struct Case {
        std::optional<std::string> next;
        bool close;
        std::string failure;  // empty: success
    };
    const std::vector<Case> cases = {
        {R"({"method":"exit"})", false, ""},
        {R"({"method":"textDocument/didOpen"})", false, "unexpected message during shutdown: notification \"textDocument/didOpen\""},
        {std::nullopt, true, "channel disconnected waiting for exit notification"},
        {std::nullopt, false, "timed out waiting for exit notification"},
    };
    for (const auto& c : cases) {
        Channels channels;
        if (c.next) channels.feed(*c.next);
        if (c.close) channels.incoming->close();
        // The 50 ms bound how long the last case, with an open but silent channel, takes to time
        // out.
        auto handled = handle_shutdown(channels.connection, shutdown, std::chrono::milliseconds(50));
        // Expected in every case, failures included: the null answer goes out whether or not an
        // exit follows.
        EXPECT_EQ(channels.sent(), R"({"jsonrpc":"2.0","id":1,"result":null})");
        if (c.failure.empty()) {
            ASSERT_TRUE(handled.ok()) << handled.error().message;
            EXPECT_TRUE(*handled);
        } else {
            ASSERT_FALSE(handled.ok()) << c.failure;
            EXPECT_EQ(handled.error().message, c.failure);
        }
    }
    // Any other request gives false and sends nothing, leaving the answer to the caller. The
    // silent channel does not become a timeout error here.
    Channels other;
    auto handled = handle_shutdown(other.connection, Request{2, "textDocument/hover", nullptr});
    ASSERT_TRUE(handled.ok());
    EXPECT_FALSE(*handled);
    EXPECT_EQ(other.sent(), "");
}

}  // namespace
}  // namespace yolt::lsp
