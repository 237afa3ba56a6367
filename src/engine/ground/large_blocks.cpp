#include "engine/ground/large_blocks.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace yolt {
namespace {

constexpr size_t kHugePage = kHugePageBytes;
// Where blocks stop coming from the heap: a block is a buffer a load reuses (a window, a
// chunk's cells). Mapped blocks are whole huge pages; a smaller block shares the heap's, so
// that one only partly written holds no page of its own.
constexpr size_t kBlocksMappedFrom = kHugePage;
// The most memory kept mapped for reuse between files.
constexpr size_t kKeptBytesAtMost = size_t{256} << 20;
constexpr size_t kKeptBlocksAtMost = 32;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

size_t mapped_size(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// Released blocks kept mapped, so the next file's buffers reuse memory whose pages are already
// there instead of faulting in fresh ones. The list is in release order: when it is full, the
// blocks released longest ago make room (a loop releases and asks for the same sizes again).
// Nothing is allocated while the lock is held: a failed allocation gives the blocks back.
struct KeptBlocks {
    struct Block {
        void* address;
        size_t size;
    };
    std::mutex lock;
    std::vector<Block> blocks;
    size_t bytes = 0;

    KeptBlocks() { blocks.reserve(kKeptBlocksAtMost); }

    // A kept block of at least `size` bytes and not much larger (the latest released of the
    // closest size), taken out of the list.
    void* take(size_t size) {
        std::lock_guard<std::mutex> guard(lock);
        size_t best = blocks.size();
        for (size_t index = 0; index < blocks.size(); ++index) {
            const size_t have = blocks[index].size;
            if (have >= size && have - size <= size / 4 + kHugePage && (best == blocks.size() || have <= blocks[best].size))
                best = index;
        }
        if (best == blocks.size()) return nullptr;
        void* address = blocks[best].address;
        bytes -= blocks[best].size;
        blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(best));
        return address;
    }

    // Keeps the block, giving back the oldest kept blocks while there is no room; a block
    // larger than all the room is given back itself.
    void keep(void* address, size_t size) {
        if (size > kKeptBytesAtMost) {
            ::munmap(address, size);
            return;
        }
        std::array<Block, kKeptBlocksAtMost> given_back;
        size_t oldest = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            while (bytes + size > kKeptBytesAtMost || blocks.size() - oldest >= kKeptBlocksAtMost) {
                bytes -= blocks[oldest].size;
                given_back[oldest] = blocks[oldest];
                ++oldest;
            }
            blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(oldest));
            blocks.push_back({address, size});
            bytes += size;
        }
        for (size_t index = 0; index < oldest; ++index) ::munmap(given_back[index].address, given_back[index].size);
    }

    // Gives every kept block back; true when there was one.
    bool give_back_all() {
        std::array<Block, kKeptBlocksAtMost> given_back;
        size_t count = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            count = blocks.size();
            std::copy(blocks.begin(), blocks.end(), given_back.begin());
            blocks.clear();
            bytes = 0;
        }
        for (size_t index = 0; index < count; ++index) ::munmap(given_back[index].address, given_back[index].size);
        return count > 0;
    }
};

// The pool of fresh pages: mapped ones still to be faulted in, and faulted ones waiting to be
// placed. Nothing is allocated while the lock is held (both lists keep room for the most).
constexpr size_t kFreshPagesAtMost = 32;
struct FreshPool {
    std::mutex lock;
    std::vector<char*> faulting;
    std::vector<char*> ready;

    FreshPool() {
        faulting.reserve(kFreshPagesAtMost);
        ready.reserve(kFreshPagesAtMost);
    }

    // Unmaps the ready pages (those still faulting are their workers'); true when there was one.
    bool give_back() {
        std::array<char*, kFreshPagesAtMost> given_back;
        size_t count = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            count = ready.size();
            std::copy(ready.begin(), ready.end(), given_back.begin());
            ready.clear();
        }
        for (size_t index = 0; index < count; ++index) ::munmap(given_back[index], kHugePage);
        return count > 0;
    }
};

