#pragma once
// Memory for big buffers: a file's bytes, its cell lists, the items of long columns. Blocks of
// 2 MiB or more are mapped from the system in whole 2 MiB steps with huge pages asked for (where
// the system grants them, a block's first touch of each 2 MiB costs one fault instead of 512:
// fresh memory is most of the time of a load), and a released one is kept (up to a bound) for
// the next request of about its size, whose pages are then already in place; smaller blocks
// come from the heap, where many share a huge page once `advise_heap_huge_pages` ran.
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace yolt {

// The size of a huge page, the step of mapped blocks.
inline constexpr size_t kHugePageBytes = size_t{2} << 20;

// With `populate`, a mapped block's pages are put in place at once (for a caller that writes
// the whole block straight away: one call costs less than a fault per page).
void* allocate_block(size_t bytes, bool populate = false);
// `bytes` must be the size the block was allocated with.
void release_block(void* block, size_t bytes) noexcept;

// Memory for the items of a long vector: from the heap below 2 MiB, a block from there on (where
// the heap would map fresh small pages, and unmap them again). `populate` as for blocks, for
// blocks only.
void* allocate_items(size_t bytes, bool populate = false);
// `bytes` must be the size the items were allocated with.
void release_items(void* items, size_t bytes) noexcept;

// A stretch of the process's own writable memory.
struct MemoryRange {
    char* begin = nullptr;
    size_t bytes = 0;
};
// Puts in place the pages wholly inside the range that are not there yet, as writes would,
// leaving every byte as it is: the faults of memory about to be written, taken ahead on
// another thread.
void populate_memory(MemoryRange range) noexcept;
// The ranges cut at the huge-page boundaries inside them, so that each piece faults on its own.
std::vector<MemoryRange> split_at_huge_pages(const std::vector<MemoryRange>& ranges);
// The pieces with a whole page not in place yet (all of them where the system cannot tell):
// the ones worth a worker's call to `populate_memory`.
std::vector<MemoryRange> pieces_not_in_place(const std::vector<MemoryRange>& pieces);

// Fresh huge pages faulted in ahead, wherever they lie, for a block's writes that cannot be
// placed yet (the first rows of a load's columns, whose sizes its first chunks tell): a worker
// that is free takes the fault, and the page is moved into the block when the writes are due,
// at the cost of a remapping. A page so placed is zero, as a fresh page of the block would be.
// The pages not placed are spare memory until `release_fresh_pages` (or a failed allocation)
// gives them back.
//
// Maps up to `count` more pages for the pool (fewer when it is full), each to be faulted in by
// `fault_fresh_page` before it can be placed.
std::vector<char*> add_fresh_pages(size_t count);
void fault_fresh_page(char* page) noexcept;
// How many faulted pages wait to be placed.
size_t fresh_pages_ready();
// Unmaps the faulted pages that wait to be placed (those still faulting stay their workers').
void release_fresh_pages() noexcept;
// Puts a faulted page of the pool at `page`, a huge page of the mapped `block` (as allocated
// with `allocate_block` or `allocate_items`) none of whose pages is in place yet, and which no
// other thread writes to meanwhile; false when it is not such a page, or no pool page is ready.
bool place_fresh_page(MemoryRange block, char* page) noexcept;

// Asks for huge pages under `bytes` of the heap's free top (at most 120 MiB; the top grows to
// that where it is smaller): the memory the next allocations carve (a load's columns, its
// chunks' cells and converted values) then costs a fault per 2 MiB instead of one per page, and
// the threads' faults do not queue on each other. Where the system grants none, where the heap
// is not the system's break, or where it cannot grow, it changes nothing.
void advise_heap_huge_pages(size_t bytes) noexcept;
// The huge pages of `bytes` of the heap's free top after its first `skip` bytes: where the heap
// allocations after those come from (none where the heap is not the system's break, and none
// past its end). Memory that work spread over the cores is about to fault in, for each page to
// be put in place by one worker ahead (two threads that fault in one absent huge page at once
// each zero it); `skip` keeps clear of what is allocated meanwhile.
std::vector<MemoryRange> heap_top_pieces(size_t skip, size_t bytes);

// When an allocation fails (these above, and every `new` through the process's new handler),
// memory that is only kept for speed is given back and the allocation tried again: the blocks
// kept for reuse, then what each registered holder lets go (a cache it can fill again).
// `release` must not wait for a lock its own thread may hold while allocating, nor allocate;
// it answers whether it freed anything. Called from static initializers; at most eight.
void add_spare_memory_holder(bool (*release)());
// Gives back the spare memory now; true when anything was freed.
bool release_spare_memory();

// For allocators of vectors that are sized and then written: default insertion leaves a plain
// item unwritten (its writer comes next); anything else is constructed as usual.
struct LeavesPlainItemsUnwritten {
    template <class U>
    void construct(U* item) noexcept(std::is_nothrow_default_constructible_v<U>) {
        if constexpr (!(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>)) ::new (static_cast<void*>(item)) U();
    }
    template <class U, class... Args>
    void construct(U* item, Args&&... args) {
        ::new (static_cast<void*>(item)) U(std::forward<Args>(args)...);
    }
};

template <class T>
struct BlockAllocator : LeavesPlainItemsUnwritten {
    using value_type = T;
    BlockAllocator() = default;
    template <class U>
    BlockAllocator(const BlockAllocator<U>&) {}
    T* allocate(size_t count) { return static_cast<T*>(allocate_block(count * sizeof(T))); }
    void deallocate(T* items, size_t count) noexcept { release_block(items, count * sizeof(T)); }
    template <class U>
    friend bool operator==(const BlockAllocator&, const BlockAllocator<U>&) {
        return true;
    }
};

}  // namespace yolt
