// Large blocks: a released block serves the next request of about its size, never a much
// smaller or a larger one, and small blocks come from the heap.
#include <gtest/gtest.h>

#include "address_space.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "engine/ground/large_blocks.hpp"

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

    // From a huge page on, blocks are kept too (a file's window); smaller ones are the heap's.
    const size_t window = 2 * kMiB + 300 * 1024;
    void* chunk = allocate_block(window);
    static_cast<char*>(chunk)[window - 1] = 'z';
    release_block(chunk, window);
    void* reused = allocate_block(window - 20 * 1024);
    EXPECT_EQ(reused, chunk);
    release_block(reused, window - 20 * 1024);
}

// A full list of kept blocks makes room for the newest by giving back the oldest.
TEST(LargeBlocks, TheNewestReleasedBlockIsKeptWhenTheListIsFull) {
    std::vector<void*> blocks;
    for (int index = 0; index < 40; ++index) blocks.push_back(allocate_block(5 * kMiB));
    for (void* block : blocks) release_block(block, 5 * kMiB);
    // The last one released is served first; one of the first ones was given back.
    void* again = allocate_block(5 * kMiB);
    EXPECT_EQ(again, blocks.back());
    release_block(again, 5 * kMiB);
    void* large = allocate_block(250 * kMiB);
    release_block(large, 250 * kMiB);
    EXPECT_EQ(allocate_block(250 * kMiB), large);  // room made by the smaller ones
    release_block(large, 250 * kMiB);
}

// How many of the block's pages are in memory.
size_t resident_pages(void* block, size_t bytes) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> present((bytes + page - 1) / page);
    if (::mincore(block, bytes, present.data()) != 0) return 0;
    size_t count = 0;
    for (unsigned char bit : present) count += bit & 1U;
    return count;
}

TEST(LargeBlocks, APopulatedBlockHasItsPagesInPlace) {
    // A size that no block kept by the test above serves, so both blocks are freshly mapped.
    const size_t bytes = 9 * kMiB + 12345;
    void* plain = allocate_block(bytes);
    EXPECT_LT(resident_pages(plain, bytes), 16U);
    void* populated = allocate_block(bytes, true);
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_EQ(resident_pages(populated, bytes), (bytes + page - 1) / page);
    static_cast<char*>(populated)[bytes - 1] = 'z';
    release_block(populated, bytes);
    release_block(plain, bytes);
}

// A heap buffer of several MiB (a sort's positions, an array's boxed values) is not mapped on
// its own: freed, its memory has its pages in place for the next one of its size.
TEST(LargeBlocks, AFreedHeapBufferOfSeveralMiBKeepsItsPagesForTheNext) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer has a heap of its own";
#endif
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    for (const size_t bytes : {6 * kMiB, 16 * kMiB, 30 * kMiB}) {
        SCOPED_TRACE(bytes);
        char* first = static_cast<char*>(std::malloc(bytes));
        ASSERT_NE(first, nullptr);
        std::memset(first, 'x', bytes);
        asm volatile("" : : "r"(first) : "memory");  // written for real, not folded away
        std::free(first);
        char* next = static_cast<char*>(std::malloc(bytes));
        ASSERT_NE(next, nullptr);
        // The whole pages inside the buffer (the heap's header before it shares the first).
        const uintptr_t start = (reinterpret_cast<uintptr_t>(next) + page - 1) / page * page;
        const size_t whole = (reinterpret_cast<uintptr_t>(next) + bytes - start) / page * page;
        EXPECT_EQ(resident_pages(reinterpret_cast<void*>(start), whole), whole / page);
        std::free(next);
    }
}

// The huge-page bytes of the heap's mappings in /proc/self/smaps, and whether the one holding
// `address` asks for huge pages.
struct HeapHugePages {
    size_t bytes = 0;
    bool advised = false;
};

HeapHugePages heap_huge_pages(const void* address) {
    HeapHugePages use;
    FILE* smaps = std::fopen("/proc/self/smaps", "r");
    if (!smaps) return use;
    const auto probe = reinterpret_cast<uintptr_t>(address);
    bool heap = false;
    bool holds_probe = false;
    char line[512];
    while (std::fgets(line, sizeof line, smaps)) {
        uintptr_t from = 0;
        uintptr_t to = 0;
        size_t kib = 0;
        if (std::sscanf(line, "%lx-%lx ", &from, &to) == 2 && std::strchr(line, '-') < std::strchr(line, ' ')) {
            heap = std::strstr(line, "[heap]") != nullptr;
            holds_probe = from <= probe && probe < to;
        } else if (heap && std::sscanf(line, "AnonHugePages: %zu kB", &kib) == 1) {
            use.bytes += kib * 1024;
        } else if (holds_probe && std::strncmp(line, "VmFlags:", 8) == 0) {
            use.advised = std::strstr(line, " hg") != nullptr;
        }
    }
    std::fclose(smaps);
    return use;
}

