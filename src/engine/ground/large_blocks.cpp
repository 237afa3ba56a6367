#include "engine/ground/large_blocks.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace yolt {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Where blocks stop coming from the heap: a block is a buffer a load reuses (a window, a
// chunk's cells), for which one huge page costs less than the heap's small pages.
constexpr size_t kBlocksMappedFrom = size_t{256} << 10;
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
struct KeptBlocks {
    struct Block {
        void* address;
        size_t size;
    };
    std::mutex lock;
    std::vector<Block> blocks;
    size_t bytes = 0;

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
        std::vector<Block> given_back;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (size > kKeptBytesAtMost) {
                given_back.push_back({address, size});
            } else {
                size_t oldest = 0;
                while (bytes + size > kKeptBytesAtMost || blocks.size() - oldest >= kKeptBlocksAtMost) {
                    bytes -= blocks[oldest].size;
                    given_back.push_back(blocks[oldest++]);
                }
                blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(oldest));
                blocks.push_back({address, size});
                bytes += size;
            }
        }
        for (const Block& block : given_back) ::munmap(block.address, block.size);
    }
};

KeptBlocks& kept_blocks() {
    static KeptBlocks* kept = new KeptBlocks();  // never destroyed: blocks may be released at exit
    return *kept;
}

// The heap below the blocks, set once at start-up: it grows its arenas in 4 MiB steps, serves
// everything below 4 MiB from them and keeps up to 128 MiB freed at their tops. Without this,
// the workers' arenas grow a page range at a time and hand freed memory back at once, and
// every one of those changes of the mapping stops all the process's threads (their TLBs are
// flushed), which on a busy machine costs more than the work between them.
const bool g_heap_tuned = [] {
    (void)::mallopt(M_TOP_PAD, 4 << 20);
    (void)::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    (void)::mallopt(M_TRIM_THRESHOLD, 128 << 20);
    return true;
}();

// Where vectors' items stop coming from the heap.
constexpr size_t kItemsMappedFrom = size_t{2} << 20;

// Faults the block's pages in; a kernel without the advice leaves them to fault on first touch.
void populate_pages(void* block, size_t size) { (void)::madvise(block, size, MADV_POPULATE_WRITE); }


}  // namespace

void* allocate_block(size_t bytes, bool populate) {
    if (bytes < kBlocksMappedFrom) {
        void* block = std::malloc(bytes == 0 ? 1 : bytes);
        if (!block) throw std::bad_alloc();
        return block;
    }
    const size_t size = mapped_size(bytes);
    void* block = kept_blocks().take(size);
    if (!block) {
        block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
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
    void* items = std::malloc(bytes == 0 ? 1 : bytes);
    if (!items) throw std::bad_alloc();
    return items;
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
