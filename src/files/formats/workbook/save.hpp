#pragma once
// The .xlsx writer behind save(): one worksheet ("Sheet1") with a frozen bold header row, typed
// cells with number formats, column widths, and the table's style rules as conditional formats
// (or, where a rule has no spreadsheet form, as fixed fills). The workbook is written into a
// temporary file in the same folder that then replaces the file (a rename), so a failed save
// leaves an existing file as it was and no temporary behind.
#include <string>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// Writes `table` (a table value) to `path` as an .xlsx workbook. A failure's message is the
// text that save() shows after "save(): {path}: ".
Status save_workbook(const Value& table, const std::string& path);

}  // namespace yolt
