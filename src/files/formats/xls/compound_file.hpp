#pragma once
// The streams of a compound file (OLE2 structured storage), the container of .xls workbooks.
// The file is a header and sectors of one size; the sector allocation table (FAT, itself in
// sectors that the header and the DIFAT chain list) links each stream's sectors into a chain,
// and a directory of 128-byte entries names the streams. Streams shorter than a cutoff live in
// 64-byte mini sectors inside the root entry's mini stream, chained by the mini-FAT.
// Every sector number, chain and size is checked against the file: a damaged file gives an
// error, never a read outside its bytes, a loop, or a size beyond the file's own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ground/error.hpp"

namespace yolt {

// The failures of reading an .xls file.
ExpressionError xls_not_compound_error();
ExpressionError xls_truncated_error();
// "the .xls file is damaged: {what}".
ExpressionError xls_damaged_error(std::string_view what);

// Whether `bytes` start with the signature of a compound file.
bool is_compound_file(std::string_view bytes);

class CompoundFile {
public:
    // Reads the header, the FAT and the directory of `bytes`, which it keeps.
    static Result<CompoundFile> open(std::string bytes);
    // The contents of the stream named `name` (ASCII letter case ignored) in the root storage,
    // or nothing when there is none.
    Result<std::optional<std::string>> root_stream(std::string_view name) const;
    // Whether the root storage holds a stream named `name`, without reading it.
    Result<bool> has_root_stream(std::string_view name) const;

private:
    struct Entry {
        std::u16string name;
        uint8_t type = 0;  // 1 storage, 2 stream, 5 root
        uint32_t left = 0;
        uint32_t right = 0;
        uint32_t child = 0;
        uint32_t start = 0;
        uint64_t size = 0;
    };

    CompoundFile() = default;
    Status read_fat(uint32_t fat_sectors, uint32_t first_difat);
    Status read_directory(uint32_t first_sector);
    // The bytes of the FAT chain from `start`: `size` of them, or the whole chain when absent.
    Result<std::string> regular_chain(uint32_t start, std::optional<uint64_t> size) const;
    // The index of the root storage's entry named `name`, if any.
    Result<std::optional<uint32_t>> find_root_child(std::string_view name) const;

    std::string m_bytes;
    uint32_t m_sector_size = 0;
    uint32_t m_sector_count = 0;
    uint32_t m_mini_cutoff = 0;
    uint32_t m_first_mini_fat = 0;
    std::vector<uint32_t> m_fat;
    std::vector<Entry> m_entries;
};

}  // namespace yolt
