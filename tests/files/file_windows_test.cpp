// A window read in pieces, on several threads and in any order, holds what one read holds: the
// stretch asked for, or the bytes to the end of the file, with the padding after them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ground/parallel.hpp"
#include "files/loading/input/file_windows.hpp"
#include "files_test_support.hpp"

namespace yolt {
namespace {

TEST(FileWindow, AReadInPiecesHoldsWhatOneReadHolds) {
    testing::ScratchFolder folder;
    std::string bytes;
    for (size_t index = 0; bytes.size() < 3 * 1024 * 1024 + 777; ++index) bytes += std::to_string(index * 7919) + ",";
    const std::string path = folder.write("pieces.csv", bytes);
    Result<DataFile> file = DataFile::open(path);
    ASSERT_TRUE(file.ok());
    struct Case {
        uint64_t offset;
        size_t length;
    };
    // Within the file, past its end, from its middle to beyond its end, and an empty read.
    for (const Case c : {Case{0, 2 * 1024 * 1024}, Case{0, 8 * 1024 * 1024}, Case{1024 * 1024 + 3, 4 * 1024 * 1024},
                         Case{12345, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.offset << " + " << c.length);
        FileWindow whole;
        ASSERT_TRUE(whole.read(*file, c.offset, c.length).ok());
        FileWindow pieces;
        pieces.begin_read(c.offset, c.length);
        // The pieces from the last to the first, on four threads.
        const size_t count = pieces.pieces();
        parallel_for(count, 4, [&](size_t task, size_t) { pieces.read_piece(*file, count - 1 - task); });
        ASSERT_TRUE(pieces.end_read().ok());
        EXPECT_EQ(pieces.size(), whole.size());
        EXPECT_EQ(pieces.at_end(), whole.at_end());
        EXPECT_EQ(pieces.offset(), c.offset);
        EXPECT_EQ(std::string(pieces.data(), pieces.size()), bytes.substr(c.offset, c.length));
        EXPECT_EQ(pieces.data()[pieces.size()], '\n');
    }
}

}  // namespace
}  // namespace yolt
