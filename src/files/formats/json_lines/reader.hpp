#pragma once
// The reader of JSON-lines files: one JSON object per line (blank lines skipped), the header the
// keys in order of first appearance, one cell per key and row (`json_text.hpp` gives the cell
// texts; a missing key or null is the empty text).
#include <string>

#include "engine/ground/error.hpp"
#include "files/loading/input/raw_table.hpp"

namespace yolt {

// Reads the bytes into a table. A failure's message has no path: "line {}: {}" with the JSON
// reader's problem, "line {}: each line must be a JSON object", or the text check's message.
Result<RawTable> parse_json_lines(const ByteBuffer& bytes);

// Reads the file at `path`; a failure is "{path}: {message}".
Result<RawTable> read_json_lines(const std::string& path);

}  // namespace yolt
