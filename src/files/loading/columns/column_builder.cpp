/*
 * Assembles one typed column from runs of cells that were converted separately. Mapping a run's
 * codes and `extend` change state that the runs share, so they go in file order; `write_run` then
 * fills only the run's own rows, and `note_run` adds what must again be kept in order. `m_sink`
 * chooses the list that holds the rows, and a text column is either codes into `m_distinct` or
 * plain bytes with offsets. `finish` moves the chosen list and the blank bits into an `Elements`.
 */
#include "files/loading/columns/column_builder.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

namespace yolt {
namespace {

// The rows must exist already (`extend`). An empty run is skipped, so memcpy is not handed the
// null pointer an empty vector may have.
template <class T>
void copy_items(Items<T>& into, size_t row, const std::vector<T>& items) {
    if (!items.empty()) std::memcpy(into.data() + row, items.data(), items.size() * sizeof(T));
}

// Copies a text of a few bytes without a call: overlapping words that stay within both ends.
void copy_text(char* into, const char* from, size_t size) {
    // For 11 bytes the head covers bytes 0 to 7 and the tail bytes 3 to 10; bytes 3 to 7 are
    // written twice with the same values. Nothing past byte 10 is touched, which matters because
    // the bytes after it may belong to a run being written by another thread.
    if (size >= 8 && size <= 16) {
        uint64_t head;
        uint64_t tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + size - 8, 8);
        std::memcpy(into, &head, 8);
        std::memcpy(into + size - 8, &tail, 8);
    } else if (size >= 4 && size < 8) {
        uint32_t head;
        uint32_t tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + size - 4, 4);
        std::memcpy(into, &head, 4);
        std::memcpy(into + size - 4, &tail, 4);
    } else if (size < 4) {
        for (size_t index = 0; index < size; ++index) into[index] = from[index];
    } else {
        std::memcpy(into, from, size);
    }
}

// Swapping with an empty list gives the memory back, where clear() would keep the capacity.
template <class T>
void free_items(Items<T>& items) {
    Items<T>().swap(items);
}

// The bytes of one item of the sink's list (a code, or an offset, for texts); boxed values are
// not counted.
size_t item_bytes(CellSink sink, bool coded) {
    switch (sink) {
        case CellSink::None: return 0;
        case CellSink::Int: return sizeof(int64_t);
        case CellSink::Decimal: return sizeof(Decimal);
        case CellSink::Boolean: return sizeof(uint8_t);
        case CellSink::Date: return sizeof(DateItem);
        case CellSink::DateTime: return sizeof(DateTime);
        case CellSink::Time: return sizeof(Time);
        case CellSink::Text: return coded ? sizeof(uint16_t) : sizeof(uint64_t);
        case CellSink::Values: return 0;
    }
    return 0;
}

// What a list of `bytes` takes of the heap: nothing from a mapped block's size on.
uint64_t heap_bytes(uint64_t bytes) { return bytes == 0 || bytes >= kHugePageBytes ? 0 : bytes + 16; }

}  // namespace

ColumnBuilder ColumnBuilder::declared(Type base) {
    // The kind stays Empty for a declared column. With `m_inferred` false, `change_in_place`
    // returns at once and the sink set here stays in use.
    ColumnBuilder builder(false);
    builder.m_base = base;
    builder.set_sink(sink_of_type(base));
    return builder;
}

ColumnBuilder ColumnBuilder::inferred() { return ColumnBuilder(true); }

template <class F>
void ColumnBuilder::with_items(F&& f) {
    switch (m_sink) {
        case CellSink::None: return;
        case CellSink::Int: f(m_ints); return;
        case CellSink::Decimal: f(m_decimals); return;
        case CellSink::Boolean: f(m_booleans); return;
        case CellSink::Date: f(m_dates); return;
        case CellSink::DateTime: f(m_datetimes); return;
        case CellSink::Time: f(m_times); return;
        case CellSink::Text:
            if (m_coded) {
                f(m_codes);
            } else {
                f(m_offsets);
            }
            return;
        case CellSink::Values: f(m_values); return;
    }
}

