#pragma once
// The reader of comma- and tab-separated text: RFC 4180 quoting (a field enclosed in double
// quotes may hold the delimiter and line breaks; two double quotes inside it stand for one), the
// first record the header, white space trimmed from every name and field, empty lines skipped.
// A record shorter than the header gets empty cells; one that is longer fails unless its extra
// fields are empty, so no text is ever dropped.
#include <string>
#include <string_view>

#include "engine/ground/error.hpp"
#include "files/loading/raw_table.hpp"

namespace yolt {

// Reads the bytes (a leading UTF-8 byte-order mark skipped) into a table whose cells view the
// same buffer: quoted fields are unescaped where they stand. A failure's message has no path:
// "line {}: ..." for malformed quoting, a record with too many fields or bytes that are not
// UTF-8 text.
Result<RawTable> parse_delimited_text(ByteBuffer bytes, char delimiter);

// Reads the file at `path`; a failure is "{path}: {message}".
Result<RawTable> read_delimited_rows(const std::string& path, char delimiter);

}  // namespace yolt
