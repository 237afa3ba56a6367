#pragma once
// Row keys: the key cells of a table's rows over chosen columns, compared position by
// position with the value-key rules (value_keys.hpp). `RowKeys` hashes every row once,
// column by column, and compares the cells of two rows (of one table or of two tables)
// without building a key per row. On it rest the grouping of summarize and windows, the
// matching of joins, the row sets of the set operations and the de-duplication of rows.
//
// Everything here keeps input order: groups are numbered by their first rows, matches are
// listed in row order; the hash order never shows.
#include <cstddef>
#include <cstdint>
#include <span>
#include <optional>
#include <vector>

#include "engine/tables/keys/key_index.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The codes of a coded text key column: one code per row, `dictionary.size()` for a blank.
struct KeyCodes {
    CodeSpan codes;
    size_t entries = 0;  // the dictionary's size; the blank code
};
// The codes of `cells` when it is a coded text column whose dictionary is no larger than its
// rows, with blank cells read as the blank code; none otherwise.
std::optional<KeyCodes> key_codes(const Elements& cells);

class RowKeys {
public:
    // The key columns are positions in `table`'s columns (each must exist); an empty list
    // gives every row the same empty key. `table` must outlive the keys.
    RowKeys(const TablePayload& table, std::span<const size_t> key_columns);

    size_t rows() const { return m_hashes.size(); }
    uint64_t hash(size_t row) const { return m_hashes[row]; }
    // Whether some key cell of the row is blank (joins match no such row).
    bool has_blank(size_t row) const {
        for (const KeyCells& view : m_columns)
            if (view.any_blank && blank_cell(view, row)) return true;
        return false;
    }
    // The codes of the only key column when it is a coded text column whose dictionary is no
    // larger than the rows (so that work per entry pays); null otherwise.
    const KeyCodes* codes() const { return m_codes ? &*m_codes : nullptr; }
    // Whether `row` here and `other_row` of `other` hold the same key, cell by cell.
    bool same(size_t row, const RowKeys& other, size_t other_row) const {
        if (m_hashes[row] != other.m_hashes[other_row]) return false;
        for (size_t column = 0; column < m_columns.size(); ++column)
            if (!same_cell(m_columns[column], row, other.m_columns[column], other_row)) return false;
        return true;
    }

private:
    // A key column with its typed view read once.
    struct KeyCells {
        const Elements* cells = nullptr;
        ElementLayout layout = ElementLayout::Boxed;
        const BlankMask* blanks = nullptr;
        bool any_blank = false;
        std::span<const int64_t> ints;
        TextSpan texts;
        CodeSpan codes;  // coded texts: equal codes of one dictionary are equal texts
        const TextDictionary* dictionary = nullptr;
        bool is_blank(size_t row) const { return any_blank && (blanks ? blanks->test(row) : cells->is_blank(row)); }
    };
    static bool blank_cell(const KeyCells& view, size_t row);
    static bool same_typed_cell(const KeyCells& a, size_t row, const KeyCells& b, size_t other_row);
    static bool same_cell(const KeyCells& a, size_t row, const KeyCells& b, size_t other_row) {
        if (a.layout == b.layout && !a.any_blank && !b.any_blank) {
            if (a.layout == ElementLayout::Int) return a.ints[row] == b.ints[other_row];
            if (a.layout == ElementLayout::Text) {
                if (a.codes.data() && a.dictionary == b.dictionary) return a.codes[row] == b.codes[other_row];
                return a.texts[row] == b.texts[other_row];
            }
        }
        return same_typed_cell(a, row, b, other_row);
    }
    std::vector<KeyCells> m_columns;
    Items<uint64_t> m_hashes;
    std::optional<KeyCodes> m_codes;
};

