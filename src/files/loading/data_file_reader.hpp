#pragma once
// The one entry by which every data file is read: the reader its path chooses
// (data_file_kind.hpp), the column clean-up, and the cache of parsed files.
#include <optional>
#include <string>
#include <vector>

#include "engine/ground/error.hpp"
#include "files/loading/input/raw_table.hpp"

namespace yolt {

// The parsed file, from the cache when the file is unchanged. Columns whose header and cells
// are all empty are dropped, and an empty header text becomes "column_{}" (its 1-based
// position). A failure's message starts with the path and ": ".
Result<SharedRawTable> read_table_rows(const std::string& path, const std::optional<std::string>& sheet);

// The sheet names of a workbook, in workbook order; a failure starts with the path and ": ".
Result<std::vector<std::string>> list_sheets(const std::string& path);

}  // namespace yolt
