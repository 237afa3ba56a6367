#pragma once
// Builders of .xls workbooks for the tests: BIFF8 records, a workbook stream of globals and
// sheets, and the compound file that holds the streams, with handles to damage it.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "workbook_test_support.hpp"

namespace yolt::testing {

using BiffRecords = std::vector<std::pair<uint16_t, std::string>>;

// Little-endian fields as the xlsb records have them, and the texts and records of BIFF8.
struct Biff {
    static std::string u8(uint8_t v) { return RecordWriter::u8(v); }
    static std::string u16(uint16_t v) { return RecordWriter::u16(v); }
    static std::string u32(uint32_t v) { return RecordWriter::u32(v); }
    static std::string f64(double v) { return RecordWriter::f64(v); }
    // The characters of a text: one byte each when all fit, else UTF-16 units; the flags byte
    // first when `flags` is set.
    static std::string chars(const std::u16string& text, bool flags = true) {
        bool wide = false;
        for (char16_t unit : text) wide |= unit > 0xFF;
        std::string out = flags ? u8(wide ? 1 : 0) : std::string();
        for (char16_t unit : text) out += wide ? u16(unit) : u8(static_cast<uint8_t>(unit));
        return out;
    }
    // A text with its count of `count_bytes` bytes and its flags.
    static std::string text(const std::u16string& value, int count_bytes = 2) {
        const size_t count = value.size();
        return (count_bytes == 1 ? u8(static_cast<uint8_t>(count)) : u16(static_cast<uint16_t>(count))) + chars(value);
    }
    // The row, column and format that start a cell record.
    static std::string cell(uint16_t row, uint16_t column, uint16_t xf = 0) { return u16(row) + u16(column) + u16(xf); }
    static std::string records(const BiffRecords& records) {
        std::string out;
        for (const auto& [type, body] : records) out += u16(type) + u16(static_cast<uint16_t>(body.size())) + body;
        return out;
    }
    static std::string begin(uint16_t kind, uint16_t version = 0x0600) { return records({{0x0809, u16(version) + u16(kind) + std::string(12, '\0')}}); }
};

struct XlsSheet {
    std::string name;
    BiffRecords records;
    uint8_t kind = 0;             // 0 worksheet, 2 chart, 6 VBA module
    uint8_t visibility = 0;       // 1 hidden
    uint16_t substream = 0x0010;  // the kind its BOF record names: 0x0010 worksheet, 0x0020 chart
};

// The workbook stream: the globals substream, whose sheet records point at the sheets'
// substreams after it.
inline std::string workbook_stream(const BiffRecords& globals, const std::vector<XlsSheet>& sheets) {
    auto globals_with = [&](const std::vector<uint32_t>& offsets) {
        std::string out = Biff::begin(0x0005) + Biff::records(globals);
        for (size_t k = 0; k < sheets.size(); ++k) {
            std::u16string name(sheets[k].name.begin(), sheets[k].name.end());
            out += Biff::records({{0x0085, Biff::u32(offsets[k]) + Biff::u8(sheets[k].visibility) + Biff::u8(sheets[k].kind) +
                                               Biff::text(name, 1)}});
        }
        return out + Biff::records({{0x000A, ""}});
    };
    std::vector<uint32_t> offsets(sheets.size(), 0);
    std::string bodies;
    const size_t globals_size = globals_with(offsets).size();
    for (size_t k = 0; k < sheets.size(); ++k) {
        offsets[k] = static_cast<uint32_t>(globals_size + bodies.size());
        bodies += Biff::begin(sheets[k].substream) + Biff::records(sheets[k].records) + Biff::records({{0x000A, ""}});
    }
    return globals_with(offsets) + bodies;
}

// A compound file of 512-byte sectors with `streams` in its root storage; a stream shorter than
// 4096 bytes lies in the mini stream. Layout: the regular streams' sectors, the mini stream, the
// mini-FAT, the directory, the DIFAT sectors, the FAT sectors.
struct CompoundImage {
    static constexpr uint32_t kEnd = 0xFFFFFFFE;
    std::string bytes;
    std::vector<uint32_t> starts;  // each stream's first sector (mini sector for a short one)
    std::vector<uint32_t> fat_sectors;
    std::vector<uint32_t> difat_sectors;
    uint32_t mini_stream_start = kEnd;
    uint32_t mini_fat_start = kEnd;
    uint32_t directory_start = kEnd;

    static size_t sector_offset(uint32_t sector) { return (static_cast<size_t>(sector) + 1) * 512; }
    void put_u32(size_t offset, uint32_t value) { bytes.replace(offset, 4, Biff::u32(value)); }
    uint32_t get_u32(size_t offset) const {
        uint32_t value = 0;
        for (int k = 0; k < 4; ++k) value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + k])) << (8 * k);
        return value;
    }
    size_t fat_entry(uint32_t sector) const { return sector_offset(fat_sectors[sector / 128]) + 4 * (sector % 128); }
    // The directory entry of stream `index` (entry 0 is the root).
    size_t entry(uint32_t index) const { return sector_offset(directory_start + index / 4) + 128 * (index % 4); }
    size_t mini_fat_entry(uint32_t mini_sector) const { return sector_offset(mini_fat_start + mini_sector / 128) + 4 * (mini_sector % 128); }
};

