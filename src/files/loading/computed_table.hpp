#pragma once
// A table file's contents as a typed table: the column list checked, every row's length
// checked, the cells of the input columns read as literals of their declared types, then the
// formula columns computed in schema order, each by `extend` over the input columns and the
// formula columns before it. Problems are collected, not stopped at, so a user sees every bad
// cell of a file at once.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/syntax/ast.hpp"
#include "engine/values/value.hpp"
#include "files/formats/table_file/table_file.hpp"

namespace yolt {

// One problem of a table file: at a column (0-based schema position) and, for a row problem,
// a row (0-based position in `rows`).
struct TableFileProblem {
    std::optional<size_t> row;
    size_t column = 0;
    std::string message;
    // "row {}, column {}: {}" or "column {}: {}", counted from 1.
    std::string text() const;
};

// The table, or the problems in the order found (never both, never neither).
struct ComputedTable {
    std::optional<Value> table;
    std::vector<TableFileProblem> problems;
};

// The stages run in order and the first that finds anything ends the build: schema items,
// row lengths, input columns present, cells (each bad cell listed), the formulas (the first
// failing one). A state without rows gives the declared columns, empty, with no formula run.
ComputedTable build_computed_table(const TableEditorState& state);

// A formula as one expression: the text is parsed alone and must be exactly one expression.
// On the way, every identifier written directly before `::` that names one of the columns
// (ignoring case) becomes a row reference (`qty::DECIMAL` reads `[qty]::DECIMAL`); the rewrite
// is made on the tokens, so text inside string literals is never touched.
Result<ExprPtr> parse_formula(std::string_view formula, std::span<const std::string> column_names);

}  // namespace yolt