FreshPool& fresh_pool() {
    // Never destroyed, as the kept blocks. A forked child shares the pages with its parent until
    // either writes them, so they are fresh no longer there: it unmaps them.
    static FreshPool* pool = [] {
        auto* made = new FreshPool();
        pthread_atfork([] { fresh_pool().lock.lock(); }, [] { fresh_pool().lock.unlock(); },
                       [] {
                           FreshPool& child = fresh_pool();
                           for (char* page : child.ready) ::munmap(page, kHugePage);
                           for (char* page : child.faulting) ::munmap(page, kHugePage);
                           child.ready.clear();
                           child.faulting.clear();
                           child.lock.unlock();
                       });
        return made;
    }();
    return *pool;
}
[[maybe_unused]] FreshPool& g_fresh_pool_at_start = fresh_pool();

KeptBlocks& kept_blocks() {
    static KeptBlocks* kept = new KeptBlocks();  // never destroyed: blocks may be released at exit
    return *kept;
}
// Made at start, so that giving memory back never needs any.
[[maybe_unused]] KeptBlocks& g_kept_at_start = kept_blocks();

// The heap below the blocks, set once at start-up: it grows its arena in 4 MiB steps, serves
// everything below 32 MiB from it and keeps up to 128 MiB freed at its top. Without this, the
// arena grows a page range at a time and hands freed memory back at once, and every one of
// those changes of the mapping stops all the process's threads (their TLBs are flushed), which
// on a busy machine costs more than the work between them. A fixed mapping threshold also
// turns off the heap's own raising of it, so it must be as high as that would go: a buffer
// mapped on its own faults in every page afresh each time (a sort's 16 MiB of positions,
// a million boxed values), where a freed one in the arena has its pages in place for the
// next. The freed top is spare memory: `release_spare_memory` trims it.
const bool g_heap_tuned = [] {
    (void)::mallopt(M_TOP_PAD, 4 << 20);
    (void)::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)::mallopt(M_TRIM_THRESHOLD, 128 << 20);
    return true;
}();

// Where vectors' items stop coming from the heap.
constexpr size_t kItemsMappedFrom = kHugePage;
// How much of the heap's top is advised to huge pages: the most the heap serves below its
// mapping threshold, less a little for the chunk's own bookkeeping.
constexpr size_t kHeapAdvisedBytes = size_t{30} << 20;
// The most of the heap's top advised at once: below the trim threshold, so that the top stays.
constexpr size_t kHeapAdvisedMost = size_t{120} << 20;

// Faults the block's pages in; a kernel without the advice leaves them to fault on first touch.
void populate_pages(void* block, size_t size) { (void)::madvise(block, size, MADV_POPULATE_WRITE); }

constexpr size_t kMostHolders = 8;
std::array<std::atomic<bool (*)()>, kMostHolders> g_holders{};
std::atomic<size_t> g_holder_count{0};
// Set while one thread gives memory back: a holder's clean-up that fails to allocate, or
// another thread failing meanwhile, finds nothing more to give.
std::atomic<bool> g_releasing{false};

// Called by `new` when the heap has no room: gives the spare memory back so that `new` tries
// again, or fails as it would without a handler.
void on_heap_exhausted() {
    if (!release_spare_memory()) throw std::bad_alloc();
}
[[maybe_unused]] const bool g_handler_installed = (std::set_new_handler(on_heap_exhausted), true);

// `allocate()` (null when it failed), tried once more after the spare memory is given back.
template <class Allocate>
void* allocate_or_release(Allocate allocate) {
    void* got = allocate();
    if (!got && release_spare_memory()) got = allocate();
    if (!got) throw std::bad_alloc();
    return got;
}

void* heap_block(size_t bytes) {
    return allocate_or_release([bytes] { return std::malloc(bytes == 0 ? 1 : bytes); });
}

}  // namespace

void add_spare_memory_holder(bool (*release)()) {
    const size_t index = g_holder_count.fetch_add(1, std::memory_order_acq_rel);
    if (index < kMostHolders) g_holders[index].store(release, std::memory_order_release);
}

bool release_spare_memory() {
    if (g_releasing.exchange(true, std::memory_order_acq_rel)) return false;
    bool freed = kept_blocks().give_back_all();
    if (fresh_pool().give_back()) freed = true;
    // The heap's freed top; only what it gives back counts (a trim's answer also counts the
    // free pages it only advised away, every time, which would have `new` retry for ever).
    const size_t heap_before = ::mallinfo2().arena;
    (void)::malloc_trim(0);
    if (::mallinfo2().arena < heap_before) freed = true;
    const size_t count = std::min(g_holder_count.load(std::memory_order_acquire), kMostHolders);
    for (size_t index = 0; index < count; ++index) {
        bool (*release)() = g_holders[index].load(std::memory_order_acquire);
        try {
            if (release && release()) freed = true;
        } catch (...) {
            // A holder whose clean-up failed gave back what it could.
        }
    }
    g_releasing.store(false, std::memory_order_release);
    return freed;
}

