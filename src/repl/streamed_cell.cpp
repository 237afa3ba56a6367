#include "repl/streamed_cell.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "engine/ground/interrupt.hpp"
#include "terminal/style.hpp"

namespace yolt {
namespace {

// Escaped and measured in slices of about this many bytes.
constexpr size_t kSliceBytes = size_t{64} << 10;

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The bytes of the UTF-8 sequence that `lead` starts (1 for a byte that starts none).
size_t sequence_length(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    if (byte >= 0xC0 && byte <= 0xDF) return 2;
    if (byte >= 0xE0 && byte <= 0xEF) return 3;
    if (byte >= 0xF0 && byte <= 0xF7) return 4;
    return 1;
}

// The bytes at the end of `text` that start a sequence it cuts short.
size_t unfinished_tail(std::string_view text) {
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const char byte = text[text.size() - back];
        if (is_continuation(byte)) continue;
        return sequence_length(byte) > back ? back : 0;
    }
    return 0;
}

// Pieces cut again on code point boundaries: a sequence that a piece cuts short is held back
// and handed on with the bytes of the next piece that finish it, so what reads the pieces
// (escaping, measuring) sees the bytes as it would see them joined.
class WholeCodePoints {
public:
    template <class Take>
    Status feed(std::string_view piece, Take&& take) {
        if (!m_held.empty()) {
            const size_t needed = sequence_length(m_held.front());
            size_t count = 0;
            while (m_held.size() + count < needed && count < piece.size() && is_continuation(piece[count])) ++count;
            m_held.append(piece.substr(0, count));
            piece.remove_prefix(count);
            if (m_held.size() < needed && piece.empty()) return {};
            TRY_STATUS(take(std::string_view(m_held)));
            m_held.clear();
        }
        const size_t tail = unfinished_tail(piece);
        m_held.assign(piece.substr(piece.size() - tail));
        piece.remove_suffix(tail);
        if (piece.empty()) return {};
        return take(piece);
    }

    template <class Take>
    Status finish(Take&& take) {
        if (m_held.empty()) return {};
        TRY_STATUS(take(std::string_view(m_held)));
        m_held.clear();
        return {};
    }

private:
    std::string m_held;
};

// Calls `each` with slices of about `kSliceBytes` of a text of whole code points, cut
// before a byte that starts a code point (or after three that continue one, which no
// sequence holds).
template <class Each>
Status for_each_slice(std::string_view text, Each&& each) {
    while (!text.empty()) {
        size_t cut = std::min(text.size(), kSliceBytes);
        for (size_t extra = 0; extra < 3 && cut < text.size() && is_continuation(text[cut]); ++extra) ++cut;
        TRY_STATUS(each(text.substr(0, cut)));
        text.remove_prefix(cut);
    }
    return {};
}

class MeasuringSink final : public TextPieceSink {
public:
    Status write(std::string_view piece) override {
        TRY_STATUS(check_interrupt());
        return m_whole.feed(piece, [this](std::string_view text) { return measure(text); });
    }
    Status poll() override { return check_interrupt(); }

    size_t finish() {
        (void)m_whole.finish([this](std::string_view text) { return measure(text); });
        return m_counter.width();
    }

private:
    Status measure(std::string_view text) {
        if (!needs_control_escapes(text, true)) {
            m_counter.add(text);
            return {};
        }
        return for_each_slice(text, [this](std::string_view slice) -> Status {
            m_escaped.clear();
            append_escaped_controls(m_escaped, slice, true);
            m_counter.add(m_escaped);
            return {};
        });
    }

    WholeCodePoints m_whole;
    DisplayWidthCounter m_counter;
    std::string m_escaped;
};

// Interrupts are left to the output's writer, which ends a line it cuts.
class DrawingSink final : public TextPieceSink {
public:
    explicit DrawingSink(TextOut& out) : m_out(out) {}

    Status write(std::string_view piece) override {
        return m_whole.feed(piece, [this](std::string_view text) { return draw(text); });
    }

    Result<bool> finish() {
        TRY_STATUS(m_whole.finish([this](std::string_view text) { return draw(text); }));
        return m_handed_on;
    }

private:
    Status draw(std::string_view text) {
        return for_each_slice(text, [this](std::string_view slice) -> Status {
            if (needs_control_escapes(slice, true))
                append_escaped_controls(m_out.text(), slice, true);
            else
                m_out.text().append(slice);
            if (TRY(m_out.hand_on())) m_handed_on = true;
            return {};
        });
    }

    TextOut& m_out;
    WholeCodePoints m_whole;
    bool m_handed_on = false;
};

}  // namespace

Result<size_t> measure_streamed_cell(const CellPieces& pieces, size_t row) {
    MeasuringSink sink;
    TRY_STATUS(pieces(row, sink));
    return sink.finish();
}

Result<bool> draw_streamed_cell(const CellPieces& pieces, size_t row, TextOut& out) {
    DrawingSink sink(out);
    TRY_STATUS(pieces(row, sink));
    return sink.finish();
}

}  // namespace yolt
