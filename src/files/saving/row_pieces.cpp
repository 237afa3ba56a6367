#include "files/saving/row_pieces.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

#include "engine/ground/interrupt.hpp"
#include "engine/ground/parallel.hpp"
#include "engine/tables/workers.hpp"

namespace yolt {
namespace {

// Small pieces keep the buffers in flight few and warm (a few megabytes for all the workers).
constexpr size_t kPieceRows = size_t{2} << 10;
std::atomic<size_t> g_piece_rows{kPieceRows};

// One batch of pieces: their texts and how each one's formatting ended.
struct PieceBatch {
    std::vector<std::string> texts;
    std::vector<Status> results;
    size_t count = 0;
};

}  // namespace

size_t row_piece_rows() { return g_piece_rows.load(std::memory_order_relaxed); }

ScopedRowPieceRows::ScopedRowPieceRows(size_t rows) { g_piece_rows.store(std::max<size_t>(rows, 1)); }
ScopedRowPieceRows::~ScopedRowPieceRows() { g_piece_rows.store(kPieceRows); }

std::optional<std::string> spill_rows_in_pieces(FileSpill& spill, size_t rows, const RowPieceFormatter& format) {
    const size_t piece_rows = row_piece_rows();
    const size_t pieces = (rows + piece_rows - 1) / piece_rows;
    const size_t workers = table_workers(rows);
    auto piece_range = [&](size_t piece) { return std::pair{piece * piece_rows, std::min(rows, (piece + 1) * piece_rows)}; };
    if (workers <= 1 || pieces <= 1) {
        for (size_t piece = 0; piece < pieces; ++piece) {
            if (interrupt_requested()) return std::string(kInterruptedMessage);
            const auto [begin, end] = piece_range(piece);
            const Status made = format(spill.text(), begin, end);
            if (!made.ok()) return made.error().message;
            spill.spill();
        }
        return std::nullopt;
    }
    // Two batches: the workers make one while a task writes the other, made before it; with
    // the write, two tasks a worker.
    const size_t batch_pieces = 2 * workers - 1;
    PieceBatch batches[2];
    for (PieceBatch& batch : batches) {
        batch.texts.resize(batch_pieces);
        batch.results.resize(batch_pieces);
    }
    size_t making = 0;
    for (size_t first = 0; first < pieces || batches[1 - making].count > 0; first += batch_pieces) {
        PieceBatch& made = batches[making];
        PieceBatch& written = batches[1 - making];
        made.count = first < pieces ? std::min(batch_pieces, pieces - first) : 0;
        const size_t write_task = written.count > 0 ? made.count : SIZE_MAX;
        parallel_for(made.count + (written.count > 0 ? 1 : 0), workers, [&](size_t task, size_t) {
            if (task == write_task) {
                for (size_t index = 0; index < written.count; ++index) spill.write(written.texts[index]);
                return;
            }
            std::string& text = made.texts[task];
            text.clear();
            if (interrupt_requested()) {
                made.results[task] = error_new(std::string(kInterruptedMessage));
                return;
            }
            const auto [begin, end] = piece_range(first + task);
            made.results[task] = format(text, begin, end);
        });
        written.count = 0;
        for (size_t index = 0; index < made.count; ++index) {
            if (!made.results[index].ok()) return made.results[index].error().message;
        }
        making = 1 - making;
    }
    return std::nullopt;
}

}  // namespace yolt
