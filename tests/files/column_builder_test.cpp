// The memory of a builder's rows (which a load puts in place ahead of the writes): the rows it
// has or the reserved room after them, never past that room; and a column's first offset is
// written with its first run, whatever memory its offsets got.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/ground/large_blocks.hpp"
#include "files/loading/columns/column_builder.hpp"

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
    EXPECT_EQ(coming[0].bytes, 100 * sizeof(DateItem));

    // After 300 rows: the rows just added (as a merge asks after making room), and the room
    // after them up to the end of the reservation.
    const char* start = coming[0].begin;
    dates.extend(300, 0);
    coming.clear();
    dates.row_memory(0, 300, 0, 0, coming);
    ASSERT_EQ(coming.size(), 1U);
    EXPECT_EQ(coming[0].begin, start);
    EXPECT_EQ(coming[0].bytes, 300 * sizeof(DateItem));
    coming.clear();
    dates.row_memory(300, 5000, 0, 0, coming);
    ASSERT_EQ(coming.size(), 1U);
    EXPECT_EQ(coming[0].begin, start + 300 * sizeof(DateItem));
    EXPECT_GE(coming[0].bytes, 700 * sizeof(DateItem));
    EXPECT_LT(coming[0].bytes, 5000 * sizeof(DateItem));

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

