/*
 * Turns the key cells of table rows into hashes, numbers equal keys through a `KeyIndex`, and lays
 * the rows out per key as one flat list with offsets into it. `RowKeys` comes first: grouping,
 * de-duplication and `RowMatches` take each row's hash from it and settle a hash hit by comparing
 * with the first row that received the id. Grouping by a single coded text column goes by
 * dictionary codes instead of that index. Passes split over workers go by ranges of rows, and an
 * interrupt ends the indexing loops early with consistent but incomplete results.
 */
#include "engine/tables/keys/row_keys.hpp"

#include <algorithm>

#include "engine/ground/interrupt.hpp"
#include "engine/tables/keys/value_keys.hpp"
#include "engine/tables/workers.hpp"
#include "engine/ground/error.hpp"

namespace yolt {

std::optional<KeyCodes> key_codes(const Elements& cells) {
    if (cells.layout() != ElementLayout::Text) return std::nullopt;
    const TextSpan texts = cells.texts();
    // Five entries over five rows are accepted; six entries over five rows are not, and such a
    // column is keyed by hash like any other.
    if (!texts.is_coded() || texts.dictionary().size() > texts.size()) return std::nullopt;
    return KeyCodes{texts.codes(), texts.dictionary().size()};
}

RowKeys::RowKeys(const TablePayload& table, std::span<const size_t> key_columns) {
    const size_t rows = table.row_count();
    m_columns.reserve(key_columns.size());
    for (size_t column : key_columns) {
        YOLT_CHECK(column < table.columns.size());
        const Elements& cells = table.columns[column];
        KeyCells view;
        view.cells = &cells;
        view.layout = cells.layout();
        // Typed layouts expose a blank mask. For boxed cells `blanks` stays null, which is what
        // tells the blank tests to ask the cells one by one.
        if (cells.is_typed()) {
            view.blanks = &cells.blank_mask();
            view.any_blank = view.blanks->any();
        } else {
            view.any_blank = cells.has_blanks();
        }
        // Only ints and texts get direct views here; cells of other layouts are compared through
        // `element_keys_equal`.
        if (view.layout == ElementLayout::Int) view.ints = cells.ints();
        if (view.layout == ElementLayout::Text) {
            view.texts = cells.texts();
            if (view.texts.is_coded()) view.codes = view.texts.codes();
            view.dictionary = view.texts.dictionary_store();
        }
        m_columns.push_back(view);
    }
    // One code can stand for a whole key only when there is a single key column.
    if (m_columns.size() == 1) m_codes = key_codes(*m_columns.front().cells);
    // Column by column: one tight loop per key column. Rows of every table keyed over the same
    // number of columns hash alike, so keys compare across tables.
    if (m_columns.empty()) {
        // With no key columns `same` has no cell to compare, so equal hashes put every row under
        // one key.
        m_hashes.assign(rows, mix_key_hash(key_hash_seed()));
        return;
    }
    m_hashes.resize(rows);  // unwritten until the hashes below
    // The first column has to write rather than fold, because folding reads the hash already there
    // and `resize` leaves it unset.
    write_element_key_hashes(*m_columns.front().cells, m_hashes);
    for (size_t column = 1; column < m_columns.size(); ++column) fold_element_key_hashes(*m_columns[column].cells, m_hashes);
}

// Does not look at `any_blank`; `has_blank` tests that first, so columns without blanks cost no
// test per row.
bool RowKeys::blank_cell(const KeyCells& view, size_t row) {
    return view.blanks ? view.blanks->test(row) : view.cells->is_blank(row);
}

// The slower half of `same_cell`, reached when the layouts differ, when either column holds a
// blank, or when the layout is neither int nor text.
bool RowKeys::same_typed_cell(const KeyCells& a, size_t row, const KeyCells& b, size_t other_row) {
    if (a.layout == b.layout && (a.layout == ElementLayout::Int || a.layout == ElementLayout::Text)) {
        const bool left_blank = a.is_blank(row);
        const bool right_blank = b.is_blank(other_row);
        // Two blanks are equal keys and a blank never equals a value. Deciding this first keeps
        // the item behind a blank cell from being compared.
        if (left_blank || right_blank) return left_blank && right_blank;
        if (a.layout == ElementLayout::Int) return a.ints[row] == b.ints[other_row];
        return a.texts[row] == b.texts[other_row];
    }
    return element_keys_equal(*a.cells, row, *b.cells, other_row);
}

namespace {

// Group and code counts up to which the passes below keep a count per range of rows.
constexpr size_t kRangedGroupsAtMost = 4096;
constexpr size_t kNoRowYet = SIZE_MAX;

}  // namespace

// A counting sort, which keeps table order inside each group: with few groups, each range of
// rows counts its own members and writes them from where the earlier ranges' end.
void list_group_members(RowGroups& groups, size_t count, bool list_members) {
    const size_t rows = groups.group_of_row.size();
    // The parallel way keeps a counter per group for every range, so its memory is ranges times
    // groups: 8 ranges of 4096 groups already take 32768 counters. Beyond the limit one pass does
    // the work.
    const size_t workers = count <= kRangedGroupsAtMost ? table_workers(rows) : 1;
    if (workers <= 1) {
        groups.offsets.assign(count + 1, 0);
        // Counting one place up lets the running sum turn counts into starts. Groups 0, 1, 0 count
        // to offsets 0, 2, 1 and sum to 0, 2, 3; the rows are then listed as 0, 2, 1.
        for (uint32_t group : groups.group_of_row) ++groups.offsets[group + 1];
        for (size_t group = 0; group < count; ++group) groups.offsets[group + 1] += groups.offsets[group];
        if (!list_members) return;
        groups.rows = Items<size_t>(rows);
        // A copy of the starts, since the cursors advance while `offsets` must stay as it is.
        std::vector<size_t> next(groups.offsets.begin(), groups.offsets.end() - 1);
        for (size_t row = 0; row < rows; ++row) groups.rows[next[groups.group_of_row[row]]++] = row;
        return;
    }
    const std::vector<RowRange> ranges = row_ranges(rows, workers);
    std::vector<size_t> counts(ranges.size() * count, 0);  // range by range, a count per group
    parallel_for(ranges.size(), workers, [&](size_t range, size_t) {
        // Each range counts in its own stretch of `counts`, so workers share no counter.
        size_t* mine = counts.data() + range * count;
        for (size_t row = ranges[range].begin; row < ranges[range].end; ++row) ++mine[groups.group_of_row[row]];
    });
    // Each range's first slot in each group, in range order; then the offsets.
    groups.offsets.assign(count + 1, 0);
    // Replaces each count by the slot where that range starts writing. With counts {2, 1} in the
    // first range and {1, 3} in the second, they become {0, 3} and {2, 4}, and the offsets 0, 3,
    // 7.
    for (size_t group = 0; group < count; ++group) {
        size_t at = groups.offsets[group];
        for (size_t range = 0; range < ranges.size(); ++range) {
            const size_t members = counts[range * count + group];
            counts[range * count + group] = at;
            at += members;
        }
        groups.offsets[group + 1] = at;
    }
    if (!list_members) return;
    groups.rows = Items<size_t>(rows);
    // Must run over the same ranges as the counting pass: the cursors then cover disjoint slots,
    // and earlier ranges fill the earlier ones, which keeps table order.
    parallel_for(ranges.size(), workers, [&](size_t range, size_t) {
        size_t* next = counts.data() + range * count;
        for (size_t row = ranges[range].begin; row < ranges[range].end; ++row) groups.rows[next[groups.group_of_row[row]]++] = row;
    });
}

// Relies on that numbering and needs only `group_of_row`: groups 0, 0, 1, 0, 2 give rows 0, 2, 4.
// The scan stops once the last group has started.
std::vector<size_t> first_rows_of(const RowGroups& groups) {
    std::vector<size_t> first_rows;
    first_rows.reserve(groups.count());
    // Groups are numbered in order of their first rows: group g starts at the first row whose
    // group is g, once the groups before it have started.
    for (size_t row = 0; row < groups.group_of_row.size() && first_rows.size() < groups.count(); ++row)
        if (groups.group_of_row[row] == first_rows.size()) first_rows.push_back(row);
    return first_rows;
}

// A group id per dictionary entry (and the blank code), given in row order: with few entries,
// each range of rows finds where each code first stands in it, and the codes are numbered by
// the first of those.
RowGroups group_by_codes(const KeyCodes& codes, bool list_members) {
    const size_t rows = codes.codes.size();
    RowGroups groups;
    groups.group_of_row = Items<uint32_t>(rows);
    // One slot more than the entries, because a blank cell's code equals `entries`.
    const size_t slots = codes.entries + 1;
    const size_t workers = slots <= kRangedGroupsAtMost ? table_workers(rows) : 1;
    std::vector<uint32_t> group_of_code(slots, UINT32_MAX);
    uint32_t count = 0;
    if (workers <= 1) {
        for (size_t row = 0; row < rows; ++row) {
            uint32_t& group = group_of_code[codes.codes[row]];
            if (group == UINT32_MAX) group = count++;
            groups.group_of_row[row] = group;
        }
        list_group_members(groups, count, list_members);
        return groups;
    }
    const std::vector<RowRange> ranges = row_ranges(rows, workers);
    std::vector<size_t> first_seen(ranges.size() * slots, kNoRowYet);
    parallel_for(ranges.size(), workers, [&](size_t range, size_t) {
        size_t* mine = first_seen.data() + range * slots;
        for (size_t row = ranges[range].begin; row < ranges[range].end; ++row) {
            size_t& first = mine[codes.codes[row]];
            if (first == kNoRowYet) first = row;
        }
    });
    std::vector<std::pair<size_t, uint32_t>> starts;  // (first row, code) of every code met
    for (size_t code = 0; code < slots; ++code) {
        // Ranges ascend, so the first one that met the code holds its earliest row and the later
        // ones need no look.
        for (size_t range = 0; range < ranges.size(); ++range) {
            if (first_seen[range * slots + code] == kNoRowYet) continue;
            starts.emplace_back(first_seen[range * slots + code], static_cast<uint32_t>(code));
            break;
        }
    }
    // Sorting by first row gives the numbering of the serial loop. Codes 2, 0, 2, 1 start at rows
    // 0, 1 and 3 for codes 2, 0 and 1, which become groups 0, 1 and 2.
    std::sort(starts.begin(), starts.end());
    for (const auto& [first, code] : starts) group_of_code[code] = count++;
    parallel_for(ranges.size(), workers, [&](size_t range, size_t) {
        for (size_t row = ranges[range].begin; row < ranges[range].end; ++row) groups.group_of_row[row] = group_of_code[codes.codes[row]];
    });
    list_group_members(groups, count, list_members);
    return groups;
}

RowGroups group_rows(const RowKeys& keys, bool list_members) {
    if (const KeyCodes* codes = keys.codes()) return group_by_codes(*codes, list_members);
    const size_t rows = keys.rows();
    RowGroups groups;
    groups.group_of_row = Items<uint32_t>(rows);
    std::vector<size_t> first_rows;
    // The expected size is capped at 65536 keys so that a long table with few distinct keys does
    // not reserve slots per row; the index doubles when it needs more.
    KeyIndex index(std::min<size_t>(rows, 1 << 16));
    for (size_t row = 0; row < rows; ++row) {
        // Interrupted: the rows left join the first group, for the caller's check point.
        if (interrupt_requested_at(row) && row > 0) [[unlikely]] {
            // Group 0 exists by now, since row 0 is always keyed before an interrupt is heeded;
            // without that the filled ids would point past the offsets.
            std::fill(groups.group_of_row.begin() + static_cast<std::ptrdiff_t>(row), groups.group_of_row.end(), 0);
            break;
        }
        bool inserted = false;
        const uint32_t group = index.find_or_insert(
            keys.hash(row), [&](uint32_t id) { return keys.same(first_rows[id], keys, row); }, inserted);
        // A new id equals the old length of `first_rows`, so pushing right here keeps
        // `first_rows[id]` the row that stands for key `id`.
        if (inserted) first_rows.push_back(row);
        groups.group_of_row[row] = group;
    }
    list_group_members(groups, first_rows.size(), list_members);
    return groups;
}

RowGroups group_rows(const TablePayload& table, std::span<const size_t> key_columns, bool list_members) {
    if (key_columns.size() == 1) {
        YOLT_CHECK(key_columns[0] < table.columns.size());
        // Tried before `RowKeys` is built, because its constructor hashes every row.
        if (const std::optional<KeyCodes> codes = key_codes(table.columns[key_columns[0]]))
            return group_by_codes(*codes, list_members);
    }
    return group_rows(RowKeys(table, key_columns), list_members);
}

std::vector<size_t> distinct_row_indices(const RowKeys& keys, size_t begin, size_t end) {
    std::vector<size_t> kept;
    // The guard keeps an empty or reversed range from wrapping to a huge unsigned size.
    KeyIndex index(std::min<size_t>(end > begin ? end - begin : 0, 1 << 16));
    for (size_t row = begin; row < end; ++row) {
        if (interrupt_requested_at(row)) [[unlikely]] break;  // for the caller's check point
        bool inserted = false;
        // `kept` doubles as the list of representative rows: entry `id` is the first row with that
        // key.
        index.find_or_insert(keys.hash(row), [&](uint32_t id) { return keys.same(kept[id], keys, row); }, inserted);
        if (inserted) kept.push_back(row);
    }
    return kept;
}

// Gives each row its key's id, then lists the rows by id with a counting sort. `keys` is held by
// reference and read again on every probe, so it must outlive this object.
RowMatches::RowMatches(const RowKeys& keys, BlankKeys blanks)
    : m_keys(keys), m_blanks(blanks), m_index(std::min<size_t>(keys.rows(), 1 << 16)) {
    const size_t rows = keys.rows();
    Items<uint32_t> id_of_row(rows);
    std::vector<size_t> first_rows;
    for (size_t row = 0; row < rows; ++row) {
        if (interrupt_requested_at(row)) [[unlikely]] {
            // The rows left unlisted, for the caller's check point.
            std::fill(id_of_row.begin() + static_cast<std::ptrdiff_t>(row), id_of_row.end(), UINT32_MAX);
            break;
        }
        // Such a row gets no id and never enters the index, so no probe can reach it.
        if (blanks == BlankKeys::Unmatched && keys.has_blank(row)) {
            id_of_row[row] = UINT32_MAX;
            continue;
        }
        bool inserted = false;
        const uint32_t id = m_index.find_or_insert(
            keys.hash(row), [&](uint32_t known) { return keys.same(first_rows[known], keys, row); }, inserted);
        if (inserted) first_rows.push_back(row);
        id_of_row[row] = id;
    }
    // Rows marked `UINT32_MAX` are passed over in both the count and the listing. Ids 0, none, 1,
    // 0 give offsets 0, 2, 3 and rows 0, 3, 2.
    m_offsets.assign(first_rows.size() + 1, 0);
    for (uint32_t id : id_of_row)
        if (id != UINT32_MAX) ++m_offsets[id + 1];
    for (size_t id = 0; id < first_rows.size(); ++id) m_offsets[id + 1] += m_offsets[id];
    m_rows = Items<size_t>(m_offsets.back());
    std::vector<size_t> next(m_offsets.begin(), m_offsets.end() - 1);
    for (size_t row = 0; row < rows; ++row)
        if (id_of_row[row] != UINT32_MAX) m_rows[next[id_of_row[row]]++] = row;
}

std::optional<uint32_t> RowMatches::find(const RowKeys& probe, size_t row) const {
    if (m_blanks == BlankKeys::Unmatched && probe.has_blank(row)) return std::nullopt;
    // The first listed row of an id stands for its key; it exists because an id is only handed out
    // to a row that is then listed. `probe` must be keyed over as many columns as the index.
    return m_index.find(probe.hash(row),
                        [&](uint32_t id) { return m_keys.same(m_rows[m_offsets[id]], probe, row); });
}

std::span<const size_t> RowMatches::matches(const RowKeys& probe, size_t row) const {
    const std::optional<uint32_t> id = find(probe, row);
    if (!id) return {};
    // A view into `m_rows`, valid only as long as this index.
    return std::span<const size_t>(m_rows.data() + m_offsets[*id], m_offsets[*id + 1] - m_offsets[*id]);
}

std::optional<EntryMatches> EntryMatches::of(const RowMatches& index, const TablePayload& probe,
                                             std::span<const size_t> key_columns) {
    if (key_columns.size() != 1) return std::nullopt;
    YOLT_CHECK(key_columns[0] < probe.columns.size());
    const Elements& cells = probe.columns[key_columns[0]];
    std::optional<KeyCodes> codes = key_codes(cells);
    if (!codes) return std::nullopt;
    // The entries and then a blank as a table of their own, probed once each.
    Items<uint32_t> entry_codes(codes->entries + 1);
    for (size_t entry = 0; entry <= codes->entries; ++entry) entry_codes[entry] = static_cast<uint32_t>(entry);
    // Row `entries` of the small table is the blank, so its row numbers are exactly the codes.
    BlankMask blank_last;
    blank_last.set(codes->entries);
    const Value entries = Value::table(
        {probe.schema[key_columns[0]]},
        {Elements::from_text_dictionary(cells.text_dictionary(), std::move(entry_codes), std::move(blank_last))});
    const size_t first_column = 0;
    // Hashes each entry once instead of each row: a million rows over 50 entries need 51 probes.
    const RowKeys entry_keys(entries.as_table(), std::span<const size_t>(&first_column, 1));
    EntryMatches found;
    found.m_codes = *codes;
    found.m_matches.reserve(codes->entries + 1);
    // Pushed in code order, so a row's code is the position of its matches. The stored spans point
    // into `index`, not into the temporary table, which may go away on return.
    for (size_t entry = 0; entry <= codes->entries; ++entry) found.m_matches.push_back(index.matches(entry_keys, entry));
    return found;
}

}  // namespace yolt
