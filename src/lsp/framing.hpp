#pragma once
// Content-Length framing of protocol messages over file descriptors: a header block of
// "Name: value" lines ended by an empty line, then exactly as many bytes of content as the
// Content-Length header says.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/ground/error.hpp"

namespace yolt::lsp {

// The largest content a message may declare.
inline constexpr size_t kMaxContentBytes = size_t{64} << 20;

class FrameReader {
public:
    explicit FrameReader(int fd) : m_fd(fd) {}
    // The next message's content; nothing at a clean end of input (before any header byte);
    // an error for a broken header, a missing or bad Content-Length, input that ends inside
    // a message, or a read failure.
    Result<std::optional<std::string>> next();

private:
    // Fills the buffer; false at end of input.
    Result<bool> fill();
    // One header line without its line break (a "\r" before the "\n" is dropped).
    Result<std::optional<std::string>> read_line();

    int m_fd;
    std::string m_buffer;
    size_t m_start = 0;
};

// Writes one framed message; an error when the descriptor refuses the bytes.
Status write_frame(int fd, std::string_view content);

}  // namespace yolt::lsp
