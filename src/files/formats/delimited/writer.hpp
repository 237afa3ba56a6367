#pragma once
// CSV and TSV text of a table: a header of the column names, then one record per row, fields
// in schema order, every record ended by "\n". A field is enclosed in double quotes only when it
// holds the delimiter, a double quote or a line break (a quote inside is doubled), or when it
// is the only, empty field of its record, so that the record is not read as an empty line.
#include <string>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/elements.hpp"

namespace yolt {

// The text a range of rows at a time, for a file written in pieces: the header line, then the
// records of any ranges, in any order and from several threads at once. `table` must outlive it.
class DelimitedRecords {
public:
    DelimitedRecords(const TablePayload& table, char delimiter);
    void append_header(std::string& out) const;
    // The records of rows [begin, end).
    Status append_rows(std::string& out, size_t begin, size_t end) const;

private:
    const TablePayload& m_table;
    char m_delimiter;
    std::vector<uint8_t> m_plain;
    std::vector<uint8_t> m_has_blanks;
    std::vector<TextSpan> m_texts;  // each text column's texts, read once (empty for others)
};

// A blank is the empty field; any other value its cell text. A value without one fails with
// "can't write a {} value to a workbench file".
Result<std::string> delimited_text(const TablePayload& table, char delimiter);

}  // namespace yolt