void ColumnBuilder::set_sink(CellSink sink) {
    m_sink = sink;
    // The rows so far are blank: their items are left unwritten (a blank slot's item is never
    // read), and plain texts' offsets all stay 0.
    const size_t room = std::max(m_rows, m_reserve_rows);
    // One item more than the rows, because plain texts keep an offset past the last row.
    with_items([&](auto& items) { items.reserve(room + 1); });
    if (sink == CellSink::Text && !m_coded) {
        // Row r's text lies between offsets r and r + 1, so three blank rows need the four offsets
        // 0, 0, 0, 0.
        m_offsets.assign(m_rows + 1, 0);
        m_bytes.reserve(m_reserve_bytes);
        return;
    }
    with_items([&](auto& items) { items.resize(m_rows); });
}

void ColumnBuilder::reserve(size_t rows, uint64_t text_bytes) {
    // Remembered as well as applied: a later `set_sink`, widening to decimals or `make_plain`
    // creates a new list and gives it the same room.
    m_reserve_rows = rows;
    m_reserve_bytes = text_bytes;
    // Room only: pages are taken when they are written.
    with_items([&](auto& items) { items.reserve(rows + 1); });
    if (m_sink == CellSink::Text && !m_coded) m_bytes.reserve(text_bytes);
    // The blank bits too: grown by doubling on the merge's one thread, they would be copied
    // there.
    m_blank_words.reserve((rows + 63) / 64 + 1);
}

uint64_t ColumnBuilder::heap_room(InferredKind to, size_t rows, uint64_t text_bytes) const {
    // The sink the column would have after the change; a declared column ignores `to`. For 1000
    // rows of ints, the items take 1001 * 8 + 16 = 8024 bytes and the blank words 17 * 8 + 16 =
    // 152, so the answer is 8176, as long as both lists stay below `kHugePageBytes`.
    const CellSink sink = m_inferred && to != m_kind ? sink_of_kind(to) : m_sink;
    if (sink == CellSink::None) return 0;
    const uint64_t items = static_cast<uint64_t>(std::max(rows, m_rows) + 1) * item_bytes(sink, m_coded);
    const uint64_t bytes = sink == CellSink::Text && !m_coded ? text_bytes : 0;
    return heap_bytes(items) + heap_bytes(bytes) + heap_bytes(((rows + 63) / 64 + 1) * sizeof(uint64_t));
}

bool ColumnBuilder::changes_in_place(InferredKind to) const {
    if (!m_inferred) return true;
    // An Empty column has only blank rows, so there is no value to convert. Other changes, such as
    // ints to text, need the cells again because the list holds values and not the spelling they
    // were read from.
    return to == m_kind || m_kind == InferredKind::Empty || (m_kind == InferredKind::Int && to == InferredKind::Decimal);
}

void ColumnBuilder::change_in_place(InferredKind to) {
    if (!m_inferred || to == m_kind) return;
    if (m_kind == InferredKind::Int) {
        // Whole numbers to decimals, as a decimal column reads their texts.
        m_decimals.reserve(std::max(m_rows, m_reserve_rows));
        m_decimals.resize(m_rows);
        for (size_t row = 0; row < m_rows; ++row) m_decimals[row] = Decimal::from_int(m_ints[row]);
        // An int cannot carry the sign of "-0", so `note_run` listed those rows while the column
        // was Int. Their sign is put back here, after the loop above has written them as plain
        // zeros.
        for (size_t row : m_negative_zero_rows) m_decimals[row] = Decimal::from_parts(0, 0, true);
        m_negative_zero_rows.clear();
        free_items(m_ints);
        m_sink = CellSink::Decimal;
    } else {
        set_sink(sink_of_kind(to));
    }
    m_kind = to;
    m_base = inferred_kind_type(to);
}

