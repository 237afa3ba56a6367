/*
 * Takes a compound file apart in memory and hands out the streams of its root storage as strings.
 * `open` checks the header, then loads the FAT and after it the directory, in that order because
 * the directory is itself a chain followed through the FAT. A lookup walks the directory tree to
 * an entry, and `read_chain` gathers the bytes from that entry's start sector, through the FAT or,
 * for short streams, the mini-FAT. The loaded tables stay unchanged afterwards, and stream
 * contents are gathered anew on every request.
 */
#include "files/formats/xls/compound_file.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "engine/ground/interrupt.hpp"

namespace yolt {
namespace {

constexpr std::string_view kMagic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr size_t kHeaderSize = 512;
// The slots start at byte 76 and fill the header exactly: 76 + 4 * 109 = 512.
constexpr uint32_t kHeaderFatSlots = 109;
// Sector numbers from here up are markers, not sectors.
constexpr uint32_t kFirstMarker = 0xFFFFFFFA;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
// The same value as `kFreeSector`, but it stands in for a directory index, not a sector number.
constexpr uint32_t kNoEntry = 0xFFFFFFFF;
constexpr uint32_t kMiniSectorSize = 64;
constexpr size_t kEntrySize = 128;
constexpr uint8_t kStreamEntry = 2;
constexpr uint8_t kRootEntry = 5;

// Little-endian, for at most 4 bytes: FE FF gives 0xFFFE. The cast to `uint8_t` stops a byte of
// 0x80 or more from being sign-extended over the higher bits. The caller must make sure that `at +
// count` lies within `bytes`.
uint32_t le(std::string_view bytes, size_t at, size_t count) {
    uint32_t value = 0;
    for (size_t k = 0; k < count; ++k) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + k])) << (8 * k);
    return value;
}
uint16_t le16(std::string_view bytes, size_t at) { return static_cast<uint16_t>(le(bytes, at, 2)); }
uint32_t le32(std::string_view bytes, size_t at) { return le(bytes, at, 4); }

// Sectors of `unit` bytes from `first` on in `bytes`, the last one possibly cut short.
struct SectorArea {
    std::string_view bytes;
    // One whole sector for the file itself, to skip the header, and 0 for the mini stream, which
    // has none.
    size_t first = 0;
    uint32_t unit = 0;

    // Rounds up, so a cut-off last sector counts: 1,300 bytes with `first` and `unit` at 512 leave
    // 788, which is 2 sectors, the second of 276 bytes. The cap at `kFirstMarker` means that a
    // number below the count cannot be a marker.
    uint32_t count() const {
        if (bytes.size() <= first) return 0;
        const uint64_t sectors = (bytes.size() - first + unit - 1) / unit;
        return static_cast<uint32_t>(std::min<uint64_t>(sectors, kFirstMarker));
    }
};

// The bytes of the chain from `start` through `table`: `size` of them, or every sector of the
// chain when absent. A chain visits each sector once, so it can be no longer than the area.
Result<std::string> read_chain(const std::vector<uint32_t>& table, SectorArea area, uint32_t start,
                               std::optional<uint64_t> size) {
    const uint32_t count = area.count();
    // Tested before the reserve, so a false size cannot ask for more memory than the area could
    // fill.
    if (size && *size > static_cast<uint64_t>(count) * area.unit) return xls_damaged_error("a stream is larger than the file");
    std::string out;
    if (size) out.reserve(static_cast<size_t>(*size));
    std::vector<bool> seen(count, false);
    uint32_t sector = start;
    // A stated size of 0 gives an empty string without a look at `start`. Once the stated size is
    // reached, the rest of the chain is not followed.
    for (size_t visited = 0; !size || out.size() < *size; ++visited) {
        TRY_STATUS(check_interrupt_at(visited));
        // The end marker is itself above `kFirstMarker`, so it has to be tested before the general
        // marker check.
        if (sector == kEndOfChain) {
            if (size) return xls_damaged_error("a stream ends before its stated size");
            break;
        }
        if (sector >= kFirstMarker) return xls_damaged_error("a sector chain is broken");
        if (sector >= count) return xls_truncated_error();
        if (seen[sector]) return xls_damaged_error("a sector chain loops");
        seen[sector] = true;
        // As `sector` is below `count`, the offset lies inside the bytes and the subtraction below
        // cannot wrap.
        const size_t offset = area.first + static_cast<size_t>(sector) * area.unit;
        size_t wanted = area.unit;
        // The last sector of a sized stream needs only the bytes still due: 700 bytes in sectors
        // of 512 take 512 and then 188, so a file cut after those 188 still reads. Without a size,
        // every sector must be complete.
        if (size) wanted = static_cast<size_t>(std::min<uint64_t>(wanted, *size - out.size()));
        if (area.bytes.size() - offset < wanted) return xls_truncated_error();
        out.append(area.bytes.substr(offset, wanted));
        // A sector the table does not cover counts as free, which fails as a broken chain if more
        // bytes are needed.
        sector = sector < table.size() ? table[sector] : kFreeSector;
    }
    return out;
}

