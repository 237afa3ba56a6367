#include "engine/tables/keys/row_keys.hpp"

#include <algorithm>

#include "engine/ground/interrupt.hpp"
#include "engine/tables/keys/value_keys.hpp"
#include "engine/ground/error.hpp"

namespace yolt {

RowKeys::RowKeys(const TablePayload& table, std::span<const size_t> key_columns) {
    const size_t rows = table.row_count();
    m_columns.reserve(key_columns.size());
    for (size_t column : key_columns) {
        YOLT_CHECK(column < table.columns.size());
        const Elements& cells = table.columns[column];
        KeyCells view;
        view.cells = &cells;
        view.layout = cells.layout();
        if (cells.is_typed()) {
            view.blanks = &cells.blank_mask();
            view.any_blank = view.blanks->any();
        } else {
            view.any_blank = cells.has_blanks();
        }
        if (view.layout == ElementLayout::Int) view.ints = cells.ints();
        if (view.layout == ElementLayout::Text) view.texts = cells.texts();
        m_columns.push_back(view);
    }
    // Column by column: one tight loop per key column. Rows of every table keyed over the same
    // number of columns hash alike, so keys compare across tables.
    if (m_columns.empty()) {
        m_hashes.assign(rows, mix_key_hash(key_hash_seed()));
        return;
    }
    m_hashes.resize(rows);
    write_element_key_hashes(*m_columns.front().cells, m_hashes);
    for (size_t column = 1; column < m_columns.size(); ++column) fold_element_key_hashes(*m_columns[column].cells, m_hashes);
}

bool RowKeys::blank_cell(const KeyCells& view, size_t row) {
    return view.blanks ? view.blanks->test(row) : view.cells->is_blank(row);
}

bool RowKeys::same_typed_cell(const KeyCells& a, size_t row, const KeyCells& b, size_t other_row) {
    if (a.layout == b.layout && (a.layout == ElementLayout::Int || a.layout == ElementLayout::Text)) {
        const bool left_blank = a.is_blank(row);
        const bool right_blank = b.is_blank(other_row);
        if (left_blank || right_blank) return left_blank && right_blank;
        if (a.layout == ElementLayout::Int) return a.ints[row] == b.ints[other_row];
        return a.texts[row] == b.texts[other_row];
    }
    return element_keys_equal(*a.cells, row, *b.cells, other_row);
}

RowGroups group_rows(const RowKeys& keys) {
    const size_t rows = keys.rows();
    RowGroups groups;
    groups.group_of_row.resize(rows);
    std::vector<size_t> first_rows;
    KeyIndex index(std::min<size_t>(rows, 1 << 16));
    for (size_t row = 0; row < rows; ++row) {
        // Interrupted: the rows left join the first group, for the caller's check point.
        if (interrupt_requested_at(row) && row > 0) [[unlikely]] break;
        bool inserted = false;
        const uint32_t group = index.find_or_insert(
            keys.hash(row), [&](uint32_t id) { return keys.same(first_rows[id], keys, row); }, inserted);
        if (inserted) first_rows.push_back(row);
        groups.group_of_row[row] = group;
    }
    // Counting sort of the rows by group keeps table order inside each group.
    const size_t count = first_rows.size();
    groups.offsets.assign(count + 1, 0);
    for (uint32_t group : groups.group_of_row) ++groups.offsets[group + 1];
    for (size_t group = 0; group < count; ++group) groups.offsets[group + 1] += groups.offsets[group];
    groups.rows.resize(rows);
    std::vector<size_t> next(groups.offsets.begin(), groups.offsets.end() - 1);
    for (size_t row = 0; row < rows; ++row) groups.rows[next[groups.group_of_row[row]]++] = row;
    return groups;
}

std::vector<size_t> distinct_row_indices(const RowKeys& keys, size_t begin, size_t end) {
    std::vector<size_t> kept;
    KeyIndex index(std::min<size_t>(end > begin ? end - begin : 0, 1 << 16));
    for (size_t row = begin; row < end; ++row) {
        if (interrupt_requested_at(row)) [[unlikely]] break;  // for the caller's check point
        bool inserted = false;
        index.find_or_insert(keys.hash(row), [&](uint32_t id) { return keys.same(kept[id], keys, row); }, inserted);
        if (inserted) kept.push_back(row);
    }
    return kept;
}

RowMatches::RowMatches(const RowKeys& keys, BlankKeys blanks)
    : m_keys(keys), m_blanks(blanks), m_index(std::min<size_t>(keys.rows(), 1 << 16)) {
    const size_t rows = keys.rows();
    std::vector<uint32_t> id_of_row(rows, UINT32_MAX);
    std::vector<size_t> first_rows;
    for (size_t row = 0; row < rows; ++row) {
        if (interrupt_requested_at(row)) [[unlikely]] break;  // the rows left unlisted, for the caller's check point
        if (blanks == BlankKeys::Unmatched && keys.has_blank(row)) continue;
        bool inserted = false;
        const uint32_t id = m_index.find_or_insert(
            keys.hash(row), [&](uint32_t known) { return keys.same(first_rows[known], keys, row); }, inserted);
        if (inserted) first_rows.push_back(row);
        id_of_row[row] = id;
    }
    m_offsets.assign(first_rows.size() + 1, 0);
    for (uint32_t id : id_of_row)
        if (id != UINT32_MAX) ++m_offsets[id + 1];
    for (size_t id = 0; id < first_rows.size(); ++id) m_offsets[id + 1] += m_offsets[id];
    m_rows.resize(m_offsets.back());
    std::vector<size_t> next(m_offsets.begin(), m_offsets.end() - 1);
    for (size_t row = 0; row < rows; ++row)
        if (id_of_row[row] != UINT32_MAX) m_rows[next[id_of_row[row]]++] = row;
}

std::optional<uint32_t> RowMatches::find(const RowKeys& probe, size_t row) const {
    if (m_blanks == BlankKeys::Unmatched && probe.has_blank(row)) return std::nullopt;
    return m_index.find(probe.hash(row),
                        [&](uint32_t id) { return m_keys.same(m_rows[m_offsets[id]], probe, row); });
}

std::span<const size_t> RowMatches::matches(const RowKeys& probe, size_t row) const {
    const std::optional<uint32_t> id = find(probe, row);
    if (!id) return {};
    return std::span<const size_t>(m_rows.data() + m_offsets[*id], m_offsets[*id + 1] - m_offsets[*id]);
}

}  // namespace yolt
