#pragma once
// Column type inference: a guess of each column's type from its cell texts and its name, with a
// confidence word and a reason sentence, and the two ways it is shown: the type alias of the
// `schema` subcommand and the rows of `schema_of`.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/loading/raw_table.hpp"

namespace yolt {

// A numeric-looking column's first cell that kept it text: the 1-based row number (the header
// is row 1) and the trimmed text.
struct InferenceNote {
    size_t row = 0;
    std::string text;
};

struct InferredColumn {
    std::string column;
    // A type name, with "?" when some cell is empty.
    std::string type;
    std::string reason;
    std::optional<InferenceNote> note;
    // "high", "medium" or "low" ("declared" for a column of a table value).
    std::string confidence;
};

// The inference of one column, fed its cells in row order.
class ColumnInference {
public:
    void add(size_t row, std::string_view cell);
    // The result for the column of that (normalised) name; `cells` are the cells fed.
    InferredColumn finish(std::string_view name, const CellColumn& cells) const;

private:
    uint32_t m_alive = (1U << 9) - 1;  // the candidates every cell so far passed
    size_t m_non_empty = 0;
    bool m_has_empty = false;
    bool m_leading_zero = false;
    size_t m_not_numeric = 0;
    std::optional<size_t> m_first_not_numeric;
};

// The inferred type of a column of that (normalised) name and these cells.
InferredColumn infer_column_type(std::string_view name, const CellColumn& cells);
// The inferred types of chosen columns of a table (names beside them), read row by row.
std::vector<InferredColumn> infer_columns(const RawTable& table, std::span<const size_t> columns,
                                          std::span<const std::string> names);

// Whether a trimmed cell text is a value of the candidate type ("boolean", "int", "decimal",
// "date", "datetime", "time", "currency", "percent", "tonnage"); false for any other name.
bool cell_parses_as(std::string_view candidate, std::string_view text);

// (column, type, confidence, reason) per column, in order; notes are dropped.
std::vector<std::vector<std::string>> inferred_schema_rows(const std::vector<InferredColumn>& columns);

// The alias a file's schema is pasted under: the file stem in PascalCase, "T" in front when it
// would not start with an ASCII letter ("sales 2024.csv" gives Sales2024, "2024.csv" T2024).
std::string schema_alias_name(const std::string& path);
// The text the `schema` subcommand prints (without a final line feed).
std::string render_schema_alias(const std::string& path, const std::vector<InferredColumn>& columns);

}  // namespace yolt
