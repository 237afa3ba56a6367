// Zip archives written front to back: members deflated whole and members streamed as deflate
// pieces made apart and joined, read back by the archive reader (which checks each member's
// CRC-32), and the zip64 records of many members and of sizes past 4 GiB.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "files/formats/workbook/zip_archive.hpp"
#include "files/saving/deflate_pieces.hpp"
#include "files/saving/file_write.hpp"
#include "files/saving/zip_writer.hpp"
#include "files_test_support.hpp"

namespace yolt {
namespace {

using testing::ScratchFolder;

std::string member(const ZipArchive& archive, const std::string& name) {
    Result<std::optional<std::string>> bytes = archive.read(name);
    EXPECT_TRUE(bytes.ok()) << name << ": " << (bytes.ok() ? "" : bytes.error().message);
    return bytes.ok() && *bytes ? **bytes : std::string("(missing)");
}

// Texts that deflate well and one that does not (its deflated form outgrows it).
std::vector<std::string> sample_pieces() {
    std::mt19937 random(11);
    std::string noise(300'000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    std::string rows;
    for (int row = 0; row < 20'000; ++row) rows += "<row r=\"" + std::to_string(row) + "\"><c><v>1</v></c></row>";
    return {"", "first piece, ", "", rows, noise, "the end"};
}

TEST(ZipWriter, PiecesDeflatedApartReadBackAsOneMember) {
    ScratchFolder folder;
    const std::vector<std::string> pieces = sample_pieces();
    FileSpill spill(-1);
    ZipWriter zip(spill);
    zip.add_member("a.txt", "alpha");
    zip.add_member("empty.txt", "");
    zip.begin_member("joined.bin");
    PieceDeflater deflater;
    uint32_t crc = 0;
    uint64_t length = 0;
    std::string whole;
    for (size_t at = 0; at < pieces.size(); ++at) {
        std::string deflated;
        deflater.deflate_piece(pieces[at], at + 1 == pieces.size(), deflated);
        zip.write_member_part(deflated);
        crc = crc32_joined(crc, crc32_of(pieces[at]), pieces[at].size());
        length += pieces[at].size();
        whole += pieces[at];
    }
    EXPECT_EQ(crc, crc32_of(whole));
    zip.end_member(crc, length);
    zip.add_member("z.txt", "after the streamed one");
    zip.finish();
    const std::string path = folder.write("t.zip", spill.text());
    Result<ZipArchive> archive = ZipArchive::open(path);
    ASSERT_TRUE(archive.ok()) << archive.error().message;
    EXPECT_EQ(member(*archive, "a.txt"), "alpha");
    EXPECT_EQ(member(*archive, "empty.txt"), "");
    EXPECT_TRUE(member(*archive, "joined.bin") == whole);
    EXPECT_EQ(member(*archive, "z.txt"), "after the streamed one");
}

// Past 65,534 members the directory's count and place are in the zip64 end records.
TEST(ZipWriter, ManyMembersGetTheZip64EndRecords) {
    ScratchFolder folder;
    FileSpill spill(-1);
    ZipWriter zip(spill);
    constexpr int kMembers = 65'600;
    for (int at = 0; at < kMembers; ++at) zip.add_member(std::to_string(at), std::to_string(at * 3));
    zip.finish();
    EXPECT_NE(spill.text().find(std::string("PK\x06\x06", 4)), std::string::npos);
    const std::string path = folder.write("many.zip", spill.text());
    Result<ZipArchive> archive = ZipArchive::open(path);
    ASSERT_TRUE(archive.ok()) << archive.error().message;
    EXPECT_EQ(member(*archive, "65599"), std::to_string(65'599 * 3));
    EXPECT_EQ(member(*archive, "0"), "0");
}

// A streamed member that may pass 4 GiB has a zip64 field in its local header, its sizes there
// 0xFFFFFFFF, and eight-byte sizes in its data descriptor; another has neither. A reader of the
// directory reads both.
TEST(ZipWriter, StreamedMembersThatMayPassFourGibibytes) {
    using namespace std::string_literals;
    ScratchFolder folder;
    FileSpill spill(-1);
    ZipWriter zip(spill);
    PieceDeflater deflater;
    std::string deflated;
    deflater.deflate_piece("large", true, deflated);
    zip.begin_member("l.xml", true);
    zip.write_member_part(deflated);
    zip.end_member(crc32_of("large"), 5);
    const std::string packed = std::to_string(deflated.size());
    const size_t small_at = spill.text().size();
    deflated.clear();
    deflater.deflate_piece("small", true, deflated);
    zip.begin_member("s.xml");
    zip.write_member_part(deflated);
    zip.end_member(crc32_of("small"), 5);
    zip.finish();
    const std::string& bytes = spill.text();
    // Signature, version 4.5, sizes to follow, deflate, 1980-01-01, CRC-32 0, both sizes
    // 0xFFFFFFFF, name and extra lengths, the name, and the zip64 field of two eight-byte sizes
    // (0, for the descriptor to give).
    EXPECT_EQ(bytes.substr(0, 30 + 5 + 20), "PK\x03\x04\x2D\0\x08\0\x08\0\0\0\x21\0\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x05\0\x14\0"
                                            "l.xml\x01\0\x10\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"s);
    const std::string large_descriptor = bytes.substr(small_at - 24, 24);
    EXPECT_EQ(large_descriptor.substr(0, 4), "PK\x07\x08"s);
    uint32_t crc = 0;
    uint64_t packed_size = 0;
    uint64_t unpacked_size = 0;
    std::memcpy(&crc, large_descriptor.data() + 4, 4);
    std::memcpy(&packed_size, large_descriptor.data() + 8, 8);
    std::memcpy(&unpacked_size, large_descriptor.data() + 16, 8);
    EXPECT_EQ(crc, crc32_of("large"));
    EXPECT_EQ(std::to_string(packed_size), packed);
    EXPECT_EQ(unpacked_size, 5U);
    // The other: version 2.0, sizes 0 and no extra field; a descriptor of four-byte sizes.
    EXPECT_EQ(bytes.substr(small_at, 30 + 5), "PK\x03\x04\x14\0\x08\0\x08\0\0\0\x21\0\0\0\0\0\0\0\0\0\0\0\0\0\x05\0\0\0s.xml"s);
    const size_t small_descriptor = bytes.find("PK\x07\x08"s, small_at);
    ASSERT_NE(small_descriptor, std::string::npos);
    EXPECT_EQ(bytes.compare(small_descriptor + 16, 4, "PK\x01\x02"), 0);  // the directory follows at once
    const std::string path = folder.write("sizes.zip", bytes);
    Result<ZipArchive> archive = ZipArchive::open(path);
    ASSERT_TRUE(archive.ok()) << archive.error().message;
    EXPECT_EQ(member(*archive, "l.xml"), "large");
    EXPECT_EQ(member(*archive, "s.xml"), "small");
}

// A streamed member past 4 GiB has eight-byte sizes in its data descriptor and its sizes in a
// zip64 field of its directory entry, which a reader takes them from.
TEST(ZipWriter, SizesPastFourGibibytesGoInZip64Fields) {
    ScratchFolder folder;
    FileSpill spill(-1);
    ZipWriter zip(spill);
    zip.begin_member("big.xml", true);
    std::string deflated;
    PieceDeflater().deflate_piece("x", true, deflated);
    zip.write_member_part(deflated);
    constexpr uint64_t kClaimed = uint64_t{5} << 30;
    zip.end_member(0x12345678, kClaimed);
    zip.add_member("small.txt", "s");
    zip.finish();
    const std::string& bytes = spill.text();
    const size_t descriptor = bytes.find(std::string("PK\x07\x08", 4));
    ASSERT_NE(descriptor, std::string::npos);
    EXPECT_EQ(bytes.compare(descriptor + 4, 4, "\x78\x56\x34\x12"), 0);
    EXPECT_EQ(bytes.compare(descriptor + 8, 8, std::string("\x03\0\0\0\0\0\0\0", 8)), 0);   // packed
    EXPECT_EQ(bytes.compare(descriptor + 16, 8, std::string("\0\0\0\x40\x01\0\0\0", 8)), 0);  // unpacked
    const std::string path = folder.write("big.zip", bytes);
    Result<ZipArchive> archive = ZipArchive::open(path);
    ASSERT_TRUE(archive.ok()) << archive.error().message;
    EXPECT_EQ(archive->unpacked_size("big.xml"), kClaimed);
    EXPECT_EQ(member(*archive, "small.txt"), "s");
}

}  // namespace
}  // namespace yolt
