#pragma once
// Vectors for the items of long arrays and columns. `Items<T>` is a `std::vector` whose
// memory comes from the block allocator (big vectors are mapped, and kept blocks are reused)
// and whose `resize` leaves new plain items unwritten: code that sizes a vector and then
// overwrites every item pays neither a zero fill nor its page faults twice.
//
//     Items<int64_t> out = items_for_overwrite<int64_t>(rows);  // pages in place, unwritten
//     for (size_t row = 0; row < rows; ++row) out[row] = ...;
//
// Items of other types (with constructors that do work) are constructed as usual.
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/ground/large_blocks.hpp"

namespace yolt {

template <class T>
struct ItemAllocator {
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::true_type;

    ItemAllocator() = default;
    // With `populate`, the pages of big allocations are put in place at once (for a vector
    // that is sized and then written whole).
    explicit ItemAllocator(bool populate_pages) : populate(populate_pages) {}
    template <class U>
    ItemAllocator(const ItemAllocator<U>& other) : populate(other.populate) {}

    T* allocate(size_t count) { return static_cast<T*>(allocate_block(count * sizeof(T), populate)); }
    void deallocate(T* items, size_t count) noexcept { release_block(items, count * sizeof(T)); }

    // Default insertion leaves a plain item unwritten; anything else is constructed as usual.
    template <class U>
    void construct(U* item) noexcept(std::is_nothrow_default_constructible_v<U>) {
        if constexpr (!(std::is_trivially_copyable_v<U> && std::is_trivially_destructible_v<U>)) ::new (static_cast<void*>(item)) U();
    }
    template <class U, class... Args>
    void construct(U* item, Args&&... args) {
        ::new (static_cast<void*>(item)) U(std::forward<Args>(args)...);
    }

    template <class U>
    friend bool operator==(const ItemAllocator&, const ItemAllocator<U>&) {
        return true;
    }

    bool populate = false;
};

template <class T>
using Items = std::vector<T, ItemAllocator<T>>;

// `count` items, unwritten, for a caller that writes every one of them.
template <class T>
Items<T> items_for_overwrite(size_t count) {
    Items<T> items{ItemAllocator<T>(true)};
    items.resize(count);
    return items;
}

}  // namespace yolt
