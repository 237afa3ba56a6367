#include "files/loading/passes/delimited_scan.hpp"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "engine/ground/interrupt.hpp"
#include "engine/ground/parallel.hpp"
#include "files/formats/delimited/reader.hpp"
#include "files/loading/columns/column_builder.hpp"
#include "files/loading/columns/column_merge.hpp"
#include "files/loading/input/file_windows.hpp"
#include "files/loading/passes/load_chunks.hpp"
#include "files/loading/passes/window_passes.hpp"

namespace yolt {
namespace {

// Files smaller than this are read on one thread.
constexpr uint64_t kParallelFileBytes = uint64_t{1} << 20;
// The scratch of the chunks in flight per byte of theirs: cells of 8 bytes, converted values,
// codes of texts and their distinct sets.
constexpr double kScratchPerFileByte = 3.5;
// Past that estimate, the heap put in place for the first chunks (the columns' blank bits, the
// chunks' records).
constexpr size_t kScratchSlack = size_t{2} << 20;
// The sample of the first window whose lines tell about how many rows the file has.
constexpr size_t kRowSampleBytes = size_t{64} << 10;

// One chunk of a window being read: its stretch, cells and columns.
struct ChunkSlot {
    size_t start = 0;
    size_t stretch_end = 0;
    ChunkCells cells;
    ChunkRead read;
    std::optional<TextFault> text_fault;  // offset in the window
    ScannedRun run;
};

class DelimitedPass {
public:
    DelimitedPass(const std::string& path, char delimiter, const ScanPlanner& planner, const ScanOptions& options)
        : m_path(path), m_delimiter(delimiter), m_planner(planner), m_options(options) {
        m_options.workers = std::max<size_t>(1, m_options.workers);
        m_options.chunk_bytes = std::max<size_t>(1, m_options.chunk_bytes);
        m_options.window_bytes = std::max<size_t>(1, m_options.window_bytes);
    }

    // The file, or nothing when it changed while it was read (the caller starts again).
    Result<std::optional<ScannedFile>> run();

private:
    // Reads the first window and the header in it; `next` is the window read after it.
    Status read_header(FileWindow& window, FileWindow& next);
    // How many of the columns' first pages the first merge will write into mapped blocks.
    size_t first_column_pages(const FileWindow& window) const;
    void set_up(std::vector<std::string> names);
    // Reads the records of the window from `in`; answers where it stopped (a record boundary),
    // `in` itself when the window holds no whole record from there.
    Result<size_t> read_window(FileWindow& window, size_t in, FileWindow* next, bool& next_read);
    void read_slot(const FileWindow& window, ChunkSlot& slot, size_t worker);
    void scan_slot_columns(const char* base, ChunkSlot& slot);
    // The fault of a slot read in file order, as the error of the whole file.
    ExpressionError slot_failure(const FileWindow& window, const ChunkSlot& slot);
    ExpressionError parse_failure(const DelimitedFault& fault, uint64_t offset);
    ExpressionError text_failure(const TextFault& fault);
    // Merges the slots (read and in file order) into the columns; false when the file changed.
    Result<bool> merge(const FileWindow& window, std::vector<ChunkSlot*>& slots);
    Result<bool> read_again(const std::vector<size_t>& columns);
    Result<ScannedFile> finish();
    ExpressionError failure(const std::string& message) const { return error_new(fmt::format("{}: {}", m_path, message)); }

