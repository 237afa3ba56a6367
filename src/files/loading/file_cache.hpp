#pragma once
// The process-wide cache of parsed data files: at most eight, oldest first, keyed by the path
// as given and the sheet, each with the stamp of the file it was read from. A file whose size or
// modification time changed misses and is read again; its new parse replaces the old entry.
// An entry holds a file read as texts (`data`), or what a pass over a delimited file or a sheet
// left (`scan`: names, inferred types, converted columns until their run takes them), and the
// typed tables loads made from it (`tables`, by schema text): a load of the unchanged file under
// the same schema shares its table instead of reading the file again. When memory runs short,
// the cache is emptied before an allocation fails.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/values/value.hpp"
#include "files/loading/input/file_bytes.hpp"
#include "files/loading/input/raw_table.hpp"
#include "files/loading/scanned_load.hpp"

namespace yolt {

// A typed table a load made under a schema text, with the long rows of the file read.
struct CachedTable {
    std::string schema;
    Value table;
    LongRows long_rows;
};

struct FileCacheEntry {
    std::string path;
    std::optional<std::string> sheet;
    FileStamp stamp;
    SharedRawTable data;
    SharedScannedLoad scan = nullptr;
    std::vector<CachedTable> tables = {};
};

inline constexpr size_t kFileCacheCapacity = 8;
// The typed tables kept per entry, the latest ones.
inline constexpr size_t kCachedTablesPerFile = 4;

// The parsed table of (path, sheet) read with this stamp, if cached; the entry keeps its place.
SharedRawTable find_cached_file(std::string_view path, const std::optional<std::string>& sheet, const FileStamp& stamp);
// What a pass over the file (or its sheet) read with this stamp left, if cached; the entry keeps
// its place.
SharedScannedLoad find_cached_scan(std::string_view path, const FileStamp& stamp,
                                   const std::optional<std::string>& sheet = std::nullopt);
// The table a load of (path, sheet) made under `schema` from the file with this stamp.
std::optional<CachedTable> find_cached_table(std::string_view path, const std::optional<std::string>& sheet,
                                             const FileStamp& stamp, std::string_view schema);
// Keeps the table a load made under its schema from the file with this stamp, beside that
// read's entry (a new entry, stored as a fresh parse is, when there is none).
void keep_cached_table(const std::string& path, const std::optional<std::string>& sheet, const FileStamp& stamp,
                       CachedTable table);
// Stores a fresh parse: every entry of the same key goes (the tables of one with the same stamp
// stay with the new entry), then the oldest while eight remain.
void store_cached_file(FileCacheEntry entry);
// Removes every entry of the key from the list (the caller holds the cache's lock).
void drop_cached_file(std::vector<FileCacheEntry>& entries, std::string_view path, const std::optional<std::string>& sheet);
// Empties the cache. Tables already handed out stay valid for their holders.
void clear_file_cache();
// The keys held, oldest first (for tests and diagnostics).
std::vector<std::pair<std::string, std::optional<std::string>>> cached_file_keys();

}  // namespace yolt
