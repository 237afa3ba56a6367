#pragma once
// Vectors for the items of long arrays and columns. `Items<T>` is a `std::vector` whose
// memory comes from `allocate_items` (the heap, or kept blocks for the biggest) and whose
// `resize` leaves new plain items unwritten: code that sizes a vector and then overwrites
// every item pays neither a zero fill nor its page faults twice.
//
//     Items<int64_t> out = items_for_overwrite<int64_t>(rows);  // pages in place, unwritten
//     for (size_t row = 0; row < rows; ++row) out[row] = ...;
//
// `Items<T>(n)` and `resize(n)` leave plain items unwritten too; `Items<T>(n, T{})` zeroes.
// Growing (push_back, insert at the end, reserve, resize) and copying move plain items with
// one memcpy: a vector with its own allocator would otherwise copy them one by one. Items of
// other types (with constructors that do work) are constructed as usual.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/ground/large_blocks.hpp"

namespace yolt {

template <class T>
struct ItemAllocator : LeavesPlainItemsUnwritten {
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

    T* allocate(size_t count) { return static_cast<T*>(allocate_items(count * sizeof(T), populate)); }
    void deallocate(T* items, size_t count) noexcept { release_items(items, count * sizeof(T)); }

    template <class U>
    friend bool operator==(const ItemAllocator&, const ItemAllocator<U>&) {
        return true;
    }

    bool populate = false;
};

template <class T>
class Items : public std::vector<T, ItemAllocator<T>> {
    using Base = std::vector<T, ItemAllocator<T>>;
    static constexpr bool kPlain = std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>;
    // A source whose items can be copied as bytes: contiguous items of this very type (others,
    // such as narrower ints, convert one by one).
    template <class Iterator>
    static constexpr bool kBytewise = kPlain && std::contiguous_iterator<Iterator> &&
                                      std::is_same_v<std::remove_cv_t<std::iter_value_t<Iterator>>, T>;

public:
    using typename Base::const_iterator;
    using typename Base::iterator;
    using typename Base::size_type;

    Items() = default;
    explicit Items(const ItemAllocator<T>& allocator) : Base(allocator) {}
    explicit Items(size_t count) : Base(count) {}
    Items(size_t count, const T& item) : Base(count, item) {}
    Items(std::initializer_list<T> items) : Items(items.begin(), items.end()) {}
    template <class Iterator, class = typename std::iterator_traits<Iterator>::iterator_category>
    Items(Iterator first, Iterator last) {
        if constexpr (kBytewise<Iterator>) {
            const size_t count = static_cast<size_t>(std::distance(first, last));
            Base::resize(count);
            if (count > 0) std::memcpy(this->data(), std::to_address(first), count * sizeof(T));
        } else {
            Base::assign(first, last);
        }
    }
    Items(const Items& other) : Items(other.begin(), other.end()) {}
    Items(Items&&) noexcept = default;
    Items& operator=(const Items& other) {
        if (this != &other) Items(other).swap(*this);
        return *this;
    }
    Items& operator=(Items&&) noexcept = default;

    void swap(Items& other) noexcept { Base::swap(other); }

    void reserve(size_t count) {
        if (count <= this->capacity()) return;
        if constexpr (kPlain) {
            Items fresh(this->get_allocator());
            fresh.Base::reserve(count);
            fresh.Base::resize(this->size());
            if (!this->empty()) std::memcpy(fresh.data(), this->data(), this->size() * sizeof(T));
            Base::swap(fresh);
        } else {
            Base::reserve(count);
        }
    }
    void resize(size_t count) {
        make_room(count);
        Base::resize(count);
    }
    void resize(size_t count, const T& item) {
        const T copy = item;
        make_room(count);
        Base::resize(count, copy);
    }
    [[gnu::always_inline]] void push_back(const T& item) {
        if (this->size() == this->capacity()) [[unlikely]] {
            grow_and_push(item);
        } else {
            Base::push_back(item);
        }
    }
    void push_back(T&& item) { push_back(static_cast<const T&>(item)); }
    template <class... Args>
    T& emplace_back(Args&&... args) {
        T item(std::forward<Args>(args)...);
        make_room(this->size() + 1);
        return Base::emplace_back(std::move(item));
    }
    // Inserting at the end grows with one memcpy; elsewhere as a vector does.
    template <class Iterator, class = typename std::iterator_traits<Iterator>::iterator_category>
    iterator insert(const_iterator at, Iterator first, Iterator last) {
        if (at == this->cend()) {
            const size_t offset = this->size();
            if constexpr (std::is_base_of_v<std::forward_iterator_tag, typename std::iterator_traits<Iterator>::iterator_category>) {
                const size_t count = static_cast<size_t>(std::distance(first, last));
                if constexpr (kBytewise<Iterator>) {
                    if (count == 0) return this->begin() + static_cast<std::ptrdiff_t>(offset);
                    // The source may lie inside this vector: copy it out before growing.
                    if (offset + count > this->capacity()) {
                        Items source(first, last);
                        make_room(offset + count);
                        Base::resize(offset + count);
                        std::memcpy(this->data() + offset, source.data(), count * sizeof(T));
                    } else {
                        Base::resize(offset + count);
                        std::memmove(this->data() + offset, std::to_address(first), count * sizeof(T));
                    }
                    return this->begin() + static_cast<std::ptrdiff_t>(offset);
                }
                if (offset + count > this->capacity()) {
                    Items source(first, last);
                    make_room(offset + count);
                    return Base::insert(this->cend(), source.begin(), source.end());
                }
            }
            return Base::insert(this->cend(), first, last);
        }
        return Base::insert(at, first, last);
    }
    iterator insert(const_iterator at, size_t count, const T& item) {
        const T copy = item;
        if (at == this->cend()) {
            const size_t offset = this->size();
            make_room(offset + count);
            return Base::insert(this->cbegin() + static_cast<std::ptrdiff_t>(offset), count, copy);
        }
        return Base::insert(at, count, copy);
    }
    iterator insert(const_iterator at, const T& item) { return insert(at, size_t{1}, item); }
    iterator insert(const_iterator at, std::initializer_list<T> items) { return insert(at, items.begin(), items.end()); }

private:
    // Room for `count` items, growing geometrically.
    void make_room(size_t count) {
        if (count > this->capacity()) [[unlikely]]
            grow(count);
    }
    [[gnu::noinline]] void grow(size_t count) { reserve(std::max(count, 2 * this->capacity())); }
    [[gnu::noinline]] void grow_and_push(const T& item) {
        const T copy = item;
        grow(this->size() + 1);
        Base::push_back(copy);
    }
};

// `count` items, unwritten, for a caller that writes every one of them.
template <class T>
Items<T> items_for_overwrite(size_t count) {
    Items<T> items{ItemAllocator<T>(true)};
    items.resize(count);
    return items;
}

}  // namespace yolt