bool huge_pages_offered() {
    FILE* setting = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
    if (!setting) return false;
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, setting) != nullptr;
    std::fclose(setting);
    return read && std::strstr(line, "[never]") == nullptr;
}

// Blocks below a huge page come from the heap; once its top is advised (as the helpers start,
// and as a load begins, for as much as it will take), the columns and cell lists of a load
// share its huge pages instead of faulting page by page: more than one probe's worth too.
TEST(LargeBlocks, BlocksBelowAHugePageShareTheHeapsHugePagesOnceItsTopIsAdvised) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer has a heap of its own";
#endif
    if (!huge_pages_offered()) GTEST_SKIP() << "the system offers no huge pages";
    for (const size_t advised : {size_t{30} * kMiB, size_t{80} * kMiB}) {
        SCOPED_TRACE(advised);
        // The freed top that the tests before left with its small pages is given back first.
        (void)::malloc_trim(0);
        const size_t before = heap_huge_pages(nullptr).bytes;
        advise_heap_huge_pages(advised);
        const size_t bytes = 700 * 1024 + 123;
        std::vector<char*> blocks;
        for (size_t total = 0; total + bytes < advised - 4 * kMiB; total += bytes)
            blocks.push_back(static_cast<char*>(allocate_block(bytes)));
        for (char* block : blocks) std::memset(block, 'c', bytes);
        asm volatile("" : : "r"(blocks.data()) : "memory");  // written for real, not folded away
        const char* high = *std::max_element(blocks.begin(), blocks.end());
        const HeapHugePages after = heap_huge_pages(high);
        EXPECT_TRUE(after.advised);
        // All but the huge pages that hold the heap's headers (or were in use before).
        EXPECT_GE(after.bytes, before + advised - 12 * kMiB);
        for (char* block : blocks) release_block(block, bytes);
    }
}

// Putting a range's pages in place ahead of its writes leaves every byte as it was, and a piece
// of a range never spans two huge pages.
TEST(LargeBlocks, PopulatingARangeKeepsItsBytesAndPutsItsPagesInPlace) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t bytes = 7 * kMiB + 321;  // a size no kept block serves
    char* block = static_cast<char*>(allocate_block(bytes));
    std::memcpy(block, "written before", 14);
    std::memcpy(block + 3 * kMiB + 5, "and here", 8);
    const MemoryRange range{block + 9, 6 * kMiB};
    populate_memory(range);
    EXPECT_EQ(std::memcmp(block, "written before", 14), 0);
    EXPECT_EQ(std::memcmp(block + 3 * kMiB + 5, "and here", 8), 0);
    const size_t whole = (6 * kMiB + 9) / page * page - page;  // the whole pages inside the range
    EXPECT_EQ(resident_pages(block + page, whole), whole / page);
    // Only pieces with a page still absent are left to put in place.
    void* untouched = ::mmap(nullptr, kMiB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(untouched, MAP_FAILED);
    char* const fresh = static_cast<char*>(untouched);
    fresh[0] = 1;
    const MemoryRange done{block + 2 * kMiB, kMiB};
    const MemoryRange partly{fresh, 3 * page};
    const MemoryRange no_whole_page{fresh + 7 * page + 1, page};
    const std::vector<MemoryRange> left = pieces_not_in_place({done, partly, no_whole_page});
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(left[0].begin, partly.begin);
    ::munmap(untouched, kMiB);
    release_block(block, bytes);

    constexpr size_t kHuge = 2 * kMiB;
    // An address at a huge-page boundary, only cut, never touched.
    char* const base = reinterpret_cast<char*>(uintptr_t{64} * kHuge);
    struct Case {
        size_t offset;
        size_t bytes;
        size_t pieces;
    };
    for (const Case c : {Case{0, 0, 0}, Case{5, 100, 1}, Case{0, kHuge, 1}, Case{kHuge - 1, 2, 2}, Case{10, 3 * kHuge, 4}}) {
        SCOPED_TRACE(testing::Message() << c.offset << " + " << c.bytes);
        const std::vector<MemoryRange> pieces = split_at_huge_pages({MemoryRange{base + c.offset, c.bytes}});
        ASSERT_EQ(pieces.size(), c.pieces);
        char* at = base + c.offset;
        for (const MemoryRange& piece : pieces) {
            EXPECT_EQ(piece.begin, at);
            EXPECT_GT(piece.bytes, 0U);
            const auto first = reinterpret_cast<uintptr_t>(piece.begin) / kHuge;
            EXPECT_EQ((reinterpret_cast<uintptr_t>(piece.begin) + piece.bytes - 1) / kHuge, first);
            at += piece.bytes;
        }
        EXPECT_EQ(at, base + c.offset + c.bytes);
    }
}