// Only A to Z are folded; other UTF-16 units must match exactly. The sizes are compared first,
// which keeps `std::equal` within `ascii`.
bool equals_ascii_ignoring_case(const std::u16string& name, std::string_view ascii) {
    auto lower = [](char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return name.size() == ascii.size() &&
           std::equal(name.begin(), name.end(), ascii.begin(),
                      [&](char16_t a, char b) { return lower(a) == lower(static_cast<unsigned char>(b)); });
}

}  // namespace

ExpressionError xls_not_compound_error() { return error_new("not a valid .xls compound file"); }
ExpressionError xls_truncated_error() { return error_new("the .xls file is truncated or cannot be read"); }
ExpressionError xls_damaged_error(std::string_view what) { return error_new(fmt::format("the .xls file is damaged: {}", what)); }

bool is_compound_file(std::string_view bytes) { return bytes.starts_with(kMagic); }

Result<CompoundFile> CompoundFile::open(std::string bytes) {
    // The signature comes before the length, so a short file of another kind is reported as not a
    // compound file, and a short one with the signature as truncated.
    if (!is_compound_file(bytes)) return xls_not_compound_error();
    if (bytes.size() < kHeaderSize) return xls_truncated_error();
    const uint16_t sector_shift = le16(bytes, 30);
    // The header must carry the little-endian mark, sectors of 512 or 4,096 bytes (shift 9 or 12)
    // and mini sectors of 64 bytes (shift 6), which is what `kMiniSectorSize` relies on.
    if (le16(bytes, 28) != 0xFFFE || (sector_shift != 9 && sector_shift != 12) || le16(bytes, 32) != 6) {
        return xls_not_compound_error();
    }
    CompoundFile file;
    file.m_bytes = std::move(bytes);
    file.m_sector_size = 1U << sector_shift;
    // The header takes up a full sector even when sectors have 4,096 bytes, so sector n starts at
    // (n + 1) * `m_sector_size`.
    file.m_sector_count = SectorArea{file.m_bytes, file.m_sector_size, file.m_sector_size}.count();
    file.m_mini_cutoff = le32(file.m_bytes, 56);
    file.m_first_mini_fat = le32(file.m_bytes, 60);
    TRY_STATUS(file.read_fat(le32(file.m_bytes, 44), le32(file.m_bytes, 68)));
    TRY_STATUS(file.read_directory(le32(file.m_bytes, 48)));
    return file;
}

Status CompoundFile::read_fat(uint32_t fat_sectors, uint32_t first_difat) {
    // Each FAT sector is a sector of the file, so a count beyond the file's is false.
    if (fat_sectors > m_sector_count) return xls_damaged_error("its sector table is larger than the file");
    std::vector<uint32_t> fat_list;
    fat_list.reserve(fat_sectors);
    // With 512-byte sectors the header's 109 slots cover 109 * 128 sectors, about 7 MB; larger
    // files go on to the DIFAT chain.
    for (uint32_t slot = 0; slot < kHeaderFatSlots && fat_list.size() < fat_sectors; ++slot) {
        fat_list.push_back(le32(m_bytes, 76 + 4 * slot));
    }
    // The DIFAT chain lists the rest: each of its sectors holds FAT sector numbers and, last,
    // the next DIFAT sector.
    const uint32_t per_sector = m_sector_size / 4;
    std::vector<bool> seen(m_sector_count, false);
    uint32_t difat = first_difat;
    // When the header slots were enough, `first_difat` is not looked at.
    while (fat_list.size() < fat_sectors) {
        if (difat >= kFirstMarker) return xls_damaged_error("its sector table is incomplete");
        if (difat >= m_sector_count) return xls_truncated_error();
        if (seen[difat]) return xls_damaged_error("a sector chain loops");
        seen[difat] = true;
        const size_t offset = static_cast<size_t>(difat + 1) * m_sector_size;
        if (m_bytes.size() - offset < m_sector_size) return xls_truncated_error();
        // Stops one short of the end, as the last slot is the link: 127 FAT sector numbers in a
        // sector of 512 bytes.
        for (uint32_t slot = 0; slot + 1 < per_sector && fat_list.size() < fat_sectors; ++slot) {
            fat_list.push_back(le32(m_bytes, offset + 4 * slot));
        }
        difat = le32(m_bytes, offset + 4 * (per_sector - 1));
    }
    m_fat.reserve(static_cast<size_t>(fat_sectors) * per_sector);
    // The list's order matters, because a position in `m_fat` is a sector number: with 128 slots
    // per sector, the link of sector 300 is slot 44 of the third FAT sector listed.
    for (uint32_t sector : fat_list) {
        if (sector >= kFirstMarker) return xls_damaged_error("its sector table is incomplete");
        if (sector >= m_sector_count) return xls_truncated_error();
        const size_t offset = static_cast<size_t>(sector + 1) * m_sector_size;
        if (m_bytes.size() - offset < m_sector_size) return xls_truncated_error();
        for (uint32_t slot = 0; slot < per_sector; ++slot) m_fat.push_back(le32(m_bytes, offset + 4 * slot));
    }
    return Status();
}

