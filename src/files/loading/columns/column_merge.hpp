#pragma once
// The columns of a load put together from runs of its rows in file order. Each run (a chunk of a
// delimited file, the rows of a part of a sheet) is read and scanned on its own, on any thread,
// against the inference of the rows before it (column_scan); the merge folds the runs'
// inferences in, converts again the runs kept at a kind the column no longer has, and writes the
// values into each column's builder (column_builder), the writes of several runs at once. The
// answer is the same however the rows are cut into runs.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/ground/error.hpp"
#include "files/formats/delimited/reader.hpp"
#include "files/loading/columns/column_builder.hpp"
#include "files/loading/columns/scanned_file.hpp"

namespace yolt {

// One run of rows: its cells (`cells` over the bytes at `base`) and what scanning them gave; the
// rest is the merge's.
struct ScannedRun {
    const ChunkCells* cells = nullptr;
    const char* base = nullptr;
    std::vector<ChunkColumn> columns;
    std::vector<std::vector<uint32_t>> remaps;
    std::vector<uint64_t> byte_bases;
    size_t row_base = 0;
    size_t owner = 0;  // the thread that scanned it, which writes it too where it can

    size_t rows() const { return cells->rows; }
    CellColumn column(size_t index) const { return cells->column(base, index); }
};

class ColumnMerge {
public:
    // Starts over for a file of these columns (names as read, one plan each), with no rows.
    void set_up(std::vector<std::string> names, std::vector<ColumnPlan> plans);
    // More columns after the others (a sheet's row wider than its header): their rows so far
    // are blank.
    void add_columns(std::vector<std::string> names, std::vector<ColumnPlan> plans);

    size_t width() const { return m_names.size(); }
    size_t rows() const { return m_rows; }
    const ColumnPlan& plan(size_t column) const { return m_plans[column]; }
    // Adds the cells of a run read again to a converted column's builder, scanned at the kind
    // the builder now has (`run` is room for the scan, kept between calls).
    void add_again(size_t column, const CellColumn& cells, ChunkColumn& run);

    // Scans every column of a run's cells against the inference of the rows merged so far.
    void scan(const ChunkCells& cells, const char* base, std::vector<ChunkColumn>& columns) const;

    // Converts the rows so far of `columns` again (their builders started over at their new
    // kind), run by run with `add_again`; false when the rows can no longer be read
    // as they were (the caller starts the load again).
    using ReadAgain = std::function<Result<bool>(const std::vector<size_t>& columns)>;
    // Merges runs that follow the rows so far, in file order, on `workers` threads. `scale` is
    // about how many rows the whole file holds per row of these runs (it sizes the columns at the
    // first merge with rows). False when `read_again` answered false.
    Result<bool> merge(std::vector<ScannedRun*>& runs, double scale, size_t workers, const ReadAgain& read_again);

    // The reserved memory that the columns' next `rows` rows will be written to, at the text
    // bytes per row so far, in pieces of at most a huge page (see `split_at_huge_pages`).
    std::vector<MemoryRange> coming_memory(size_t rows);

    // The columns as the pass leaves them, put together on `workers` threads; the merge is
    // spent afterwards.
    std::vector<ScannedColumn> finish(size_t workers);

private:
    void add_plans(std::vector<std::string> names, std::vector<ColumnPlan> plans, size_t blank_rows);

    std::vector<std::string> m_names;
    std::vector<ColumnPlan> m_plans;
    std::vector<ColumnInference> m_inferences;
    std::vector<std::string> m_notes;
    std::vector<uint8_t> m_used;
    std::vector<std::optional<ColumnBuilder>> m_builders;
    size_t m_rows = 0;
    bool m_estimated = false;
};

}  // namespace yolt
