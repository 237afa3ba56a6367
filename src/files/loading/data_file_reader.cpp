/*
 * Turns a path into a shared raw table, asking the cache first and parsing only on a miss.
 * read_table_rows stats the path, looks that stamp up, and otherwise has read_by_kind pick the
 * parser and report the stamp of what it read. The columns are cleaned before the table becomes
 * const and is shared, so a later cache hit gets the cleaned form.
 */
#include "files/loading/data_file_reader.hpp"

#include <fmt/format.h>

#include "files/formats/delimited/reader.hpp"
#include "files/formats/json_lines/reader.hpp"
#include "files/formats/workbook/source.hpp"
#include "files/loading/input/data_file_kind.hpp"
#include "files/loading/file_cache.hpp"

namespace yolt {
namespace {

Result<RawTable> read_by_kind(const std::string& path, const std::optional<std::string>& sheet, FileStamp& stamp) {
    const DataFileKind kind = data_file_kind(path);
    if (kind == DataFileKind::Workbook) {
        // The workbook reader hands back no stamp, so one is taken just before the read; if that
        // fails, the caller's stamp stands.
        if (std::optional<FileStamp> known = file_stamp(path)) stamp = *known;
        return read_workbook_rows(path, sheet);
    }
    Result<FileBytes> file = read_file_bytes(path);
    if (!file.ok()) return file.take_failure();
    stamp = file->stamp;
    Result<RawTable> table = kind == DataFileKind::JsonLines ? parse_json_lines(file->bytes)
                                                             : parse_delimited_text(std::move(file->bytes),
                                                                                    kind == DataFileKind::Tab ? '\t' : ',');
    // The parsers are given no path, so it is put in front here; a failure of read_file_bytes
    // already carries it.
    if (!table.ok()) return error_new(fmt::format("{}: {}", path, table.error().message));
    return table;
}

}  // namespace

Result<SharedRawTable> read_table_rows(const std::string& path, const std::optional<std::string>& sheet) {
    const std::optional<FileStamp> stamp = file_stamp(path);
    if (stamp) {
        if (SharedRawTable cached = find_cached_file(path, sheet, *stamp)) return cached;
    }
    if (sheet && !is_workbook_path(path)) {
        return error_new(fmt::format("{}: only a spreadsheet (.xlsx, .ods, …) has sheets", path));
    }
    FileStamp read_stamp = stamp.value_or(FileStamp{});
    Result<RawTable> table = read_by_kind(path, sheet, read_stamp);
    if (!table.ok()) return table.take_failure();
    drop_unused_columns(*table);
    auto shared = std::make_shared<const RawTable>(std::move(*table));
    // Stored under the stamp from the read, not the one looked up: a file rewritten between the
    // two is cached under its newer stamp.
    if (stamp) store_cached_file(FileCacheEntry{path, sheet, read_stamp, shared});
    return SharedRawTable(shared);
}

Result<std::vector<std::string>> list_sheets(const std::string& path) { return list_workbook_sheets(path); }

}  // namespace yolt
