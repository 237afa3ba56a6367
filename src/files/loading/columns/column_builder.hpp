#pragma once
// A loaded column put together from the runs of its cells in file order (the chunks of a
// delimited file), each run converted on its own (see column_scan). The rows so far keep one
// kind: when a later run changes the column's kind, rows of blanks take the new kind, ints widen
// to decimals in place (exactly: a decimal column reads "12" as 12), and any other change
// starts the column over from the cells, which the caller reads again. Texts are codes into
// the column's distinct texts while those are few (`kMaxCodedTexts`), else plain.
//
// A run is taken in two steps: `plan_run` (in file order: codes, room) and `write_run` (the
// values, at the rows and bytes given, which distinct runs may do at once from several
// threads), then `note_run` (in file order again: problems and negative zeros).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/ground/large_blocks.hpp"
#include "engine/values/elements.hpp"
#include "files/loading/columns/blank_words.hpp"
#include "files/loading/columns/column_scan.hpp"

namespace yolt {

class ColumnBuilder;

// A column of cells converted to a declared type, with the cells that did not convert.
struct ConvertedColumn {
    Elements values;
    std::vector<CellProblem> problems;
};
// `declared` may be optional (a union with blank): its empty cells are then blank.
ConvertedColumn convert_column(const CellColumn& cells, Type declared);

class ColumnBuilder {
public:
    // A column converted at a declared type (without "?"), or at inferred kinds.
    static ColumnBuilder declared(Type base);
    static ColumnBuilder inferred();

    size_t rows() const { return m_rows; }
    CellSink sink() const { return m_sink; }
    InferredKind kind() const { return m_kind; }
    bool coded() const { return m_coded; }
    // The distinct texts of a coded column, for the next runs' codes to name (`ColumnPlan::known`).
    const DistinctTexts* known_texts() const { return m_coded ? &m_distinct : nullptr; }
    // The bytes of the plain texts so far.
    uint64_t text_bytes() const { return m_bytes.size(); }

    // Whether the rows so far can take the inferred kind `to` without their cells.
    bool changes_in_place(InferredKind to) const;
    // Gives the rows so far the kind `to` (`changes_in_place`).
    void change_in_place(InferredKind to);
    // Forgets every row for kind `to`; the caller writes them again from their cells.
    void start_over(InferredKind to);
    // Room for about this many rows and text bytes in all (a hint).
    void reserve(size_t rows, uint64_t text_bytes);
    // The heap that this room takes once the column has kind `to` (`changes_in_place`): its
    // lists too short for a mapped block of their own (`allocate_items`).
    uint64_t heap_room(InferredKind to, size_t rows, uint64_t text_bytes) const;

    // The codes of a run's own texts, in the column's distinct texts (`remap[own] = code`); when
    // the run is plain or the texts become too many, the column turns plain and answers false.
    bool map_codes(const ChunkColumn& run, std::vector<uint32_t>& remap);
    // The same in two steps: the codes of the texts the column holds already (`kNoTextCode` for
    // the others), for several runs at once while nothing adds; then, run by run in file order,
    // the new texts' codes.
    void find_codes(const ChunkColumn& run, std::vector<uint32_t>& remap) const;
    bool add_codes(const ChunkColumn& run, std::vector<uint32_t>& remap);
    // Room for `rows` more rows and `text_bytes` more text bytes (plain texts).
    void extend(size_t rows, uint64_t text_bytes);
    // The memory of rows [first_row, first_row + rows) and of plain-text bytes [first_byte,
    // first_byte + text_bytes), as far as it is reserved (to put its pages in place before the
    // writes): the rows there are, or the room after them. With `buffers`, the whole buffer
    // that each range lies in, one for each.
    void row_memory(size_t first_row, size_t rows, uint64_t first_byte, uint64_t text_bytes, std::vector<MemoryRange>& out,
                    std::vector<MemoryRange>* buffers = nullptr);
    // Writes a run (of this column's kind, or blank, or ints for a decimal column) at `row`
    // with its plain texts (`cells`) at `byte`.
    void write_run(const ChunkColumn& run, const CellColumn& cells, size_t row, uint64_t byte,
                   const std::vector<uint32_t>& remap);
    // What the run found beyond its values: problems (as rows of the column) and negative zeros.
    void note_run(const ChunkColumn& run, size_t row);
    // The three steps at once, the run's rows after the rows so far.
    void add_run(const ChunkColumn& run, const CellColumn& cells);
    const std::vector<CellProblem>& problems() const { return m_problems; }

    // The column; the builder is spent afterwards.
    Elements finish();

private:
    explicit ColumnBuilder(bool inferred) : m_inferred(inferred) {}
    // Calls `f` with the vector that holds one item (or offset) per row for the sink.
    template <class F>
    void with_items(F&& f);
    void set_sink(CellSink sink);
    void make_plain();
    // Marks the run's blank rows (rows from `row`, of its `rows`) in the blank words.
    void set_blanks(size_t row, size_t rows, const std::vector<uint32_t>& blanks);

    bool m_inferred;
    InferredKind m_kind = InferredKind::Empty;
    CellSink m_sink = CellSink::None;
    Type m_base;
    size_t m_rows = 0;
    Items<int64_t> m_ints;
    Items<Decimal> m_decimals;
    Items<uint8_t> m_booleans;
    Items<DateItem> m_dates;
    Items<DateTime> m_datetimes;
    Items<Time> m_times;
    ValueList m_values;
    bool m_coded = true;
    DistinctTexts m_distinct;
    Items<uint16_t> m_codes;  // at most `kMaxCodedTexts` entries: two bytes hold every code
    Items<char> m_bytes;
    Items<uint64_t> m_offsets;
    BlankWords m_blank_words;
    bool m_any_blank = false;  // some run written had a blank row
    std::vector<size_t> m_negative_zero_rows;
    std::vector<CellProblem> m_problems;
    std::vector<uint32_t> m_remap;
    size_t m_reserve_rows = 0;
    uint64_t m_reserve_bytes = 0;
};

}  // namespace yolt