// Rows grouped by key, groups in order of their first rows, rows in table order inside a
// group: group g holds `rows[offsets[g]] ... rows[offsets[g + 1] - 1]`. A grouping made
// without its member lists (for a pass in row order) has `offsets` but no `rows` until
// `list_group_members` lists them.
struct RowGroups {
    Items<uint32_t> group_of_row;
    std::vector<size_t> offsets;
    Items<size_t> rows;
    size_t count() const { return offsets.empty() ? 0 : offsets.size() - 1; }
    bool listed() const { return rows.size() == group_of_row.size(); }
    size_t first_row(size_t group) const { return rows[offsets[group]]; }
    // The rows in a group (listed or not).
    size_t size_of(size_t group) const { return offsets[group + 1] - offsets[group]; }
    std::span<const size_t> members(size_t group) const {
        return std::span<const size_t>(rows.data() + offsets[group], offsets[group + 1] - offsets[group]);
    }
};
RowGroups group_rows(const RowKeys& keys, bool list_members = true);
// Rows grouped by their codes alone (equal codes of one dictionary are equal texts).
RowGroups group_by_codes(const KeyCodes& codes, bool list_members = true);
// Fills `offsets` (and with `list_members` `rows`) from `group_of_row`, whose groups
// 0 ... count - 1 are numbered in order of first rows.
void list_group_members(RowGroups& groups, size_t count, bool list_members = true);
// The first row of each group, without the member lists.
std::vector<size_t> first_rows_of(const RowGroups& groups);
// The same for the rows of `table` keyed by `key_columns`; one coded key column is grouped by
// its codes, without hashing. Without `list_members` the member lists are left out.
RowGroups group_rows(const TablePayload& table, std::span<const size_t> key_columns, bool list_members = true);

// The rows of [begin, end) whose key was not met before in that range, ascending.
std::vector<size_t> distinct_row_indices(const RowKeys& keys, size_t begin, size_t end);

// The rows of one table listed by key, for probing with the rows of another (or the same)
// table: each list is in row order. Joins leave out rows with a blank key cell
// (`BlankKeys::Unmatched`); row sets keep them as ordinary keys.
enum class BlankKeys : uint8_t { Unmatched, Ordinary };
class RowMatches {
public:
    RowMatches(const RowKeys& keys, BlankKeys blanks);
    // The rows whose key equals `row` of `probe`; none for a blank cell under `Unmatched`.
    std::span<const size_t> matches(const RowKeys& probe, size_t row) const;
    bool contains(const RowKeys& probe, size_t row) const { return !matches(probe, row).empty(); }
    // The number of distinct keys listed.
    size_t key_count() const { return m_index.size(); }
    BlankKeys blanks() const { return m_blanks; }

private:
    std::optional<uint32_t> find(const RowKeys& probe, size_t row) const;
    const RowKeys& m_keys;
    BlankKeys m_blanks;
    KeyIndex m_index;
    std::vector<size_t> m_offsets;  // per key id, into m_rows
    Items<size_t> m_rows;
};

// The matches in `index` of every row of `probe` keyed by `key_columns`, found once per
// dictionary entry (and once for a blank cell, which matches as the index's `BlankKeys` say)
// when the only key column is coded; none for other keys. `index` and `probe` must outlive
// the result.
class EntryMatches {
public:
    static std::optional<EntryMatches> of(const RowMatches& index, const TablePayload& probe,
                                          std::span<const size_t> key_columns);
    std::span<const size_t> matches(size_t row) const { return m_matches[m_codes.codes[row]]; }
    // Each row's code (the blank code for a blank cell); a loop over many rows visits them once
    // at their width and reads `entry_matches` by code.
    CodeSpan codes() const { return m_codes.codes; }
    size_t entry_count() const { return m_codes.entries; }
    // The matches of code `code` (`entry_count()` for a blank cell).
    std::span<const size_t> entry_matches(size_t code) const { return m_matches[code]; }

private:
    KeyCodes m_codes;
    std::vector<std::span<const size_t>> m_matches;  // per entry, then the blank code's (none)
};

}  // namespace yolt
