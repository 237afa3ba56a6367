#pragma once
// The one entry by which every data file is read: the reader chosen by the path's lower-cased
// extension (tsv: tab-separated; jsonl, ndjson: JSON lines; a workbook extension: the workbook
// reader; anything else: comma-separated), the column clean-up, and the cache of parsed files.
#include <optional>
#include <string>
#include <vector>

#include "engine/ground/error.hpp"
#include "files/loading/raw_table.hpp"

namespace yolt {

// The lower-cased extension of the path's file name ("" when it has none).
std::string data_file_extension(const std::string& path);

// The delimiter of a delimited file by its extension (tab for tsv, else a comma), nothing for
// JSON lines and workbooks.
std::optional<char> data_file_delimiter(const std::string& path);

// The parsed file, from the cache when the file is unchanged. Columns whose header and cells
// are all empty are dropped, and an empty header text becomes "column_{}" (its 1-based
// position). A failure's message starts with the path and ": ".
Result<SharedRawTable> read_table_rows(const std::string& path, const std::optional<std::string>& sheet);

// The sheet names of a workbook, in workbook order; a failure starts with the path and ": ".
Result<std::vector<std::string>> list_sheets(const std::string& path);

}  // namespace yolt