inline CompoundImage compound_file(const std::vector<std::pair<std::string, std::string>>& streams) {
    const auto sectors_of = [](size_t size, size_t unit) { return static_cast<uint32_t>((size + unit - 1) / unit); };
    CompoundImage image;
    std::vector<uint32_t> fat;
    std::vector<uint32_t> mini_fat;
    std::string data;
    std::string mini_stream;
    auto chain = [](std::vector<uint32_t>& table, uint32_t count) {
        const uint32_t first = static_cast<uint32_t>(table.size());
        for (uint32_t k = 0; k < count; ++k) table.push_back(k + 1 == count ? CompoundImage::kEnd : first + k + 1);
        return count ? first : CompoundImage::kEnd;
    };
    auto pad = [](std::string& bytes, size_t unit) { bytes.resize((bytes.size() + unit - 1) / unit * unit, '\0'); };
    for (const auto& [name, bytes] : streams) {
        if (bytes.size() >= 4096) {
            image.starts.push_back(chain(fat, sectors_of(bytes.size(), 512)));
            data += bytes;
            pad(data, 512);
        } else {
            image.starts.push_back(chain(mini_fat, sectors_of(bytes.size(), 64)));
            mini_stream += bytes;
            pad(mini_stream, 64);
        }
    }
    image.mini_stream_start = chain(fat, sectors_of(mini_stream.size(), 512));
    data += mini_stream;
    pad(data, 512);
    std::string mini_fat_bytes;
    for (uint32_t next : mini_fat) mini_fat_bytes += Biff::u32(next);
    mini_fat_bytes.resize(sectors_of(mini_fat_bytes.size(), 512) * 512, '\xFF');
    image.mini_fat_start = chain(fat, sectors_of(mini_fat_bytes.size(), 512));
    data += mini_fat_bytes;

    // The directory: the root, then the streams as a chain of right siblings.
    std::string directory;
    auto entry = [&](const std::string& name, uint8_t type, uint32_t right, uint32_t child, uint32_t start, uint32_t size) {
        std::string raw;
        for (char c : name) raw += Biff::u16(static_cast<uint8_t>(c));
        raw.resize(64, '\0');
        raw += Biff::u16(static_cast<uint16_t>(name.empty() ? 0 : 2 * name.size() + 2)) + Biff::u8(type) + Biff::u8(1);
        raw += Biff::u32(0xFFFFFFFF) + Biff::u32(right) + Biff::u32(child) + std::string(36, '\0');
        raw += Biff::u32(start) + Biff::u32(size) + Biff::u32(0);
        directory += raw;
    };
    entry("Root Entry", 5, 0xFFFFFFFF, streams.empty() ? 0xFFFFFFFF : 1, image.mini_stream_start, static_cast<uint32_t>(mini_stream.size()));
    for (size_t k = 0; k < streams.size(); ++k) {
        const uint32_t right = k + 1 < streams.size() ? static_cast<uint32_t>(k + 2) : 0xFFFFFFFF;
        entry(streams[k].first, 2, right, 0xFFFFFFFF, image.starts[k], static_cast<uint32_t>(streams[k].second.size()));
    }
    while (directory.size() % 512 != 0) entry("", 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0);
    image.directory_start = chain(fat, sectors_of(directory.size(), 512));
    data += directory;

    // FAT and DIFAT sectors, as many as the FAT needs to cover them too.
    const uint32_t used = static_cast<uint32_t>(fat.size());
    uint32_t fat_count = 1;
    uint32_t difat_count = 0;
    for (;;) {
        difat_count = fat_count > 109 ? (fat_count - 109 + 126) / 127 : 0;
        if (static_cast<uint64_t>(fat_count) * 128 >= used + fat_count + difat_count) break;
        ++fat_count;
    }
    for (uint32_t k = 0; k < difat_count; ++k) {
        image.difat_sectors.push_back(static_cast<uint32_t>(fat.size()));
        fat.push_back(0xFFFFFFFC);
    }
    for (uint32_t k = 0; k < fat_count; ++k) {
        image.fat_sectors.push_back(static_cast<uint32_t>(fat.size()));
        fat.push_back(0xFFFFFFFD);
    }
    fat.resize(static_cast<size_t>(fat_count) * 128, 0xFFFFFFFF);

    std::string header = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(16, '\0');
    header += Biff::u16(0x3E) + Biff::u16(3) + Biff::u16(0xFFFE) + Biff::u16(9) + Biff::u16(6) + std::string(6, '\0');
    header += Biff::u32(0) + Biff::u32(fat_count) + Biff::u32(image.directory_start) + Biff::u32(0) + Biff::u32(4096);
    header += Biff::u32(mini_fat.empty() ? CompoundImage::kEnd : image.mini_fat_start) +
              Biff::u32(sectors_of(mini_fat_bytes.size(), 512));
    header += Biff::u32(difat_count ? image.difat_sectors[0] : CompoundImage::kEnd) + Biff::u32(difat_count);
    for (uint32_t k = 0; k < 109; ++k) header += Biff::u32(k < fat_count ? image.fat_sectors[k] : 0xFFFFFFFF);
    for (uint32_t k = 0; k < difat_count; ++k) {
        for (uint32_t slot = 0; slot < 127; ++slot) {
            const size_t index = 109 + static_cast<size_t>(k) * 127 + slot;
            data += Biff::u32(index < fat_count ? image.fat_sectors[index] : 0xFFFFFFFF);
        }
        data += Biff::u32(k + 1 < difat_count ? image.difat_sectors[k + 1] : CompoundImage::kEnd);
    }
    for (uint32_t next : fat) data += Biff::u32(next);
    image.bytes = header + data;
    return image;
}

}  // namespace yolt::testing
