/*
 * Orders pairs of values and builds the sort_by builtin on that order. For sort_by, the type check
 * runs on the argument types and the literal direction; evaluation then turns the keys into a list
 * of positions and gathers the values in that order. Keys held as one typed layout or as uniform
 * boxed ints or texts are sorted next to their positions, while other boxed keys go through
 * key_goes_before. The unit checks are separate from compare_values, which ignores units, so code
 * that picks a value must call them itself.
 */
#include "engine/functions/value_ordering.hpp"

#include <optional>
#include <span>
#include <type_traits>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/functions/builtin_args.hpp"
#include "engine/functions/stable_sort.hpp"
#include "engine/operators/number_arithmetic.hpp"

namespace yolt {
namespace {

ValueOrder compare_numbers(const Value& a, const Value& b) {
    // Two ints are compared directly; as soon as one side is a decimal, the other is converted so
    // that both meet as Decimal.
    if (a.is_int() && b.is_int()) return order_of(a.as_int(), b.as_int());
    const Decimal left = a.is_int() ? Decimal::from_int(a.as_int()) : a.as_decimal();
    const Decimal right = b.is_int() ? Decimal::from_int(b.as_int()) : b.as_decimal();
    return order_of_sign(Decimal::compare(left, right));
}

// Denominators are positive, so the cross products keep the order without a division.
ValueOrder compare_cross(__int128 left_numerator, __int128 left_denominator, __int128 right_numerator,
                         __int128 right_denominator) {
    // For 1/3 against 1/2 this compares 1 * 2 with 1 * 3, and 2 < 3 gives Less.
    return order_of(left_numerator * right_denominator, right_numerator * left_denominator);
}

// Expects at least one side to be a fraction, which compare_values ensures. That is why an int on
// one side allows reading the other as a fraction without a test. An int n takes part as n/1.
ValueOrder compare_fraction_pair(const Value& a, const Value& b) {
    if (a.is(ValueKind::Fraction) && b.is(ValueKind::Fraction)) {
        const Fraction x = a.as_fraction();
        const Fraction y = b.as_fraction();
        return compare_cross(x.numerator, x.denominator, y.numerator, y.denominator);
    }
    if (a.is_int()) {
        const Fraction y = b.as_fraction();
        return compare_cross(a.as_int(), 1, y.numerator, y.denominator);
    }
    if (b.is_int()) {
        const Fraction x = a.as_fraction();
        return compare_cross(x.numerator, x.denominator, b.as_int(), 1);
    }
    return ValueOrder::Incomparable;  // a decimal against a fraction
}

}  // namespace

ValueOrder compare_values(const Value& a, const Value& b) {
    const ValueKind left = a.kind();
    const ValueKind right = b.kind();
    if (left == ValueKind::Number && right == ValueKind::Number) return compare_numbers(a, b);
    if ((left == ValueKind::Fraction && (right == ValueKind::Fraction || right == ValueKind::Number)) ||
        (left == ValueKind::Number && right == ValueKind::Fraction)) {
        return compare_fraction_pair(a, b);
    }
    // Only numbers and fractions compare across kinds, so this test must stay below the two
    // branches above.
    if (left != right) return ValueOrder::Incomparable;
    switch (left) {
        case ValueKind::Text: return compare_items(std::string_view(a.as_text()), std::string_view(b.as_text()));
        case ValueKind::Date: return compare_items(a.as_date(), b.as_date());
        case ValueKind::DateTime: return compare_items(a.as_datetime(), b.as_datetime());
        case ValueKind::Time: return compare_items(a.as_time(), b.as_time());
        // Only the amounts count: 5 EUR against 3 USD is Greater. check_picked_units is what
        // rejects such a pair.
        case ValueKind::Quantity: return order_of_sign(Decimal::compare(a.as_quantity().value, b.as_quantity().value));
        // Number and Fraction pairs have already returned above. With no default label, a
        // compiler's switch warning can point out a newly added kind that has no case here.
        case ValueKind::Number:
        case ValueKind::Fraction:
        case ValueKind::Bool:
        case ValueKind::Duration:
        case ValueKind::Bitstring:
        case ValueKind::Blob:
        case ValueKind::Color:
        case ValueKind::Complex:
        case ValueKind::Blank:
        case ValueKind::Char:
        case ValueKind::Column:
        case ValueKind::Table:
        case ValueKind::Array:
        case ValueKind::Matrix:
        case ValueKind::ContainerNumber:
        case ValueKind::Type:
        case ValueKind::Struct:
        case ValueKind::Enum:
        case ValueKind::Function:
        case ValueKind::Lazy: return ValueOrder::Incomparable;
    }
    return ValueOrder::Incomparable;
}

Status check_picked_units(const Value& a, const Value& b) {
    if (!a.is(ValueKind::Quantity) || !b.is(ValueKind::Quantity)) return {};
    return check_same_unit("compare", a.as_quantity().unit, b.as_quantity().unit);
}

// Comparing with the first quantity is enough, because units that all equal the first also equal
// each other. Values of other kinds are skipped, and a list with no quantity or just one passes.
Status check_picked_units(std::span<const Value> values) {
    const Value* first = nullptr;
    for (const Value& value : values) {
        if (!value.is(ValueKind::Quantity)) continue;
        if (!first) {
            first = &value;
        } else if (value.as_quantity().unit != first->as_quantity().unit) {
            // The units are known to differ here, so the pair form is called for its error, naming
            // the first quantity's unit before the differing one.
            return check_picked_units(*first, value);
        }
    }
    return {};
}

namespace {

constexpr std::string_view kSortByArgsMessage = "sort_by() takes the values, then an array or column of keys.";
constexpr std::string_view kSortByDirectionMessage = "sort_by()'s direction must be \"asc\" or \"desc\".";

Result<Type> check_sort_by(std::span<const Type> types, const Expr& call) {
    const std::optional<Type> element = sequence_element_type(types[0]);
    if (!element || !sequence_element_type(types[1])) return check_failure(call, std::string(kSortByArgsMessage));
    if (types.size() == 3) {
        // The direction has to be readable from the call expression itself, because this check
        // sees types and not values.
        const std::optional<std::string_view> direction = literal_text_arg(call, 2);
        if (!direction || (*direction != "asc" && *direction != "desc")) {
            return check_failure(call, std::string(kSortByDirectionMessage));
        }
    }
    // The result is an array even when the values come from a column; only the element type
    // carries over.
    return Type::with_fields("array", {TypeField{std::nullopt, *element}});
}

// Sorts (key, position) pairs stably by key; `less` orders two keys.
template <class Key, class Less>
std::vector<size_t> sort_pairs(std::vector<std::pair<Key, size_t>>& pairs, bool descending, Less less) {
    // Descending swaps the operands instead of reversing the sorted list, which keeps ties in
    // their original order. Keys 2, 1, 2 give positions 0, 2, 1; reversing the ascending 1, 0, 2
    // would give 2, 0, 1.
    if (descending) {
        stable_merge_sort(pairs, [&](const auto& a, const auto& b) { return less(b.first, a.first); });
    } else {
        stable_merge_sort(pairs, [&](const auto& a, const auto& b) { return less(a.first, b.first); });
    }
    std::vector<size_t> order;
    order.reserve(pairs.size());
    for (const auto& pair : pairs) order.push_back(pair.second);
    return order;
}

// Boxed keys of one kind sort as (key, position) pairs: the same order as `key_goes_before`,
// with the keys next to their positions in memory.
template <class Key, class Read, class Less>
std::optional<std::vector<size_t>> sort_uniform_keys(std::span<const Value> keys, bool descending, Read read, Less less) {
    std::vector<std::pair<Key, size_t>> pairs;
    pairs.reserve(keys.size());
    for (size_t position = 0; position < keys.size(); ++position) {
        std::optional<Key> key = read(keys[position]);
        // One key of another kind, a blank included, abandons the attempt. Only the local pairs
        // are lost, so the caller can still sort the untouched keys the general way.
        if (!key) return std::nullopt;
        pairs.emplace_back(*key, position);
    }
    return sort_pairs(pairs, descending, less);
}

// The first key decides which fast path is tried. Keys 1, 2, 2.5 start as ints, fail at the third
// and fall through to the general sort; a leading blank or decimal goes there at once, as does an
// empty list.
std::vector<size_t> sorted_boxed_positions(std::span<const Value> keys, bool descending) {
    if (!keys.empty() && keys.front().is_int()) {
        auto ints = sort_uniform_keys<int64_t>(
            keys, descending, [](const Value& v) { return v.is_int() ? std::optional<int64_t>(v.as_int()) : std::nullopt; },
            [](int64_t a, int64_t b) { return a < b; });
        if (ints) return std::move(*ints);
    }
    if (!keys.empty() && keys.front().is(ValueKind::Text)) {
        auto texts = sort_uniform_keys<std::string_view>(
            keys, descending,
            [](const Value& v) {
                return v.is(ValueKind::Text) ? std::optional<std::string_view>(v.as_text()) : std::nullopt;
            },
            [](std::string_view a, std::string_view b) { return a < b; });
        if (texts) return std::move(*texts);
    }
    // Incomparable pairs count as ties, so this predicate is not a strict weak ordering over mixed
    // keys: 1 ties with "a" and "a" with 2, yet 1 goes before 2. std::stable_sort requires such an
    // ordering and could not simply take its place.
    return stable_sorted_positions(keys.size(),
                                   [&](size_t i, size_t j) { return key_goes_before(keys[i], keys[j], descending); });
}

// Typed keys: the non-blank ones sort as (key, position) pairs and the blank ones follow in
// their order, as `key_goes_before` places them. Booleans and chars have no ordering, so their
// non-blank keys keep their order.
template <class Items>
std::vector<size_t> sorted_typed_positions(Items items, const BlankMask& blanks, bool descending) {
    using Key = std::decay_t<decltype(items[0])>;
    const bool any_blank = blanks.any();
    std::vector<size_t> blank_positions;
    std::vector<size_t> order;
    // These item types would convert to int64_t and be ordered as numbers by compare_items, so
    // they are kept away from it. `descending` has no effect here: true, blank, false gives
    // positions 0, 2, 1 either way.
    if constexpr (std::is_same_v<Key, uint8_t> || std::is_same_v<Key, uint32_t>) {
        order.reserve(items.size());
        for (size_t position = 0; position < items.size(); ++position) {
            (any_blank && blanks.test(position) ? blank_positions : order).push_back(position);
        }
    } else {
        std::vector<std::pair<Key, size_t>> pairs;
        pairs.reserve(items.size());
        for (size_t position = 0; position < items.size(); ++position) {
            if (any_blank && blanks.test(position)) {
                blank_positions.push_back(position);
            } else {
                pairs.emplace_back(items[position], position);
            }
        }
        order = sort_pairs(pairs, descending,
                           [](const Key& a, const Key& b) { return compare_items(a, b) == ValueOrder::Less; });
    }
    // Blanks never enter the sort, so the direction cannot move them: keys 3, blank, 1 give 2, 0,
    // 1 ascending and 0, 2, 1 descending.
    order.insert(order.end(), blank_positions.begin(), blank_positions.end());
    return order;
}

// The layout is chosen at compile time for each item type that visit_elements passes in. Boxed
// items carry blanks as values, whereas typed items need the separate blank mask.
std::vector<size_t> sorted_key_positions(const Elements& keys, bool descending) {
    return visit_elements(keys, [&](auto items) {
        if constexpr (std::is_same_v<decltype(items), std::span<const Value>>) {
            return sorted_boxed_positions(items, descending);
        } else {
            return sorted_typed_positions(items, keys.blank_mask(), descending);
        }
    });
}

Result<Value> eval_sort_by(std::span<Value> args) {
    const Elements* values = sequence_elements(args[0]);
    const Elements* keys = sequence_elements(args[1]);
    if (!values || !keys) return error_new(std::string(kSortByArgsMessage));
    // The type check does not compare lengths, so it is done here, before any position found among
    // the keys is used to index the values.
    if (values->size() != keys->size()) {
        return error_with(ErrorCategory::Value, fmt::format("sort_by() needs one key per value ({} values, {} keys).",
                                                            values->size(), keys->size()));
    }
    // Anything other than the text "desc" sorts ascending, including a missing third argument.
    const bool descending = args.size() == 3 && args[2].is(ValueKind::Text) && args[2].as_text() == "desc";
    // Each entry is the source position of the next result element. Values a, b, c with keys 3, 1,
    // 2 give the order 1, 2, 0 and the result b, c, a.
    const std::vector<size_t> order = sorted_key_positions(*keys, descending);
    // The elements come from a collection of this element type, so they need no new check.
    return Value::array(values->gather(order), sequence_value_element_type(args[0]));
}

}  // namespace

// The minimum of two arguments matters to both callbacks: they read the first two entries without
// testing the count, and look for a third only when there are exactly three.
void register_sort_by(BuiltinRegistry& registry) {
    struct Row {
        const char* name;
        uint32_t min_args;
        std::optional<uint32_t> max_args;
        CheckFn check;
        EagerFn eval;
    };
    const Row rows[] = {
        {"sort_by", 2, 3, check_sort_by, eval_sort_by},
    };
    for (const Row& row : rows) registry.insert(builtin_new(row.name, row.min_args, row.max_args, row.check, row.eval));
}

}  // namespace yolt
