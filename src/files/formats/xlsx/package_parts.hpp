#pragma once
// The parts of a written workbook around its one worksheet: the package's content types and
// relations, the workbook naming the sheet "Sheet1", and the document properties.
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yolt {

inline constexpr std::string_view kSheetPart = "xl/worksheets/sheet1.xml";
inline constexpr std::string_view kStylesPart = "xl/styles.xml";

// Every part but the sheet and the styles, (name, bytes) in the order they are packed; the
// properties say they were made at `now`.
std::vector<std::pair<std::string, std::string>> package_parts(std::time_t now);

}  // namespace yolt
