// The archive reader on zip64 packages: every header with zip64 fields (sizes and offsets in the
// directory and in the local headers, the directory found through the zip64 end records) read
// whole and a piece at a time, the CRC-32 checked; packages of every workbook format so written
// loaded as their plain twins; members read for what they hold whatever sizes they claim, a
// packed size past the file's letting no member past the unpack ratio; and (when asked for) a
// member past 4 GiB read a piece at a time to its end.
#include <zip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "engine/ground/quoting.hpp"
#include "files/formats/workbook/zip_archive.hpp"
#include "files/loading/data_file_reader.hpp"
#include "files/loading/file_cache.hpp"
#include "files/loading/schema_loading.hpp"
#include "files/saving/deflate_pieces.hpp"
#include "files_test_support.hpp"
#include "table_print.hpp"
#include "workbook_test_support.hpp"

namespace yolt {
namespace {

using testing::ScratchFolder;

constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint32_t kAll32 = 0xFFFFFFFF;

std::string little_endian(uint64_t value, int width) {
    std::string out;
    for (int at = 0; at < width; ++at) out += static_cast<char>((value >> (8 * at)) & 0xFF);
    return out;
}
std::string le16(uint64_t value) { return little_endian(value, 2); }
std::string le32(uint64_t value) { return little_endian(value, 4); }
std::string le64(uint64_t value) { return little_endian(value, 8); }

struct CraftedMember {
    std::string name;
    std::string bytes = {};  // what it unpacks to
    uint16_t method = 8;     // deflate (0 stores)
    // What its headers claim where they do not tell the truth: the size it unpacks to, its data
    // as the archive holds them (when not `bytes` packed here), its packed size, its CRC-32.
    std::optional<uint64_t> claimed = {};
    std::optional<std::string> packed = {};
    std::optional<uint64_t> claimed_packed = {};
    std::optional<uint32_t> crc = {};
};

// An archive whose every header has zip64 fields: in each local header and directory entry the
// sizes (and in the entry the offset) say 0xFFFFFFFF and the zip64 field holds them, and the
// end record sends the reader to the zip64 end records.
std::string zip64_archive(const std::vector<CraftedMember>& members) {
    std::string out;
    std::string directory;
    for (const CraftedMember& member : members) {
        std::string packed;
        if (member.packed) {
            packed = *member.packed;
        } else if (member.method == 0) {
            packed = member.bytes;
        } else {
            PieceDeflater().deflate_piece(member.bytes, true, packed);
        }
        const uint64_t unpacked = member.claimed.value_or(member.bytes.size());
        const uint64_t packed_size = member.claimed_packed.value_or(packed.size());
        const uint32_t crc = member.crc.value_or(crc32_of(member.bytes));
        const uint64_t offset = out.size();
        const std::string common = le16(0) + le16(member.method) + le16(0) + le16(0x21) + le32(crc) + le32(kAll32) + le32(kAll32) +
                                   le16(member.name.size());
        out += le32(0x04034b50) + le16(45) + common + le16(20) + member.name + le16(1) + le16(16) + le64(unpacked) + le64(packed_size);
        out += packed;
        directory += le32(0x02014b50) + le16(45) + le16(45) + common + le16(28) + le16(0) + le16(0) + le16(0) + le32(0) + le32(kAll32) +
                     member.name + le16(1) + le16(24) + le64(unpacked) + le64(packed_size) + le64(offset);
    }
    const uint64_t directory_at = out.size();
    out += directory;
    const uint64_t end_at = out.size();
    out += le32(0x06064b50) + le64(44) + le16(45) + le16(45) + le32(0) + le32(0) + le64(members.size()) + le64(members.size()) +
           le64(directory.size()) + le64(directory_at);
    out += le32(0x07064b50) + le32(0) + le64(end_at) + le32(1);
    out += le32(0x06054b50) + le16(0) + le16(0) + le16(0xFFFF) + le16(0xFFFF) + le32(kAll32) + le32(kAll32) + le16(0);
    return out;
}

// `bytes` as libzip packs them with `method`.
std::string packed_by_libzip(const ScratchFolder& folder, const std::string& bytes, zip_int32_t method) {
    const std::string path = folder.path("packed.zip");
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
    EXPECT_NE(archive, nullptr);
    if (!archive) return "";
    const zip_int64_t index = zip_file_add(archive, "m", zip_source_buffer(archive, bytes.data(), bytes.size(), 0), 0);
    EXPECT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0), 0);
    EXPECT_EQ(zip_close(archive), 0);
    archive = zip_open(path.c_str(), ZIP_RDONLY, nullptr);
    zip_stat_t info;
    EXPECT_EQ(zip_stat_index(archive, 0, 0, &info), 0);
    std::string packed(info.comp_size, '\0');
    zip_file_t* file = zip_fopen_index(archive, 0, ZIP_FL_COMPRESSED);
    EXPECT_EQ(zip_fread(file, packed.data(), packed.size()), static_cast<zip_int64_t>(packed.size()));
    zip_fclose(file);
    zip_discard(archive);
    return packed;
}

