#pragma once
// JSON-lines text of a table: one compact object a row, keys the column names in schema order,
// each line ended by "\n". Ints are JSON integers and decimals JSON numbers written with their
// exact digits (2.50 as 2.5, 2.00 as 2), never through binary floating point; booleans are
// true and false, blanks null, every other value the JSON string of its cell text.
#include <string>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/elements.hpp"

namespace yolt {

// The lines a range of rows at a time, for a file written in pieces: any ranges, in any order
// and from several threads at once. `table` must outlive it.
class JsonLinesRecords {
public:
    explicit JsonLinesRecords(const TablePayload& table);
    // The lines of rows [begin, end).
    Status append_rows(std::string& out, size_t begin, size_t end) const;

private:
    const TablePayload& m_table;
    std::vector<std::string> m_keys;  // each column's key, quoted, with its colon
    std::vector<TextSpan> m_texts;    // each text column's texts, read once (empty for others)
};

// A value without a cell text fails with "can't write a {} value to a workbench file".
Result<std::string> json_lines_text(const TablePayload& table);

}  // namespace yolt
