#pragma once
// Spreadsheet workbooks (.xlsx, .xlsm, .xlsb, .xls, .ods) as a source of data-file rows: the
// sheet names and the rows of one sheet. The reader of these formats is not part of this build
// yet: every call fails with a message saying so, and the readers of the other formats are
// chosen exactly as they will be beside it.
#include <optional>
#include <string>
#include <vector>

#include "engine/ground/error.hpp"
#include "file_bridge/raw_table.hpp"

namespace yolt {

// Whether the path's lower-cased extension names a workbook format.
bool is_workbook_path(const std::string& path);

// The sheet names in workbook order; a failure is "{path}: {reader text}".
Result<std::vector<std::string>> list_workbook_sheets(const std::string& path);

// The header and rows of one sheet (the first when `sheet` is absent); a failure is
// "{path}: ...".
Result<RawTable> read_workbook_rows(const std::string& path, const std::optional<std::string>& sheet);

}  // namespace yolt
