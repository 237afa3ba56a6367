#include "file_bridge/workbook_save.hpp"

namespace yolt {

// Until the workbook writer is built, .xlsx saves are refused and nothing is written.
Status save_workbook(const Value&, const std::string&) {
    return error_new("saving .xlsx workbooks is not available yet; save as .csv, .tsv, .jsonl or a table file instead");
}

}  // namespace yolt