// The pieces of the heap's top that a load puts in place ahead: below the break, in order, none
// across a huge page, as many bytes as asked (at most the advised top); none where the heap is
// not the break's.
TEST(LargeBlocks, TheHeapsTopPiecesLieBelowTheBreakInHugePageSteps) {
    const std::vector<MemoryRange> pieces = heap_top_pieces(kMiB, 6 * kMiB + 100);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_TRUE(pieces.empty());
#else
    ASSERT_FALSE(pieces.empty());
    const auto top = reinterpret_cast<uintptr_t>(::sbrk(0));
    size_t total = 0;
    for (size_t index = 0; index < pieces.size(); ++index) {
        const auto begin = reinterpret_cast<uintptr_t>(pieces[index].begin);
        const uintptr_t end = begin + pieces[index].bytes;
        EXPECT_LE(end, top);
        EXPECT_EQ((end - 1) / (2 * kMiB), begin / (2 * kMiB));
        if (index > 0) {
            EXPECT_EQ(pieces[index - 1].begin + pieces[index - 1].bytes, pieces[index].begin);
        }
        total += pieces[index].bytes;
    }
    EXPECT_EQ(total, 6 * kMiB + 100);
    // Putting them in place changes nothing the heap holds, and it goes on serving.
    for (const MemoryRange& piece : pieces) populate_memory(piece);
    void* next = std::malloc(kMiB);
    ASSERT_NE(next, nullptr);
    std::memset(next, 1, kMiB);
    std::free(next);
    size_t capped = 0;
    for (const MemoryRange& piece : heap_top_pieces(0, 1024 * kMiB)) capped += piece.bytes;
    EXPECT_LE(capped, 32 * kMiB);
#endif
}

// A page faulted in ahead takes the place of a whole huge page of a block that has none of it
// in place, and nowhere else: not over a page in place, not outside the block's mapping, not in
// a block from the heap. What it brings is zero, as a fresh page; a forked child has none.
TEST(LargeBlocks, AFreshPageFaultedAheadTakesOnlyAWholeAbsentPageOfABlock) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    (void)release_spare_memory();
    ASSERT_EQ(fresh_pages_ready(), 0U);
    for (char* fresh : add_fresh_pages(3)) fault_fresh_page(fresh);
    ASSERT_EQ(fresh_pages_ready(), 3U);

    const size_t bytes = 11 * kMiB + 77;  // a size no kept block serves
    char* const block = static_cast<char*>(allocate_block(bytes));
    const MemoryRange whole{block, bytes};
    const auto aligned = (reinterpret_cast<uintptr_t>(block) + 2 * kMiB - 1) / (2 * kMiB) * (2 * kMiB);
    char* const target = reinterpret_cast<char*>(aligned) + 2 * kMiB;
    ASSERT_TRUE(place_fresh_page(whole, target));
    EXPECT_EQ(fresh_pages_ready(), 2U);
    EXPECT_EQ(resident_pages(target, 2 * kMiB), 2 * kMiB / page);
    EXPECT_TRUE(std::all_of(target, target + 2 * kMiB, [](char byte) { return byte == 0; }));
    target[12345] = 'w';

    target[2 * kMiB + 1] = 'x';  // the next page, in place now
    EXPECT_FALSE(place_fresh_page(whole, target + 2 * kMiB));
    EXPECT_FALSE(place_fresh_page(whole, target));
    EXPECT_FALSE(place_fresh_page(whole, target + 4 * kMiB + page));               // not a huge page's start
    EXPECT_FALSE(place_fresh_page(whole, reinterpret_cast<char*>(aligned) + 12 * kMiB));  // past the mapping
    EXPECT_FALSE(place_fresh_page(MemoryRange{block, kMiB}, target + 4 * kMiB));  // a heap-sized block
    EXPECT_EQ(fresh_pages_ready(), 2U);
    EXPECT_EQ(target[12345], 'w');
    EXPECT_EQ(target[2 * kMiB + 1], 'x');

    const pid_t child = ::fork();
    if (child == 0) ::_exit(fresh_pages_ready() == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(fresh_pages_ready(), 2U);

    release_fresh_pages();  // the pages no column took
    EXPECT_EQ(fresh_pages_ready(), 0U);
    EXPECT_FALSE(place_fresh_page(whole, target + 6 * kMiB));
    release_block(block, bytes);
    EXPECT_TRUE(release_spare_memory());
    EXPECT_EQ(fresh_pages_ready(), 0U);
}

