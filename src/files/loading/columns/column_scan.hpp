#pragma once
// One column of a run of a data file's cells (a chunk of a delimited file, or a whole column of
// a raw table): inferred and converted in one walk, each cell read once by the scanner that
// both decides whether it fits the column's type so far and gives its value; or converted to
// a declared type; or converted to a kind inferred before. A column whose type changes within
// the run (ints, then a decimal; numbers, then a word) is converted again from its cells, so
// the values always have the run's final kind.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/values/value.hpp"
#include "files/loading/cells/cell_values.hpp"
#include "files/loading/columns/distinct_texts.hpp"
#include "files/loading/input/raw_table.hpp"
#include "files/loading/cells/type_inference.hpp"

namespace yolt {

// Where a column's converted cells are kept: the typed layouts, texts, or boxed values.
enum class CellSink : uint8_t { None, Int, Decimal, Boolean, Date, DateTime, Time, Text, Values };
// The sink of a column type without "?".
CellSink sink_of_type(Type base);
// The type of an inferred kind (text for a column of empty cells), and its sink (None for it).
Type inferred_kind_type(InferredKind kind);
CellSink sink_of_kind(InferredKind kind);

// How a load reads one column of a file.
struct ColumnPlan {
    enum class Role : uint8_t { Skip, Infer, Declared, AtKind };
    Role role = Role::Skip;
    // Infer: convert the cells too (else only infer).
    bool convert = false;
    // Infer: the column's name keeps whole numbers as text (`name_demotes_int`).
    bool demoted = false;
    // Declared: the type without "?", and whether it had one (empty cells are then blank).
    Type declared;
    bool optional = false;
    // AtKind: the kind to convert at (every cell is known to fit it).
    InferredKind kind = InferredKind::Empty;
    // Whether texts are kept as codes into the run's distinct texts (while they are few).
    bool codes = false;
    // With codes: the column's distinct texts so far, which the run's codes name directly
    // (nothing adds to them while the run is read).
    const DistinctTexts* known = nullptr;
};

// What one run of a column's cells gave: values in the vector of the sink (one item per row,
// blank rows holding a zero item), or for texts codes or nothing (plain texts are the cells).
struct ChunkColumn {
    // Infer: the inference of these cells, started from the candidates the cells before them
    // left, and the trimmed text of its first non-numeric cell.
    ColumnInference inference;
    std::string note_text;
    // The kind the values are kept at (Infer and AtKind).
    InferredKind kind = InferredKind::Empty;
    CellSink sink = CellSink::None;
    // Some cell is not empty.
    bool used = false;
    std::vector<int64_t> ints;
    std::vector<Decimal> decimals;
    std::vector<uint8_t> booleans;
    std::vector<DateItem> dates;
    std::vector<DateTime> datetimes;
    std::vector<Time> times;
    ValueList values;
    bool coded = false;
    // A code below `known_codes` is that of the plan's known texts; `known_codes + n` is the
    // run's own distinct text n, which the known texts lack.
    std::vector<uint32_t> codes;
    const DistinctTexts* known = nullptr;
    uint32_t known_codes = 0;
    DistinctTextViews distinct;
    // The bytes of the texts of the rows that are not blank.
    uint64_t text_bytes = 0;
    std::vector<uint32_t> blank_rows;
    // Int rows read from "-0": a decimal column keeps them negative zeros.
    std::vector<uint32_t> negative_zero_rows;
    std::vector<CellProblem> problems;

    // Empties everything, keeping the room.
    void reset(CellSink new_sink);
    // Room for the values of `rows` cells in the sink's own list (its codes where coded): one
    // allocation where growing would take many, on every thread at once. A run without codes
    // gives back its distinct texts' table, which the run before it may have grown.
    void reserve_rows(size_t rows);
};

// Reads the cells of one column by its plan. `before` is the inference of the column's cells
// before these (Infer): the kind they are converted at starts from it.
void scan_column(const CellColumn& cells, const ColumnPlan& plan, const ColumnInference& before, ChunkColumn& out);

// Whether a column of a plan keeps its values as texts.
bool plan_is_text(const ColumnPlan& plan);

// The inferred types of chosen columns of a table read as texts (names beside them), each
// column inferred in one walk (on every core for a long table).
std::vector<InferredColumn> infer_columns(const RawTable& table, std::span<const size_t> columns,
                                          std::span<const std::string> names);

}  // namespace yolt
