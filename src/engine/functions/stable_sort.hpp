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

// The positions 0 ... count-1 sorted stably by `before(i, j)` on positions.
template <class Before>
std::vector<size_t> stable_sorted_positions(size_t count, Before before) {
    std::vector<size_t> positions(count);
    std::iota(positions.begin(), positions.end(), size_t{0});
    stable_merge_sort(positions, before);
    return positions;
}

}  // namespace yolt