void populate_memory(MemoryRange range) noexcept {
    static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto address = reinterpret_cast<uintptr_t>(range.begin);
    const uintptr_t begin = (address + page - 1) / page * page;
    const uintptr_t end = (address + range.bytes) / page * page;
    if (begin < end) populate_pages(reinterpret_cast<void*>(begin), end - begin);
}

std::vector<char*> add_fresh_pages(size_t count) {
    FreshPool& pool = fresh_pool();
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        count = std::min(count, kFreshPagesAtMost - pool.faulting.size() - pool.ready.size());
    }
    std::vector<char*> pages;
    if (count == 0) return pages;
    // One mapping, cut to whole huge pages at a huge-page boundary.
    const size_t bytes = count * kHugePage;
    void* mapped = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return pages;
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) ::munmap(mapped, aligned - start);
    if (start + kHugePage > aligned) ::munmap(reinterpret_cast<void*>(aligned + bytes), start + kHugePage - aligned);
    (void)::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    for (size_t index = 0; index < count; ++index) pages.push_back(reinterpret_cast<char*>(aligned + index * kHugePage));
    std::lock_guard<std::mutex> guard(pool.lock);
    pool.faulting.insert(pool.faulting.end(), pages.begin(), pages.end());
    return pages;
}

void fault_fresh_page(char* page) noexcept {
    const bool faulted = ::madvise(page, kHugePage, MADV_POPULATE_WRITE) == 0;
    FreshPool& pool = fresh_pool();
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        const auto found = std::find(pool.faulting.begin(), pool.faulting.end(), page);
        if (found == pool.faulting.end()) return;
        pool.faulting.erase(found);
        if (faulted) {
            pool.ready.push_back(page);
            return;
        }
    }
    ::munmap(page, kHugePage);
}

void release_fresh_pages() noexcept { (void)fresh_pool().give_back(); }

size_t fresh_pages_ready() {
    FreshPool& pool = fresh_pool();
    std::lock_guard<std::mutex> guard(pool.lock);
    return pool.ready.size();
}

bool place_fresh_page(MemoryRange block, char* page) noexcept {
    const auto at = reinterpret_cast<uintptr_t>(page);
    const auto begin = reinterpret_cast<uintptr_t>(block.begin);
    // Only within the block's own mapping, and only over pages not in place: nothing written
    // is ever replaced.
    if (block.bytes < kBlocksMappedFrom || at % kHugePage != 0 || at < begin || at + kHugePage > begin + mapped_size(block.bytes))
        return false;
    // Nothing to place (every merge asks, most when the pool is empty): no look at the block.
    if (fresh_pages_ready() == 0) return false;
    static const auto small_page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::array<unsigned char, kHugePage / 4096> present{};
    if (small_page != 4096 || ::mincore(page, kHugePage, present.data()) != 0) return false;
    if (std::any_of(present.begin(), present.end(), [](unsigned char bits) { return (bits & 1U) != 0; })) return false;
    FreshPool& pool = fresh_pool();
    char* fresh = nullptr;
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        if (pool.ready.empty()) return false;
        fresh = pool.ready.back();
        pool.ready.pop_back();
    }
    if (::mremap(fresh, kHugePage, kHugePage, MREMAP_MAYMOVE | MREMAP_FIXED, page) == page) return true;
    // The page stays where it was; it can serve another place.
    std::lock_guard<std::mutex> guard(pool.lock);
    pool.ready.push_back(fresh);
    return false;
}

std::vector<MemoryRange> pieces_not_in_place(const std::vector<MemoryRange>& pieces) {
    static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::vector<MemoryRange> absent;
    std::vector<unsigned char> present;
    for (const MemoryRange& piece : pieces) {
        const auto address = reinterpret_cast<uintptr_t>(piece.begin);
        const uintptr_t begin = (address + page - 1) / page * page;
        const uintptr_t end = (address + piece.bytes) / page * page;
        if (begin >= end) continue;
        present.resize((end - begin) / page);
        const bool known = ::mincore(reinterpret_cast<void*>(begin), end - begin, present.data()) == 0;
        if (!known || std::any_of(present.begin(), present.end(), [](unsigned char bits) { return (bits & 1U) == 0; }))
            absent.push_back(piece);
    }
    return absent;
}

