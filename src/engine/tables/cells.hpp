#pragma once
// Cell-level helpers of the reshaping table operations (pivot, unpivot, transpose,
// split_column, the concatenations, cross_join, profile): copying cells of one run into a
// builder of another without boxing ints and texts, repeating runs, counting blanks. The
// builder keeps the typed layout whenever the cells it is given share one kind.
#include <cstddef>
#include <span>
#include <vector>

#include "engine/values/value.hpp"

namespace yolt {

// Cell `row` of `cells`, appended to `out`.
void push_cell(ElementsBuilder& out, const Elements& cells, size_t row);
// Every cell of `cells`, in order.
void push_cells(ElementsBuilder& out, const Elements& cells);

// One run of a concatenation: `rows` cells of `cells`, or `rows` blanks when `cells` is null.
struct CellRun {
    const Elements* cells = nullptr;
    size_t rows = 0;
};
// The runs one after another. Runs of one typed layout (blank runs and all-blank runs fit any)
// are joined item by item into that layout; anything else goes through a builder.
Elements concatenated_cells(std::span<const CellRun> runs);

// Positions that repeat a run of `rows` cells: each cell `times` times in a row
// (0,0,1,1,...), or the whole run `times` over (0,1,0,1,...).
std::vector<size_t> repeat_each_positions(size_t rows, size_t times);
std::vector<size_t> repeat_run_positions(size_t rows, size_t times);

// The number of blank cells.
size_t blank_count(const Elements& cells);

// `array{T}`.
Type array_type_of(Type element);

}  // namespace yolt