void ColumnBuilder::start_over(InferredKind to) {
    free_items(m_ints);
    free_items(m_decimals);
    free_items(m_booleans);
    free_items(m_dates);
    free_items(m_datetimes);
    free_items(m_times);
    ValueList().swap(m_values);
    free_items(m_codes);
    free_items(m_bytes);
    free_items(m_offsets);
    m_distinct = DistinctTexts();
    // A column that had turned plain gets another try at codes, since its distinct texts are
    // counted afresh.
    m_coded = true;
    m_blank_words.clear();
    m_any_blank = false;
    m_negative_zero_rows.clear();
    m_problems.clear();
    // Must be 0 before `set_sink`, which sizes the new list by `m_rows`. The reserve hints are
    // kept, so the new list gets its room at once.
    m_rows = 0;
    m_kind = to;
    m_base = inferred_kind_type(to);
    set_sink(sink_of_kind(to));
}

bool ColumnBuilder::map_codes(const ChunkColumn& run, std::vector<uint32_t>& remap) {
    find_codes(run, remap);
    return add_codes(run, remap);
}

void ColumnBuilder::find_codes(const ChunkColumn& run, std::vector<uint32_t>& remap) const {
    remap.clear();
    if (m_sink != CellSink::Text || !m_coded || run.sink == CellSink::None || !run.coded) return;
    // One entry per distinct text of the run. If the column holds "b" as code 1 and the run brings
    // "b" and "c", `remap` becomes {1, `kNoTextCode`}, and only "c" is left for `add_codes`.
    remap.resize(run.distinct.size());
    for (size_t code = 0; code < run.distinct.size(); ++code) remap[code] = m_distinct.find(run.distinct[static_cast<uint32_t>(code)]);
}

bool ColumnBuilder::add_codes(const ChunkColumn& run, std::vector<uint32_t>& remap) {
    // False tells the caller that the run goes in as plain text and needs room for its bytes.
    if (m_sink != CellSink::Text || !m_coded) {
        remap.clear();
        return false;
    }
    // A run of blanks names no text, so it fits a coded column without a remap.
    if (run.sink == CellSink::None) {
        remap.clear();
        return true;
    }
    if (!run.coded) {
        make_plain();
        remap.clear();
        return false;
    }
    for (size_t code = 0; code < remap.size(); ++code) {
        if (remap[code] != kNoTextCode) continue;
        const uint32_t held = m_distinct.code_of(run.distinct[static_cast<uint32_t>(code)]);
        if (held == kNoTextCode) {
            // The column has no room for another code. `make_plain` drops the distinct texts, so
            // the codes found so far mean nothing and `remap` is emptied with them.
            make_plain();
            remap.clear();
            return false;
        }
        remap[code] = held;
    }
    return true;
}

// Spells every row's code out as bytes. It reads the codes and blank bits of all `m_rows` rows, so
// runs that were given room must be written before this is called. With the texts "ab" and "c" and
// the rows 0, blank, 1, the bytes become "abc" and the offsets 0, 2, 2, 3.
void ColumnBuilder::make_plain() {
    if (!m_coded) return;
    m_coded = false;
    // Without a text sink there are no codes to rewrite; the flag alone makes a later `set_sink`
    // lay texts out as plain.
    if (m_sink != CellSink::Text) return;
    m_offsets.reserve(std::max(m_rows, m_reserve_rows) + 1);
    // Without rows yet, the first offset is written with the first run (`write_run`), once the
    // merge has its page in place: written here, on the merge's one thread, it would fault in
    // a fresh huge page there.
    m_offsets.resize(1);
    if (m_rows > 0) m_offsets[0] = 0;
    m_bytes.reserve(m_reserve_bytes);
    for (size_t row = 0; row < m_rows; ++row) {
        const bool blank = m_blank_words.test(row);
        if (!blank) {
            const std::string_view text = m_distinct[m_codes[row]];
            m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        }
        m_offsets.push_back(m_bytes.size());
    }
    free_items(m_codes);
    m_distinct = DistinctTexts();
}