// The members of a package, in order, as libzip reads them.
std::vector<CraftedMember> members_of(const std::string& path) {
    std::vector<CraftedMember> members;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, nullptr);
    EXPECT_NE(archive, nullptr) << path;
    if (!archive) return members;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t index = 0; index < count; ++index) {
        zip_stat_t info;
        EXPECT_EQ(zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &info), 0);
        std::string bytes(info.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
        EXPECT_NE(file, nullptr);
        EXPECT_EQ(zip_fread(file, bytes.data(), bytes.size()), static_cast<zip_int64_t>(bytes.size()));
        zip_fclose(file);
        // Stored and deflated by turns.
        members.push_back(CraftedMember{.name = info.name, .bytes = std::move(bytes), .method = uint16_t(index % 2 == 1 ? 0 : 8)});
    }
    zip_discard(archive);
    return members;
}

std::string random_bytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// The member read a piece of `piece` bytes at a time to its end, or the failure that stopped it.
std::string member_in_pieces(const ZipArchive& archive, const std::string& name, size_t piece) {
    Result<std::optional<ZipArchive::Member>> member = archive.open_member(name);
    if (!member.ok()) return "! " + member.error().message;
    if (!*member) return "(missing)";
    std::string bytes;
    std::string buffer(piece, '\0');
    while (true) {
        Result<size_t> got = (*member)->read(buffer.data(), buffer.size());
        if (!got.ok()) return "! " + got.error().message;
        if (*got == 0) return bytes;
        bytes.append(buffer, 0, *got);
    }
}

std::string whole_member(const ZipArchive& archive, const std::string& name) {
    Result<std::optional<std::string>> bytes = archive.read(name);
    if (!bytes.ok()) return "! " + bytes.error().message;
    return *bytes ? **bytes : "(missing)";
}

// How a read of the whole member fails ("read" when it does not).
std::string whole_failure(const ZipArchive& archive, const std::string& name) {
    Result<std::optional<std::string>> bytes = archive.read(name);
    return bytes.ok() ? "read" : "! " + bytes.error().message;
}

// What `load` makes of a file: its schema text and the table, cell by cell.
std::string loaded_text(const std::string& path) {
    clear_file_cache();
    Result<std::string> spec = load_schema_spec(path, std::nullopt, std::nullopt, LoadPass::Convert);
    if (!spec.ok()) return "! " + spec.error().message;
    Result<Value> table = load_with_schema(path, std::nullopt, *spec);
    clear_file_cache();
    return *spec + "\n" + (table.ok() ? table_print(*table, false) : "! " + table.error().message);
}

