#include "files/loading/passes/sheet_scan.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/ground/interrupt.hpp"
#include "engine/ground/parallel.hpp"
#include "engine/ground/text_helpers.hpp"
#include "files/formats/workbook/file.hpp"
#include "files/loading/cells/cell_scanners.hpp"
#include "files/loading/cells/cell_values.hpp"
#include "files/loading/columns/column_merge.hpp"
#include "files/loading/input/file_windows.hpp"

namespace yolt {

char* WindowBytes::room(size_t count) {
    if (m_size + count > m_capacity) {
        const size_t capacity = std::max(m_capacity * 2, m_size + count);
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (m_size > 0) std::memcpy(grown.get(), m_data.get(), m_size);
        m_data = std::move(grown);
        m_capacity = capacity;
    }
    return m_data.get() + m_size;
}

void WindowBytes::drop_front(size_t count) {
    count = std::min(count, m_size);
    if (count < m_size) std::memmove(m_data.get(), m_data.get() + count, m_size - count);
    m_size -= count;
}

void WindowBytes::append(std::string_view bytes) {
    if (bytes.empty()) return;
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    added(bytes.size());
}

void SheetChunk::clear() {
    rows.clear();
    cells.clear();
    texts.clear();
    failure.reset();
    unusual = false;
}

SheetChunk::Row& SheetChunk::add_row() {
    Row& row = rows.emplace_back();
    row.first_cell = row.end_cell = cells.size();
    return row;
}

void SheetChunk::add_cell(uint32_t column, std::string_view text, bool duration, uint32_t count) {
    // The whole-sheet reader refuses a text longer than a cell holds, naming its row.
    if (text.size() > max_cell_bytes() || texts.size() + text.size() > UINT32_MAX) [[unlikely]] {
        unusual = true;
        text = std::string_view();
    }
    const size_t offset = texts.size();
    if (is_valid_utf8(text)) {
        texts.append(text);
    } else {
        texts += valid_workbook_text(text);
    }
    cells.push_back(Cell{column, count, static_cast<uint32_t>(offset), static_cast<uint32_t>(texts.size() - offset), duration});
    Row& row = rows.back();
    row.end_cell = cells.size();
    row.has_text = row.has_text || texts.size() > offset;
    ++row.written;
}

namespace {

// The most cells the whole-sheet reader makes of repeated ones.
constexpr uint64_t kMaxRepeatedCells = 200'000'000;

// The windows of a sheet, read ahead on a thread of their own when `ahead` (so the inflating of
// the next rows goes on while these are read), else as they are asked for: also when that
// thread cannot be started (no memory left for its stack).
class WindowStream {
public:
    WindowStream(SheetRows& rows, size_t want, bool ahead) : m_rows(rows), m_want(want) {
        if (!ahead) return;
        try {
            m_thread = std::thread([this] { read_ahead(); });
        } catch (const std::system_error&) {
            // Read as they are asked for.
        }
    }
    ~WindowStream() {
        {
            std::lock_guard<std::mutex> held(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    // The next window, or null at the end of the rows.
    Result<SheetWindow*> next() {
        if (!m_thread.joinable()) {
            if (m_windows.empty()) m_windows.push_back(std::make_unique<SheetWindow>());
            const bool more = TRY(m_rows.next(*m_windows[0], m_want));
            return more ? m_windows[0].get() : nullptr;
        }
        std::unique_lock<std::mutex> held(m_lock);
        m_changed.wait(held, [&] { return !m_ready.empty() || m_done; });
        if (!m_ready.empty()) {
            SheetWindow* window = m_ready.front();
            m_ready.pop_front();
            return window;
        }
        if (m_thrown) std::rethrow_exception(m_thrown);
        if (m_failure) return std::move(*m_failure);
        return nullptr;
    }
    // A window read is given back for the rows that follow.
    void give_back(SheetWindow* window) {
        if (!m_thread.joinable()) return;
        {
            std::lock_guard<std::mutex> held(m_lock);
            m_free.push_back(window);
        }
        m_changed.notify_all();
    }

private:
    // One window being read, and two more waiting at most.
    static constexpr size_t kWindows = 3;

    void read_ahead() {
        try {
            while (true) {
                SheetWindow* window = nullptr;
                {
                    std::unique_lock<std::mutex> held(m_lock);
                    m_changed.wait(held, [&] { return m_stop || !m_free.empty() || m_windows.size() < kWindows; });
                    if (m_stop) return;
                    if (!m_free.empty()) {
                        window = m_free.back();
                        m_free.pop_back();
                    } else {
                        window = m_windows.emplace_back(std::make_unique<SheetWindow>()).get();
                    }
                }
                Result<bool> more = m_rows.next(*window, m_want);
                std::lock_guard<std::mutex> held(m_lock);
                if (!more.ok()) {
                    m_failure = std::move(more.error());
                } else if (*more) {
                    m_ready.push_back(window);
                    m_changed.notify_all();
                    continue;
                }
                m_done = true;
                m_changed.notify_all();
                return;
            }
        } catch (...) {
            std::lock_guard<std::mutex> held(m_lock);
            m_thrown = std::current_exception();
            m_done = true;
            m_changed.notify_all();
        }
    }

    SheetRows& m_rows;
    size_t m_want;
    std::vector<std::unique_ptr<SheetWindow>> m_windows;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<SheetWindow*> m_ready;
    std::vector<SheetWindow*> m_free;
    bool m_stop = false;
    bool m_done = false;
    std::optional<ExpressionError> m_failure;
    std::exception_ptr m_thrown;
};

// A part of a window: its rows parsed, the data rows among them (index and copies), their cells
// in rows of the sheet's width, and what scanning them gave.
struct SheetSlot {
    size_t first = 0;
    size_t end = 0;
    SheetChunk chunk;
    std::vector<std::pair<uint32_t, uint32_t>> data_rows;
    ChunkCells cells;
    ScannedRun run;
    std::vector<uint8_t> stored_durations;
    std::vector<uint8_t> other_texts;
};

// Which rows of the sheet are the header and the data, in sheet order, as the whole-sheet
// reader picks them; and the range's columns.
class RowPicker {
public:
    // What a row found: the header (its names by column), columns beyond those known.
    struct Found {
        std::optional<std::vector<std::string>> header;
        size_t width = 0;
    };

    explicit RowPicker(bool refuses_rows_past_end = false) : m_refuses_rows_past_end(refuses_rows_past_end) {}

    // Picks the rows of a chunk, in order; false for a sheet left to the whole-sheet reader.
    bool pick(SheetSlot& slot, Found& found) {
        slot.data_rows.clear();
        const SheetChunk& chunk = slot.chunk;
        for (size_t index = 0; index < chunk.rows.size(); ++index) {
            const SheetChunk::Row& row = chunk.rows[index];
            const uint64_t number = row.numbered ? row.number : m_next_row;
            if ((row.cells_row && *row.cells_row != number) || number < m_next_row) return false;
            // The sheet ends at its last row: rows beyond it are not read, or refused.
            if (number >= kSheetRowLimit) {
                if (m_refuses_rows_past_end) return false;
                break;
            }
            const uint32_t repeat = static_cast<uint32_t>(std::min<uint64_t>(row.repeat, kSheetRowLimit - number));
            m_next_row = number + repeat;
            uint64_t values = 0;
            uint64_t text_bytes = 0;
            uint64_t cells = 0;
            for (size_t k = row.first_cell; k < row.end_cell; ++k) {
                const SheetChunk::Cell& cell = chunk.cells[k];
                if (k > row.first_cell && cell.column < chunk.cells[k - 1].column + chunk.cells[k - 1].count) return false;
                m_first_column = std::min(m_first_column, cell.column);
                m_end_column = std::max<uint64_t>(m_end_column, uint64_t{cell.column} + cell.count);
                cells += cell.count;
                if (cell.length > 0) {
                    values += cell.count;
                    text_bytes += uint64_t{cell.length} * cell.count;
                }
            }
            // Repeats (OpenDocument's) that make far more cells than the file writes: the
            // whole-sheet reader refuses them.
            m_written += row.written;
            m_stored += cells * repeat;
            if (too_sparse(m_stored, m_written) || m_stored > kMaxRepeatedCells) return false;
            if (m_header && m_first_column < m_planned_first) return false;
            if (!row.has_text) continue;
            uint32_t copies = repeat;
            if (!m_header) {
                m_header = true;
                m_planned_first = m_first_column;
                std::vector<std::string> names(m_end_column);
                for (size_t k = row.first_cell; k < row.end_cell; ++k) {
                    const SheetChunk::Cell& cell = chunk.cells[k];
                    for (uint32_t at = cell.column; at < cell.column + cell.count; ++at) {
                        names[at] = chunk.texts.substr(cell.offset, cell.length);
                    }
                }
                found.header = std::move(names);
                --copies;
            }
            if (copies == 0) continue;
            slot.data_rows.emplace_back(static_cast<uint32_t>(index), copies);
            m_data_rows += copies;
            m_values += values * copies;
            m_text_bytes += text_bytes * copies;
        }
        found.width = m_header ? static_cast<size_t>(m_end_column) : 0;
        // A range far larger than its values, or more text than a table holds, is the whole-sheet
        // reader's to refuse.
        return !too_sparse(m_data_rows * m_end_column, m_values) && m_text_bytes <= kMaxRawTableBytes;
    }

    bool has_header() const { return m_header; }
    // The first column of the range (the sheet's columns count from it).
    uint32_t first_column() const { return m_planned_first; }

private:
    bool m_refuses_rows_past_end;
    uint64_t m_next_row = 0;
    uint32_t m_first_column = UINT32_MAX;
    uint64_t m_end_column = 0;
    bool m_header = false;
    uint32_t m_planned_first = 0;
    uint64_t m_data_rows = 0;
    uint64_t m_values = 0;
    uint64_t m_text_bytes = 0;
    uint64_t m_written = 0;
    uint64_t m_stored = 0;
};

// The data rows of a slot as cells in rows of `width` (a repeated row's cells once per copy).
void lay_out(SheetSlot& slot, size_t width) {
    size_t rows = 0;
    for (const auto& [index, copies] : slot.data_rows) rows += copies;
    slot.cells.reset(width);
    slot.cells.spans.assign(rows * width, CellSpan{0, 0});
    slot.cells.rows = rows;
    size_t at = 0;
    for (const auto& [index, copies] : slot.data_rows) {
        const SheetChunk::Row& row = slot.chunk.rows[index];
        CellSpan* first = slot.cells.spans.data() + at * width;
        for (size_t k = row.first_cell; k < row.end_cell; ++k) {
            const SheetChunk::Cell& cell = slot.chunk.cells[k];
            if (cell.length == 0) continue;
            for (uint32_t column = cell.column; column < cell.column + cell.count && column < width; ++column) {
                first[column] = CellSpan{cell.offset, cell.length};
            }
        }
        for (uint32_t copy = 1; copy < copies; ++copy) std::memcpy(first + copy * width, first, width * sizeof(CellSpan));
        at += copies;
    }
    slot.run.cells = &slot.cells;
    slot.run.base = slot.chunk.texts.data();
}

// Which columns of a slot's data rows hold durations the file stores, and which hold a text that
// is no duration (looked at only for columns not yet known to).
void note_durations(SheetSlot& slot, size_t width, const std::vector<uint8_t>& known_other) {
    slot.stored_durations.assign(width, 0);
    slot.other_texts.assign(width, 0);
    for (const auto& [index, copies] : slot.data_rows) {
        const SheetChunk::Row& row = slot.chunk.rows[index];
        for (size_t k = row.first_cell; k < row.end_cell; ++k) {
            const SheetChunk::Cell& cell = slot.chunk.cells[k];
            if (cell.length == 0 || cell.column >= width) continue;
            if (cell.duration) {
                slot.stored_durations[cell.column] = 1;
                continue;
            }
            if (known_other[cell.column] || slot.other_texts[cell.column]) continue;
            const std::string_view text(slot.chunk.texts.data() + cell.offset, cell.length);
            if (!trimmed_cell(text).empty() && !parse_cell_as_type(text, Type::duration()).ok()) slot.other_texts[cell.column] = 1;
        }
    }
}

// Parses a window's rows into slots, as many as its bytes make parts (two per worker at most);
// answers how many. A slot goes to the thread that last had it where it can (`owners`, one per
// slot used, which this updates), so that its scratch is still in that thread's caches.
size_t parse_window(const SheetRows& reader, SheetWindow& window, std::vector<SheetSlot>& slots, std::vector<size_t>& owners,
                    const ScanOptions& options) {
    const size_t rows = window.rows.size();
    const size_t bytes = window.bytes.size();
    const size_t parts = options.workers == 1 ? 1 : std::min(slots.size(), std::max<size_t>(1, bytes / options.chunk_bytes));
    const size_t used = std::min(parts, std::max<size_t>(rows, 1));
    // Parts of about equal bytes, cut between rows.
    size_t first = 0;
    for (size_t part = 0; part < used; ++part) {
        size_t end = rows;
        if (part + 1 < used) {
            const size_t target = bytes / used * (part + 1);
            end = first;
            while (end < rows && window.rows[end].begin < target) ++end;
        }
        slots[part].first = first;
        slots[part].end = end;
        first = end;
    }
    owners.resize(used);
    parallel_for_affine(owners, options.workers, [&](size_t part) {
        SheetSlot& slot = slots[part];
        slot.chunk.clear();
        if (interrupt_requested()) {
            slot.chunk.failure = interrupted_error();
            return;
        }
        reader.parse(window, slot.first, slot.end, slot.chunk);
    });
    return used;
}

// How the parts of a window read: the first failure in sheet order, or whether some part holds
// a row the pass leaves to the whole-sheet reader (which then gives any failure after it).
struct WindowRead {
    std::optional<ExpressionError> failure;
    bool unusual = false;
};
WindowRead window_read(std::vector<SheetSlot>& slots, size_t used) {
    WindowRead read;
    for (size_t part = 0; part < used && !read.unusual; ++part) {
        if (slots[part].chunk.unusual) read.unusual = true;
        if (slots[part].chunk.failure) {
            read.failure = std::move(*slots[part].chunk.failure);
            break;
        }
    }
    return read;
}

class SheetPass {
public:
    SheetPass(const SheetRowsOpener& open, const ScanPlanner& planner, const ScanOptions& options)
        : m_open(open), m_planner(planner), m_options(options) {
        m_options.workers = std::max<size_t>(1, m_options.workers);
        m_options.chunk_bytes = std::max<size_t>(1, m_options.chunk_bytes);
        m_options.window_bytes = std::max<size_t>(1, m_options.window_bytes);
        m_slots.resize(m_options.workers == 1 ? 1 : 2 * m_options.workers);
    }

    Result<std::optional<ScannedFile>> run();

private:
    // Plans the header's columns, or the columns past them that a row brought.
    void plan(const RowPicker::Found& found);
    Result<bool> read_again(const std::vector<size_t>& columns);
    ScannedFile finish();

    const SheetRowsOpener& m_open;
    const ScanPlanner& m_planner;
    ScanOptions m_options;
    std::vector<SheetSlot> m_slots;
    std::vector<size_t> m_slot_owners;  // the thread that last had each slot of the last window
    ColumnMerge m_merge;
    RowPicker m_picker;
    // The names of the columns planned (from column 0 of the sheet).
    std::vector<std::string> m_names;
    std::vector<uint8_t> m_stored_durations;
    std::vector<uint8_t> m_other_texts;
};

void SheetPass::plan(const RowPicker::Found& found) {
    const uint32_t first = m_picker.first_column();
    if (found.header) {
        m_names = *found.header;
        std::vector<std::string> names(m_names.begin() + first, m_names.end());
        std::vector<ColumnPlan> plans = m_planner(names);
        plans.resize(names.size());
        plans.insert(plans.begin(), first, ColumnPlan{});
        m_merge.set_up(m_names, std::move(plans));
    }
    if (found.width > m_names.size()) {
        const size_t known = m_names.size();
        m_names.resize(found.width);
        std::vector<ColumnPlan> plans = m_planner(std::vector<std::string>(m_names.begin() + first, m_names.end()));
        plans.resize(m_names.size() - first);
        plans.erase(plans.begin(), plans.begin() + static_cast<std::ptrdiff_t>(known - first));
        m_merge.add_columns(std::vector<std::string>(found.width - known), std::move(plans));
    }
    m_stored_durations.resize(m_names.size(), 0);
    m_other_texts.resize(m_names.size(), 0);
}

Result<bool> SheetPass::read_again(const std::vector<size_t>& columns) {
    // The sheet from its start, its data rows up to those merged so far.
    std::unique_ptr<SheetRows> reader = TRY(m_open());
    std::vector<SheetSlot> slots(m_slots.size());
    std::vector<size_t> owners;
    SheetWindow window;
    RowPicker picker(reader->refuses_rows_past_end());
    const size_t wanted = m_merge.rows();
    size_t row = 0;
    while (row < wanted) {
        if (!TRY(reader->next(window, m_options.window_bytes)) || window.unusual) return false;
        const size_t used = parse_window(*reader, window, slots, owners, m_options);
        WindowRead read = window_read(slots, used);
        if (read.failure) return std::move(*read.failure);
        if (read.unusual) return false;
        for (size_t part = 0; part < used && row < wanted; ++part) {
            SheetSlot& slot = slots[part];
            RowPicker::Found found;
            if (!picker.pick(slot, found)) return false;
            lay_out(slot, m_merge.width());
            slot.cells.rows = std::min(slot.cells.rows, wanted - row);
            ChunkColumn run;
            for (size_t column : columns) m_merge.add_again(column, slot.run.column(column), run);
            row += slot.cells.rows;
        }
    }
    return true;
}

ScannedFile SheetPass::finish() {
    ScannedFile file;
    file.rows = m_merge.rows();
    file.columns = m_merge.finish(m_options.workers);
    const uint32_t first = m_picker.first_column();
    for (size_t column = first; column < file.columns.size(); ++column) {
        file.columns[column].durations = m_stored_durations[column] && !m_other_texts[column];
    }
    file.columns.erase(file.columns.begin(), file.columns.begin() + first);
    return file;
}

Result<std::optional<ScannedFile>> SheetPass::run() {
    // The helpers start while the sheet is opened and its first window inflated.
    start_workers(m_options.workers);
    std::unique_ptr<SheetRows> reader = TRY(m_open());
    m_picker = RowPicker(reader->refuses_rows_past_end());
    WindowStream stream(*reader, m_options.window_bytes, m_options.workers > 1);
    const uint64_t expected = reader->size_hint();
    advise_heap_for_load(expected);
    uint64_t read = 0;
    while (SheetWindow* window = TRY(stream.next())) {
        if (window->unusual) return std::optional<ScannedFile>();
        read += window->bytes.size();
        const size_t used = parse_window(*reader, *window, m_slots, m_slot_owners, m_options);
        stream.give_back(window);
        WindowRead parts = window_read(m_slots, used);
        if (parts.failure) return std::move(*parts.failure);
        if (parts.unusual) return std::optional<ScannedFile>();
        for (size_t part = 0; part < used; ++part) {
            RowPicker::Found found;
            if (!m_picker.pick(m_slots[part], found)) return std::optional<ScannedFile>();
            if (found.header || found.width > m_names.size()) plan(found);
        }
        if (!m_picker.has_header()) continue;
        // The data rows as cells of the sheet's width, scanned on every core.
        const size_t width = m_names.size();
        parallel_for_affine(m_slot_owners, m_options.workers, [&](size_t part) {
            SheetSlot& slot = m_slots[part];
            lay_out(slot, width);
            note_durations(slot, width, m_other_texts);
            m_merge.scan(slot.cells, slot.run.base, slot.run.columns);
            slot.run.owner = thread_identity();
        });
        std::vector<ScannedRun*> runs;
        for (size_t part = 0; part < used; ++part) {
            SheetSlot& slot = m_slots[part];
            for (size_t column = 0; column < width; ++column) {
                m_stored_durations[column] |= slot.stored_durations[column];
                m_other_texts[column] |= slot.other_texts[column];
            }
            if (slot.cells.rows > 0) runs.push_back(&slot.run);
        }
        if (runs.empty()) continue;
        // The sheet's rows per row read so far, by its bytes (when its reader can tell).
        const double scale = expected > read ? std::min(64.0, static_cast<double>(expected) / static_cast<double>(read) * 1.05) : 1.0;
        if (!TRY(m_merge.merge(runs, scale, m_options.workers, [&](const std::vector<size_t>& columns) { return read_again(columns); })))
            return std::optional<ScannedFile>();
    }
    TRY_STATUS(check_interrupt());
    if (!m_picker.has_header()) return std::optional<ScannedFile>();  // an empty sheet: the whole-sheet reader says so
    return std::optional<ScannedFile>(finish());
}

}  // namespace

Result<std::optional<ScannedFile>> scan_sheet_rows(const SheetRowsOpener& open, const ScanPlanner& planner,
                                                   const ScanOptions& options) {
    SheetPass pass(open, planner, options);
    return pass.run();
}

}  // namespace yolt
