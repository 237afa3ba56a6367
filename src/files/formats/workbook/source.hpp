#pragma once
// Spreadsheet workbooks (.xlsx, .xlsm, .xlsb, .xls, .ods) as a source of data-file rows: the
// sheet names and the rows of one sheet. The header is the sheet's first row with a text,
// blank rows are skipped, and columns empty from the header down are left out.
#include <optional>
#include <string>
#include <vector>

#include "engine/ground/error.hpp"
#include "files/loading/input/raw_table.hpp"

namespace yolt {

// The sheet names in workbook order, of a file of any extension that is a workbook; a failure
// is "{path}: {reader text}".
Result<std::vector<std::string>> list_workbook_sheets(const std::string& path);

// The header and rows of one sheet (the first when `sheet` is absent; a name matches ignoring
// ASCII case); a failure is "{path}: ...".
Result<RawTable> read_workbook_rows(const std::string& path, const std::optional<std::string>& sheet);

}  // namespace yolt