TEST(ZipArchive, MembersWithZip64FieldsEverywhereReadWholeAndInPieces) {
    ScratchFolder folder;
    std::string rows;
    for (int row = 0; row < 20'000; ++row) rows += "<row r=\"" + std::to_string(row) + "\"><c><v>1</v></c></row>";
    const std::vector<CraftedMember> members = {
        {"a.txt", "alpha"}, {"empty", ""}, {"noise.bin", random_bytes(200'000, 3), 0}, {"rows.xml", rows}};
    const std::string path = folder.write("z64.zip", zip64_archive(members));
    Result<ZipArchive> archive = ZipArchive::open(path);
    ASSERT_TRUE(archive.ok()) << archive.error().message;
    for (const CraftedMember& member : members) {
        SCOPED_TRACE(member.name);
        EXPECT_EQ(archive->unpacked_size(member.name), member.bytes.size());
        EXPECT_TRUE(whole_member(*archive, member.name) == member.bytes);
        EXPECT_TRUE(member_in_pieces(*archive, member.name, 4'093) == member.bytes);
    }
    // The CRC-32 is still checked, whole and a piece at a time.
    std::string changed = members[2].bytes;
    changed[150'000] ^= 1;
    const std::string damaged =
        folder.write("crc.zip", zip64_archive({{.name = "noise.bin", .bytes = changed, .method = 0, .crc = crc32_of(members[2].bytes)}}));
    Result<ZipArchive> bad = ZipArchive::open(damaged);
    ASSERT_TRUE(bad.ok()) << bad.error().message;
    EXPECT_EQ(whole_member(*bad, "noise.bin"), "! noise.bin: CRC error");
    EXPECT_EQ(member_in_pieces(*bad, "noise.bin", 65'536), "! noise.bin: CRC error");
}

// A workbook of each format, its package written again with zip64 fields in every header (its
// members stored and deflated by turns), loads as it did.
TEST(ZipArchive, EveryWorkbookFormatLoadsFromAZip64Package) {
    ScratchFolder folder;
    for (const char* name : {"stored_values.xlsx", "stored_values.ods", "wtf_path.xlsb", "minimal_package.xlsx"}) {
        SCOPED_TRACE(name);
        const std::string plain = std::string(YOLT_TEST_DIR) + "/fixtures/" + name;
        const std::vector<CraftedMember> members = members_of(plain);
        ASSERT_FALSE(members.empty());
        const std::string path = folder.write(name, zip64_archive(members));
        const std::string expected = loaded_text(plain);
        ASSERT_EQ(expected.rfind("! ", 0), std::string::npos) << expected;
        EXPECT_EQ(loaded_text(path), expected);
        Result<SharedRawTable> rows = read_table_rows(path, std::nullopt);
        Result<SharedRawTable> plain_rows = read_table_rows(plain, std::nullopt);
        ASSERT_TRUE(rows.ok()) << rows.error().message;
        ASSERT_TRUE(plain_rows.ok()) << plain_rows.error().message;
        EXPECT_EQ(testing::table_lines(**rows), testing::table_lines(**plain_rows));
        clear_file_cache();
    }
}

// A member is read for what it holds, whatever sizes its headers claim: past 4 GiB, and packed
// to far more than the file holds. Such a packed size lets no member past the unpack ratio: one
// that unpacks to more than 1,100 times the file's size is damaged, read whole, a piece at a
// time, or as a workbook's sheet.
TEST(ZipArchive, MembersAreReadForWhatTheyHoldWhatever64BitSizesTheyClaim) {
    ScratchFolder folder;
    const std::string bytes = random_bytes(300'000, 5);
    constexpr uint64_t kHuge = uint64_t{1} << 60;
    const std::string path = folder.write("claims.zip", zip64_archive({{.name = "large.xml", .bytes = bytes, .claimed = 5 * kGiB},
                                                                       {.name = "small.xml", .bytes = bytes, .claimed = 1000}}));
    Result<ZipArchive> archive = ZipArchive::open(path);
    ASSERT_TRUE(archive.ok()) << archive.error().message;
    EXPECT_EQ(archive->unpacked_size("large.xml"), 5 * kGiB);
    for (const std::string name : {"large.xml", "small.xml"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(whole_member(*archive, name) == bytes);
        EXPECT_TRUE(member_in_pieces(*archive, name, 65'536) == bytes);
    }

    // Spaces that bzip2 packs to a few dozen bytes, in a member that claims a packed size of 2^60
    // (ratio limit clamped to the file's size).
    if (!zip_compression_method_supported(ZIP_CM_BZIP2, 1)) GTEST_SKIP() << "libzip has no bzip2";
    const std::string spaces(size_t{8} << 20, ' ');
    const std::string bomb = packed_by_libzip(folder, spaces, ZIP_CM_BZIP2);
    ASSERT_LT(bomb.size() * 1'100 * 10, spaces.size());
    const CraftedMember bombed{.name = "b.xml", .bytes = spaces, .method = ZIP_CM_BZIP2, .packed = bomb, .claimed_packed = kHuge};
    const std::string ratio = ": the archive is damaged: the member unpacks to more than 1100 times its packed size";
    const std::string bombs = folder.write("bomb.zip", zip64_archive({bombed}));
    Result<ZipArchive> damaged = ZipArchive::open(bombs);
    ASSERT_TRUE(damaged.ok()) << damaged.error().message;
    EXPECT_EQ(whole_failure(*damaged, "b.xml"), "! b.xml" + ratio);
    EXPECT_EQ(member_in_pieces(*damaged, "b.xml", 65'536), "! b.xml" + ratio);
    const std::string book = "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>";
    const std::string rels = testing::package_rels({{"rId1", "worksheet", "worksheets/b.xml"}});
    CraftedMember sheet = bombed;
    sheet.name = "xl/worksheets/b.xml";
    sheet.bytes = "<worksheet><sheetData><row r=\"1\"><c><v>1</v></c></row>" + spaces + "</sheetData></worksheet>";
    sheet.packed = packed_by_libzip(folder, sheet.bytes, ZIP_CM_BZIP2);
    const std::string xlsx = folder.write("bomb.xlsx", zip64_archive({{"xl/workbook.xml", book}, {"xl/_rels/workbook.xml.rels", rels}, sheet}));
    EXPECT_EQ(loaded_text(xlsx), "! " + xlsx + ": xl/worksheets/b.xml" + ratio);
}

// A member past 4 GiB (4.5 GiB of zeros, packed to some 4.6 MB) read a piece at a time to its
// end, where its CRC-32 is checked. It unpacks 4.5 GiB, so it runs only when YOLT_SLOW_TESTS is
// set.
TEST(ZipArchive, AMemberPastFourGibibytesStreamsToItsCheckedEnd) {
    if (!std::getenv("YOLT_SLOW_TESTS")) GTEST_SKIP() << "slow: runs with YOLT_SLOW_TESTS=1";
    ScratchFolder folder;
    // Each piece is deflated on its own, so the same piece may be repeated.
    const std::string zeros(size_t{1} << 20, '\0');
    std::string piece;
    PieceDeflater().deflate_piece(zeros, false, piece);
    constexpr uint64_t kPieces = 4'608;
    std::string packed;
    packed.reserve(piece.size() * kPieces + 16);
    uint32_t crc = 0;
    const uint32_t piece_crc = crc32_of(zeros);
    for (uint64_t at = 0; at < kPieces; ++at) {
        packed += piece;
        crc = crc32_joined(crc, piece_crc, zeros.size());
    }
    PieceDeflater().deflate_piece("", true, packed);
    const uint64_t size = kPieces * zeros.size();
    const std::string path = folder.write("zeros.zip", zip64_archive({{"a.txt", "before"},
                                                                      {.name = "zeros.xml", .claimed = size, .packed = packed, .crc = crc},
                                                                      {"z.txt", "after"}}));
    Result<ZipArchive> archive = ZipArchive::open(path);
    ASSERT_TRUE(archive.ok()) << archive.error().message;
    Result<std::optional<ZipArchive::Member>> member = archive->open_member("zeros.xml");
    ASSERT_TRUE(member.ok()) << member.error().message;
    std::string buffer(size_t{1} << 20, '\0');
    uint64_t total = 0;
    bool only_zeros = true;
    while (true) {
        Result<size_t> got = (*member)->read(buffer.data(), buffer.size());
        ASSERT_TRUE(got.ok()) << "after " << total << " bytes: " << got.error().message;
        if (*got == 0) break;
        only_zeros = only_zeros && std::string_view(buffer.data(), *got).find_first_not_of('\0') == std::string_view::npos;
        total += *got;
    }
    EXPECT_EQ(total, size);
    EXPECT_TRUE(only_zeros);
    EXPECT_EQ(whole_member(*archive, "z.txt"), "after");
}

}  // namespace
}  // namespace yolt
