/*
 * Copies cells between columns and joins runs of cells into one column, keeping the compact typed
 * layout where it can. concatenated_cells looks at the layouts of its runs and chooses a path:
 * runs of one typed layout are appended as raw items with a merged blank mask, texts are joined as
 * dictionary codes or as bytes with offsets, and a mixture goes cell by cell through an
 * ElementsBuilder. Runs that add only blanks fit into whichever path the others choose. The
 * remaining functions make row lists for repeating rows, count blanks and build an array type.
 */
#include "engine/tables/cells.hpp"

#include <optional>
#include <string>

namespace yolt {

void push_cell(ElementsBuilder& out, const Elements& cells, size_t row) {
    // Blanks are handled before the layout, because the item in a blank slot of a typed column is
    // not a real value.
    if (cells.is_blank(row)) {
        out.push_blank();
        return;
    }
    switch (cells.layout()) {
        // Text and int have push methods of their own, so these cells need no boxed Value in
        // between; the typed layouts grouped below go through at().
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
    // The mask matters only for typed layouts, as boxed cells carry blank as a value. Asking any()
    // once spares columns without blanks the test on each row.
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
            // Blank values are pushed like the others here, since the boxed value itself says that
            // it is blank.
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

namespace {

// These overloads let joined_items pick the Elements constructor from the item type alone: uint8_t
// means bools and uint32_t means chars. Both arguments are moved on, not copied.
Elements typed_from(Items<int64_t> items, BlankMask blanks) { return Elements::from_ints(std::move(items), std::move(blanks)); }
Elements typed_from(Items<Decimal> items, BlankMask blanks) {
    return Elements::from_decimals(std::move(items), std::move(blanks));
}
Elements typed_from(Items<uint8_t> items, BlankMask blanks) { return Elements::from_bools(std::move(items), std::move(blanks)); }
Elements typed_from(Items<DateItem> items, BlankMask blanks) { return Elements::from_dates(std::move(items), std::move(blanks)); }
Elements typed_from(Items<DateTime> items, BlankMask blanks) {
    return Elements::from_datetimes(std::move(items), std::move(blanks));
}
Elements typed_from(Items<Time> items, BlankMask blanks) { return Elements::from_times(std::move(items), std::move(blanks)); }
Elements typed_from(Items<uint32_t> items, BlankMask blanks) {
    return Elements::from_chars(std::move(items), std::move(blanks));
}

// A run that adds only blanks: none given, or boxed cells that are all blank.
bool blank_run(const CellRun& run) {
    // Missing cells give true and typed cells give false, even if their mask marks every row,
    // because typed items can be appended together with that mask. Only boxed cells need the scan
    // below, and a boxed run without rows counts as blank.
    if (!run.cells || run.cells->is_typed()) return !run.cells;
    for (const Value& value : run.cells->values())
        if (!value.is_blank()) return false;
    return true;
}

void mark_blanks(BlankMask& blanks, size_t at, const CellRun& run, bool whole) {
    // A whole blank run may have no cells at all, so this branch has to return before run.cells is
    // read.
    if (whole) {
        for (size_t row = 0; row < run.rows; ++row) blanks.set(at + row);
        return;
    }
    const BlankMask& own = run.cells->blank_mask();
    if (!own.any()) return;
    // Rows move by the run's start in the output: with at 5, a blank in the run's row 2 sets bit
    // 7.
    for (size_t row = 0; row < run.rows; ++row)
        if (own.test(row)) blanks.set(at + row);
}

// The items of the runs end to end, `items_of(run)` giving a run's span, with their blank
// mask; a blank run's slots are left for the constructor, which fills every blank slot.
template <class Item, class ItemsOf>
std::pair<Items<Item>, BlankMask> joined(std::span<const CellRun> runs, size_t total, ItemsOf items_of) {
    Items<Item> items;
    items.reserve(total);
    BlankMask blanks;
    for (const CellRun& run : runs) {
        // The start is taken before anything is appended, since mark_blanks needs the position of
        // the run's first row.
        const size_t at = items.size();
        const bool whole = blank_run(run);
        if (whole) {
            items.resize(at + run.rows);
        } else {
            const std::span<const Item> own = items_of(run);
            items.insert(items.end(), own.begin(), own.end());
        }
        mark_blanks(blanks, at, run, whole);
    }
    return {std::move(items), std::move(blanks)};
}

template <class Item>
Elements joined_items(std::span<const CellRun> runs, size_t total) {
    auto [items, blanks] = joined<Item>(runs, total, [](const CellRun& run) {
        std::span<const Item> own;
        // The visitor is compiled for every view type, and if constexpr keeps the assignment to
        // the one that matches Item. Callers must have checked the layout, because a run of
        // another layout would leave the span empty.
        visit_elements(*run.cells, [&](auto view) {
            if constexpr (std::is_same_v<decltype(view), std::span<const Item>>) own = view;
        });
        return own;
    });
    return typed_from(std::move(items), std::move(blanks));
}

// The runs' texts all coded with one dictionary (blank runs aside): that dictionary.
Rc<TextDictionary> shared_dictionary(std::span<const CellRun> runs) {
    Rc<TextDictionary> shared;
    for (const CellRun& run : runs) {
        if (blank_run(run)) continue;
        Rc<TextDictionary> own = run.cells->text_dictionary();
        // Dictionaries are compared by identity, not content. One run of uncoded text, or a second
        // dictionary, gives null and sends the caller to the byte path.
        if (!own || (shared && shared.get() != own.get())) return nullptr;
        shared = std::move(own);
    }
    return shared;
}

// Codes at two bytes where every run's are, else at four.
template <class Code>
Elements joined_codes_as(std::span<const CellRun> runs, size_t total, Rc<TextDictionary> dictionary) {
    Items<Code> codes;
    codes.reserve(total);
    BlankMask blanks;
    for (const CellRun& run : runs) {
        const size_t at = codes.size();
        const bool whole = blank_run(run);
        if (whole) {
            codes.resize(at + run.rows);
        } else {
            // The codes can be appended as they are, because all runs index the same dictionary.
            // The source may have either width; joined_codes picks the two-byte form only if no
            // run is wide, so no code is cut off.
            run.cells->texts().codes().visit([&](auto own) { codes.insert(codes.end(), own.begin(), own.end()); });
        }
        mark_blanks(blanks, at, run, whole);
    }
    return Elements::from_text_dictionary(std::move(dictionary), std::move(codes), std::move(blanks));
}

Elements joined_codes(std::span<const CellRun> runs, size_t total, Rc<TextDictionary> dictionary) {
    bool narrow = true;
    for (const CellRun& run : runs)
        if (!blank_run(run) && run.cells->texts().codes().wide()) narrow = false;
    if (narrow) return joined_codes_as<uint16_t>(runs, total, std::move(dictionary));
    return joined_codes_as<uint32_t>(runs, total, std::move(dictionary));
}

Elements joined_texts(std::span<const CellRun> runs, size_t total) {
    // A shared dictionary is tried first, since joining codes copies no text bytes.
    if (Rc<TextDictionary> dictionary = shared_dictionary(runs)) return joined_codes(runs, total, std::move(dictionary));
    Items<char> bytes;
    Items<uint64_t> offsets;
    // Row r occupies the bytes from offsets[r] to offsets[r + 1], hence one more offset than rows
    // and the leading 0.
    offsets.reserve(total + 1);
    offsets.push_back(0);
    BlankMask blanks;
    for (const CellRun& run : runs) {
        const size_t at = offsets.size() - 1;
        const bool whole = blank_run(run);
        if (whole) {
            // Blank rows repeat the current end of the bytes, which makes them texts of length
            // zero and keeps the offsets in step with the rows.
            offsets.insert(offsets.end(), run.rows, bytes.size());
        } else if (run.cells->texts().is_coded()) {
            // Coded texts are looked up in a dictionary and do not lie end to end in row order, so
            // they are copied one at a time.
            const TextSpan texts = run.cells->texts();
            for (size_t row = 0; row < run.rows; ++row) {
                bytes.insert(bytes.end(), texts[row].begin(), texts[row].end());
                offsets.push_back(bytes.size());
            }
        } else if (run.rows > 0) {
            // Reached only with at least one row, because offset(0) and texts[0] are read. The
            // run's bytes are contiguous and are copied in one insert.
            const TextSpan texts = run.cells->texts();
            const uint64_t base = texts.offset(0);
            const uint64_t shift = bytes.size();
            bytes.insert(bytes.end(), texts[0].data(), texts[0].data() + (texts.offset(run.rows) - base));
            // Offsets are rebased from the run's own start to the output's. With base 10, shift
            // 100 and source offsets 10, 13, 17, the values pushed are 103 and 107.
            for (size_t row = 1; row <= run.rows; ++row) offsets.push_back(shift + texts.offset(row) - base);
        }
        mark_blanks(blanks, at, run, whole);
    }
    return Elements::from_text_bytes(std::move(bytes), std::move(offsets), std::move(blanks));
}

}  // namespace

Elements concatenated_cells(std::span<const CellRun> runs) {
    size_t total = 0;
    std::optional<ElementLayout> layout;
    bool typed = true;
    for (const CellRun& run : runs) {
        total += run.rows;
        // Blank runs add to the row total but have no say in the layout, so they do not force the
        // slow path.
        if (blank_run(run)) continue;
        const ElementLayout own = run.cells->layout();
        // One boxed run, or two runs with different layouts, turns typed off for good, since the
        // flag feeds into its own next value.
        typed = typed && own != ElementLayout::Boxed && (!layout || *layout == own);
        layout = own;
    }
    // If all runs are blank, layout is still empty and the builder below makes the column.
    if (typed && layout) {
        switch (*layout) {
            case ElementLayout::Int: return joined_items<int64_t>(runs, total);
            case ElementLayout::Decimal: return joined_items<Decimal>(runs, total);
            case ElementLayout::Bool: return joined_items<uint8_t>(runs, total);
            case ElementLayout::Date: return joined_items<DateItem>(runs, total);
            case ElementLayout::DateTime: return joined_items<DateTime>(runs, total);
            case ElementLayout::Time: return joined_items<Time>(runs, total);
            case ElementLayout::Char: return joined_items<uint32_t>(runs, total);
            case ElementLayout::Text: return joined_texts(runs, total);
            case ElementLayout::Boxed: break;
        }
    }
    ElementsBuilder cells(total);
    for (const CellRun& run : runs) {
        if (run.cells) {
            // This pushes all the cells of the run, so run.rows has to equal their number for the
            // total to be right.
            push_cells(cells, *run.cells);
        } else {
            for (size_t row = 0; row < run.rows; ++row) cells.push_blank();
        }
    }
    return cells.finish();
}

std::vector<size_t> repeat_each_positions(size_t rows, size_t times) {
    std::vector<size_t> positions;
    positions.reserve(rows * times);
    // With 3 rows and 2 times the result is 0, 0, 1, 1, 2, 2. Paired with repeat_run_positions(2,
    // 3), which gives 0, 1, 0, 1, 0, 1, it lists each combination of 3 rows with 2 rows once.
    for (size_t row = 0; row < rows; ++row) positions.insert(positions.end(), times, row);
    return positions;
}

std::vector<size_t> repeat_run_positions(size_t rows, size_t times) {
    std::vector<size_t> positions;
    positions.reserve(rows * times);
    // The whole run is repeated in order: 3 rows and 2 times give 0, 1, 2, 0, 1, 2. Zero rows or
    // zero times give an empty list.
    for (size_t round = 0; round < times; ++round)
        for (size_t row = 0; row < rows; ++row) positions.push_back(row);
    return positions;
}

size_t blank_count(const Elements& cells) {
    // Typed columns are counted from the mask, while boxed ones have to be scanned value by value.
    if (cells.is_typed()) return cells.blank_mask().count();
    size_t blanks = 0;
    for (const Value& value : cells.values()) blanks += value.is_blank() ? 1 : 0;
    return blanks;
}

// The element type is stored as the single field of the array type, without a label.
Type array_type_of(Type element) { return Type::with_fields("array", {TypeField{std::nullopt, element}}); }

}  // namespace yolt
