/*
 * Picks the number of workers for a table operation, by its size or by a process-wide override,
 * and cuts its rows into ranges.
 */
#include "engine/tables/workers.hpp"

#include <algorithm>
#include <atomic>

#include "engine/ground/parallel.hpp"

namespace yolt {
namespace {

std::atomic<size_t> g_fixed_workers{0};  // 0: by size

}  // namespace

size_t table_workers(size_t rows) {
    if (const size_t fixed = g_fixed_workers.load(std::memory_order_relaxed)) return fixed;
    return rows < kParallelRows ? 1 : worker_count();
}

ScopedTableWorkers::ScopedTableWorkers(size_t workers) { g_fixed_workers.store(std::max<size_t>(workers, 1)); }
ScopedTableWorkers::~ScopedTableWorkers() { g_fixed_workers.store(0); }

std::vector<RowRange> row_ranges(size_t rows, size_t workers) {
    constexpr size_t kRangesPerWorker = 4;
    const size_t count = workers <= 1 ? 1 : std::max<size_t>(1, std::min(rows, workers * kRangesPerWorker));
    std::vector<RowRange> ranges;
    ranges.reserve(count);
    // Rounds each start down to a multiple of 64, while the last range ends at `rows` exactly. For
    // 1000 rows and 2 workers, 8 ranges start at 0, 64, 192, 320, 448, 576, 704 and 832.
    const auto start = [&](size_t index) { return index == count ? rows : rows * index / count / 64 * 64; };
    for (size_t index = 0; index < count; ++index) ranges.push_back({start(index), start(index + 1)});
    return ranges;
}

}  // namespace yolt
