#pragma once
// One pass over a delimited file: read with `pread` a window at a time into buffers that are
// reused, each window cut into chunks at record boundaries, the chunks read, inferred and
// converted on every core (column_scan), and merged in file order into the columns
// (column_builder), so no list of cells of the whole file is ever kept. The answer is the same
// for every number of threads and size of chunk: what one reading of the whole file gives,
// errors and their lines included.
//
// A column whose type turns out different from what its earlier rows were converted at (a
// late word in a column of numbers, a late leading zero) takes its earlier cells again from the
// file, which must then be unchanged; a file that changes meanwhile is read anew, and after a
// few such tries read whole.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/elements.hpp"
#include "files/loading/columns/column_scan.hpp"
#include "files/loading/columns/scanned_file.hpp"
#include "files/loading/input/file_bytes.hpp"
#include "files/loading/input/raw_table.hpp"
#include "files/loading/cells/type_inference.hpp"

namespace yolt {

struct ScanOptions {
    size_t workers = 1;
    size_t chunk_bytes = size_t{1} << 20;
    size_t window_bytes = size_t{8} << 20;
    // Workbook sheets are read by the pass over their rows (else whole, as texts).
    bool sheet_pass = true;
};
// For a file of that size: every core of the machine (one for a small file), chunks of 1 MiB;
// or the options a `ScanOptionsScope` set on this thread.
ScanOptions scan_options_for(uint64_t file_size);
// The options for that size on `workers` threads (the chunks sized for them), for benchmarks.
ScanOptions scan_options_for(uint64_t file_size, size_t workers);

// Whether a `ScanOptionsScope` sets the options on this thread.
bool has_scan_options_scope();

// For tests and benchmarks: the passes on this thread use these options while it lives.
class ScanOptionsScope {
public:
    explicit ScanOptionsScope(ScanOptions options);
    ~ScanOptionsScope();
    ScanOptionsScope(const ScanOptionsScope&) = delete;
    ScanOptionsScope& operator=(const ScanOptionsScope&) = delete;

private:
    std::optional<ScanOptions> m_previous;
};

// The plan of every header position, from the header as read.
using ScanPlanner = std::function<std::vector<ColumnPlan>(const std::vector<std::string>& header)>;

// A failure's message is "{path}: {message}", the message of reading the whole file.
Result<ScannedFile> scan_delimited_file(const std::string& path, char delimiter, const ScanPlanner& planner,
                                        const ScanOptions& options);

// The same pass over a table already read as texts (JSON lines, workbooks), one run per column.
ScannedFile scan_raw_table(const RawTable& table, const std::vector<ColumnPlan>& plans, size_t workers);

}  // namespace yolt
