/*
 * Cuts a byte stream into messages and writes messages in the same form. Reads collect in one
 * buffer, where `m_start` marks the first unread byte. `next` takes header lines up to the empty
 * one and then the declared number of bytes; whatever was read beyond that stays buffered for the
 * following call.
 */
#include "lsp/framing.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "engine/ground/text_helpers.hpp"

namespace yolt::lsp {
namespace {

// Bounds how much unread text `read_line` gathers while it finds no line break.
constexpr size_t kMaxHeaderLine = 8192;
constexpr size_t kReadChunk = 65536;

ExpressionError read_failure(int code) { return error_new("couldn't read standard input: " + std::string(std::strerror(code))); }

}  // namespace

// Drops the bytes already consumed, then appends one read. This resets `m_start`, so an offset
// into the buffer taken before the call no longer holds.
Result<bool> FrameReader::fill() {
    if (m_start > 0) {
        m_buffer.erase(0, m_start);
        m_start = 0;
    }
    char chunk[kReadChunk];
    while (true) {
        ssize_t got = ::read(m_fd, chunk, sizeof chunk);
        if (got > 0) {
            m_buffer.append(chunk, static_cast<size_t>(got));
            return true;
        }
        if (got == 0) return false;
        // A read interrupted by a signal is simply tried again.
        if (errno != EINTR) return read_failure(errno);
    }
}

Result<std::optional<std::string>> FrameReader::read_line() {
    size_t scanned = m_start;
    while (true) {
        size_t newline = m_buffer.find('\n', scanned);
        if (newline != std::string::npos) {
            size_t end = newline;
            // The first test keeps an empty line from looking at a byte in front of its own start.
            if (end > m_start && m_buffer[end - 1] == '\r') --end;
            std::string line = m_buffer.substr(m_start, end - m_start);
            m_start = newline + 1;
            return std::optional<std::string>(std::move(line));
        }
        if (m_buffer.size() - m_start > kMaxHeaderLine) return error_new("a message header line is too long");
        // `fill` moves the unread bytes to the front: keep the scan position relative to them.
        size_t unread_scanned = m_buffer.size() - m_start;
        bool more = TRY(fill());
        // With `m_start` 10 and 25 bytes buffered, 15 were scanned; after the move the search
        // resumes at 15, the first new byte.
        scanned = m_start + unread_scanned;
        if (!more) {
            // Only an end of input with no leftover bytes gives nothing; `next` accepts that
            // before the first header line and nowhere else.
            if (m_start == m_buffer.size()) return std::optional<std::string>();
            return error_new("the input ended inside a message header");
        }
    }
}

Result<std::optional<std::string>> FrameReader::next() {
    std::optional<size_t> length;
    bool first = true;
    while (true) {
        std::optional<std::string> line = TRY(read_line());
        if (!line) {
            if (first) return std::optional<std::string>();
            return error_new("the input ended inside a message header");
        }
        first = false;
        if (line->empty()) break;
        size_t colon = line->find(':');
        if (colon == std::string::npos) return error_new("a message header line has no ':'");
        std::string_view name = trim_white_space(std::string_view(*line).substr(0, colon));
        std::string_view value = trim_white_space(std::string_view(*line).substr(colon + 1));
        // Other headers are skipped, though they too need a colon. If the length is repeated, the
        // last one counts.
        if (!equals_ignoring_ascii_case(name, "Content-Length")) continue;
        size_t parsed = 0;
        auto [end, code] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        // The number must fill the whole value: "12x" stops early, "-1" doesn't parse as unsigned,
        // and a number too large for size_t sets `code`.
        if (code != std::errc() || end != value.data() + value.size() || value.empty()) {
            return error_new("the Content-Length header is not a number");
        }
        // Refused before any content is awaited, so the declared length can't make the buffer grow
        // past the limit.
        if (parsed > kMaxContentBytes) return error_new("a message is larger than 64 MiB");
        length = parsed;
    }
    if (!length) return error_new("a message has no Content-Length header");
    // A length of 0 skips the loop and returns an empty text, which differs from the nothing of a
    // clean end.
    while (m_buffer.size() - m_start < *length) {
        bool more = TRY(fill());
        if (!more) return error_new("the input ended inside a message");
    }
    std::string content = m_buffer.substr(m_start, *length);
    m_start += *length;
    return std::optional<std::string>(std::move(content));
}

Status write_frame(int fd, std::string_view content) {
    // The length counts bytes, not characters.
    std::string frame = "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n";
    frame.append(content);
    size_t written = 0;
    while (written < frame.size()) {
        ssize_t done = ::write(fd, frame.data() + written, frame.size() - written);
        if (done < 0) {
            if (errno == EINTR) continue;
            return error_new("couldn't write standard output: " + std::string(std::strerror(errno)));
        }
        // A write may take only part of the frame; the loop goes on with the rest.
        written += static_cast<size_t>(done);
    }
    return {};
}

}  // namespace yolt::lsp
