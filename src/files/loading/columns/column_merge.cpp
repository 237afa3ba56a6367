#include "files/loading/columns/column_merge.hpp"

#include "engine/ground/parallel.hpp"

namespace yolt {
namespace {

// From this many columns on, the steps of a merge that go column by column take the columns on
// several threads.
constexpr size_t kColumnsWorthSharing = 8;

// The kind a run's values were kept at fits the column's without its cells.
bool fits_column(InferredKind run, InferredKind column) {
    return run == column || run == InferredKind::Empty || (run == InferredKind::Int && column == InferredKind::Decimal);
}

// Puts in place the pages of the next `bytes` of the heap's free top, each by one of the workers.
void put_heap_top_in_place(uint64_t bytes, size_t workers) {
    constexpr uint64_t kStep = uint64_t{8} << 20;
    std::vector<MemoryRange> pieces;
    for (uint64_t skip = 0; skip < bytes; skip += kStep) {
        const std::vector<MemoryRange> more = heap_top_pieces(static_cast<size_t>(skip), static_cast<size_t>(std::min(kStep, bytes - skip)));
        if (more.empty()) break;
        pieces.insert(pieces.end(), more.begin(), more.end());
    }
    pieces = pieces_not_in_place(pieces);
    parallel_for(pieces.size(), workers, [&](size_t piece, size_t) { populate_memory(pieces[piece]); });
}

// The plan's codes as the column keeps them: whether it still does, and the texts it holds.
void take_codes(ColumnPlan& plan, const ColumnBuilder& builder) {
    plan.codes = builder.coded();
    plan.known = builder.known_texts();
}

// The plan a run is converted with again, at the column's kind.
ColumnPlan plan_at_kind(const ColumnBuilder& builder) {
    ColumnPlan plan;
    plan.role = ColumnPlan::Role::AtKind;
    plan.kind = builder.kind();
    take_codes(plan, builder);
    return plan;
}

}  // namespace

void ColumnMerge::set_up(std::vector<std::string> names, std::vector<ColumnPlan> plans) {
    m_names.clear();
    m_plans.clear();
    m_inferences.clear();
    m_notes.clear();
    m_used.clear();
    m_builders.clear();
    m_rows = 0;
    m_estimated = false;
    add_plans(std::move(names), std::move(plans), 0);
}

void ColumnMerge::add_columns(std::vector<std::string> names, std::vector<ColumnPlan> plans) {
    add_plans(std::move(names), std::move(plans), m_rows);
}

void ColumnMerge::add_plans(std::vector<std::string> names, std::vector<ColumnPlan> plans, size_t blank_rows) {
    const size_t first = m_names.size();
    plans.resize(names.size());
    for (size_t index = 0; index < names.size(); ++index) {
        const ColumnPlan& plan = plans[index];
        m_used.push_back(names[index].empty() ? 0 : 1);
        m_names.push_back(std::move(names[index]));
        m_plans.push_back(plan);
        m_inferences.emplace_back();
        m_notes.emplace_back();
        m_builders.emplace_back();
        if (plan.role == ColumnPlan::Role::Declared) m_builders.back() = ColumnBuilder::declared(plan.declared);
        if (plan.role == ColumnPlan::Role::Infer && plan.convert) m_builders.back() = ColumnBuilder::inferred();
    }
    if (blank_rows == 0) return;
    // The rows so far have empty cells in the new columns, read by the columns' plans.
    ChunkCells empty;
    empty.reset(m_names.size() - first);
    empty.spans.assign(blank_rows * empty.width, CellSpan{0, 0});
    empty.rows = blank_rows;
    const char nothing = 0;
    for (size_t column = first; column < m_names.size(); ++column) {
        ChunkColumn run;
        ColumnPlan plan = m_plans[column];
        plan.codes = true;
        const CellColumn cells = empty.column(&nothing, column - first);
        scan_column(cells, plan, ColumnInference{}, run);
        if (plan.role == ColumnPlan::Role::Infer) m_inferences[column] = run.inference;
        if (m_builders[column]) m_builders[column]->add_run(run, cells);
    }
}

void ColumnMerge::add_again(size_t column, const CellColumn& cells, ChunkColumn& run) {
    ColumnBuilder& builder = *m_builders[column];
    scan_column(cells, plan_at_kind(builder), ColumnInference{}, run);
    builder.add_run(run, cells);
}

void ColumnMerge::scan(const ChunkCells& cells, const char* base, std::vector<ChunkColumn>& columns) const {
    columns.resize(width());
    for (size_t column = 0; column < width(); ++column) {
        ColumnPlan plan = m_plans[column];
        if (m_builders[column]) take_codes(plan, *m_builders[column]);
        scan_column(cells.column(base, column), plan, m_inferences[column], columns[column]);
    }
}

Result<bool> ColumnMerge::merge(std::vector<ScannedRun*>& runs, double scale, size_t workers, const ReadAgain& read_again) {
    const size_t width = this->width();
    size_t row = m_rows;
    for (ScannedRun* run : runs) {
        run->row_base = row;
        row += run->rows();
    }
    // Each column on its own, the columns at once (a wide file's columns each take a share of
    // the work between two batches): the inference over the runs, in file order.
    const size_t column_workers = width >= kColumnsWorthSharing ? workers : 1;
    parallel_for(width, column_workers, [&](size_t column, size_t) {
        for (ScannedRun* run : runs) {
            const ChunkColumn& scanned = run->columns[column];
            if (scanned.used) m_used[column] = 1;
            if (m_plans[column].role != ColumnPlan::Role::Infer) continue;
            const bool had_note = m_inferences[column].first_not_numeric.has_value();
            m_inferences[column].merge(scanned.inference, run->row_base);
            if (!had_note && m_inferences[column].first_not_numeric) m_notes[column] = scanned.note_text;
        }
    });
    const size_t added = row - m_rows;
    if (!m_estimated && added > 0) {
        // Room for the whole file at the rows and text bytes of these runs.
        m_estimated = true;
        std::vector<std::pair<size_t, uint64_t>> room(width);
        uint64_t heap = 0;
        for (size_t column = 0; column < width; ++column) {
            if (!m_builders[column]) continue;
            uint64_t bytes = 0;
            for (ScannedRun* run : runs) bytes += run->columns[column].text_bytes;
            room[column] = {static_cast<size_t>(static_cast<double>(added) * scale) + 64,
                            static_cast<uint64_t>(static_cast<double>(bytes) * scale) + 64};
            const InferredKind kind = m_plans[column].role == ColumnPlan::Role::Infer
                                          ? m_inferences[column].kind(m_plans[column].demoted)
                                          : m_builders[column]->kind();
            heap += m_builders[column]->heap_room(kind, room[column].first, room[column].second);
        }
        // The room is allocated here, on one thread, and each list's first item would fault in
        // its fresh huge page of the heap on it: the workers put those pages in place first.
        if (workers > 1) put_heap_top_in_place(heap, workers);
        for (size_t column = 0; column < width; ++column) {
            if (m_builders[column]) m_builders[column]->reserve(room[column].first, room[column].second);
        }
    }
    // Columns whose kind changed: in place, or from their cells again.
    std::vector<size_t> again;
    for (size_t column = 0; column < width; ++column) {
        if (!m_builders[column] || m_plans[column].role != ColumnPlan::Role::Infer) continue;
        ColumnBuilder& builder = *m_builders[column];
        const InferredKind kind = m_inferences[column].kind(m_plans[column].demoted);
        if (kind == builder.kind()) continue;
        if (builder.changes_in_place(kind)) {
            builder.change_in_place(kind);
        } else {
            builder.start_over(kind);
            again.push_back(column);
        }
    }
    if (!again.empty() && !TRY(read_again(again))) return false;
    // Runs kept at a kind the column no longer has are converted again from their cells.
    std::vector<std::pair<ScannedRun*, size_t>> stale;
    for (ScannedRun* run : runs) {
        for (size_t column = 0; column < width; ++column) {
            if (!m_builders[column] || m_plans[column].role != ColumnPlan::Role::Infer) continue;
            if (!fits_column(run->columns[column].kind, m_builders[column]->kind())) stale.emplace_back(run, column);
        }
    }
    parallel_for(stale.size(), workers, [&](size_t index, size_t) {
        auto [run, column] = stale[index];
        scan_column(run->column(column), plan_at_kind(*m_builders[column]), ColumnInference{}, run->columns[column]);
    });
    // Codes and room, each column's runs in file order, noting the memory the rows will take.
    for (ScannedRun* run : runs) {
        run->remaps.resize(width);
        run->byte_bases.resize(width);
    }
    // The codes the columns hold already, each run of each coded column on its own.
    std::vector<std::pair<ScannedRun*, size_t>> lookups;
    for (size_t column = 0; column < width; ++column) {
        const std::optional<ColumnBuilder>& builder = m_builders[column];
        if (!builder || builder->sink() != CellSink::Text || !builder->coded()) continue;
        for (ScannedRun* run : runs) lookups.emplace_back(run, column);
    }
    parallel_for(lookups.size(), workers, [&](size_t index, size_t) {
        auto [run, column] = lookups[index];
        m_builders[column]->find_codes(run->columns[column], run->remaps[column]);
    });
    std::vector<std::vector<MemoryRange>> column_coming(width);
    std::vector<std::vector<MemoryRange>> column_buffers(width);
    parallel_for(width, column_workers, [&](size_t column, size_t) {
        if (!m_builders[column]) return;
        ColumnBuilder& builder = *m_builders[column];
        for (ScannedRun* run : runs) {
            if (builder.sink() == CellSink::Text && builder.coded()) builder.add_codes(run->columns[column], run->remaps[column]);
        }
        const bool plain = builder.sink() == CellSink::Text && !builder.coded();
        uint64_t byte = plain ? builder.text_bytes() : 0;
        const uint64_t first_byte = byte;
        for (ScannedRun* run : runs) {
            run->byte_bases[column] = byte;
            if (plain) byte += run->columns[column].text_bytes;
        }
        const size_t first_row = builder.rows();
        builder.extend(added, byte - first_byte);
        builder.row_memory(first_row, added, first_byte, byte - first_byte, column_coming[column], &column_buffers[column]);
    });
    std::vector<MemoryRange> coming;
    std::vector<MemoryRange> buffers;
    for (size_t column = 0; column < width; ++column) {
        coming.insert(coming.end(), column_coming[column].begin(), column_coming[column].end());
        buffers.insert(buffers.end(), column_buffers[column].begin(), column_buffers[column].end());
    }
    // The pages not in place yet (at the first merge, or where the pass did not put them in
    // place ahead) get a page faulted in ahead where the pool has one, or are each put there by
    // one worker, so that the runs' writers do not fault in the same fresh pages at once.
    std::vector<MemoryRange> pieces;
    for (size_t index = 0; index < coming.size(); ++index) {
        for (const MemoryRange& piece : pieces_not_in_place(split_at_huge_pages({coming[index]}))) {
            const auto address = reinterpret_cast<uintptr_t>(piece.begin);
            char* const page = reinterpret_cast<char*>(address - address % kHugePageBytes);
            if (!place_fresh_page(buffers[index], page)) pieces.push_back(piece);
        }
    }
    if (!pieces.empty()) parallel_for(pieces.size(), workers, [&](size_t index, size_t) { populate_memory(pieces[index]); });
    std::vector<size_t> owners;
    for (const ScannedRun* run : runs) owners.push_back(run->owner);
    parallel_for_affine(owners, workers, [&](size_t index) {
        ScannedRun& run = *runs[index];
        for (size_t column = 0; column < width; ++column) {
            if (!m_builders[column]) continue;
            m_builders[column]->write_run(run.columns[column], run.column(column), run.row_base, run.byte_bases[column],
                                         run.remaps[column]);
        }
    });
    for (ScannedRun* run : runs) {
        for (size_t column = 0; column < width; ++column) {
            if (m_builders[column]) m_builders[column]->note_run(run->columns[column], run->row_base);
        }
    }
    m_rows = row;
    return true;
}

std::vector<MemoryRange> ColumnMerge::coming_memory(size_t rows) {
    std::vector<MemoryRange> ranges;
    if (m_rows == 0) return ranges;
    for (std::optional<ColumnBuilder>& builder : m_builders) {
        if (!builder) continue;
        const uint64_t text_bytes = (builder->text_bytes() * rows + m_rows - 1) / m_rows;
        builder->row_memory(builder->rows(), rows, builder->text_bytes(), text_bytes, ranges);
    }
    return split_at_huge_pages(ranges);
}

std::vector<ScannedColumn> ColumnMerge::finish(size_t workers) {
    std::vector<ScannedColumn> columns(width());
    // Each column's own checks (a coded column's codes, a plain one's offsets) at once.
    parallel_for(width(), workers, [&](size_t column, size_t) {
        ScannedColumn& out = columns[column];
        out.header = m_names[column];
        out.used = m_used[column] != 0;
        out.inference = m_inferences[column];
        out.note_text = std::move(m_notes[column]);
        if (m_builders[column]) {
            out.problems = m_builders[column]->problems();
            out.values = m_builders[column]->finish();
        }
    });
    return columns;
}

}  // namespace yolt
