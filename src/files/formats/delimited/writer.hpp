#pragma once
// CSV and TSV text of a table: a header of the column names, then one record per row, fields
// in schema order, every record ended by "\n". A field is enclosed in double quotes only when it
// holds the delimiter, a double quote or a line break (a quote inside is doubled), or when it
// is the only, empty field of its record, so that the record is not read as an empty line.
#include <string>

#include "engine/ground/error.hpp"
#include "engine/values/elements.hpp"

namespace yolt {

// A blank is the empty field; any other value its cell text. A value without one fails with
// "can't write a {} value to a workbench file".
Result<std::string> delimited_text(const TablePayload& table, char delimiter);

}  // namespace yolt
