#include "files/saving/row_pieces.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

#include "engine/ground/interrupt.hpp"
#include "engine/ground/parallel.hpp"
#include "engine/tables/workers.hpp"

namespace yolt {
namespace {

// Small pieces keep the buffers in flight few and warm (a few megabytes for all the workers).
constexpr size_t kPieceRows = size_t{2} << 10;
std::atomic<size_t> g_piece_rows{kPieceRows};

// The pieces in flight: a ring of buffers, each piece made into the slot of its number and
// taken from there in number order by whichever worker finds it next in line (one at a time),
// so taking goes on while the rest are made, with no worker waiting for a whole batch. A piece
// waits for its slot until the piece before it in the slot is taken.
class PieceRing {
public:
    PieceRing(const PieceTaker& take, size_t slots) : m_take(take), m_slots(slots) {}

    // Makes piece `piece` with `make` (into its slot), then takes what is next in line.
    template <class Make>
    void make_and_take(size_t piece, Make&& make) {
        Slot& slot = m_slots[piece % m_slots.size()];
        {
            std::unique_lock<std::mutex> held(m_lock);
            m_slot_free.wait(held, [&] { return m_stopped || m_written + m_slots.size() > piece; });
            if (m_stopped) return;
        }
        slot.text.clear();
        try {
            slot.result = interrupt_requested() ? Status(error_new(std::string(kInterruptedMessage))) : make(slot.text);
        } catch (...) {
            slot.failure = std::current_exception();
            slot.result = error_new("");
        }
        slot.ready.store(piece + 1, std::memory_order_release);
        take_ready();
    }

    // After every piece: the first failure in piece order (its message), and a fault rethrown.
    std::optional<std::string> outcome() {
        if (!m_failed) return std::nullopt;
        if (m_failed->failure) std::rethrow_exception(m_failed->failure);
        return m_failed->result.error().message;
    }

private:
    struct Slot {
        std::string text;
        Status result;
        std::exception_ptr failure;
        std::atomic<size_t> ready{0};  // the piece it holds + 1, once made
    };

    // Takes the pieces next in line; a worker that finds the taking busy leaves a request that
    // the taker sees before it lets go. The requests are cleared by an exchange, which reads
    // the newest request and so the slot it made ready: a plain store could be seen after the
    // taker's look at that slot, losing the request, and every worker then waited for a free
    // slot for ever.
    void take_ready() {
        m_requests.fetch_add(1, std::memory_order_seq_cst);
        if (!m_writing.try_lock()) return;
        do {
            (void)m_requests.exchange(0, std::memory_order_seq_cst);
            while (!m_stopped) {
                const size_t next = m_written;
                Slot& slot = m_slots[next % m_slots.size()];
                if (slot.ready.load(std::memory_order_acquire) != next + 1) break;
                if (!slot.result.ok()) {
                    m_failed = &slot;
                    stop();
                    break;
                }
                try {
                    m_take(slot.text);
                } catch (...) {  // the others would wait for this slot for ever
                    slot.failure = std::current_exception();
                    m_failed = &slot;
                    stop();
                    break;
                }
                std::lock_guard<std::mutex> held(m_lock);
                ++m_written;
                m_slot_free.notify_all();
            }
            m_writing.unlock();
        } while (m_requests.load(std::memory_order_seq_cst) != 0 && m_writing.try_lock());
    }

    void stop() {
        std::lock_guard<std::mutex> held(m_lock);
        m_stopped = true;
        m_slot_free.notify_all();
    }

    const PieceTaker& m_take;
    std::vector<Slot> m_slots;
    std::mutex m_lock;  // guards m_written and m_stopped for the waits
    std::condition_variable m_slot_free;
    size_t m_written = 0;
    bool m_stopped = false;
    std::mutex m_writing;
    std::atomic<size_t> m_requests{0};
    Slot* m_failed = nullptr;
};

}  // namespace

size_t row_piece_rows() { return g_piece_rows.load(std::memory_order_relaxed); }

ScopedRowPieceRows::ScopedRowPieceRows(size_t rows) { g_piece_rows.store(std::max<size_t>(rows, 1)); }
ScopedRowPieceRows::~ScopedRowPieceRows() { g_piece_rows.store(kPieceRows); }

std::optional<std::string> make_pieces_in_order(size_t pieces, size_t workers, const PieceMaker& make,
                                                const PieceTaker& take) {
    if (workers <= 1 || pieces <= 1) {
        std::string text;
        for (size_t piece = 0; piece < pieces; ++piece) {
            if (interrupt_requested()) return std::string(kInterruptedMessage);
            text.clear();
            const Status made = make(piece, 0, text);
            if (!made.ok()) return made.error().message;
            take(text);
        }
        return std::nullopt;
    }
    // Two pieces in flight a worker.
    PieceRing ring(take, 2 * workers);
    parallel_for(pieces, workers, [&](size_t piece, size_t worker) {
        ring.make_and_take(piece, [&](std::string& text) { return make(piece, worker, text); });
    });
    return ring.outcome();
}

std::optional<std::string> spill_rows_in_pieces(FileSpill& spill, size_t rows, const RowPieceFormatter& format) {
    const size_t piece_rows = row_piece_rows();
    const size_t pieces = (rows + piece_rows - 1) / piece_rows;
    const size_t workers = table_workers(rows);
    auto piece_range = [&](size_t piece) { return std::pair{piece * piece_rows, std::min(rows, (piece + 1) * piece_rows)}; };
    if (workers <= 1 || pieces <= 1) {
        // Straight into the file's buffer.
        for (size_t piece = 0; piece < pieces; ++piece) {
            if (interrupt_requested()) return std::string(kInterruptedMessage);
            const auto [begin, end] = piece_range(piece);
            const Status made = format(spill.text(), begin, end);
            if (!made.ok()) return made.error().message;
            spill.spill();
        }
        return std::nullopt;
    }
    return make_pieces_in_order(
        pieces, workers,
        [&](size_t piece, size_t, std::string& text) {
            const auto [begin, end] = piece_range(piece);
            return format(text, begin, end);
        },
        [&](std::string_view text) { spill.write(text); });
}

}  // namespace yolt