// Resizing can move the lists, so no run may be in the middle of writing when this is called. The
// new rows hold no usable values until `write_run` has filled them.
void ColumnBuilder::extend(size_t rows, uint64_t text_bytes) {
    const size_t total = m_rows + rows;
    // Plain texts keep one offset more than rows.
    const size_t items = m_sink == CellSink::Text && !m_coded ? total + 1 : total;
    with_items([&](auto& vector) { vector.resize(items); });
    if (m_sink == CellSink::Text && !m_coded) m_bytes.resize(m_bytes.size() + text_bytes);
    m_blank_words.grow_to_rows(total);
    m_rows = total;
}

void ColumnBuilder::row_memory(size_t first_row, size_t rows, uint64_t first_byte, uint64_t text_bytes,
                               std::vector<MemoryRange>& out, std::vector<MemoryRange>* buffers) {
    const auto add = [&](auto& vector, size_t from, size_t count) {
        using Item = std::remove_reference_t<decltype(vector[0])>;
        // Cut at the capacity and not at the size, so that room reserved but not yet extended into
        // is covered too. A range wholly beyond it adds nothing to either list.
        const size_t to = std::min(vector.capacity(), from + count);
        if (to <= from) return;
        out.push_back(MemoryRange{reinterpret_cast<char*>(vector.data() + from), (to - from) * sizeof(Item)});
        if (buffers) buffers->push_back(MemoryRange{reinterpret_cast<char*>(vector.data()), vector.capacity() * sizeof(Item)});
    };
    if (m_sink == CellSink::None || m_sink == CellSink::Values) return;
    with_items([&](auto& items) { add(items, first_row, rows); });
    if (m_sink == CellSink::Text && !m_coded) add(m_bytes, static_cast<size_t>(first_byte), static_cast<size_t>(text_bytes));
}

void ColumnBuilder::set_blanks(size_t row, size_t rows, const std::vector<uint32_t>& blanks) {
    // A word wholly inside the run is the run's alone; its first and last may hold rows of the
    // runs beside it, written at the same time.
    uint64_t* const words = m_blank_words.data();
    const size_t first_word = row >> 6;
    // Needs at least one row, which holds because `write_run` calls this only for a run with
    // blanks.
    const size_t last_word = (row + rows - 1) >> 6;
    for (size_t index = 0; index < blanks.size();) {
        const size_t word = (row + blanks[index]) >> 6;
        uint64_t bits = 0;
        // Gathers the bits of one word so that it is written once. A run of 10 rows from row 60
        // with blanks 2 and 5 marks rows 62 and 65: bit 62 of word 0 and bit 1 of word 1. These
        // are its first and last words, so both are set atomically.
        for (; index < blanks.size() && ((row + blanks[index]) >> 6) == word; ++index) bits |= uint64_t{1} << ((row + blanks[index]) & 63);
        if (word == first_word || word == last_word) {
            // Relaxed order is enough to keep a neighbour's bits from being lost, but it orders
            // nothing else: whoever reads the words must first wait for the writers by other
            // means.
            std::atomic_ref<uint64_t>(words[word]).fetch_or(bits, std::memory_order_relaxed);
        } else {
            words[word] |= bits;
        }
    }
}

