#include "files/loading/passes/json_lines_scan.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "engine/ground/interrupt.hpp"
#include "engine/ground/parallel.hpp"
#include "files/formats/json_lines/chunk_reader.hpp"
#include "files/formats/json_lines/reader.hpp"
#include "files/loading/columns/column_merge.hpp"
#include "files/loading/input/file_windows.hpp"
#include "files/loading/passes/window_passes.hpp"

namespace yolt {
namespace {

// The first lines whose keys are given columns before the chunks are read.
constexpr size_t kKeySampleBytes = size_t{64} << 10;

// One chunk of a window being read.
struct JsonSlot {
    size_t start = 0;
    size_t stretch_end = 0;
    JsonChunk chunk;
    std::optional<TextFault> text_fault;  // offset in the window
    ScannedRun run;
};

// The line end at or after `from` in [from, end), plus one; `end` when there is none.
size_t after_line_end(const char* data, size_t from, size_t end) {
    if (from >= end) return end;
    const void* found = std::memchr(data + from, '\n', end - from);
    return found ? static_cast<size_t>(static_cast<const char*>(found) - data) + 1 : end;
}

class JsonLinesPass {
public:
    JsonLinesPass(const std::string& path, const ScanPlanner& planner, const ScanOptions& options)
        : m_path(path), m_planner(planner), m_options(options) {
        m_options.workers = std::max<size_t>(1, m_options.workers);
        m_options.chunk_bytes = std::max<size_t>(1, m_options.chunk_bytes);
        m_options.window_bytes = std::max<size_t>(1, m_options.window_bytes);
        m_slots.resize(m_options.workers == 1 ? 1 : 2 * m_options.workers);
        m_slot_owners.assign(m_slots.size(), 0);
        for (JsonSlot& slot : m_slots) slot.run.cells = &slot.chunk.cells;
    }

    // The file, or nothing when it changed while it was read (the caller starts again).
    Result<std::optional<ScannedFile>> run();

private:
    // Reads the first window, whole lines of it, and gives the keys of its first lines columns.
    Status read_first(FileWindow& window);
    // Reads the lines of the window from `in`; answers where it stopped (a line start), `in`
    // itself when the window holds no whole line from there.
    Result<size_t> read_window(FileWindow& window, size_t in, FileWindow* next, bool& next_read);
    void read_slot(const FileWindow& window, JsonSlot& slot);
    // The first fault of the slots in file order, as the failure of the whole file.
    std::optional<ExpressionError> slot_failure(const FileWindow& window, const JsonSlot& slot);
    // Columns for the keys the slots met first, in file order; the slots laid out and scanned
    // again at the new width when there are any.
    void add_new_keys(const FileWindow& window, const std::vector<JsonSlot*>& slots);
    Result<bool> merge(const FileWindow& window, const std::vector<JsonSlot*>& slots);
    Result<bool> read_again(const std::vector<size_t>& columns);
    ExpressionError failure(const std::string& message) const { return error_new(fmt::format("{}: {}", m_path, message)); }

