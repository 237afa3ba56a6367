// The memory of a builder's rows (which a load puts in place ahead of the writes): the rows it
// has or the reserved room after them, never past that room.
#include <gtest/gtest.h>

#include <vector>

#include "files/loading/column_builder.hpp"

namespace yolt {
namespace {

size_t total_bytes(const std::vector<MemoryRange>& ranges) {
    size_t bytes = 0;
    for (const MemoryRange& range : ranges) bytes += range.bytes;
    return bytes;
}

TEST(ColumnBuilder, RowMemoryIsTheRowsOrTheReservedRoomAfterThem) {
    ColumnBuilder dates = ColumnBuilder::declared(Type::date());
    std::vector<MemoryRange> coming;
    dates.reserve(1000, 0);
    dates.row_memory(0, 100, 0, 0, coming);
    ASSERT_EQ(coming.size(), 1U);
    EXPECT_EQ(coming[0].bytes, 100 * sizeof(Date));

    // After 300 rows: the rows just added (as a merge asks after making room), and the room
    // after them up to the end of the reservation.
    const char* start = coming[0].begin;
    dates.extend(300, 0);
    coming.clear();
    dates.row_memory(0, 300, 0, 0, coming);
    ASSERT_EQ(coming.size(), 1U);
    EXPECT_EQ(coming[0].begin, start);
    EXPECT_EQ(coming[0].bytes, 300 * sizeof(Date));
    coming.clear();
    dates.row_memory(300, 5000, 0, 0, coming);
    ASSERT_EQ(coming.size(), 1U);
    EXPECT_EQ(coming[0].begin, start + 300 * sizeof(Date));
    EXPECT_GE(coming[0].bytes, 700 * sizeof(Date));
    EXPECT_LT(coming[0].bytes, 5000 * sizeof(Date));

    // Plain texts: their offsets and the room for their bytes.
    ColumnBuilder texts = ColumnBuilder::declared(Type::text());
    std::vector<uint32_t> remap;
    texts.reserve(1000, 4096);
    ChunkColumn plain;
    plain.sink = CellSink::Text;
    plain.coded = false;
    EXPECT_FALSE(texts.map_codes(plain, remap));
    texts.extend(10, 50);
    coming.clear();
    texts.row_memory(10, 100, 50, 600, coming);
    EXPECT_EQ(coming.size(), 2U);
    EXPECT_GE(total_bytes(coming), 600U);
}

}  // namespace
}  // namespace yolt
