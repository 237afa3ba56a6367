/*
 * Finds the smallest or largest element of a collection and builds the min and max builtins on
 * that search. pick_value() chooses a position according to how the elements are stored, by
 * arithmetic for an int run and by a pick_position() scan for layouts with an ordering.
 * eval_min_max() gathers the arguments into one collection, checks the units of boxed values,
 * calls the picker and reads the chosen element. check_min_max() settles the static type, and the
 * evaluation converts an int to a decimal where the two are mixed.
 */
#include "engine/functions/minmax.hpp"

#include <memory>
#include <type_traits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/functions/builtin_args.hpp"
#include "engine/functions/registrars.hpp"
#include "engine/functions/value_ordering.hpp"

namespace yolt {

namespace {

// The scan of min (`max` false) and max over `count` elements: an element replaces the one
// chosen so far when the chosen one is greater (min) or not greater (max).
template <class Order>
size_t pick_position(size_t count, bool max, Order order) {
    // Equal and incomparable pairs both count as not greater, so min keeps the earlier element and
    // max takes the later one. For 3, 1, 1, 3, min chooses position 1 and max position 3. The
    // result is 0 even when count is 0, so callers must rule out an empty list.
    size_t chosen = 0;
    for (size_t index = 1; index < count; ++index) {
        const bool greater = order(chosen, index) == ValueOrder::Greater;
        if (greater != max) chosen = index;
    }
    return chosen;
}

std::optional<size_t> pick_value(const Elements& values, bool max) {
    // This also protects the `count - 1` and `size() - 1` below from wrapping around. For an int
    // run the answer is one of its two ends: 10, 7, 4 has a negative step, so min takes the last
    // position and max the first.
    if (values.empty()) return std::nullopt;
    // A run's items are distinct and ordered by its step.
    if (const std::optional<IntRun> run = values.int_run()) return (run->step > 0) == max ? run->count - 1 : 0;
    return visit_elements(values, [&](auto items) -> size_t {
        using Items = decltype(items);
        // Boxed elements can differ in kind from one another, so they go through the general
        // comparison; the typed layouts below compare their raw items.
        if constexpr (std::is_same_v<Items, std::span<const Value>>) {
            return pick_position(items.size(), max, [&](size_t a, size_t b) { return compare_values(items[a], items[b]); });
        } else if constexpr (std::is_same_v<Items, std::span<const uint8_t>> ||
                             std::is_same_v<Items, std::span<const uint32_t>>) {
            // Booleans and chars have no table ordering: every pair is incomparable.
            return max ? items.size() - 1 : 0;
        } else {
            // In a typed layout a blank is known only from the mask, so its raw item must not be
            // compared. As an incomparable element, a leading blank stays chosen for min and a
            // trailing one is taken for max; callers that want blanks ignored have to drop them
            // beforehand.
            const BlankMask& blanks = values.blank_mask();
            // Asked once, so that a list without blanks skips two mask lookups for each pair.
            const bool any_blank = blanks.any();
            return pick_position(items.size(), max, [&](size_t a, size_t b) {
                if (any_blank && (blanks.test(a) || blanks.test(b))) return ValueOrder::Incomparable;
                return compare_items(items[a], items[b]);
            });
        }
    });
}

}  // namespace

std::optional<size_t> pick_min_value(const Elements& values) { return pick_value(values, false); }
std::optional<size_t> pick_max_value(const Elements& values) { return pick_value(values, true); }

namespace {

using Picker = ValuePicker;
using SharedName = std::shared_ptr<const std::string>;

// Names the types, besides int and decimal, that min and max accept; duration is left out on
// purpose, as check_min_max() explains in its message.
bool is_ordered_scalar_text(std::string_view t) {
    return t == "date" || t == "time" || t == "text" || t == "tonnage" || t == "percent" || t == "datetime" ||
           t == "currency" || t == "fraction";
}

Result<Type> check_min_max(const std::string& name, std::span<const Type> types, const Expr& call) {
    // A single sequence argument is searched itself, and the result has its element type.
    // Otherwise the arguments are the candidates.
    if (types.size() == 1 && is_sequence_type(types[0])) {
        const std::optional<Type> element = sequence_element_type(types[0]);
        const std::string t = element ? fmt_type(*element) : std::string();
        if (t == "int" || t == "decimal" || is_ordered_scalar_text(t)) return *element;
        return check_failure(call, fmt::format("{}() over a column requires a number, date, datetime, time, currency, "
                                               "tonnage, or percent column.",
                                               name));
    }
    // Numbers are settled before the test for identical types, because numeric arguments may mix
    // int and decimal.
    if (const std::optional<Type> number = numbers_type(types)) return *number;
    const std::string first = fmt_type(types[0]);
    if (is_ordered_scalar_text(first)) {
        bool same = true;
        for (Type type : types) same = same && fmt_type(type) == first;
        if (same) return types[0];
    }
    // Reached only once the call is already refused; a duration among the arguments just earns a
    // more specific message.
    for (Type type : types) {
        if (type.is(TypeKind::Duration)) {
            return check_failure(call, fmt::format("{}() does not compare calendar durations: they have no single "
                                                   "ordering (is 1mo more than 30d?).",
                                                   name));
        }
    }
    return check_failure(call, fmt::format("{}() arguments must all have the same type.", name));
}

Result<Value> eval_min_max(Picker picker, std::span<const Value> args) {
    // From here on min(a, b, c) and min over a column are handled alike.
    const Elements values = one_collection(args);
    // Only boxed values hold quantities.
    if (values.layout() == ElementLayout::Boxed) TRY_STATUS(check_picked_units(values.values()));
    const std::optional<size_t> chosen = picker(values);
    if (!chosen) return error_new("Cannot find min/max of empty sequence.");
    Value value = values.at(*chosen);
    // Only a boxed run holds ints beside decimals.
    if (value.is_int() && values.layout() == ElementLayout::Boxed) {
        // When the picked value is an int but a decimal stands anywhere beside it, the result
        // becomes a decimal, so its type does not depend on which element won: min(1, 2.5) gives
        // the decimal 1.
        for (const Value& other : values.values()) {
            if (other.is_decimal()) return Value::decimal(Decimal::from_int(value.as_int()));
        }
    }
    return value;
}

CheckFn min_max_check(std::string name) {
    SharedName held = std::make_shared<const std::string>(std::move(name));
    return [held](std::span<const Type> types, const Expr& call) { return check_min_max(*held, types, call); };
}

}  // namespace

EagerFn min_max_evaluator(ValuePicker picker) {
    // Only the picker is captured, so the evaluation keeps no state between calls. It does not
    // remove blanks; for the builtins that is the job of the wrapper added at registration.
    return [picker](std::span<Value> args) { return eval_min_max(picker, args); };
}

void register_min_max(BuiltinRegistry& registry) {
    // Both rows share one check and one evaluation, differing in the name used in messages and in
    // the picker.
    const std::vector<Builtin> rows = {
        builtin_dropping_blank_elements(
            builtin_new("min", 1, std::nullopt, min_max_check("min"), min_max_evaluator(pick_min_value))),
        builtin_dropping_blank_elements(
            builtin_new("max", 1, std::nullopt, min_max_check("max"), min_max_evaluator(pick_max_value))),
    };
    for (const Builtin& row : rows) registry.insert(row);
}

}  // namespace yolt
