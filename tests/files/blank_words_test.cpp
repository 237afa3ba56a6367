// A column's blank bits as it is built: new words read as zero whether the words live on the
// heap or in a mapping, set bits survive growth, and only words up to the last set bit are
// handed over.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "files/loading/columns/blank_words.hpp"
#include "files/loading/columns/column_builder.hpp"

namespace yolt {
namespace {

void set_row(BlankWords& words, size_t row) { words.data()[row >> 6] |= uint64_t{1} << (row & 63); }

TEST(BlankWords, GrowingKeepsTheSetBitsAndAddsZeroWords) {
    // From a few rows on the heap, past the size where the words are mapped, and further.
    BlankWords words;
    words.grow_to_rows(100);
    EXPECT_EQ(words.size(), 2U);
    set_row(words, 3);
    set_row(words, 99);
    std::vector<size_t> set = {3, 99};
    for (const size_t rows : {size_t{5'000}, size_t{700'000}, size_t{3'000'000}}) {
        words.grow_to_rows(rows);
        EXPECT_EQ(words.size(), (rows + 63) / 64);
        size_t next = 0;
        for (size_t row = 0; row < rows; ++row) {
            const bool expected = next < set.size() && set[next] == row;
            if (expected) ++next;
            if (words.test(row) != expected) FAIL() << rows << " rows: row " << row << (expected ? " lost its bit" : " reads as blank");
        }
        if (rows == 5'000) set_row(words, 4'321), set.push_back(4'321);
        if (rows == 700'000) set_row(words, 650'000), set.push_back(650'000);
    }
    // Fewer rows never shrink the words; reserved room adds none.
    words.grow_to_rows(10);
    words.reserve(200'000);
    EXPECT_EQ(words.size(), (size_t{3'000'000} + 63) / 64);

    BlankWords moved = std::move(words);
    EXPECT_EQ(words.size(), 0U);
    const std::vector<uint64_t> taken = moved.take();
    ASSERT_EQ(taken.size(), 650'000 / 64 + 1);
    EXPECT_EQ(taken.back(), uint64_t{1} << (650'000 % 64));
    EXPECT_EQ(taken[0], uint64_t{1} << 3);
    EXPECT_EQ(taken[1], uint64_t{1} << (99 - 64));
    EXPECT_EQ(moved.size(), 0U);
}

TEST(BlankWords, WordsWithoutASetBitHandOverNone) {
    BlankWords words;
    words.reserve(100'000);
    words.grow_to_rows(6'000'000);
    EXPECT_TRUE(words.take().empty());
    words.grow_to_rows(64);
    EXPECT_FALSE(words.test(0));
    words.clear();
    EXPECT_EQ(words.size(), 0U);
}

// A long column built from runs, one of them with blank rows past the first mapped words: the
// blanks are where the runs had them, and a column of no blank runs has an empty mask.
TEST(BlankWords, ABuiltColumnKeepsItsBlankRows) {
    constexpr size_t kRun = 400'000;
    std::string bytes;
    std::vector<CellSpan> spans;
    for (size_t row = 0; row < kRun; ++row) {
        spans.push_back(CellSpan{static_cast<uint32_t>(bytes.size()), 1});
        bytes += '7';
    }
    const CellColumn cells(bytes.data(), nullptr, spans);
    for (const bool with_blanks : {false, true}) {
        ColumnBuilder ints = ColumnBuilder::inferred();
        ints.change_in_place(InferredKind::Int);
        ints.reserve(kRun, 0);
        size_t row = 0;
        for (int part = 0; part < 3; ++part) {
            ChunkColumn run;
            run.sink = CellSink::Int;
            run.ints.assign(kRun, 7);
            if (with_blanks && part == 2) run.blank_rows = {0, 17, static_cast<uint32_t>(kRun - 1)};
            ints.extend(kRun, 0);
            std::vector<uint32_t> remap;
            ints.write_run(run, cells, row, 0, remap);
            row += kRun;
        }
        const Elements column = ints.finish();
        ASSERT_EQ(column.size(), 3 * kRun);
        EXPECT_EQ(column.blank_mask().any(), with_blanks);
        if (!with_blanks) continue;
        EXPECT_EQ(column.blank_mask().count(), 3U);
        EXPECT_TRUE(column.is_blank(2 * kRun));
        EXPECT_TRUE(column.is_blank(2 * kRun + 17));
        EXPECT_TRUE(column.is_blank(3 * kRun - 1));
        EXPECT_FALSE(column.is_blank(2 * kRun + 1));
        EXPECT_EQ(column.at(2 * kRun + 1).as_int(), 7);
    }
}

}  // namespace
}  // namespace yolt
