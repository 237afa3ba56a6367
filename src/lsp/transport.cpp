/*
 * Runs the two threads that move messages between the descriptors and the channels, and the
 * exchanges that open and close a session. Input frames are parsed into the incoming channel; what
 * is sent through `Connection` reaches the writer by the outgoing one. A caller uses
 * `start_transport`, then `initialize`, then offers requests to `handle_shutdown`. The outgoing
 * channel has to be closed before `IoThreads::join`, or the writer keeps waiting for messages. A
 * thread that fails records the reason first and then closes its channel.
 */
#include "lsp/transport.hpp"

#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "lsp/framing.hpp"

namespace yolt::lsp {
namespace {

using MessageChannel = Channel<Message>;

void read_messages(int fd, std::shared_ptr<MessageChannel> incoming, std::optional<std::string>& failure) {
    FrameReader reader(fd);
    while (true) {
        Result<std::optional<std::string>> content = reader.next();
        if (!content.ok()) {
            failure = content.error().message;
            break;
        }
        if (!*content) break;
        Result<Message> message = parse_message(std::move(**content));
        if (!message.ok()) {
            failure = message.error().message;
            break;
        }
        // Asked before the message is moved into the channel. Reading stops after `exit` because
        // another read could block for as long as the client keeps the input open.
        bool is_exit = is_notification(*message, "exit");
        if (!incoming->send(std::move(message).value()) || is_exit) break;
    }
    // Must come after `failure` is set: `reader_failure` reads the record as soon as it sees the
    // channel closed.
    incoming->close();
}

void write_messages(int fd, std::shared_ptr<MessageChannel> outgoing, std::optional<std::string>& failure) {
    while (std::optional<Message> message = outgoing->receive()) {
        Status written = write_frame(fd, write_message(*message));
        if (!written.ok()) {
            failure = written.error().message;
            break;
        }
    }
    // After a failed write this makes later sends fail, instead of queuing messages that no thread
    // will write.
    outgoing->close();
}

}  // namespace

Status Connection::send(Message message) {
    if (!m_outgoing->send(std::move(message))) return error_new("couldn't send a message: the connection is closed");
    return {};
}

// Destroying a `std::thread` that is still joinable terminates the process, and joining here could
// block on a pending read. After `join`, or once moved from, there is nothing left to detach.
IoThreads::~IoThreads() {
    if (m_reader.joinable()) m_reader.detach();
    if (m_writer.joinable()) m_writer.detach();
}

Status IoThreads::join() {
    if (m_reader.joinable()) m_reader.join();
    if (m_writer.joinable()) m_writer.join();
    // Null in a default-constructed or moved-from object. The records are read only after both
    // joins, when neither thread can still be writing them.
    if (!m_failures) return {};
    if (m_failures->reader) return error_new(*m_failures->reader);
    if (m_failures->writer) return error_new(*m_failures->writer);
    return {};
}

std::optional<std::string> IoThreads::reader_failure(const Connection& connection) const {
    if (!m_failures || !connection.incoming_closed()) return std::nullopt;
    return m_failures->reader;
}

Result<Transport> start_transport(int input_fd, int output_fd) {
    auto incoming = std::make_shared<MessageChannel>();
    auto outgoing = std::make_shared<MessageChannel>();
    IoThreads threads;
    // Shared with the threads, so that a detached thread never writes into freed memory.
    threads.m_failures = std::make_shared<IoThreads::Failures>();
    auto failures = threads.m_failures;
    try {
        // Each lambda owns shared pointers to its channel and to the failure record, so the
        // references passed on stay valid even after the `Transport` is gone.
        threads.m_reader = std::thread([input_fd, incoming, failures] { read_messages(input_fd, incoming, failures->reader); });
        threads.m_writer = std::thread([output_fd, outgoing, failures] { write_messages(output_fd, outgoing, failures->writer); });
    } catch (const std::system_error&) {
        // A reader already started is left to end with the process.
        return error_new(std::string(kOutOfMemoryMessage));
    } catch (const std::bad_alloc&) {
        return error_new(std::string(kOutOfMemoryMessage));
    }
    return Transport{Connection(incoming, outgoing), std::move(threads)};
}

Result<Json> initialize(Connection& connection, const Json& capabilities) {
    Json params;
    while (true) {
        std::optional<Message> message = connection.receive();
        if (!message) return error_new("expected initialize request, got end of input");
        if (auto* request = std::get_if<Request>(&*message)) {
            if (request->method == "initialize") {
                params = std::move(request->params);
                TRY_STATUS(connection.send(result_response(request->id, Json{{"capabilities", capabilities}})));
                break;
            }
            // An early request gets an error reply and the wait goes on. Responses, and
            // notifications other than `exit`, are dropped without a reply.
            TRY_STATUS(connection.send(error_response(
                request->id, kServerNotInitialized, "expected initialize request, got " + describe_message(*message))));
            continue;
        }
        if (is_notification(*message, "exit")) {
            return error_new("expected initialize request, got " + describe_message(*message));
        }
    }
    // Nothing is skipped at this point: the very next message must be `initialized`, and even a
    // request in its place fails the handshake.
    std::optional<Message> message = connection.receive();
    if (!message) return error_new("expected initialized notification, got: end of input");
    if (!is_notification(*message, "initialized")) {
        return error_new("expected initialized notification, got: " + describe_message(*message));
    }
    return params;
}

Result<bool> handle_shutdown(Connection& connection, const Request& request, std::chrono::milliseconds wait) {
    if (request.method != "shutdown") return false;
    TRY_STATUS(connection.send(result_response(request.id, nullptr)));
    std::optional<Message> message;
    switch (connection.receive_for(wait, message)) {
        case MessageChannel::Wait::TimedOut: return error_new("timed out waiting for exit notification");
        case MessageChannel::Wait::Closed: return error_new("channel disconnected waiting for exit notification");
        // The other two cases return, so `message` holds a value below the switch.
        case MessageChannel::Wait::Item: break;
    }
    if (!is_notification(*message, "exit")) {
        return error_new("unexpected message during shutdown: " + describe_message(*message));
    }
    return true;
}

}  // namespace yolt::lsp
