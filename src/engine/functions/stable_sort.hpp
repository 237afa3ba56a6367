#pragma once
// The one stable sort of the engine: a merge sort over positions that asks only "does `a` go
// before `b`?". The test need not be a strict weak order (values of incomparable kinds may be
// mixed): the sort never reads out of range and never loops, and the result keeps the input
// order wherever the test does not say otherwise. `std::sort` and `std::stable_sort` are not
// used with such tests because their behaviour is undefined for them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "engine/ground/interrupt.hpp"
#include "engine/ground/parallel.hpp"

namespace yolt {

namespace stable_sort_detail {

inline constexpr size_t kInsertionRun = 24;
// Insertion runs sorted between two reads of the interrupt flag.
inline constexpr size_t kRunsPerCheck = 16;

// Sorts [begin, end) of `items` by insertion: an item moves left only past items it goes
// before, so equal and incomparable neighbours keep their order.
template <class T, class Before>
void insertion_sort(T* items, size_t begin, size_t end, Before& before) {
    for (size_t index = begin + 1; index < end; ++index) {
        T item = std::move(items[index]);
        size_t slot = index;
        while (slot > begin && before(item, items[slot - 1])) {
            items[slot] = std::move(items[slot - 1]);
            --slot;
        }
        items[slot] = std::move(item);
    }
}

// Sorts the runs of `kInsertionRun` items from `begin` on, up to `end`, each in place; false
// when an interrupt stopped it (the items are all still there once).
template <class T, class Before>
bool sort_insertion_runs(T* items, size_t begin, size_t end, Before& before) {
    size_t runs = 0;
    for (size_t first = begin; first < end; first += kInsertionRun) {
        if (runs++ % kRunsPerCheck == 0 && interrupt_requested()) [[unlikely]] return false;
        insertion_sort(items, first, std::min(first + kInsertionRun, end), before);
    }
    return true;
}

// Merges the sorted runs [begin, middle) and [middle, end) of `from` into `to`; the right
// item is taken only when it goes before the left one, which keeps the merge stable. False
// when an interrupt ended it early: `to` is then partly written, and `from` is as it was.
template <class T, class Before>
bool merge_runs(const T* from, T* to, size_t begin, size_t middle, size_t end, Before& before) {
    size_t left = begin;
    size_t right = middle;
    size_t out = begin;
    while (left < middle && right < end) {
        if (interrupt_requested()) [[unlikely]] return false;
        // Neither run can end within this many steps.
        const size_t limit = out + std::min({middle - left, end - right, kInterruptStride});
        while (out < limit) {
            if (before(from[right], from[left])) {
                to[out++] = from[right++];
            } else {
                to[out++] = from[left++];
            }
        }
    }
    // What is left of one run follows as it is.
    const size_t rest = left < middle ? left : right;
    return run_in_stretches(rest, left < middle ? middle : end, [&](size_t first, size_t last) {
        std::copy(from + first, from + last, to + out + (first - rest));
    });
}

// Merges the pairs of sorted runs of `width` items in [begin, end) from `from` into `to`;
// false when an interrupt cut a merge short (`from` is then as it was).
template <class T, class Before>
bool merge_level(const T* from, T* to, size_t begin, size_t end, size_t width, Before& before) {
    for (size_t first = begin; first < end; first += 2 * width) {
        const size_t middle = std::min(first + width, end);
        if (!merge_runs(from, to, first, middle, std::min(first + 2 * width, end), before)) return false;
    }
    return true;
}

}  // namespace stable_sort_detail

// Sorts `items` (a std::vector, or an Items whose scratch is left unwritten until merged into)
// stably by `before(a, b)` (true when a must go before b). Bottom-up: short runs by insertion,
// then merged pairwise through one scratch buffer. O(n log n) tests. An interrupt stops the
// sort within a few thousand steps and leaves the items in some order (every item still there
// once), for the caller's next check point to fail.
template <class Vector, class Before>
void stable_merge_sort(Vector& items, Before before) {
    using namespace stable_sort_detail;
    using T = typename Vector::value_type;
    const size_t count = items.size();
    if (count < 2) return;
    if (!sort_insertion_runs(items.data(), 0, count, before) || count <= kInsertionRun) return;
    Vector scratch(count);
    T* from = items.data();
    T* to = scratch.data();
    for (size_t width = kInsertionRun; width < count; width *= 2) {
        if (!merge_level(from, to, 0, count, width, before)) break;  // its input, `from`, is whole
        std::swap(from, to);
    }
    if (from != items.data()) items.swap(scratch);
}

// The same sort on several `workers`: the same runs are merged in the same pairs, level by
// level, only spread over threads. Aligned blocks are sorted up to their own size on a worker
// each, then the merges of each higher level run side by side. The result is the one-worker
// result for any test, a strict weak order or not; `before` is called from several threads.
// An interrupt stops it as it stops the one-worker sort.
template <class Vector, class Before>
void stable_merge_sort(Vector& items, Before before, size_t workers) {
    using namespace stable_sort_detail;
    using T = typename Vector::value_type;
    const size_t count = items.size();
    // Blocks of kInsertionRun * 2^k items, a few per worker.
    size_t block = kInsertionRun;
    while (workers > 1 && block * workers * 4 < count) block *= 2;
    if (workers <= 1 || block >= count) {
        stable_merge_sort(items, before);
        return;
    }
    if (interrupt_requested()) return;
    Vector scratch(count);
    // Every block goes through the same levels (the widths below the block size), so all of
    // them end in the same buffer; one an interrupt stops ends where its last whole level put it.
    size_t block_levels = 0;
    for (size_t width = kInsertionRun; width < block; width *= 2) ++block_levels;
    const size_t blocks = (count + block - 1) / block;
    std::vector<uint8_t> in_scratch(blocks, 0);
    parallel_for(blocks, workers, [&](size_t index, size_t) {
        const size_t first = index * block;
        const size_t last = std::min(first + block, count);
        if (!sort_insertion_runs(items.data(), first, last, before)) return;
        T* source = items.data();
        T* target = scratch.data();
        for (size_t width = kInsertionRun; width < block; width *= 2) {
            if (!merge_level(source, target, first, last, width, before)) break;
            std::swap(source, target);
        }
        in_scratch[index] = source == scratch.data();
    });
    if (interrupt_requested()) {
        // The blocks whose items are in the scratch buffer are moved back (at most all the
        // items once, on every worker), so that the items are all there once.
        parallel_for(blocks, workers, [&](size_t index, size_t) {
            if (!in_scratch[index]) return;
            const size_t first = index * block;
            std::copy(scratch.data() + first, scratch.data() + std::min(first + block, count), items.data() + first);
        });
        return;
    }
    T* from = block_levels % 2 == 1 ? scratch.data() : items.data();
    T* to = block_levels % 2 == 1 ? items.data() : scratch.data();
    for (size_t width = block; width < count; width *= 2) {
        const size_t merges = (count + 2 * width - 1) / (2 * width);
        parallel_for(merges, workers, [&](size_t merge, size_t) {
            const size_t begin = merge * 2 * width;
            merge_runs(from, to, begin, std::min(begin + width, count), std::min(begin + 2 * width, count), before);
        });
        // A merge of this level may have been cut short: its input, `from`, is whole.
        if (interrupt_requested()) break;
        std::swap(from, to);
    }
    if (from != items.data()) items.swap(scratch);
}

// The positions 0 ... count-1 sorted stably by `before(i, j)` on positions.
template <class Before>
std::vector<size_t> stable_sorted_positions(size_t count, Before before, size_t workers = 1) {
    std::vector<size_t> positions(count);
    std::iota(positions.begin(), positions.end(), size_t{0});
    stable_merge_sort(positions, before, workers);
    return positions;
}

}  // namespace yolt