    std::string m_path;
    const ScanPlanner& m_planner;
    ScanOptions m_options;
    std::optional<DataFile> m_file;
    JsonKeys m_keys;
    ColumnMerge m_merge;
    std::vector<JsonSlot> m_slots;
    std::vector<size_t> m_slot_owners;
    std::vector<ChunkRecord> m_chunks;
    bool m_changed = false;
};

Status JsonLinesPass::read_first(FileWindow& window) {
    size_t bytes = m_options.window_bytes;
    while (true) {
        TRY_STATUS(window.read(*m_file, 0, bytes));
        if (starts_with_utf16_mark(std::string_view(window.data(), window.size()))) {
            return failure("the file is UTF-16 text; save it as UTF-8");
        }
        if (window.at_end() || std::memchr(window.data(), '\n', window.size())) break;
        bytes *= 2;
    }
    // The keys of the first lines, in order, are the first columns; a line that fails leaves
    // its fault to the pass.
    const size_t end = window.at_end() ? window.size() : after_line_end(window.data(), std::min(kKeySampleBytes, window.size()), window.size());
    JsonChunk sample;
    read_json_chunk(std::string_view(window.data(), window.size()), 0, end, true, m_keys, sample);
    for (const std::string& key : sample.new_keys) m_keys.add(key);
    m_merge.set_up(m_keys.names(), m_planner(m_keys.names()));
    return {};
}

void JsonLinesPass::read_slot(const FileWindow& window, JsonSlot& slot) {
    slot.text_fault.reset();
    if (interrupt_requested()) {
        slot.chunk.interrupted = true;
        return;
    }
    const std::string_view bytes(window.data(), window.size());
    read_json_chunk(bytes, slot.start, slot.stretch_end, window.offset() == 0 && slot.start == 0, m_keys, slot.chunk);
    const size_t end = std::max(slot.start, std::min(slot.chunk.end, window.size()));
    if (std::optional<TextFault> fault = find_text_fault(bytes.substr(slot.start, end - slot.start))) {
        slot.text_fault = TextFault{slot.start + fault->offset};
    }
    const bool whole = !slot.chunk.fault && !slot.text_fault && !slot.chunk.interrupted;
    if (whole && slot.chunk.new_keys.empty()) m_merge.scan(slot.chunk.cells, window.data(), slot.run.columns);
    slot.run.base = window.data();
    slot.run.owner = thread_identity();
}

std::optional<ExpressionError> JsonLinesPass::slot_failure(const FileWindow& window, const JsonSlot& slot) {
    if (slot.chunk.interrupted) return failure(std::string(kInterruptedMessage));
    if (slot.text_fault) return text_failure_at(*m_file, TextFault{window.offset() + slot.text_fault->offset});
    if (!slot.chunk.fault) return std::nullopt;
    // Bytes that are not text anywhere in the file come first.
    const uint64_t start = window.offset() + slot.start;
    Result<std::optional<TextFault>> text = text_fault_from(*m_file, start);
    if (!text.ok()) return std::move(text.error());
    if (*text) return text_failure_at(*m_file, **text);
    Result<size_t> line = line_at_offset(*m_file, window.offset() + slot.chunk.fault->offset, false);
    if (!line.ok()) return std::move(line.error());
    return failure(fmt::format("line {}: {}", *line, slot.chunk.fault->message));
}

void JsonLinesPass::add_new_keys(const FileWindow& window, const std::vector<JsonSlot*>& slots) {
    const size_t known = m_keys.size();
    std::vector<std::vector<uint32_t>> columns(slots.size());
    for (size_t index = 0; index < slots.size(); ++index) {
        for (const std::string& key : slots[index]->chunk.new_keys) columns[index].push_back(m_keys.add(key));
    }
    if (m_keys.size() == known) return;
    // The plans of the new columns, from the whole header as it now is.
    std::vector<ColumnPlan> plans = m_planner(m_keys.names());
    plans.resize(m_keys.size());
    plans.erase(plans.begin(), plans.begin() + static_cast<std::ptrdiff_t>(known));
    m_merge.add_columns(std::vector<std::string>(m_keys.names().begin() + static_cast<std::ptrdiff_t>(known), m_keys.names().end()),
                        std::move(plans));
    const size_t width = m_keys.size();
    parallel_for(slots.size(), m_options.workers, [&](size_t index, size_t) {
        JsonSlot& slot = *slots[index];
        widen_json_chunk(slot.chunk, width, columns[index]);
        m_merge.scan(slot.chunk.cells, window.data(), slot.run.columns);
    });
}

Result<size_t> JsonLinesPass::read_window(FileWindow& window, size_t in, FileWindow* next, bool& next_read) {
    next_read = false;
    const size_t size = window.size();
    // The window's last whole line ends at `usable`: the bytes after it are the next window's.
    size_t usable = size;
    if (!window.at_end()) {
        const void* last = in < size ? ::memrchr(window.data() + in, '\n', size - in) : nullptr;
        if (!last) return in;
        usable = static_cast<size_t>(static_cast<const char*>(last) - window.data()) + 1;
    }
    std::vector<size_t> cuts{in};
    while (cuts.back() < usable) cuts.push_back(after_line_end(window.data(), std::min(usable, cuts.back() + m_options.chunk_bytes), usable));
    const size_t chunks = cuts.size() - 1;
    for (size_t first = 0, count = 0; first < chunks; first += count) {
        count = batch_chunks(m_merge, m_options.workers, m_slots.size(), chunks - first);
        // With the window's last chunks, the next window is read from the last cut meanwhile.
        const bool read_ahead = next && first + count == chunks && !window.at_end();
        if (read_ahead) next->begin_read(window.offset() + usable, m_options.window_bytes);
        const size_t tasks = count + (read_ahead ? next->pieces() : 0);
        AffineClaims claims(m_slot_owners);
        std::vector<size_t> chunk_slots(count);
        parallel_for(tasks, m_options.workers, [&](size_t task, size_t) {
            if (task >= count) {
                next->read_piece(*m_file, task - count);
                return;
            }
            chunk_slots[task] = claims.claim();
            JsonSlot& slot = m_slots[chunk_slots[task]];
            slot.start = cuts[first + task];
            slot.stretch_end = cuts[first + task + 1];
            read_slot(window, slot);
        });
        m_slot_owners = claims.owners();
        if (read_ahead) {
            TRY_STATUS(next->end_read());
            next_read = true;
        }
        std::vector<JsonSlot*> slots;
        for (size_t index = 0; index < count; ++index) {
            JsonSlot& slot = m_slots[chunk_slots[index]];
            if (std::optional<ExpressionError> failed = slot_failure(window, slot)) return std::move(*failed);
            slots.push_back(&slot);
        }
        add_new_keys(window, slots);
        if (!TRY(merge(window, slots))) {
            m_changed = true;
            return in;
        }
    }
    return usable;
}

Result<bool> JsonLinesPass::merge(const FileWindow& window, const std::vector<JsonSlot*>& slots) {
    // The file's rows per row of these chunks, by their share of its bytes.
    const uint64_t read = std::max<uint64_t>(1, slots.back()->stretch_end - slots.front()->start);
    const double scale = static_cast<double>(m_file->stamp().size) / static_cast<double>(read) * 1.05;
    std::vector<ScannedRun*> runs;
    for (JsonSlot* slot : slots) {
        if (slot->chunk.cells.rows > 0) runs.push_back(&slot->run);
    }
    if (!runs.empty() &&
        !TRY(m_merge.merge(runs, scale, m_options.workers, [&](const std::vector<size_t>& columns) { return read_again(columns); })))
        return false;
    for (JsonSlot* slot : slots) {
        m_chunks.push_back(ChunkRecord{window.offset() + slot->start, window.offset() + slot->stretch_end, slot->chunk.cells.rows});
    }
    return true;
}

Result<bool> JsonLinesPass::read_again(const std::vector<size_t>& columns) {
    JsonChunk chunk;
    return read_chunks_again(*m_file, m_chunks, columns, m_merge, [&](const FileWindow& window, const ChunkRecord& record) -> Result<const ChunkCells*> {
        read_json_chunk(std::string_view(window.data(), window.size()), 0, window.size(), record.start == 0, m_keys, chunk);
        if (chunk.interrupted) return failure(std::string(kInterruptedMessage));
        if (chunk.fault || !chunk.new_keys.empty()) return static_cast<const ChunkCells*>(nullptr);
        return &chunk.cells;
    });
}

Result<std::optional<ScannedFile>> JsonLinesPass::run() {
    // The helpers start while the first window is read.
    m_file.emplace(TRY(open_pass_file(m_path, m_options.workers)));
    FileWindow windows[2];
    TRY_STATUS(read_first(windows[0]));
    const bool whole = TRY(read_file_windows(m_path, *m_file, windows, 0, m_options.window_bytes, m_options.workers > 1, m_changed,
                                             [&](FileWindow& window, size_t in, FileWindow* next, bool& next_read) {
                                                 return read_window(window, in, next, next_read);
                                             }));
    if (!whole) return std::optional<ScannedFile>();
    if (interrupt_requested()) return failure(std::string(kInterruptedMessage));
    ScannedFile file;
    file.stamp = m_file->stamp();
    file.rows = m_merge.rows();
    file.columns = m_merge.finish(m_options.workers);
    return std::optional<ScannedFile>(std::move(file));
}

// A whole-file read, when the file keeps changing under the pass.
Result<ScannedFile> scan_whole_json_lines(const std::string& path, const ScanPlanner& planner, size_t workers) {
    Result<FileBytes> file = read_file_bytes(path);
    if (!file.ok()) return file.take_failure();
    Result<RawTable> table = parse_json_lines(file->bytes);
    if (!table.ok()) return error_new(fmt::format("{}: {}", path, table.error().message));
    ScannedFile scanned = scan_raw_table(*table, planner(table->header), workers);
    scanned.stamp = file->stamp;
    return scanned;
}

}  // namespace

Result<ScannedFile> scan_json_lines_file(const std::string& path, const ScanPlanner& planner, const ScanOptions& options) {
    for (int start = 0; start < kMaxPassStarts; ++start) {
        JsonLinesPass pass(path, planner, options);
        std::optional<ScannedFile> scanned = TRY(pass.run());
        if (scanned) return std::move(*scanned);
    }
    return scan_whole_json_lines(path, planner, options.workers);
}

}  // namespace yolt
