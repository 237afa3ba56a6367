#pragma once
// save()'s writer by the path's extension (ASCII letters lower-cased): .csv and .tsv delimited
// text, .jsonl and .ndjson JSON lines, .xlsx a workbook; .xls, .ods, .xlsm and .xlsb are
// refused; any other extension, or none, writes a table file. Every file is written whole to a
// temporary file in the same folder and renamed into place, so a failed save leaves the file
// that was there untouched.
#include <string>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// Writes a table value to `path`; a failure's message is the text after "save(): {path}: ".
Status save_table_file(const Value& table, const std::string& path);

// The table of the table file at `path`, with its formula columns computed. A file that can't
// be read is "{path}: {message}"; one whose table can't be built is "{path} has {n}
// problem(s):" and one "\n  - {problem}" line per problem.
Result<Value> open_table_file(const std::string& path);

}  // namespace yolt
