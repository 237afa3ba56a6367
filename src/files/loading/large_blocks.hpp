#pragma once
// Memory for the big buffers of a parsed file (its bytes, its cell lists). Blocks of 2 MiB or
// more are mapped from the system in whole 2 MiB steps, and a released one is kept (up to a
// bound) for the next file of about its size, whose pages are then already in place; smaller
// blocks come from the heap. No huge pages are asked for: the time of their first faults varies
// several-fold from run to run.
#include <cstddef>
#include <new>

namespace yolt {

void* allocate_block(size_t bytes);
// `bytes` must be the size the block was allocated with.
void release_block(void* block, size_t bytes) noexcept;

template <class T>
struct BlockAllocator {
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
