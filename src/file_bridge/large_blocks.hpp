#pragma once
// Memory for the big buffers of a parsed file (its bytes, its cell lists). Blocks of 2 MiB or
// more come straight from the system with huge pages asked for, so reading a large file costs a
// few page faults instead of one per 4 KiB; smaller blocks come from the heap.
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