Result<std::string> CompoundFile::regular_chain(uint32_t start, std::optional<uint64_t> size) const {
    // The area is built per call because it views `m_bytes`, and a stored view could dangle once
    // the object is moved.
    return read_chain(m_fat, SectorArea{m_bytes, m_sector_size, m_sector_size}, start, size);
}

Status CompoundFile::read_directory(uint32_t first_sector) {
    // No size is passed, so the chain is read to its end marker and yields whole sectors, which
    // split evenly into entries.
    const std::string bytes = TRY(regular_chain(first_sector, std::nullopt));
    const size_t count = bytes.size() / kEntrySize;
    m_entries.reserve(count);
    for (size_t index = 0; index < count; ++index) {
        const std::string_view raw = std::string_view(bytes).substr(index * kEntrySize, kEntrySize);
        Entry entry;
        // The name's length in bytes counts its terminating NUL.
        const size_t units = std::min<size_t>(le16(raw, 64) / 2, 32);
        // The name field has room for 32 units, so the cap keeps a false length out of the fields
        // behind it. "Book" has a stated length of 10 bytes, thus 5 units, and the loop stops at
        // the NUL.
        for (size_t k = 0; k < units; ++k) {
            const char16_t unit = static_cast<char16_t>(le16(raw, 2 * k));
            if (unit == 0) break;
            entry.name.push_back(unit);
        }
        entry.type = static_cast<uint8_t>(raw[66]);
        entry.left = le32(raw, 68);
        entry.right = le32(raw, 72);
        entry.child = le32(raw, 76);
        entry.start = le32(raw, 116);
        // Files of 512-byte sectors may leave garbage in the size's high word.
        entry.size = le32(raw, 120);
        if (m_sector_size > 512) entry.size |= static_cast<uint64_t>(le32(raw, 124)) << 32;
        m_entries.push_back(std::move(entry));
    }
    // `find_root_child` and `root_stream` use entry 0 without a check and depend on this one.
    if (m_entries.empty() || m_entries[0].type != kRootEntry) return xls_damaged_error("its directory has no root entry");
    return Status();
}

Result<std::optional<uint32_t>> CompoundFile::find_root_child(std::string_view name) const {
    // The children of a storage form a binary tree through the left and right links.
    std::vector<bool> seen(m_entries.size(), false);
    // The walk visits both links and does not count on the tree being sorted. It does not descend
    // into the `child` of a storage, so streams nested deeper are not found.
    std::vector<uint32_t> pending = {m_entries[0].child};
    while (!pending.empty()) {
        const uint32_t index = pending.back();
        pending.pop_back();
        if (index == kNoEntry) continue;
        // In a sound tree an index turns up once; a second visit means a loop or a shared branch.
        // A match returns at once, so damage in parts not yet visited goes unreported.
        if (index >= m_entries.size() || seen[index]) return xls_damaged_error("its directory is broken");
        seen[index] = true;
        const Entry& entry = m_entries[index];
        if (entry.type == kStreamEntry && equals_ascii_ignoring_case(entry.name, name)) return std::optional<uint32_t>(index);
        pending.push_back(entry.left);
        pending.push_back(entry.right);
    }
    return std::optional<uint32_t>();
}

Result<bool> CompoundFile::has_root_stream(std::string_view name) const {
    return TRY(find_root_child(name)).has_value();
}

Result<std::optional<std::string>> CompoundFile::root_stream(std::string_view name) const {
    const std::optional<uint32_t> found = TRY(find_root_child(name));
    if (!found) return std::optional<std::string>();
    const Entry& entry = m_entries[*found];
    // A stream exactly as long as the cutoff is a regular one: with a cutoff of 4,096, 4,095 bytes
    // lie in mini sectors and 4,096 do not.
    if (entry.size >= m_mini_cutoff) return std::optional<std::string>(TRY(regular_chain(entry.start, entry.size)));
    // A short stream: its mini sectors lie in the root entry's stream.
    const Entry& root = m_entries[0];
    const std::string mini_stream = TRY(regular_chain(root.start, root.size));
    const std::string mini_fat_bytes = TRY(regular_chain(m_first_mini_fat, std::nullopt));
    std::vector<uint32_t> mini_fat(mini_fat_bytes.size() / 4);
    for (size_t k = 0; k < mini_fat.size(); ++k) mini_fat[k] = le32(mini_fat_bytes, 4 * k);
    // Here the start sector and the links count mini sectors within `mini_stream`: a stream of 100
    // bytes takes 64 from its first and 36 from the next. The result is a copy, so it outlives the
    // local buffers.
    return std::optional<std::string>(TRY(read_chain(mini_fat, SectorArea{mini_stream, 0, kMiniSectorSize}, entry.start, entry.size)));
}

}  // namespace yolt