// A column that turns plain at its first merge leaves its first offset to the first run's
// writer: in reused memory (a released block of another load's), its texts still start at 0.
// The heap a column's room takes is its lists below a mapped block's size, at the kind it is
// about to take: what the merge puts in place on every core before it allocates them.
TEST(ColumnBuilder, HeapRoomCountsTheListsBelowAMappedBlockAtTheComingKind) {
    const ColumnBuilder inferred = ColumnBuilder::inferred();
    const uint64_t blank_bits = ((100'000 + 63) / 64 + 1) * 8 + 16;
    EXPECT_EQ(inferred.heap_room(InferredKind::Empty, 100'000, 0), 0U);
    EXPECT_EQ(inferred.heap_room(InferredKind::Int, 100'000, 0), 100'001U * 8 + 16 + blank_bits);
    EXPECT_EQ(inferred.heap_room(InferredKind::Text, 100'000, 5'000), 100'001U * 2 + 16 + blank_bits);
    // A million ints take a mapped block: only the blank bits are the heap's.
    EXPECT_EQ(inferred.heap_room(InferredKind::Int, 1'000'000, 0), ((1'000'000 + 63) / 64 + 1) * 8 + 16);
    const ColumnBuilder dates = ColumnBuilder::declared(Type::date());
    EXPECT_EQ(dates.heap_room(InferredKind::Int, 1'000, 0), 1'001U * sizeof(DateItem) + 16 + ((1'000 + 63) / 64 + 1) * 8 + 16);
}

TEST(ColumnBuilder, APlainColumnsFirstOffsetIsWrittenWithItsFirstRun) {
    constexpr size_t kRows = 300'000;
    const size_t offset_bytes = (kRows + 1) * sizeof(uint64_t);
    void* used = allocate_block(offset_bytes);
    std::memset(used, 0xAB, offset_bytes);
    release_block(used, offset_bytes);

    const std::string bytes = "alpha beta gamma";
    const std::vector<CellSpan> spans = {{0, 5}, {6, 4}, {11, 5}};
    const CellColumn cells(bytes.data(), nullptr, spans);
    ChunkColumn run;
    run.sink = CellSink::Text;
    run.coded = false;
    run.text_bytes = 14;

    ColumnBuilder texts = ColumnBuilder::inferred();
    texts.change_in_place(InferredKind::Text);
    texts.reserve(kRows, 14);
    std::vector<uint32_t> remap;
    EXPECT_FALSE(texts.map_codes(run, remap));
    texts.extend(cells.size(), 14);
    texts.write_run(run, cells, 0, 0, remap);
    const Elements column = texts.finish();
    ASSERT_EQ(column.size(), 3U);
    EXPECT_EQ(column.at(0).as_text(), "alpha");
    EXPECT_EQ(column.at(1).as_text(), "beta");
    EXPECT_EQ(column.at(2).as_text(), "gamma");
}

// A coded run of the texts given, which must outlive it (the run keeps views of them).
ChunkColumn coded_run(const std::vector<std::string>& texts) {
    ChunkColumn run;
    run.sink = CellSink::Text;
    run.coded = true;
    for (const std::string& text : texts) run.codes.push_back(run.distinct.code_of(text));
    return run;
}

// A merge looks up every run's codes at once, then adds the new texts run by run: the codes and
// the column's texts are those of mapping the runs one after another, texts new to several
// runs and a set that overflows in a run included.
TEST(ColumnBuilder, CodesFoundAtOnceThenAddedInOrderAreThoseOfOneRunAfterAnother) {
    std::vector<std::string> many;
    for (size_t index = 0; index < kMaxCodedTexts; ++index) many.push_back("t" + std::to_string(index));
    const std::vector<std::vector<std::vector<std::string>>> cases = {
        {{"a", "b", "a"}, {"c", "b", "a long text of more than sixteen bytes"}, {"a long text of more than sixteen bytes", "c", "d"}},
        {{"x", "y"}, many, {"z"}},
    };
    for (const auto& texts : cases) {
        std::vector<ChunkColumn> runs;
        for (const std::vector<std::string>& run : texts) runs.push_back(coded_run(run));
        ColumnBuilder one_by_one = ColumnBuilder::declared(Type::text());
        ColumnBuilder at_once = ColumnBuilder::declared(Type::text());
        const std::vector<std::string> before = {"b"};  // texts the column holds before the runs
        ChunkColumn first = coded_run(before);
        std::vector<uint32_t> remap;
        ASSERT_TRUE(one_by_one.map_codes(first, remap));
        ASSERT_TRUE(at_once.map_codes(first, remap));
        std::vector<std::vector<uint32_t>> expected(runs.size());
        std::vector<bool> expected_coded(runs.size());
        for (size_t index = 0; index < runs.size(); ++index) {
            expected_coded[index] = one_by_one.map_codes(runs[index], expected[index]);
        }
        std::vector<std::vector<uint32_t>> remaps(runs.size());
        for (size_t index = 0; index < runs.size(); ++index) at_once.find_codes(runs[index], remaps[index]);
        for (size_t index = 0; index < runs.size(); ++index) {
            if (!at_once.coded()) break;
            EXPECT_EQ(at_once.add_codes(runs[index], remaps[index]), expected_coded[index]) << index;
            if (at_once.coded()) {
                EXPECT_EQ(remaps[index], expected[index]) << index;
            }
        }
        EXPECT_EQ(at_once.coded(), one_by_one.coded());
    }
}

// The cells of a column, one text each ("" for an empty cell), which the bytes given hold.
CellColumn cells_of(const std::vector<std::string>& texts, std::string& bytes, std::vector<CellSpan>& spans) {
    bytes.clear();
    spans.clear();
    for (const std::string& text : texts) {
        spans.push_back(CellSpan{static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(text.size())});
        bytes += text;
    }
    return CellColumn(bytes.data(), nullptr, spans);
}

// A run read after others names the texts the column holds by the column's own codes and only
// its new texts by codes of its own: the column's texts come out as from runs read on their
// own, and it turns plain exactly where the texts become more than a coded column holds.
TEST(ColumnBuilder, RunsThatNameTheColumnsTextsGiveTheColumnOfRunsReadOnTheirOwn) {
    const auto texts_up_to = [](size_t count) {
        std::vector<std::string> texts;
        for (size_t index = 0; index < count; ++index) texts.push_back("text number " + std::to_string(index) + (index % 3 == 0 ? " and some more bytes" : ""));
        return texts;
    };
    struct Case {
        std::vector<std::string> first;
        std::vector<std::vector<std::string>> later;
        bool coded;
    };
    const std::vector<Case> cases = {
        {{"a", "b", ""}, {{"b", "", "c", "a"}, {"", ""}, {"a", "b"}, {"d", "a long text of more than sixteen bytes", "c"}}, true},
        {texts_up_to(kMaxCodedTexts - 2), {{"text number 5", "new one", "new two"}}, true},
        {texts_up_to(kMaxCodedTexts - 2), {{"new one", "text number 7"}, {"new two", "new three"}}, false},
    };
    for (const Case& test : cases) {
        ColumnPlan plan;
        plan.role = ColumnPlan::Role::Declared;
        plan.declared = Type::text();
        plan.optional = true;
        plan.codes = true;
        ColumnBuilder builder = ColumnBuilder::declared(Type::text());
        std::vector<std::string> all;
        std::vector<std::vector<std::string>> runs = {test.first};
        runs.insert(runs.end(), test.later.begin(), test.later.end());
        for (const std::vector<std::string>& texts : runs) {
            std::string bytes;
            std::vector<CellSpan> spans;
            const CellColumn cells = cells_of(texts, bytes, spans);
            plan.known = builder.known_texts();
            ChunkColumn run;
            scan_column(cells, plan, ColumnInference{}, run);
            builder.add_run(run, cells);
            all.insert(all.end(), texts.begin(), texts.end());
        }
        EXPECT_EQ(builder.coded(), test.coded);
        const Elements column = builder.finish();
        ASSERT_EQ(column.size(), all.size());
        for (size_t row = 0; row < all.size(); ++row) {
            if (all[row].empty()) {
                EXPECT_TRUE(column.at(row).is_blank()) << row;
            } else {
                EXPECT_EQ(column.at(row).as_text(), all[row]) << row;
            }
        }
    }
}

}  // namespace
}  // namespace yolt
