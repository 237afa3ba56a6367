#pragma once
// The table value ordering shared by sorting, ranking, grouping, min and max: a partial,
// allocation-free comparison of two values (numbers across kinds, fractions exactly, texts by
// bytes, calendar values chronologically, quantities by amount), and the `sort_by` builtin.
// This is not the structural ordering of `value_partial_cmp`.
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/run/builtin.hpp"
#include "engine/values/value.hpp"

namespace yolt {

enum class ValueOrder : uint8_t { Less, Equal, Greater, Incomparable };

// Never fails, never allocates, never looks inside collections.
ValueOrder compare_values(const Value& a, const Value& b);

// `compare_values` for two non-blank items of one typed layout (booleans and chars have no
// ordering and no overload here).
template <class T>
ValueOrder order_of(const T& a, const T& b) {
    if (a < b) return ValueOrder::Less;
    if (b < a) return ValueOrder::Greater;
    return ValueOrder::Equal;
}
inline ValueOrder order_of_sign(int sign) {
    if (sign < 0) return ValueOrder::Less;
    if (sign > 0) return ValueOrder::Greater;
    return ValueOrder::Equal;
}
inline ValueOrder compare_items(int64_t a, int64_t b) { return order_of(a, b); }
inline ValueOrder compare_items(const Decimal& a, const Decimal& b) { return order_of_sign(Decimal::compare(a, b)); }
inline ValueOrder compare_items(Date a, Date b) { return order_of(a.days, b.days); }
inline ValueOrder compare_items(DateTime a, DateTime b) {
    if (a.days != b.days) return order_of(a.days, b.days);
    return order_of(a.nanos, b.nanos);
}
inline ValueOrder compare_items(Time a, Time b) { return order_of(a.nanos, b.nanos); }
// Byte order: char_traits<char> compares as unsigned char.
inline ValueOrder compare_items(std::string_view a, std::string_view b) { return order_of_sign(a.compare(b)); }

// Less <-> Greater; Equal and Incomparable unchanged.
inline ValueOrder reverse_order(ValueOrder order) {
    switch (order) {
        case ValueOrder::Less: return ValueOrder::Greater;
        case ValueOrder::Greater: return ValueOrder::Less;
        case ValueOrder::Equal:
        case ValueOrder::Incomparable: return order;
    }
    return order;
}

// Whether key `a` goes before key `b` in a sort: blank keys last in both directions, an
// incomparable pair keeps its order, `descending` reverses the comparison (not the result).
inline bool key_goes_before(const Value& a, const Value& b, bool descending) {
    if (a.is_blank()) return false;
    if (b.is_blank()) return true;
    ValueOrder order = compare_values(a, b);
    if (descending) order = reverse_order(order);
    return order == ValueOrder::Less;
}

// Picking a value by comparison (min, max, and their forms in summarize, groupby, pivot and the
// running windows) orders amounts only within one unit, as the comparison operators do: the
// operators' own error ("Cannot compare EUR and USD; convert one first.") when `a` and `b` are
// quantities of different units, nothing for any other pair. Sorting keeps `compare_values`.
Status check_picked_units(const Value& a, const Value& b);
// The same over a list: every quantity against the first one.
Status check_picked_units(std::span<const Value> values);

// `sort_by(values, keys[, "asc" | "desc"])`, registered with the table operations.
void register_sort_by(BuiltinRegistry& registry);

}  // namespace yolt