// Items below 2 MiB come from the heap, bigger ones are kept blocks (populated when asked).
TEST(LargeBlocks, ItemsComeFromTheHeapOrFromKeptBlocksBySize) {
    const size_t bytes = kMiB;
    char* items = static_cast<char*>(allocate_items(bytes, true));
    items[bytes - 1] = 'x';
    release_items(items, bytes);
    char* mid = static_cast<char*>(allocate_items(3 * kMiB + 5));
    mid[3 * kMiB + 4] = 'x';
    release_items(mid, 3 * kMiB + 5);
    EXPECT_EQ(allocate_items(3 * kMiB), mid);
    release_items(mid, 3 * kMiB);

    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t big_bytes = 48 * kMiB + 1;
    void* big = allocate_items(big_bytes, true);
    EXPECT_EQ(resident_pages(big, big_bytes), (big_bytes + page - 1) / page);
    release_items(big, big_bytes);
    void* again = allocate_items(47 * kMiB);
    EXPECT_EQ(again, big);
    release_items(again, 47 * kMiB);
}

void* g_cache = nullptr;
bool g_cache_released = false;
bool release_test_cache() {
    if (!g_cache) return false;
    std::free(std::exchange(g_cache, nullptr));
    g_cache_released = true;
    return true;
}

// Runs `prepare`, then `attempt` under an address-space limit 64 MiB above what the process then
// holds, in a child process of its own: the child's exit status (`attempt`'s answer, 4 for a
// failed allocation, 2 when it could not be set up).
template <class Prepare, class Attempt>
int status_under_limit(Prepare prepare, Attempt attempt) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (!prepare()) ::_exit(2);
        const rlimit limit{address_space_bytes() + 64 * kMiB, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
        int status = 4;
        try {
            status = attempt();
        } catch (const std::bad_alloc&) {
        }
        ::_exit(status);
    }
    int status = -1;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Memory kept only for speed goes before an allocation fails: under a limit that leaves 64 MiB,
// a 150 MiB block fits once a kept block and a holder's cache are given back, and then a
// 150 MiB `new` (through the new handler) once that block, released and kept, goes too.
TEST(LargeBlocks, KeptMemoryIsGivenBackBeforeAnAllocationFails) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    const auto prepare = [] {
        g_cache = std::malloc(100 * kMiB);
        add_spare_memory_holder(release_test_cache);
        void* kept = allocate_block(96 * kMiB);
        release_block(kept, 96 * kMiB);
        return g_cache != nullptr;
    };
    const auto attempt = [] {
        void* block = allocate_block(150 * kMiB);
        static_cast<char*>(block)[150 * kMiB - 1] = 'x';
        const int status = g_cache_released ? 0 : 3;
        release_block(block, 150 * kMiB);
        char* items = new char[150 * kMiB];
        items[150 * kMiB - 1] = 'y';
        asm volatile("" : : "r"(items) : "memory");  // a real allocation, not one folded away
        delete[] items;
        return status;
    };
    EXPECT_EQ(status_under_limit(prepare, attempt), 0);
}

// The heap keeps a freed top for its next requests; that room is given back to a block too.
TEST(LargeBlocks, TheHeapsFreedTopIsGivenBackBeforeAnAllocationFails) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    const auto prepare = [] {
        std::vector<void*> pieces(48);
        for (void*& piece : pieces) piece = std::malloc(2 * kMiB);
        for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) std::free(*piece);
        return true;
    };
    const auto attempt = [] {
        void* block = allocate_block(120 * kMiB);
        static_cast<char*>(block)[120 * kMiB - 1] = 'x';
        release_block(block, 120 * kMiB);
        return 0;
    };
    EXPECT_EQ(status_under_limit(prepare, attempt), 0);
}

}  // namespace
}  // namespace yolt