void ColumnBuilder::write_run(const ChunkColumn& run, const CellColumn& cells, size_t row, uint64_t byte,
                              const std::vector<uint32_t>& remap) {
    // Several runs of a column are written at once.
    if (!run.blank_rows.empty()) {
        std::atomic_ref<bool>(m_any_blank).store(true, std::memory_order_relaxed);
        set_blanks(row, cells.size(), run.blank_rows);
    }
    const CellSink from = run.sink;
    switch (m_sink) {
        case CellSink::None: return;
        case CellSink::Int:
            // A run with another sink leaves its items unwritten. For a run of blanks that is
            // enough, since its blank bits are set above.
            if (from == CellSink::Int) copy_items(m_ints, row, run.ints);
            return;
        case CellSink::Decimal:
            if (from == CellSink::Decimal) {
                copy_items(m_decimals, row, run.decimals);
            } else if (from == CellSink::Int) {
                // A "-0" cell arrives here as a plain zero and gets its sign from `note_run`
                // afterwards.
                for (size_t index = 0; index < run.ints.size(); ++index) m_decimals[row + index] = Decimal::from_int(run.ints[index]);
            }
            return;
        case CellSink::Boolean:
            if (from == CellSink::Boolean) copy_items(m_booleans, row, run.booleans);
            return;
        case CellSink::Date:
            if (from == CellSink::Date) copy_items(m_dates, row, run.dates);
            return;
        case CellSink::DateTime:
            if (from == CellSink::DateTime) copy_items(m_datetimes, row, run.datetimes);
            return;
        case CellSink::Time:
            if (from == CellSink::Time) copy_items(m_times, row, run.times);
            return;
        case CellSink::Text:
            if (m_coded) {
                if (from == CellSink::Text && run.coded) {
                    // A blank row's code is 0, which may name nothing.
                    const uint32_t known = run.known_codes;
                    for (size_t index = 0; index < run.codes.size(); ++index) {
                        const uint32_t code = run.codes[index];
                        uint32_t held = code;
                        // Codes below `known` are the column's own already, and the rest count
                        // from there into `remap`. With `known` 3 and `remap` {5, 3}, the run's
                        // codes 2, 3, 4 are stored as 2, 5, 3. A code past the end of `remap`
                        // becomes 0.
                        if (code >= known) held = code - known < remap.size() ? remap[code - known] : 0;
                        m_codes[row + index] = static_cast<uint16_t>(held);
                    }
                }
                return;
            }
            {
                // Plain texts from the cells themselves, blank rows without bytes.
                if (row == 0) m_offsets[0] = 0;
                uint64_t at = byte;
                size_t next_blank = 0;
                for (size_t index = 0; index < cells.size(); ++index) {
                    // Walks the blank rows alongside the cells, so `blank_rows` must be in
                    // ascending order.
                    if (next_blank < run.blank_rows.size() && run.blank_rows[next_blank] == index) {
                        ++next_blank;
                    } else {
                        const std::string_view text = cells[index];
                        copy_text(m_bytes.data() + at, text.data(), text.size());
                        at += text.size();
                    }
                    // A cell's end is the next cell's start, so the run's own first offset comes
                    // from the run before it, and only row 0 has to write offset 0. At row 4 and
                    // byte 10, the cells "ab", blank, "c" set offsets 5, 6 and 7 to 12, 12 and 13.
                    m_offsets[row + index + 1] = at;
                }
            }
            return;
        case CellSink::Values:
            if (from == CellSink::Values) {
                for (size_t index = 0; index < run.values.size(); ++index) m_values[row + index] = run.values[index];
            }
            return;
    }
}

void ColumnBuilder::add_run(const ChunkColumn& run, const CellColumn& cells) {
    const size_t row = m_rows;
    m_remap.clear();
    // Comes before `plain` is worked out, because mapping the codes can turn the column plain.
    if (m_sink == CellSink::Text && m_coded) map_codes(run, m_remap);
    const bool plain = m_sink == CellSink::Text && !m_coded;
    // The run's bytes start where the texts so far end, which has to be read before `extend`
    // lengthens `m_bytes`.
    const uint64_t byte = plain ? text_bytes() : 0;
    extend(cells.size(), plain ? run.text_bytes : 0);
    write_run(run, cells, row, byte, m_remap);
    note_run(run, row);
}

// Call it after `write_run` for the same run: in a decimal column the values would otherwise
// overwrite the signed zeros set here. Rows are shifted from run to column, so a problem at row 3
// of a run placed at row 100 is kept as row 103.
void ColumnBuilder::note_run(const ChunkColumn& run, size_t row) {
    for (const CellProblem& problem : run.problems) m_problems.push_back(CellProblem{row + problem.row, problem.message});
    for (uint32_t zero : run.negative_zero_rows) {
        if (m_sink == CellSink::Decimal) {
            m_decimals[row + zero] = Decimal::from_parts(0, 0, true);
        } else if (m_sink == CellSink::Int) {
            // An int list cannot hold the sign, so the row is remembered in case the column later
            // widens to decimals.
            m_negative_zero_rows.push_back(row + zero);
        }
    }
}