    std::string m_path;
    char m_delimiter;
    const ScanPlanner& m_planner;
    ScanOptions m_options;
    std::optional<DataFile> m_file;
    size_t m_width = 0;
    uint64_t m_data_start = 0;
    ColumnMerge m_merge;
    std::vector<ChunkSlot> m_slots;
    std::vector<size_t> m_slot_owners;  // the thread that last read each slot
    std::vector<ChunkRecord> m_chunks;
    size_t m_merged_rows = 0;  // by the last merge
    // Fresh pages for the columns' first rows, faulted in with the first chunks (see
    // `add_fresh_pages`).
    size_t m_first_pages = 0;
    bool m_changed = false;
    // The records merged whose extra fields held text, and the file offset of the first.
    size_t m_long_rows = 0;
    uint64_t m_first_long_row = 0;
};

ExpressionError DelimitedPass::text_failure(const TextFault& fault) { return text_failure_at(*m_file, fault); }

ExpressionError DelimitedPass::parse_failure(const DelimitedFault& fault, uint64_t offset) {
    // Bytes that are not text anywhere in the file come first.
    Result<std::optional<TextFault>> text = text_fault_from(*m_file, offset);
    if (!text.ok()) return std::move(text.error());
    if (*text) return text_failure(**text);
    Result<size_t> line = line_at_offset(*m_file, offset + fault.offset, true);
    if (!line.ok()) return std::move(line.error());
    return failure(delimited_fault_message(fault, *line));
}

void DelimitedPass::set_up(std::vector<std::string> names) {
    m_width = names.size();
    std::vector<ColumnPlan> plans = m_planner(names);
    m_merge.set_up(std::move(names), std::move(plans));
    m_slots.resize(m_options.workers == 1 ? 1 : 2 * m_options.workers);
    m_slot_owners.assign(m_slots.size(), 0);
    for (ChunkSlot& slot : m_slots) slot.run.cells = &slot.cells;
}

Status DelimitedPass::read_header(FileWindow& window, FileWindow& next) {
    size_t bytes = m_options.window_bytes;
    DelimitedHeader header;
    while (true) {
        // On several threads, the first window is read in pieces at once.
        window.begin_read(0, bytes);
        if (m_options.workers > 1) {
            // Each fresh huge page of the window, of the first chunks' scratch and of the next
            // window (read while those chunks are) is put in place by one worker, before
            // several threads write into it.
            std::vector<MemoryRange> fresh = split_at_huge_pages({window.memory()});
            if (bytes == m_options.window_bytes) {
                if (m_file->stamp().size > bytes) {
                    next.reserve(bytes);
                    for (const MemoryRange& piece : split_at_huge_pages({next.memory()})) fresh.push_back(piece);
                }
                const double read = static_cast<double>(std::min<uint64_t>(bytes, m_file->stamp().size));
                const auto scratch = static_cast<size_t>(read * kScratchPerFileByte) + kScratchSlack;
                for (const MemoryRange& piece : heap_top_pieces(0, scratch)) fresh.push_back(piece);
            }
            parallel_for(fresh.size(), m_options.workers, [&](size_t piece, size_t) { populate_memory(fresh[piece]); });
        }
        parallel_for(window.pieces(), m_options.workers, [&](size_t piece, size_t) { window.read_piece(*m_file, piece); });
        TRY_STATUS(window.end_read());
        if (window.size() > kMaxRawTableBytes) return failure(file_too_large_message());
        if (starts_with_utf16_mark(std::string_view(window.data(), window.size()))) {
            return failure("the file is UTF-16 text; save it as UTF-8");
        }
        header = read_delimited_header(DelimitedBytes{window.data(), window.size(), window.at_end(), m_delimiter});
        if (!header.incomplete || window.at_end()) break;
        bytes *= 2;
    }
    if (header.fault) return parse_failure(*header.fault, 0);
    if (std::optional<TextFault> fault = find_text_fault(std::string_view(window.data(), header.data_start))) {
        return text_failure(*fault);
    }
    m_data_start = header.data_start;
    set_up(std::move(header.names));
    if (m_options.workers > 1) m_first_pages = first_column_pages(window);
    return {};
}

size_t DelimitedPass::first_column_pages(const FileWindow& window) const {
    // The rows of the file, by the lines of a sample of the window. Where even a column of
    // 4-byte codes will take a mapped block, every column's first page (and a plain text
    // column's first page of bytes) is one the first merge writes.
    const size_t start = static_cast<size_t>(m_data_start - window.offset());
    const size_t sample = std::min(window.size() - std::min(window.size(), start), kRowSampleBytes);
    const auto lines = static_cast<size_t>(std::count(window.data() + start, window.data() + start + sample, '\n'));
    if (lines == 0) return 0;
    const double rows = static_cast<double>(m_file->stamp().size) / static_cast<double>(sample) * static_cast<double>(lines);
    if (rows * sizeof(uint32_t) < static_cast<double>(kHugePageBytes)) return 0;
    return m_width + 1;
}

void DelimitedPass::scan_slot_columns(const char* base, ChunkSlot& slot) {
    slot.run.base = base;
    m_merge.scan(slot.cells, base, slot.run.columns);
}

void DelimitedPass::read_slot(const FileWindow& window, ChunkSlot& slot, size_t) {
    // Ctrl-C: the chunk reads as interrupted, which the pass reports in file order.
    if (interrupt_requested()) {
        slot.read = ChunkRead{slot.start, false, DelimitedFault{DelimitedFault::Kind::Interrupted, slot.start}};
        slot.text_fault.reset();
        return;
    }
    const DelimitedBytes bytes{window.data(), window.size(), window.at_end(), m_delimiter};
    slot.read = read_delimited_records(bytes, m_width, slot.start, slot.stretch_end, slot.cells);
    slot.text_fault.reset();
    const size_t end = std::max(slot.start, std::min(slot.read.end, window.size()));
    if (std::optional<TextFault> fault = find_text_fault(std::string_view(window.data() + slot.start, end - slot.start))) {
        slot.text_fault = TextFault{slot.start + fault->offset};
    }
    if (!slot.read.fault && !slot.text_fault) scan_slot_columns(window.data(), slot);
    slot.run.owner = thread_identity();
}

ExpressionError DelimitedPass::slot_failure(const FileWindow& window, const ChunkSlot& slot) {
    if (slot.read.fault && slot.read.fault->kind == DelimitedFault::Kind::Interrupted) return failure(std::string(kInterruptedMessage));
    if (slot.text_fault) return text_failure(TextFault{window.offset() + slot.text_fault->offset});
    DelimitedFault fault = *slot.read.fault;
    fault.offset -= slot.start;
    return parse_failure(fault, window.offset() + slot.start);
}

Result<size_t> DelimitedPass::read_window(FileWindow& window, size_t in, FileWindow* next, bool& next_read) {
    next_read = false;
    const size_t workers = m_options.workers;
    if (workers == 1) {
        // One thread: each chunk starts where the one before ended.
        size_t at = in;
        ChunkSlot& slot = m_slots[0];
        std::vector<ChunkSlot*> merged{&slot};
        while (at < window.size()) {
            slot.start = at;
            slot.stretch_end = std::min(window.size(), at + m_options.chunk_bytes);
            read_slot(window, slot, 0);
            if (slot.read.fault || slot.text_fault) return slot_failure(window, slot);
            if (slot.read.end == at && slot.cells.rows == 0) break;
            if (!TRY(merge(window, merged))) {
                m_changed = true;
                return at;
            }
            at = slot.read.end;
            if (slot.read.incomplete) break;
        }
        return at;
    }
    const std::vector<size_t> cuts = cut_window(window.data(), in, window.size(), window.at_end(), m_options.chunk_bytes, workers);
    if (cuts.size() < 2) return in;
    const size_t chunks = cuts.size() - 1;
    size_t expected = in;
    for (size_t first = 0, count = 0; first < chunks; first += count) {
        count = batch_chunks(m_merge, workers, m_slots.size(), chunks - first);
        // With the window's last chunks, the next window is read from the last cut meanwhile,
        // in pieces; and the pages not yet in place that the columns' rows of these chunks will
        // take (as many as the last merge wrote) are put in place. The heap's own pages are
        // huge (see `advise_heap_for_load`): few faults, none worth taking ahead.
        const bool read_ahead = next && first + count == chunks && !window.at_end();
        if (read_ahead) next->begin_read(window.offset() + cuts.back(), m_options.window_bytes);
        std::vector<MemoryRange> coming = m_merge.coming_memory(m_merged_rows);
        coming = pieces_not_in_place(coming);
        // Before the first merge, whose columns are not there yet, pages for their first rows.
        std::vector<char*> first_pages;
        if (m_merge.rows() == 0 && m_first_pages > 0) {
            const size_t ready = fresh_pages_ready();
            if (ready < m_first_pages) first_pages = add_fresh_pages(m_first_pages - ready);
            m_first_pages = 0;
        }
        // The longest tasks first: a fresh huge page takes longer to fault in than a chunk to
        // read, so each is taken while the chunks keep the other workers busy (nothing else
        // writes to those pages before the merge); the pieces of the next window last.
        const size_t faults = coming.size() + first_pages.size();
        const size_t tasks = faults + count + (read_ahead ? next->pieces() : 0);
        // Each chunk's slot is one its thread had before where it can, so that the slot's
        // scratch is still in that thread's caches.
        AffineClaims claims(m_slot_owners);
        std::vector<size_t> chunk_slots(count);
        parallel_for(tasks, workers, [&](size_t task, size_t worker) {
            if (task < coming.size()) {
                populate_memory(coming[task]);
                return;
            }
            if (task < faults) {
                fault_fresh_page(first_pages[task - coming.size()]);
                return;
            }
            task -= faults;
            if (task >= count) {
                next->read_piece(*m_file, task - count);
                return;
            }
            chunk_slots[task] = claims.claim();
            ChunkSlot& slot = m_slots[chunk_slots[task]];
            slot.start = cuts[first + task];
            slot.stretch_end = cuts[first + task + 1];
            read_slot(window, slot, worker);
        });
        m_slot_owners = claims.owners();
        if (read_ahead) {
            TRY_STATUS(next->end_read());
            next_read = true;
        }
        // Each chunk must start where the one before ended; one that does not is read again
        // from there (a stray quote misled the cut).
        std::vector<ChunkSlot*> valid;
        bool stopped = false;
        for (size_t index = 0; index < count; ++index) {
            ChunkSlot& slot = m_slots[chunk_slots[index]];
            if (slot.start != expected) {
                if (expected >= slot.stretch_end) continue;
                slot.start = expected;
                read_slot(window, slot, 0);
            }
            if (slot.read.fault || slot.text_fault) return slot_failure(window, slot);
            valid.push_back(&slot);
            expected = slot.read.end;
            if (slot.read.incomplete) {
                stopped = true;
                break;
            }
        }
        const bool merged = TRY(merge(window, valid));
        // The first rows' pages that no column took are given back: they would stay resident
        // for the whole load.
        if (!first_pages.empty()) release_fresh_pages();
        if (!merged) {
            m_changed = true;
            return expected;
        }
        if (stopped) break;
    }
    if (expected != cuts.back()) next_read = false;
    return expected;
}

Result<bool> DelimitedPass::read_again(const std::vector<size_t>& columns) {
    ChunkCells cells;
    return read_chunks_again(*m_file, m_chunks, columns, m_merge, [&](const FileWindow& window, const ChunkRecord&) -> Result<const ChunkCells*> {
        const ChunkRead read = read_delimited_records(DelimitedBytes{window.data(), window.size(), true, m_delimiter}, m_width, 0, window.size(), cells);
        if (read.fault && read.fault->kind == DelimitedFault::Kind::Interrupted) return failure(std::string(kInterruptedMessage));
        if (read.fault) return static_cast<const ChunkCells*>(nullptr);
        return &cells;
    });
}

Result<bool> DelimitedPass::merge(const FileWindow& window, std::vector<ChunkSlot*>& slots) {
    // The file's rows per row of these chunks, by their share of its bytes.
    const uint64_t read = std::max<uint64_t>(1, slots.back()->read.end - slots.front()->start);
    const double scale = static_cast<double>(m_file->stamp().size) / static_cast<double>(read) * 1.05;
    std::vector<ScannedRun*> runs;
    for (ChunkSlot* slot : slots) runs.push_back(&slot->run);
    if (!TRY(m_merge.merge(runs, scale, m_options.workers, [&](const std::vector<size_t>& columns) { return read_again(columns); })))
        return false;
    m_merged_rows = 0;
    for (ChunkSlot* slot : slots) {
        if (slot->read.long_rows > 0) {
            if (m_long_rows == 0) m_first_long_row = window.offset() + slot->read.first_long_row;
            m_long_rows += slot->read.long_rows;
        }
        m_chunks.push_back(ChunkRecord{window.offset() + slot->start, window.offset() + slot->read.end, slot->cells.rows});
        m_merged_rows += slot->cells.rows;
    }
    return true;
}

Result<ScannedFile> DelimitedPass::finish() {
    ScannedFile file;
    file.stamp = m_file->stamp();
    if (m_long_rows > 0) file.long_rows = LongRows{m_long_rows, TRY(line_at_offset(*m_file, m_first_long_row, true))};
    file.rows = m_merge.rows();
    file.columns = m_merge.finish(m_options.workers);
    return file;
}

Result<std::optional<ScannedFile>> DelimitedPass::run() {
    // The helpers start while the first window is read.
    m_file.emplace(TRY(open_pass_file(m_path, m_options.workers)));
    FileWindow windows[2];
    TRY_STATUS(read_header(windows[0], windows[1]));
    if (interrupt_requested()) return failure(std::string(kInterruptedMessage));
    if (m_width == 0) return std::optional<ScannedFile>(TRY(finish()));
    const bool whole = TRY(read_file_windows(m_path, *m_file, windows, m_data_start, m_options.window_bytes, m_options.workers > 1, m_changed,
                                             [&](FileWindow& window, size_t in, FileWindow* next, bool& next_read) {
                                                 return read_window(window, in, next, next_read);
                                             }));
    if (!whole) return std::optional<ScannedFile>();
    if (interrupt_requested()) return failure(std::string(kInterruptedMessage));
    return std::optional<ScannedFile>(TRY(finish()));
}

// A whole-file read, when the file keeps changing under the pass.
Result<ScannedFile> scan_whole_file(const std::string& path, char delimiter, const ScanPlanner& planner, size_t workers) {
    Result<FileBytes> file = read_file_bytes(path);
    if (!file.ok()) return file.take_failure();
    const FileStamp stamp = file->stamp;
    Result<RawTable> table = parse_delimited_text(std::move(file->bytes), delimiter);
    if (!table.ok()) return error_new(fmt::format("{}: {}", path, table.error().message));
    ScannedFile scanned = scan_raw_table(*table, planner(table->header), workers);
    scanned.stamp = stamp;
    scanned.long_rows = table->long_rows;
    return scanned;
}

thread_local std::optional<ScanOptions> t_scan_options;

}  // namespace

bool has_scan_options_scope() { return t_scan_options.has_value(); }

ScanOptionsScope::ScanOptionsScope(ScanOptions options) : m_previous(t_scan_options) { t_scan_options = options; }

ScanOptionsScope::~ScanOptionsScope() { t_scan_options = m_previous; }

ScanOptions scan_options_for(uint64_t file_size) {
    if (t_scan_options) return *t_scan_options;
    return scan_options_for(file_size, file_size < kParallelFileBytes ? 1 : worker_count());
}

ScanOptions scan_options_for(uint64_t file_size, size_t workers) {
    ScanOptions options;
    options.workers = std::max<size_t>(1, workers);
    // Several threads take two chunks each between merges, the window holding one such batch.
    // A file's chunks are at most 256 KiB (a small file's in at least two per thread), which
    // keeps the memory of the chunks in flight near what one thread needs; a big file (eight
    // windows or more) takes chunks of up to 1 MiB, a power of two so that a window holds a
    // whole batch: fewer merges and pauses between batches, for a little more memory.
    if (options.workers > 1) {
        const size_t small = std::clamp<size_t>(static_cast<size_t>(file_size / (2 * options.workers)), size_t{64} << 10,
                                                size_t{256} << 10);
        const size_t big = std::bit_floor(std::min<size_t>(static_cast<size_t>(file_size / (16 * options.workers)), size_t{1} << 20));
        options.chunk_bytes = std::max(small, big);
    }
    // Each chunk in flight keeps scratch of its own (cells, converted values), faulted in on
    // first use: windows of at least 4 MiB (2 MiB for one thread, which reads a chunk at a
    // time), no bigger than a batch needs, keep that and the first, unshared read small. The
    // padding after a window stays within its last huge page.
    options.window_bytes = std::max<size_t>((options.workers > 1 ? size_t{4} : size_t{2}) << 20, 2 * options.workers * options.chunk_bytes) -
                           ByteBuffer::kPadding;
    // A file that fits one window is read in one go (one byte more, to see its end).
    if (file_size < options.window_bytes) options.window_bytes = static_cast<size_t>(file_size) + 1;
    return options;
}

Result<ScannedFile> scan_delimited_file(const std::string& path, char delimiter, const ScanPlanner& planner,
                                        const ScanOptions& options) {
    for (int start = 0; start < kMaxPassStarts; ++start) {
        DelimitedPass pass(path, delimiter, planner, options);
        std::optional<ScannedFile> scanned = TRY(pass.run());
        if (scanned) return std::move(*scanned);
    }
    return scan_whole_file(path, delimiter, planner, options.workers);
}

ScannedFile scan_raw_table(const RawTable& table, const std::vector<ColumnPlan>& plans, size_t workers) {
    ScannedFile file;
    file.rows = table.row_count;
    file.columns.resize(table.header.size());
    parallel_for(table.header.size(), workers, [&](size_t column, size_t) {
        ScannedColumn& out = file.columns[column];
        const ColumnPlan plan = column < plans.size() ? plans[column] : ColumnPlan{};
        out.header = table.header[column];
        ChunkColumn run;
        ColumnPlan scan_plan = plan;
        scan_plan.codes = true;
        const CellColumn cells = table.column(column);
        scan_column(cells, scan_plan, ColumnInference{}, run);
        out.used = !out.header.empty() || run.used;
        out.inference = run.inference;
        out.note_text = run.note_text;
        std::optional<ColumnBuilder> builder;
        if (plan.role == ColumnPlan::Role::Declared) builder = ColumnBuilder::declared(plan.declared);
        if (plan.role == ColumnPlan::Role::Infer && plan.convert) builder = ColumnBuilder::inferred();
        if (!builder) return;
        if (plan.role == ColumnPlan::Role::Infer) builder->change_in_place(run.kind);
        builder->add_run(run, cells);
        out.problems = builder->problems();
        out.values = builder->finish();
    });
    return file;
}

}  // namespace yolt
