// Item vectors: growing, inserting at the end (also from the vector itself), copying and
// building from ranges keep every item, whatever the sizes crossed on the way.
#include <gtest/gtest.h>

#include <list>
#include <numeric>
#include <string>

#include "engine/values/item_buffer.hpp"
#include "engine/values/value.hpp"

namespace yolt {
namespace {

template <class T>
std::vector<T> plain(const Items<T>& items) {
    return std::vector<T>(items.begin(), items.end());
}

TEST(Items, GrowingAndAppendingKeepEveryItem) {
    Items<uint64_t> numbers;
    std::vector<uint64_t> expected;
    for (uint64_t index = 0; index < 700'000; ++index) {  // past the heap and into kept blocks
        numbers.push_back(index * 3);
        expected.push_back(index * 3);
    }
    EXPECT_EQ(plain(numbers), expected);

    Items<char> bytes;
    std::string text;
    for (int index = 0; index < 5000; ++index) {
        const std::string piece = std::to_string(index * 7919) + ",";
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        text += piece;
    }
    // From the vector itself, with and without growing.
    bytes.reserve(bytes.size() * 3);
    bytes.insert(bytes.end(), bytes.begin(), bytes.begin() + 10);
    text += text.substr(0, 10);
    bytes.shrink_to_fit();
    bytes.insert(bytes.end(), bytes.begin() + 5, bytes.begin() + 25);
    text += text.substr(5, 20);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);

    Items<int64_t> ints = {1, 2, 3};
    ints.push_back(ints[0]);
    ints.insert(ints.end(), 3, ints[1]);
    ints.emplace_back(9);
    ints.resize(10, ints[2]);
    EXPECT_EQ(plain(ints), (std::vector<int64_t>{1, 2, 3, 1, 2, 2, 2, 9, 3, 3}));
    ints.insert(ints.begin(), int64_t{0});
    EXPECT_EQ(ints.front(), 0);
    EXPECT_EQ(ints.size(), 11u);
}

TEST(Items, CopiesAndRangesHoldTheSameItems) {
    const std::list<Decimal> listed = {Decimal::from_int(4), Decimal::from_int(-2)};
    const Items<Decimal> from_list(listed.begin(), listed.end());
    ASSERT_EQ(from_list.size(), 2u);
    EXPECT_EQ(Decimal::compare(from_list[1], Decimal::from_int(-2)), 0);

    Items<uint32_t> codes(1000);
    std::iota(codes.begin(), codes.end(), 5u);
    const Items<uint32_t> copy = codes;
    Items<uint32_t> assigned;
    assigned = copy;
    const Items<uint32_t> middle(codes.begin() + 10, codes.begin() + 20);
    EXPECT_EQ(plain(copy), plain(codes));
    EXPECT_EQ(plain(assigned), plain(codes));
    EXPECT_EQ(middle.front(), 15u);
    EXPECT_EQ(middle.size(), 10u);
    EXPECT_EQ(Items<int>(3, 7).back(), 7);
    EXPECT_EQ(items_for_overwrite<Date>(5).size(), 5u);

    // Items of another width convert one by one, never copied as bytes.
    const Items<uint16_t> narrow(codes.begin(), codes.begin() + 4);
    EXPECT_EQ(std::vector<uint16_t>(narrow.begin(), narrow.end()), (std::vector<uint16_t>{5, 6, 7, 8}));
    Items<uint32_t> widened = {1};
    widened.insert(widened.end(), narrow.begin(), narrow.end());
    EXPECT_EQ(std::vector<uint32_t>(widened.begin(), widened.end()), (std::vector<uint32_t>{1, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace yolt
