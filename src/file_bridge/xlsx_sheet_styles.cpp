/*
 * Leaves the workbook and sheet untouched and returns default-built fills.
 */
#include "file_bridge/xlsx_sheet_styles.hpp"

#include <xlsxwriter.h>

namespace yolt {

CellFills add_sheet_styles(const TablePayload&, lxw_workbook*, lxw_worksheet*) { return CellFills{}; }

}  // namespace yolt
