#include "terminal/text_out.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/ground/interrupt.hpp"

namespace yolt {
namespace {

constexpr size_t kPieceBytes = size_t{64} << 10;

std::atomic<int> g_output_failure{0};

ExpressionError output_failure(int number) {
    int expected = 0;
    g_output_failure.compare_exchange_strong(expected, number);
    return error_new(std::string("couldn't write to standard output: ") + std::strerror(number));
}

// One `write` of at most a piece; false (errno set) on a failure other than a signal or a
// full non-blocking pipe, which are waited out.
bool write_some(std::string_view& bytes) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), std::min(bytes.size(), kPieceBytes));
    if (written > 0) {
        bytes.remove_prefix(static_cast<size_t>(written));
        return true;
    }
    if (written < 0 && errno == EINTR) return true;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd ready{STDOUT_FILENO, POLLOUT, 0};
        ::poll(&ready, 1, -1);
        return true;
    }
    if (written == 0) errno = EIO;
    return false;
}

class StandardOutputWriter {
public:
    Status operator()(std::string_view piece) {
        if (piece.empty()) return {};
        if (piece.size() < kPieceBytes) {
            // A short text (a whole small print, or the tail of a long one) goes through stdio,
            // buffered with everything else the program prints; stdio reports its failures.
            std::fwrite(piece.data(), 1, piece.size(), stdout);
            m_at_line_start = piece.back() == '\n';
            return {};
        }
        if (std::fflush(stdout) != 0 && errno != EINTR) return output_failure(errno);
        while (!piece.empty()) {
            if (interrupt_requested()) {
                end_cut_line();
                return interrupted_error();
            }
            const std::string_view before = piece;
            if (!write_some(piece)) return output_failure(errno);
            if (piece.size() < before.size()) m_at_line_start = before[before.size() - piece.size() - 1] == '\n';
        }
        return {};
    }

private:
    // A few tries: the interrupt is already taken, only the line break is left to write.
    void end_cut_line() {
        if (m_at_line_start) return;
        std::string_view line_break = "\n";
        for (int attempt = 0; attempt < 8 && !line_break.empty(); ++attempt)
            if (!write_some(line_break)) return;
        m_at_line_start = line_break.empty();
    }

    bool m_at_line_start = true;
};

}  // namespace

Status TextOut::end_line(size_t line) {
    if (!m_writer) return {};
    if (m_text.size() >= kPieceBytes) {
        TRY_STATUS(m_writer(m_text));
        m_text.clear();
    }
    return check_interrupt_at(line);
}

Result<bool> TextOut::hand_on() {
    if (!m_writer || m_text.size() < kPieceBytes) return false;
    TRY_STATUS(m_writer(m_text));
    m_text.clear();
    return true;
}

Result<bool> TextOut::append_repeated(std::string_view unit, size_t count) {
    if (unit.empty()) return false;
    // Copies of `unit` are appended a block at a time, a block being at most a piece.
    const size_t block_copies = std::max<size_t>(1, std::min(count, kPieceBytes / unit.size()));
    std::string block;
    block.reserve(block_copies * unit.size());
    for (size_t copy = 0; copy < block_copies; ++copy) block += unit;
    bool handed_on = false;
    while (count > 0) {
        const size_t now = std::min(count, block_copies);
        m_text.append(block.data(), now * unit.size());
        count -= now;
        if (TRY(hand_on())) handed_on = true;
    }
    return handed_on;
}

Status TextOut::flush() {
    if (!m_writer || m_text.empty()) return {};
    TRY_STATUS(m_writer(m_text));
    m_text.clear();
    return {};
}

TextOut standard_output_text() {
    // std::function copies its target: the line state is shared by the copies.
    auto writer = std::make_shared<StandardOutputWriter>();
    return TextOut([writer](std::string_view piece) { return (*writer)(piece); });
}

std::optional<int> standard_output_failure() {
    const int number = g_output_failure.load();
    if (number == 0) return std::nullopt;
    return number;
}

}  // namespace yolt
