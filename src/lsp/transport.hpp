#pragma once
// The language server's transport: a reader thread that parses framed messages from an input
// descriptor into the incoming channel, a writer thread that writes the outgoing channel's
// messages framed to an output descriptor, the initialize handshake and the shutdown sequence.
// The request loop sees only the two channels.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "engine/ground/error.hpp"
#include "lsp/channel.hpp"
#include "lsp/json_rpc.hpp"

namespace yolt::lsp {

inline constexpr std::chrono::milliseconds kExitWait{30000};

class Connection {
public:
    Connection(std::shared_ptr<Channel<Message>> incoming, std::shared_ptr<Channel<Message>> outgoing)
        : m_incoming(std::move(incoming)), m_outgoing(std::move(outgoing)) {}

    // The next incoming message; nothing once the reader has closed the incoming channel
    // (end of input, an `exit` notification, or a read failure).
    std::optional<Message> receive() { return m_incoming->receive(); }
    Channel<Message>::Wait receive_for(std::chrono::milliseconds timeout, std::optional<Message>& message) {
        return m_incoming->receive_for(timeout, message);
    }
    // Whether a message waiting to be received satisfies `match`.
    template <class Match>
    bool queued(Match&& match) const {
        return m_incoming->any_queued(std::forward<Match>(match));
    }
    // Queues a message for the writer; fails once the outgoing channel is closed.
    Status send(Message message);
    // Lets the writer finish once it has written what is queued.
    void close_outgoing() { m_outgoing->close(); }
    bool incoming_closed() const { return m_incoming->closed(); }

private:
    std::shared_ptr<Channel<Message>> m_incoming;
    std::shared_ptr<Channel<Message>> m_outgoing;
};

struct Transport;

// The reader and writer threads and the failure each of them met.
class IoThreads {
public:
    IoThreads() = default;
    IoThreads(IoThreads&&) = default;
    IoThreads& operator=(IoThreads&&) = delete;
    // Threads still running when this is dropped are left to end with the process.
    ~IoThreads();

    // Waits for both threads; the reader's failure first, then the writer's.
    Status join();
    // What made the reader stop early, once the incoming channel is closed (the reader
    // records it before it closes the channel); nothing while it may still be running.
    std::optional<std::string> reader_failure(const Connection& connection) const;

private:
    friend Result<Transport> start_transport(int input_fd, int output_fd);
    struct Failures {
        std::optional<std::string> reader;
        std::optional<std::string> writer;
    };
    std::thread m_reader;
    std::thread m_writer;
    std::shared_ptr<Failures> m_failures;
};

struct Transport {
    Connection connection;
    IoThreads threads;
};

// Starts both threads over the descriptors (standard input and output for the server); fails
// with the memory error when one cannot be started (no memory left for its stack).
Result<Transport> start_transport(int input_fd, int output_fd);

// Waits for the client's `initialize` request, answers it with {"capabilities": ...}, waits
// for the `initialized` notification and gives back the initialize parameters.
Result<Json> initialize(Connection& connection, const Json& capabilities);

// False when `request` is not `shutdown`. For `shutdown`: answers it with a null result, waits
// up to `wait` for the `exit` notification and answers true, or fails when another message,
// the end of the messages or the time limit comes first.
Result<bool> handle_shutdown(Connection& connection, const Request& request,
                             std::chrono::milliseconds wait = kExitWait);

}  // namespace yolt::lsp
