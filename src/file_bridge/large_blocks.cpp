/*
 * Serves each request from the heap or from an anonymous mapping, with the byte count alone
 * deciding which. Release repeats that decision, so a wrong count could pass a heap block to
 * munmap.
 */
#include "file_bridge/large_blocks.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace yolt {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Rounds up to whole 2 MiB units, so 3 MiB maps 4 MiB.
size_t mapped_size(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* allocate_block(size_t bytes) {
    if (bytes < kHugePage) {
        void* block = std::malloc(bytes == 0 ? 1 : bytes);
        if (!block) throw std::bad_alloc();
        return block;
    }
    void* block = ::mmap(nullptr, mapped_size(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    // A hint only: where huge pages are off the block keeps ordinary pages.
    ::madvise(block, mapped_size(bytes), MADV_HUGEPAGE);
    return block;
}

void release_block(void* block, size_t bytes) noexcept {
    if (!block) return;
    if (bytes < kHugePage) {
        std::free(block);
        return;
    }
    ::munmap(block, mapped_size(bytes));
}

}  // namespace yolt
