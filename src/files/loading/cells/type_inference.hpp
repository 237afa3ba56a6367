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

#include "files/loading/input/raw_table.hpp"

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
    // A decimal column's cells with more digits than a decimal holds (rounded when loaded).
    size_t rounded = 0;
};

// What inference makes of a column so far: one of the candidate types (in the order they are
// tried), text, or nothing yet (no cell that is not empty).
enum class InferredKind : uint8_t { Boolean, Int, Decimal, Date, DateTime, Time, Currency, Percent, Tonnage, Text, Empty };
inline constexpr size_t kCandidateCount = 9;
constexpr uint32_t candidate_bit(InferredKind kind) { return 1U << static_cast<unsigned>(kind); }
inline constexpr uint32_t kAllCandidates = (1U << kCandidateCount) - 1;
// The type name of a candidate or of text ("int", "text").
std::string_view inferred_kind_name(InferredKind kind);
// Whether a column of that (normalised) name is kept as text though its cells are whole numbers.
bool name_demotes_int(std::string_view name);

// The inference of one column, fed its cells in row order. The fields are the whole state, so
// that the inference of consecutive stretches of cells can be worked out apart and merged, and
// so that a load's column scanner can keep them itself where it knows what a cell passes.
class ColumnInference {
public:
    void add(size_t row, std::string_view cell);
    // Folds in the inference of the cells after these (`later`, its rows counted from 0 at
    // `row_base`): the result is the inference of all the cells in one run. `later` must have
    // started from this one's `alive` or from all candidates.
    void merge(const ColumnInference& later, size_t row_base);
    // The kind the cells so far give a column; `demoted` is `name_demotes_int` of its name.
    InferredKind kind(bool demoted) const;
    // The result for the column of that (normalised) name; `note_text` is the trimmed text of
    // the cell at `first_not_numeric` (when there is one).
    InferredColumn finish(std::string_view name, std::string_view note_text) const;

    uint32_t alive = kAllCandidates;  // the candidates every cell so far passed
    size_t non_empty = 0;
    bool has_empty = false;
    bool leading_zero = false;
    size_t not_numeric = 0;
    std::optional<size_t> first_not_numeric;
    // Cells passing as decimals whose value a decimal rounds (`decimal_text_rounds`).
    size_t rounded = 0;
};

// The inference of a column that a workbook stores as durations: "duration", or "duration?"
// when some cell is empty.
InferredColumn stored_durations_column(std::string_view name, bool has_empty);

// The inferred type of a column of that (normalised) name and these cells, fed one at a time
// (a load infers with column_scan's loops, which give the same answer).
InferredColumn infer_column_type(std::string_view name, const CellColumn& cells);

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
