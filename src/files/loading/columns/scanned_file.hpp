#pragma once
// What a pass over a data file gives: each column's inference and, where converted, its values
// with the cells that did not convert.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/values/elements.hpp"
#include "files/loading/cells/type_inference.hpp"
#include "files/loading/columns/column_scan.hpp"
#include "files/loading/input/file_bytes.hpp"
#include "files/loading/input/raw_table.hpp"

namespace yolt {

// One column of the file (header position) after the pass.
struct ScannedColumn {
    std::string header;
    // Its header text or some cell is not empty.
    bool used = false;
    // Infer: the inference of all its cells and the trimmed text of the first non-numeric one.
    ColumnInference inference;
    std::string note_text;
    // When converted: the column, and the cells that did not convert (rows from 0).
    std::optional<Elements> values;
    std::vector<CellProblem> problems;
    // Of a workbook's sheet: its cells are durations (see RawTable::duration_columns), though its
    // values are still their texts.
    bool durations = false;
};

struct ScannedFile {
    FileStamp stamp;
    std::vector<ScannedColumn> columns;
    size_t rows = 0;
    LongRows long_rows;
};

}  // namespace yolt
