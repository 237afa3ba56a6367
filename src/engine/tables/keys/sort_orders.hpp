#pragma once
// The stable orders of rows and values that sorting, ranking, `sort_by` and `profile` use,
// all on the table value ordering (`compare_values`) and the one stable merge sort
// (stable_sort.hpp). Elements that an order does not separate keep their input order, so a
// descending sort is not the reverse of an ascending one; blank keys go last either way.
//
// Rows are sorted as machine-word positions over key columns computed once per row (one
// value per row and key); the caller moves the rows once, afterwards (`take_rows`).
#include <cstddef>
#include <span>
#include <vector>

#include "engine/functions/value_ordering.hpp"
#include "engine/values/item_buffer.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// One sort key: a value per row, and its direction.
struct SortKey {
    const Elements* values = nullptr;
    bool descending = false;
};

// Row order: keys in the order given; a blank key goes after every non-blank one (two blanks
// decide nothing); an incomparable pair counts as equal on that key; the direction reverses
// the comparison. Rows tied on every key keep their order.
bool sort_rows_less(std::span<const SortKey> keys, size_t a, size_t b);
// The row positions 0 ... rows-1 in that order. Key columns whose values share one plain
// kind (ints, texts, dates ...) are compared without going through `compare_values`, with
// the same result. Every step reads the interrupt flag every few thousand rows or steps, and
// an interrupt cuts the work short: the positions are then in no particular order, or none at
// all, and the caller's check point reports it.
Items<size_t> sorted_row_positions(std::span<const SortKey> keys, size_t rows);

// Value order of an array or column (its elements are never blank).
inline bool sort_values_less(const Value& a, const Value& b, bool descending) {
    ValueOrder order = compare_values(a, b);
    if (descending) order = reverse_order(order);
    return order == ValueOrder::Less;
}
// Window value order (blank values are left out before sorting).
inline bool window_value_less(const Value& a, const Value& b, bool descending) { return sort_values_less(a, b, descending); }
// Value order of `profile`: always ascending.
inline bool profile_value_less(const Value& a, const Value& b) { return compare_values(a, b) == ValueOrder::Less; }
// The key order of `sort_by` is `key_goes_before` (value_ordering.hpp); the member order of
// union types is applied by `make_union` itself.

}  // namespace yolt