ConvertedColumn convert_column(const CellColumn& cells, Type declared) {
    ColumnPlan plan;
    plan.role = ColumnPlan::Role::Declared;
    plan.optional = is_union_type(declared);
    // For a union the first field is taken as the type to convert to, and `optional` carries the
    // blank part.
    plan.declared = plan.optional ? declared.fields()[0].ty : declared;
    plan.codes = true;
    ChunkColumn run;
    scan_column(cells, plan, ColumnInference{}, run);
    ColumnBuilder builder = ColumnBuilder::declared(plan.declared);
    builder.add_run(run, cells);
    ConvertedColumn converted;
    // Copied out before `finish`, which leaves the builder spent.
    converted.problems = builder.problems();
    converted.values = builder.finish();
    return converted;
}

// Moves the lists out, so it can be called once, after the last run is written and noted. Codes
// are kept only up to one distinct text per eight rows: with 1000 rows, 125 texts stay coded and
// 126 turn plain. Below eight rows the limit is 0, so a single text is enough to turn the column
// plain.
Elements ColumnBuilder::finish() {
    // Codes and plain texts read the blank rows' bits before the mask is handed over.
    if (m_sink == CellSink::Text && m_coded && m_distinct.size() > m_rows / 8) make_plain();
    const size_t rows = m_rows;
    // With no rows, perhaps no run has written the first offset, and the list still has to begin
    // with 0.
    if (m_sink == CellSink::Text && !m_coded && rows == 0) m_offsets[0] = 0;
    BlankMask blanks;
    // Without a blank row the mask stays empty and the words are dropped unread.
    if (m_any_blank) blanks = BlankMask::from_words(m_blank_words.take());
    m_blank_words.clear();
    switch (m_sink) {
        case CellSink::None: {
            // Blank rows only: as a text column of no distinct texts, the form the conversion of
            // such cells at text? gives.
            Items<uint64_t> offsets(1, 0);
            Rc<TextDictionary> dictionary = TextDictionary::make(Items<char>(), std::move(offsets));
            return Elements::from_text_dictionary(std::move(dictionary), Items<uint16_t>(rows, 0), std::move(blanks));
        }
        case CellSink::Int: return Elements::from_ints(std::move(m_ints), std::move(blanks));
        case CellSink::Decimal: return Elements::from_decimals(std::move(m_decimals), std::move(blanks));
        case CellSink::Boolean: return Elements::from_bools(std::move(m_booleans), std::move(blanks));
        case CellSink::Date: return Elements::from_dates(std::move(m_dates), std::move(blanks));
        case CellSink::DateTime: return Elements::from_datetimes(std::move(m_datetimes), std::move(blanks));
        case CellSink::Time: return Elements::from_times(std::move(m_times), std::move(blanks));
        case CellSink::Text:
            // Codes pay where each distinct text stands for several rows (made plain above).
            if (m_coded) {
                Rc<TextDictionary> dictionary = TextDictionary::make(m_distinct.take_bytes(), m_distinct.take_offsets());
                return Elements::from_text_dictionary(std::move(dictionary), std::move(m_codes), std::move(blanks));
            }
            return Elements::from_text_bytes(std::move(m_bytes), std::move(m_offsets), std::move(blanks));
        case CellSink::Values: {
            ElementsBuilder builder(rows);
            for (size_t row = 0; row < rows; ++row) {
                // The mask decides and not the item, because a blank row's slot may never have
                // been given a value.
                if (blanks.test(row)) {
                    builder.push_blank();
                } else {
                    builder.push(std::move(m_values[row]));
                }
            }
            return builder.finish();
        }
    }
    return Elements();
}

}  // namespace yolt
