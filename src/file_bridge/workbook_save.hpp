#pragma once
// The .xlsx writer behind save(): one worksheet holding the table's header and typed cells.
// The writer replaces the file atomically (a temporary file in the same folder, then a rename),
// so a failed save leaves an existing file as it was.
#include <string>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// Writes `table` (a table value) to `path` as an .xlsx workbook. A failure's message is the
// text that save() shows after "save(): {path}: ".
Status save_workbook(const Value& table, const std::string& path);

}  // namespace yolt
