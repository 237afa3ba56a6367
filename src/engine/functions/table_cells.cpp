/*
 * Moves cells out of one column of elements into a builder and answers small questions about such
 * columns. The two copying functions choose their path by the column's layout: text and integers
 * go through direct typed pushes, boxed values are pushed as they are, and the remaining layouts
 * go through a Value. The position lists they sit beside are plain row numbers, for repeating the
 * rows of a table.
 */
#include "engine/functions/table_cells.hpp"

namespace yolt {

void push_cell(ElementsBuilder& out, const Elements& cells, size_t row) {
    // Blankness is settled before the layout is looked at, because texts() and ints() are read
    // below without asking whether the row holds a real value.
    if (cells.is_blank(row)) {
        out.push_blank();
        return;
    }
    switch (cells.layout()) {
        case ElementLayout::Text: out.push_text(cells.texts()[row]); return;
        case ElementLayout::Int: out.push_int(cells.ints()[row]); return;
        case ElementLayout::Boxed: out.push(cells.values()[row]); return;
        case ElementLayout::Decimal:
        case ElementLayout::Bool:
        case ElementLayout::Date:
        case ElementLayout::DateTime:
        case ElementLayout::Time:
        case ElementLayout::Char: out.push(cells.at(row)); return;
    }
}

void push_cells(ElementsBuilder& out, const Elements& cells) {
    const BlankMask& blanks = cells.blank_mask();
    // Asking any() once spares the per-row mask test in columns without blanks. The mask counts
    // only for typed layouts; boxed blanks travel as ordinary values.
    const bool any_blank = cells.is_typed() && blanks.any();
    switch (cells.layout()) {
        case ElementLayout::Text: {
            const TextSpan texts = cells.texts();
            for (size_t row = 0; row < texts.size(); ++row) {
                if (any_blank && blanks.test(row)) {
                    out.push_blank();
                } else {
                    out.push_text(texts[row]);
                }
            }
            return;
        }
        case ElementLayout::Int: {
            const std::span<const int64_t> ints = cells.ints();
            for (size_t row = 0; row < ints.size(); ++row) {
                if (any_blank && blanks.test(row)) {
                    out.push_blank();
                } else {
                    out.push_int(ints[row]);
                }
            }
            return;
        }
        case ElementLayout::Boxed:
            for (const Value& value : cells.values()) out.push(value);
            return;
        case ElementLayout::Decimal:
        case ElementLayout::Bool:
        case ElementLayout::Date:
        case ElementLayout::DateTime:
        case ElementLayout::Time:
        case ElementLayout::Char:
            for (size_t row = 0; row < cells.size(); ++row) out.push(cells.at(row));
            return;
    }
}

// With 3 rows and 2 times this gives 0, 0, 1, 1, 2, 2.
std::vector<size_t> repeat_each_positions(size_t rows, size_t times) {
    std::vector<size_t> positions;
    positions.reserve(rows * times);
    for (size_t row = 0; row < rows; ++row) positions.insert(positions.end(), times, row);
    return positions;
}

// With 3 rows and 2 times this gives 0, 1, 2, 0, 1, 2.
std::vector<size_t> repeat_run_positions(size_t rows, size_t times) {
    std::vector<size_t> positions;
    positions.reserve(rows * times);
    for (size_t round = 0; round < times; ++round)
        for (size_t row = 0; row < rows; ++row) positions.push_back(row);
    return positions;
}

size_t blank_count(const Elements& cells) {
    if (cells.is_typed()) return cells.blank_mask().count();
    size_t blanks = 0;
    // Boxed columns keep their blanks among the values, so they have to be counted one by one.
    for (const Value& value : cells.values()) blanks += value.is_blank() ? 1 : 0;
    return blanks;
}

Type array_type_of(Type element) { return Type::with_fields("array", {TypeField{std::nullopt, element}}); }

}  // namespace yolt
