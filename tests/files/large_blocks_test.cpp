// Large blocks: a released block serves the next request of about its size, never a much
// smaller or a larger one, and small blocks come from the heap.
#include <gtest/gtest.h>

#include <cstring>

#include "files/loading/large_blocks.hpp"

namespace yolt {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

TEST(LargeBlocks, AReleasedBlockIsReusedForARequestOfAboutItsSize) {
    void* first = allocate_block(40 * kMiB);
    std::memset(first, 'x', 40 * kMiB);
    release_block(first, 40 * kMiB);
    void* again = allocate_block(39 * kMiB);
    EXPECT_EQ(again, first);
    // Taken: a second request of that size gets a block of its own.
    void* other = allocate_block(39 * kMiB);
    EXPECT_NE(other, first);
    release_block(other, 39 * kMiB);
    release_block(again, 39 * kMiB);

    // A block far larger than asked for stays kept, and a request beyond every kept block is new.
    void* small = allocate_block(4 * kMiB);
    EXPECT_NE(small, first);
    void* large = allocate_block(200 * kMiB);
    EXPECT_NE(large, first);
    static_cast<char*>(large)[200 * kMiB - 1] = 'y';  // the whole size is usable
    release_block(large, 200 * kMiB);
    release_block(small, 4 * kMiB);

    void* tiny = allocate_block(100);
    ASSERT_NE(tiny, nullptr);
    release_block(tiny, 100);
}

}  // namespace
}  // namespace yolt
