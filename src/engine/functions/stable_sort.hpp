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

// Merges the sorted runs [begin, middle) and [middle, end) of `from` into `to`; the right
// item is taken only when it goes before the left one, which keeps the merge stable. An
// interrupt ends the merging early, and the rest of both runs is copied as it is.
template <class T, class Before>
void merge_runs(const T* from, T* to, size_t begin, size_t middle, size_t end, Before& before) {
    size_t left = begin;
    size_t right = middle;
    size_t out = begin;
    while (left < middle && right < end) {
        if (interrupt_requested()) [[unlikely]] break;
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
    while (left < middle) to[out++] = from[left++];
    while (right < end) to[out++] = from[right++];
}

}  // namespace stable_sort_detail

// Sorts `items` stably by `before(a, b)` (true when a must go before b). Bottom-up: short runs
// by insertion, then merged pairwise through one scratch buffer. O(n log n) tests. An interrupt
// stops the sort early and leaves the items in some order (every item still there once), for
// the caller's next check point to fail.
template <class T, class Before>
void stable_merge_sort(std::vector<T>& items, Before before) {
    using namespace stable_sort_detail;
    const size_t count = items.size();
    if (count < 2) return;
    for (size_t begin = 0; begin < count; begin += kInsertionRun) {
        if (interrupt_requested_at(begin / kInsertionRun)) [[unlikely]] return;
        insertion_sort(items.data(), begin, std::min(begin + kInsertionRun, count), before);
    }
    if (count <= kInsertionRun || interrupt_requested()) return;
    std::vector<T> scratch(count);
    T* from = items.data();
    T* to = scratch.data();
    for (size_t width = kInsertionRun; width < count && !interrupt_requested(); width *= 2) {
        for (size_t begin = 0; begin < count; begin += 2 * width) {
            const size_t middle = std::min(begin + width, count);
            const size_t end = std::min(begin + 2 * width, count);
            merge_runs(from, to, begin, middle, end, before);
        }
        std::swap(from, to);
    }
    if (from != items.data()) items.swap(scratch);
}

// The same sort on several `workers`: the same runs are merged in the same pairs, level by
// level, only spread over threads. Aligned blocks are sorted up to their own size on a worker
// each, then the merges of each higher level run side by side. The result is the one-worker
// result for any test, a strict weak order or not; `before` is called from several threads.
// An interrupt stops it as it stops the one-worker sort (every merge still moves every item).
template <class T, class Before>
void stable_merge_sort(std::vector<T>& items, Before before, size_t workers) {
    using namespace stable_sort_detail;
    const size_t count = items.size();
    // Blocks of kInsertionRun * 2^k items, a few per worker.
    size_t block = kInsertionRun;
    while (workers > 1 && block * workers * 4 < count) block *= 2;
    if (workers <= 1 || block >= count) {
        stable_merge_sort(items, before);
        return;
    }
    if (interrupt_requested()) return;
    std::vector<T> scratch(count);
    // Every block goes through the same levels (the widths below the block size), so all of
    // them end in the same buffer.
    size_t block_levels = 0;
    for (size_t width = kInsertionRun; width < block; width *= 2) ++block_levels;
    parallel_for((count + block - 1) / block, workers, [&](size_t index, size_t) {
        const size_t first = index * block;
        const size_t last = std::min(first + block, count);
        for (size_t begin = first; begin < last; begin += kInsertionRun)
            insertion_sort(items.data(), begin, std::min(begin + kInsertionRun, last), before);
        T* source = items.data();
        T* target = scratch.data();
        for (size_t width = kInsertionRun; width < block; width *= 2) {
            for (size_t begin = first; begin < last; begin += 2 * width)
                merge_runs(source, target, begin, std::min(begin + width, last), std::min(begin + 2 * width, last), before);
            std::swap(source, target);
        }
    });
    T* from = block_levels % 2 == 1 ? scratch.data() : items.data();
    T* to = block_levels % 2 == 1 ? items.data() : scratch.data();
    for (size_t width = block; width < count && !interrupt_requested(); width *= 2) {
        const size_t merges = (count + 2 * width - 1) / (2 * width);
        parallel_for(merges, workers, [&](size_t merge, size_t) {
            const size_t begin = merge * 2 * width;
            merge_runs(from, to, begin, std::min(begin + width, count), std::min(begin + 2 * width, count), before);
        });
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
