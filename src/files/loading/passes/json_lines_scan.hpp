#pragma once
// One pass over a JSON lines file, as the pass over a delimited file: windows read with `pread`
// into reused buffers, each cut into chunks at line ends, the chunks read (files/formats/
// json_lines/chunk_reader), inferred and converted on every core and merged in file order into
// typed columns (column_merge). The columns are the keys in order of first appearance: those of
// the file's first lines are known before the chunks are read; a key that a chunk meets first
// gets its column when the chunk is merged (the rows before it blank there).
//
// The answer is that of reading the whole file (`parse_json_lines`, then the same inference):
// the same columns, cells and messages, the first fault in file order, and bytes that are not
// UTF-8 text anywhere before any other fault. A file that changes under the pass is read anew,
// and after a few tries read whole.
#include <string>

#include "engine/ground/error.hpp"
#include "files/loading/passes/delimited_scan.hpp"

namespace yolt {

// A failure's message is "{path}: {message}", the message of reading the whole file.
Result<ScannedFile> scan_json_lines_file(const std::string& path, const ScanPlanner& planner, const ScanOptions& options);

}  // namespace yolt
