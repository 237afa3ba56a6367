/*
 * Writes a zip archive strictly forward: each member's local header and data, then a directory
 * that repeats the members' details with their offsets. Every byte passes through `put` or
 * `put_large`, whose running count supplies those offsets, so output that went round them would
 * shift each later one. Members are remembered in file order until `finish` turns them into the
 * directory. One streamed member may be open at a time, and it has to be ended before another is
 * added or the archive is finished.
 */
#include "files/saving/zip_writer.hpp"

#include "engine/ground/error.hpp"

namespace yolt {
namespace {

// Written low byte first, this comes out as 50 4B 03 04, the "PK" mark that zip readers look for.
// The other record signatures work the same way.
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kDataDescriptor = 0x08074b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kZip64EndOfDirectory = 0x06064b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr uint16_t kZip64Extra = 0x0001;
constexpr uint16_t kVersion = 20;       // deflate
constexpr uint16_t kZip64Version = 45;  // zip64 records
constexpr uint16_t kSizesFollow = 1 << 3;
constexpr uint16_t kDeflated = 8;
// The year since 1980 starts at bit 9, the month at bit 5 and the day at bit 0. Month and day
// count from 1, so the earliest date is 33, not 0.
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, 00:00
constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr uint64_t kMax16 = 0xFFFF;

// Little-endian fields appended to a record.
class Record {
public:
    Record& u16(uint64_t value) { return put(value, 2); }
    Record& u32(uint64_t value) { return put(value, 4); }
    Record& u64(uint64_t value) { return put(value, 8); }
    Record& bytes(std::string_view value) {
        m_text += value;
        return *this;
    }
    const std::string& text() const { return m_text; }

private:
    // Appends the low `width` bytes, lowest first: 0x0102 as two bytes is 02 01. Higher bytes are
    // dropped, so a size or offset that may not fit needs the zip64 form chosen first.
    Record& put(uint64_t value, int width) {
        for (int at = 0; at < width; ++at) m_text += static_cast<char>((value >> (8 * at)) & 0xFF);
        return *this;
    }
    std::string m_text;
};

// The comparison includes 0xFFFFFFFF itself, because in a 32-bit field that value means "look in
// the zip64 field". 0xFFFFFFFE is the largest size that can be stored directly.
bool needs_zip64(uint64_t packed, uint64_t unpacked) { return packed >= kMax32 || unpacked >= kMax32; }

}  // namespace

void ZipWriter::put(std::string_view bytes) {
    m_spill.text() += bytes;
    m_spill.spill();
    m_written += bytes.size();
}

// Skips the copy into the spill's buffer that `put` makes. Order still holds, since the spill
// writes what it has buffered before these bytes.
void ZipWriter::put_large(std::string_view bytes) {
    m_spill.write(bytes);
    m_written += bytes.size();
}

void ZipWriter::write_local_header(const Entry& entry) {
    // A member of known size says it here; a streamed one leaves the fields 0 for its descriptor
    // (in the zip64 field of a large one, whose own fields say 0xFFFFFFFF).
    const bool zip64 = entry.described ? entry.large : needs_zip64(entry.packed, entry.unpacked);
    Record extra;
    // Unpacked comes before packed here, the reverse of the header's own fields. The 16 counts
    // just the two eight-byte values, so with tag and length the field takes 20 bytes.
    if (zip64) extra.u16(kZip64Extra).u16(16).u64(entry.unpacked).u64(entry.packed);
    Record header;
    header.u32(kLocalHeader).u16(zip64 ? kZip64Version : kVersion).u16(entry.described ? kSizesFollow : 0).u16(kDeflated);
    header.u16(0).u16(kDosDate).u32(entry.crc);
    header.u32(zip64 ? kMax32 : entry.packed).u32(zip64 ? kMax32 : entry.unpacked);
    header.u16(entry.name.size()).u16(extra.text().size()).bytes(entry.name).bytes(extra.text());
    put(header.text());
}

void ZipWriter::add_member(std::string_view name, std::string_view bytes) {
    YOLT_CHECK(!m_streaming);
    if (!m_deflater) m_deflater = std::make_unique<PieceDeflater>();
    std::string deflated;
    // Deflating comes before the header because the header states the packed size, and nothing can
    // be patched in afterwards.
    m_deflater->deflate_piece(bytes, true, deflated);
    // `m_written` is still the position where the local header will start, so the entry has to be
    // built before that header is written.
    Entry entry{std::string(name), crc32_of(bytes), deflated.size(), bytes.size(), m_written, false, false};
    write_local_header(entry);
    put_large(deflated);
    m_entries.push_back(std::move(entry));
}

void ZipWriter::begin_member(std::string_view name, bool large) {
    YOLT_CHECK(!m_streaming);
    m_streaming = true;
    // The entry is stored at once and stays last until `end_member`, which is how later parts and
    // the final sizes find it.
    m_entries.push_back(Entry{std::string(name), 0, 0, 0, m_written, true, large});
    write_local_header(m_entries.back());
}

void ZipWriter::write_member_part(std::string_view deflated) {
    YOLT_CHECK(m_streaming);
    m_entries.back().packed += deflated.size();
    put_large(deflated);
}

void ZipWriter::end_member(uint32_t crc, uint64_t unpacked) {
    YOLT_CHECK(m_streaming);
    m_streaming = false;
    Entry& entry = m_entries.back();
    entry.crc = crc;
    entry.unpacked = unpacked;
    // Eight-byte sizes for a member begun as one that may need them, as its local header says
    // (readers of the directory find the sizes there as well).
    YOLT_CHECK(entry.large || !needs_zip64(entry.packed, entry.unpacked));
    Record descriptor;
    descriptor.u32(kDataDescriptor).u32(crc);
    // The width follows `large`, not the final sizes, since the local header has already promised
    // it: 24 bytes in all for a large member, 16 otherwise.
    if (entry.large) {
        descriptor.u64(entry.packed).u64(entry.unpacked);
    } else {
        descriptor.u32(entry.packed).u32(entry.unpacked);
    }
    put(descriptor.text());
}

void ZipWriter::finish() {
    YOLT_CHECK(!m_streaming);
    const uint64_t directory_start = m_written;
    for (const Entry& entry : m_entries) {
        // The zip64 field holds, in this order, each value whose own field says 0xFFFFFFFF.
        const bool large_sizes = needs_zip64(entry.packed, entry.unpacked);
        const bool far_offset = entry.offset >= kMax32;
        Record extra;
        if (large_sizes || far_offset) {
            // A small member that starts past 4 GiB gets a length of 8 and just its offset; one
            // that is also oversized gets 24.
            extra.u16(kZip64Extra).u16((large_sizes ? 16 : 0) + (far_offset ? 8 : 0));
            if (large_sizes) extra.u64(entry.unpacked).u64(entry.packed);
            if (far_offset) extra.u64(entry.offset);
        }
        // A member begun as `large` keeps the zip64 version even if it ended up small, matching
        // its local header, while its sizes here then go in the ordinary fields.
        const uint16_t version = large_sizes || far_offset || entry.large ? kZip64Version : kVersion;
        Record header;
        header.u32(kCentralHeader).u16(version).u16(version).u16(entry.described ? kSizesFollow : 0).u16(kDeflated);
        header.u16(0).u16(kDosDate).u32(entry.crc);
        header.u32(large_sizes ? kMax32 : entry.packed).u32(large_sizes ? kMax32 : entry.unpacked);
        // The zeros are the comment length, disk number, and internal and external attributes.
        header.u16(entry.name.size()).u16(extra.text().size()).u16(0).u16(0).u16(0).u32(0);
        header.u32(far_offset ? kMax32 : entry.offset).bytes(entry.name).bytes(extra.text());
        put(header.text());
    }
    const uint64_t directory_size = m_written - directory_start;
    const uint64_t count = m_entries.size();
    Record end;
    // Reaching a field's largest value already switches form, as that value is the marker: 65534
    // members fit the plain record, 65535 do not.
    if (count >= kMax16 || directory_size >= kMax32 || directory_start >= kMax32) {
        const uint64_t record_start = m_written;
        // 44 is the record's length after its signature and this length field: 12 bytes of
        // versions and disk numbers plus four eight-byte values.
        end.u32(kZip64EndOfDirectory).u64(44).u16(kZip64Version).u16(kZip64Version).u32(0).u32(0);
        end.u64(count).u64(count).u64(directory_size).u64(directory_start);
        // The locator sits directly before the end record, so a reader coming from the back of the
        // file can find the zip64 record through it.
        end.u32(kZip64Locator).u32(0).u64(record_start).u32(1);
        end.u32(kEndOfDirectory).u16(0).u16(0).u16(kMax16).u16(kMax16).u32(kMax32).u32(kMax32).u16(0);
    } else {
        end.u32(kEndOfDirectory).u16(0).u16(0).u16(count).u16(count).u32(directory_size).u32(directory_start).u16(0);
    }
    // The last bytes may still sit in the spill's buffer after this; the spill's own `finish`
    // writes them out.
    put(end.text());
}

}  // namespace yolt
