#pragma once
// How table operations spread their work over the cores. Below `kParallelRows` rows an
// operation runs on the caller alone (the single-threaded path); from there on it uses every
// core the process may run on. Work is cut into row ranges that are merged in range order, so
// a result never depends on the number of workers. Tests and benchmarks fix the worker count
// (and drop the threshold) with `ScopedTableWorkers`.
#include <cstddef>
#include <vector>

#include "engine/ground/parallel.hpp"

namespace yolt {

inline constexpr size_t kParallelRows = size_t{256} << 10;

// The workers for an operation over `rows` rows.
size_t table_workers(size_t rows);

// While it lives, every operation uses `workers` workers, whatever its size. Not nested, and
// set while no table operation runs.
class ScopedTableWorkers {
public:
    explicit ScopedTableWorkers(size_t workers);
    ~ScopedTableWorkers();
    ScopedTableWorkers(const ScopedTableWorkers&) = delete;
    ScopedTableWorkers& operator=(const ScopedTableWorkers&) = delete;
};

// `make(index)` for every index below `count` (a column, say), collected in index order, on
// the workers of an operation over `rows` rows.
template <class T, class Make>
std::vector<T> collect_in_parallel(size_t count, size_t rows, Make&& make) {
    std::vector<T> out(count);
    parallel_for(count, table_workers(rows), [&](size_t index, size_t) { out[index] = make(index); });
    return out;
}

// `make(index, workers)` for every column index below `count` of an output of `rows` rows,
// collected in index order: many columns are made side by side, one worker each; a few one
// after another, each on all the workers (so that one wide column does not keep the rest
// waiting).
template <class T, class Make>
std::vector<T> collect_columns(size_t count, size_t rows, Make&& make) {
    const size_t workers = table_workers(rows);
    if (count >= 2 * workers) return collect_in_parallel<T>(count, rows, [&](size_t index) { return make(index, size_t{1}); });
    std::vector<T> out;
    out.reserve(count);
    for (size_t index = 0; index < count; ++index) out.push_back(make(index, workers));
    return out;
}

// [begin, end) of one range of rows.
struct RowRange {
    size_t begin = 0;
    size_t end = 0;
};
// `rows` cut into consecutive ranges for `workers` workers: one range for one worker, else a
// few per worker so that uneven ranges even out. Ranges start at multiples of 64 rows, so that
// each sets the bits of a blank mask in words of its own (a range may be empty).
std::vector<RowRange> row_ranges(size_t rows, size_t workers);

// `work(begin, end)` for each range of `rows` rows, on the workers of an operation over them.
template <class Work>
void for_row_ranges(size_t rows, Work&& work) {
    const size_t workers = table_workers(rows);
    const std::vector<RowRange> ranges = row_ranges(rows, workers);
    parallel_for(ranges.size(), workers, [&](size_t range, size_t) { work(ranges[range].begin, ranges[range].end); });
}

}  // namespace yolt
