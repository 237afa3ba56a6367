#pragma once
// Row conditions decided over whole columns (or a whole array): a condition of the shapes analysts write most
// (a column compared with a constant, a boolean column, and `and`, `or` and `not` of those)
// is answered for every row of a table in typed loops, without building a value per cell.
// Rows whose answer needs the evaluator (a blank cell, a part of another shape) are left to
// it, so the answers always agree with evaluating the condition row by row.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/run/environment.hpp"
#include "engine/syntax/ast.hpp"
#include "engine/values/item_buffer.hpp"

namespace yolt {

enum class RowVerdict : uint8_t { False, True, Evaluate };
using RowVerdicts = Items<RowVerdict>;

// The columns a row expression reads: a table's, by lower-cased name, or the elements of an
// array or column, read as `[_]`.
class RowColumns {
public:
    explicit RowColumns(const TableRowIndex& index) : m_index(&index) {}
    explicit RowColumns(const Elements& elements) : m_elements(&elements) {}
    const Elements* find(std::string_view lower_name) const;
    size_t rows() const;

private:
    const TableRowIndex* m_index = nullptr;
    const Elements* m_elements = nullptr;
};

// A row expression's operand that is the same in every row: a literal, a variable (a row
// expression cannot rebind one), or the negation of either (evaluated once); none otherwise.
std::optional<Value> constant_operand(const Expr& expr, const Environment& env);

// The verdict of every row (or element), worked out in ranges of rows on the workers; none
// when no part of the condition has a shape decided here. A decided row's evaluation reads
// only cells and constants and cannot fail, so leaving it out of the evaluation changes no
// result and hides no error.
std::optional<RowVerdicts> column_verdicts(const Expr& condition, const RowColumns& columns, const Environment& env);

}  // namespace yolt
