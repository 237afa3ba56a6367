#pragma once
// What a data file's path says it is: the reader its lower-cased extension chooses (tsv:
// tab-separated; jsonl, ndjson: JSON lines; xlsx, xlsm, xlsb, xls, ods: a workbook; anything
// else: comma-separated).
#include <cstdint>
#include <optional>
#include <string>

namespace yolt {

enum class DataFileKind : uint8_t { Comma, Tab, JsonLines, Workbook };

DataFileKind data_file_kind(const std::string& path);

// The lower-cased extension of the path's file name ("" when it has none).
std::string data_file_extension(const std::string& path);

// Whether the path's lower-cased extension names a workbook format.
bool is_workbook_path(const std::string& path);

// The delimiter of a delimited file by its extension (tab for tsv, else a comma), nothing for
// JSON lines and workbooks.
std::optional<char> data_file_delimiter(const std::string& path);

}  // namespace yolt
