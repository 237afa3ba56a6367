/*
 * Runs the server binary with its standard streams on three pipes and speaks the protocol's
 * framing over them. Messages go out with a Content-Length header; incoming bytes collect in
 * m_buffer until receive can cut a whole message from its front. wait_exit closes the input,
 * drains both outputs, reaps the child and keeps the status in m_status, which also tells the
 * destructor whether the child still has to be killed. Standard error is read in wait_exit alone,
 * so its text is complete only after that call.
 */
#include "lsp_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace yolt::testing {
namespace {

// A write to a pipe may take part of the bytes, so the loop goes on with the rest. A call
// interrupted by a signal is repeated.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t done = ::write(fd, bytes.data(), bytes.size());
        if (done < 0) {
            if (errno == EINTR) continue;
            return;  // the server has closed its input; the test sees what it answered
        }
        bytes.remove_prefix(static_cast<size_t>(done));
    }
}

}  // namespace

LspProcess::LspProcess(std::vector<std::string> extra_args) {
    // Without this, writing to a server that has already ended would kill the test program. With
    // it the write fails and write_all returns. The setting holds for the whole process and is
    // inherited by the child.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    m_pid = fork();
    if (m_pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must not keep in[1]: holding the write end of its own input, it would never
        // see that input end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        std::vector<std::string> args{YOLT_BINARY, "--lsp"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        // The pointers lead into the strings of args, which must not change from here on. execv
        // needs the null pointer as the end of the list.
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(YOLT_BINARY, argv.data());
        // Reached when execv fails. _exit skips the exit handlers and buffered output copied from
        // the test program.
        _exit(127);
    }
    // The parent gives up the child's ends. If it kept out[1] or err[1], reading those pipes would
    // not come to an end when the server exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    m_stdin = in[1];
    m_stdout = out[0];
    m_stderr_fd = err[0];
}

LspProcess::~LspProcess() {
    // Once a status is stored the child has been reaped and its number may belong to another
    // process, so no signal is sent then.
    if (!m_status) {
        kill(m_pid, SIGKILL);
        wait_exit();
    }
    for (int fd : {m_stdin, m_stdout, m_stderr_fd}) {
        if (fd >= 0) close(fd);
    }
}

void LspProcess::send_raw(std::string_view bytes) { write_all(m_stdin, bytes); }

void LspProcess::send(const Json& message) {
    std::string body = message.dump();
    send_raw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

void LspProcess::request(int id, std::string_view method, Json params) {
    send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
}

void LspProcess::notify(std::string_view method, Json params) {
    send(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}});
}

// False stands for a timeout, the end of the output and a failed read alike.
bool LspProcess::read_more(int timeout_ms) {
    pollfd fd{m_stdout, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) return false;
    char chunk[65536];
    ssize_t got = read(m_stdout, chunk, sizeof chunk);
    if (got <= 0) return false;
    m_buffer.append(chunk, static_cast<size_t>(got));
    return true;
}

std::optional<Json> LspProcess::receive(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The time limit covers the whole message, not each read. It is cut off at 0 because poll
    // takes a negative timeout as waiting without end.
    auto left = [&] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long long>(0, ms.count()));
    };
    while (true) {
        size_t header_end = m_buffer.find("\r\n\r\n");
        if (header_end != std::string::npos) {
            const std::string kName = "Content-Length: ";
            size_t at = m_buffer.find(kName);
            // Anything before the header, such as a stray print to standard output, is an error
            // and is not skipped.
            if (at != 0) throw std::runtime_error("unexpected output: " + m_buffer);
            size_t length = std::stoul(m_buffer.substr(kName.size(), header_end - kName.size()));
            // For a 7-byte body the header's text is 17 bytes long, so the body starts at 17 + 4 =
            // 21 and 28 bytes are needed. Bytes after that stay in the buffer for the next call.
            if (m_buffer.size() >= header_end + 4 + length) {
                std::string body = m_buffer.substr(header_end + 4, length);
                m_buffer.erase(0, header_end + 4 + length);
                return Json::parse(body);
            }
        }
        if (!read_more(left())) return std::nullopt;
    }
}

// This uses id 1, so tests number their own requests from 2. The whole answer is returned, with
// its id and result members.
Json LspProcess::handshake(Json initialize_params) {
    request(1, "initialize", std::move(initialize_params));
    std::optional<Json> answer = receive();
    if (!answer) throw std::runtime_error("no answer to initialize");
    notify("initialized", Json::object());
    return *answer;
}

// The -1 makes a second call harmless and tells the destructor that nothing is left to close.
void LspProcess::close_input() {
    if (m_stdin >= 0) close(m_stdin);
    m_stdin = -1;
}

int LspProcess::wait_exit() {
    if (m_status) return *m_status;
    close_input();
    // Both outputs are read to their end, so that a server writing more than a pipe holds
    // cannot block; one that does not end in time is killed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool out_open = true;
    bool err_open = true;
    while (out_open || err_open) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(m_pid, SIGKILL);
            break;
        }
        // poll ignores a negative descriptor. An output that has ended would otherwise be reported
        // ready again and again.
        pollfd fds[2] = {{out_open ? m_stdout : -1, POLLIN, 0}, {err_open ? m_stderr_fd : -1, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
        char chunk[65536];
        if (out_open && fds[0].revents) {
            ssize_t got = read(m_stdout, chunk, sizeof chunk);
            if (got > 0) m_buffer.append(chunk, static_cast<size_t>(got)); else out_open = false;
        }
        if (err_open && fds[1].revents) {
            ssize_t got = read(m_stderr_fd, chunk, sizeof chunk);
            if (got > 0) m_stderr.append(chunk, static_cast<size_t>(got)); else err_open = false;
        }
    }
    int status = 0;
    waitpid(m_pid, &status, 0);
    // A server ended by a signal gets 128 plus the signal's number, so a kill after the time limit
    // shows as 137.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *m_status;
}

Json open_params(std::string_view uri, std::string_view text) {
    return Json{{"textDocument", {{"uri", uri}, {"languageId", "yolt"}, {"version", 1}, {"text", text}}}};
}

// The numbers are passed on unchecked, which lets a test send a negative line.
Json position_params(std::string_view uri, int line, int character) {
    return Json{{"textDocument", {{"uri", uri}}}, {"position", {{"line", line}, {"character", character}}}};
}

}  // namespace yolt::testing
