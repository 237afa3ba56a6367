/*
 * Works out the order of table rows under several sort keys without moving any row.
 * sorted_row_positions first reads each key column into a PreparedKey, then sorts row positions
 * stably, and the first key that tells two rows apart decides. sort_rows_less answers the same
 * question for a single pair straight from the values. The two paths must agree, so a change to
 * the rules for blanks or direction belongs in both compare_key and PreparedKey::compare.
 */
#include "engine/functions/sort_orders.hpp"

#include <cstdint>
#include <string_view>

#include "engine/functions/stable_sort.hpp"
#include "engine/ground/error.hpp"

namespace yolt {
namespace {

// Incomparable values count as equal, so the next key decides, or else the input order. Such a
// test need not be transitive, which is why the sort used here must tolerate that.
ValueOrder key_order(const Value& x, const Value& y) {
    const ValueOrder order = compare_values(x, y);
    return order == ValueOrder::Incomparable ? ValueOrder::Equal : order;
}

// -1, 0 or 1 for one key of two rows, blanks last, direction applied.
int compare_key(const Value& x, const Value& y, bool descending) {
    const bool x_blank = x.is_blank();
    const bool y_blank = y.is_blank();
    // Blanks are settled before the direction is applied, so they stay last in a descending sort
    // too.
    if (x_blank || y_blank) return x_blank == y_blank ? 0 : (x_blank ? 1 : -1);
    ValueOrder order = key_order(x, y);
    if (descending) order = reverse_order(order);
    return order == ValueOrder::Less ? -1 : (order == ValueOrder::Greater ? 1 : 0);
}

// A key column read in the form its values allow: every non-blank value an int (compared as
// ints), a text (bytes) or a date (days); any other mix goes through `compare_values`.
struct PreparedKey {
    enum class Form : uint8_t { Ints, Texts, Days, Values };
    Form form = Form::Values;
    bool descending = false;
    std::vector<int64_t> ints;  // ints or days
    // These views do not own their bytes, so the key column must outlive the prepared key.
    std::vector<std::string_view> texts;
    std::vector<uint8_t> blank;
    const ValueList* values = nullptr;

    int compare(size_t a, size_t b) const {
        if (form == Form::Values) return compare_key((*values)[a], (*values)[b], descending);
        if (blank[a] || blank[b]) return blank[a] == blank[b] ? 0 : (blank[a] ? 1 : -1);
        int sign = 0;
        if (form == Form::Texts) {
            const int c = texts[a].compare(texts[b]);
            sign = c < 0 ? -1 : (c > 0 ? 1 : 0);
        } else {
            sign = ints[a] < ints[b] ? -1 : (ints[a] > ints[b] ? 1 : 0);
        }
        return descending ? -sign : sign;
    }
};

PreparedKey prepare_key(const SortKey& key, size_t rows) {
    PreparedKey prepared;
    prepared.descending = key.descending;
    prepared.values = key.values;
    const ValueList& values = *key.values;
    std::optional<ValueKind> kind;
    bool plain = true;
    // The first pass looks for one kind shared by all non-blank values. The values 3, blank, 7
    // qualify as ints; 3 and 2.5 do not, because a decimal is not usable here, and the key keeps
    // the Values form.
    for (size_t row = 0; row < rows && plain; ++row) {
        const Value& value = values[row];
        if (value.is_blank()) continue;
        const bool usable = value.is_int() || value.is(ValueKind::Text) || value.is(ValueKind::Date);
        if (!usable || (kind && *kind != value.kind())) plain = false;
        kind = value.kind();
    }
    // A column of blanks has no kind and also stays in the Values form, where all its rows compare
    // equal.
    if (!plain || !kind) return prepared;
    prepared.blank.resize(rows);
    if (*kind == ValueKind::Text) {
        prepared.form = PreparedKey::Form::Texts;
        prepared.texts.resize(rows);
    } else {
        prepared.form = *kind == ValueKind::Date ? PreparedKey::Form::Days : PreparedKey::Form::Ints;
        prepared.ints.resize(rows);
    }
    for (size_t row = 0; row < rows; ++row) {
        const Value& value = values[row];
        if (value.is_blank()) {
            // The row's slot in ints or texts keeps its default, which compare never reads because
            // it looks at the blank flag first.
            prepared.blank[row] = 1;
        } else if (prepared.form == PreparedKey::Form::Texts) {
            prepared.texts[row] = value.as_text();
        } else if (prepared.form == PreparedKey::Form::Days) {
            prepared.ints[row] = value.as_date().days;
        } else {
            prepared.ints[row] = value.as_int();
        }
    }
    return prepared;
}

}  // namespace

bool sort_rows_less(std::span<const SortKey> keys, size_t a, size_t b) {
    for (const SortKey& key : keys) {
        const int c = compare_key((*key.values)[a], (*key.values)[b], key.descending);
        if (c != 0) return c < 0;
    }
    return false;
}

std::vector<size_t> sorted_row_positions(std::span<const SortKey> keys, size_t rows) {
    std::vector<PreparedKey> prepared;
    prepared.reserve(keys.size());
    for (const SortKey& key : keys) {
        // prepare_key indexes each column up to rows without a test of its own. A longer column is
        // allowed, and its extra values are ignored.
        YOLT_CHECK(key.values && key.values->size() >= rows);
        prepared.push_back(prepare_key(key, rows));
    }
    return stable_sorted_positions(rows, [&prepared](size_t a, size_t b) {
        for (const PreparedKey& key : prepared) {
            const int c = key.compare(a, b);
            if (c != 0) return c < 0;
        }
        return false;
    });
}

}  // namespace yolt