std::vector<MemoryRange> split_at_huge_pages(const std::vector<MemoryRange>& ranges) {
    std::vector<MemoryRange> pieces;
    for (const MemoryRange& range : ranges) {
        char* at = range.begin;
        char* const end = range.begin + range.bytes;
        while (at < end) {
            const auto address = reinterpret_cast<uintptr_t>(at);
            char* next = std::min(end, at + (kHugePage - address % kHugePage));
            pieces.push_back(MemoryRange{at, static_cast<size_t>(next - at)});
            at = next;
        }
    }
    return pieces;
}

void advise_heap_huge_pages(size_t bytes) noexcept {
    bytes = std::min(bytes, kHeapAdvisedMost);
    // Buffers of up to the mapping threshold come from the heap's top (or a free stretch as
    // large) and go back to it, untouched but for their headers: the range they span is where
    // the next allocations come from.
    std::array<std::pair<char*, size_t>, kHeapAdvisedMost / kHeapAdvisedBytes + 1> probes{};
    size_t count = 0;
    for (size_t got = 0; got < bytes && count < probes.size();) {
        const size_t size = std::min(kHeapAdvisedBytes, bytes - got);
        char* probe = static_cast<char*>(std::malloc(size));
        if (!probe) break;
        probes[count++] = {probe, size};
        got += size;
    }
    if (count == 0) return;
    uintptr_t begin = UINTPTR_MAX;
    uintptr_t end = 0;
    for (size_t index = 0; index < count; ++index) {
        begin = std::min(begin, reinterpret_cast<uintptr_t>(probes[index].first));
        end = std::max(end, reinterpret_cast<uintptr_t>(probes[index].first) + probes[index].second);
    }
    static const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    begin = (begin + page - 1) / page * page;
    end = end / page * page;
    // Only memory below the break is the heap's own (a heap of mapped regions is not).
    const auto top = reinterpret_cast<uintptr_t>(::sbrk(0));
    if (begin < end && end <= top) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    while (count > 0) std::free(probes[--count].first);
}

std::vector<MemoryRange> heap_top_pieces(size_t skip, size_t bytes) {
    // The free top is the last stretch below the break (its size the heap's keep cost); found
    // without allocating, which would write a header into its first page, faulting that in here.
    const auto end = reinterpret_cast<uintptr_t>(::sbrk(0));
    const size_t top = ::mallinfo2().keepcost;
    if (end == 0 || end == UINTPTR_MAX || top <= skip || top > end) return {};
    const uintptr_t begin = end - top + skip;
    bytes = std::min({bytes, kHeapAdvisedBytes, top - skip});
    return split_at_huge_pages({MemoryRange{reinterpret_cast<char*>(begin), bytes}});
}

void* allocate_block(size_t bytes, bool populate) {
    if (bytes < kBlocksMappedFrom) return heap_block(bytes);
    const size_t size = mapped_size(bytes);
    void* block = kept_blocks().take(size);
    if (!block) {
        block = allocate_or_release([size]() -> void* {
            void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            return mapped == MAP_FAILED ? nullptr : mapped;
        });
        // A hint: where huge pages are off, or none is free, the block keeps small pages.
        (void)::madvise(block, size, MADV_HUGEPAGE);
    }
    // A kept block's pages are mostly in place already; the call then only fills the gaps.
    if (populate) populate_pages(block, bytes);
    return block;
}

void* allocate_items(size_t bytes, bool populate) {
    if (bytes >= kItemsMappedFrom) return allocate_block(bytes, populate);
    // Heap memory is mostly reused with its pages in place, where populating would only walk
    // them: it is left to fault where it must.
    return heap_block(bytes);
}

void release_items(void* items, size_t bytes) noexcept {
    if (bytes >= kItemsMappedFrom) {
        release_block(items, bytes);
    } else {
        std::free(items);
    }
}

void release_block(void* block, size_t bytes) noexcept {
    if (!block) return;
    if (bytes < kBlocksMappedFrom) {
        std::free(block);
        return;
    }
    const size_t size = mapped_size(bytes);
    kept_blocks().keep(block, size);
}

}  // namespace yolt
