// The math module's rounding and product functions: floor, trunc, divide, round_to and prod.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/functions/builtin_args.hpp"
#include "engine/stdlib/math/module.hpp"

namespace yolt {
namespace {

bool is_quantity_type(Type type) {
    return type.is(TypeKind::Currency) || type.is(TypeKind::Tonnage) || type.is(TypeKind::Percent);
}

Result<Value> int_result(const Decimal& value) {
    // A decimal can be whole and still lie outside the 64-bit range; the missing conversion then
    // becomes the overflow error.
    const std::optional<int64_t> whole = value.to_int64();
    if (!whole) return overflow_error();
    return Value::integer(*whole);
}

// ---- floor, trunc ----

NamespaceEntry floor_trunc_entry(std::string name) {
    // Both closures share this one string, because the parameter itself is moved into the entry at
    // the end.
    auto held = std::make_shared<const std::string>(name);
    CheckFn check = [held](std::span<const Type> types, const Expr& call) -> Result<Type> {
        if (!is_number_type(types[0])) return math_check_error(call, fmt::format("math::{} takes (x: number).", *held));
        return Type::int_();
    };
    EagerFn eval = [held](std::span<Value> args) -> Result<Value> {
        const Decimal x = value_to_decimal(args[0]);
        // The two differ below zero: -2.5 gives -3 with floor and -2 with trunc. Any name other
        // than "floor" truncates.
        return int_result(*held == "floor" ? x.floor() : x.trunc());
    };
    Builtin builtin = builtin_new(name, 1, 1, std::move(check), std::move(eval));
    return NamespaceEntry{std::move(name), std::move(builtin)};
}

// ---- divide ----

Result<Type> check_divide(std::span<const Type> types, const Expr& call) {
    for (Type type : types) {
        if (!is_number_type(type)) {
            return math_check_error(call, "math::divide takes (a: number, b: number, alternate: number).");
        }
    }
    return Type::decimal();
}

Result<Value> eval_divide(std::span<Value> args) {
    const Decimal b = value_to_decimal(args[1]);
    // The alternate is returned before the first argument is looked at. It is normalised like a
    // quotient, so both paths give a decimal, as the check promised.
    if (b.is_zero()) return normalized_decimal(value_to_decimal(args[2]));
    return normalized_decimal(TRY(checked_decimal(Decimal::div(value_to_decimal(args[0]), b))));
}

// ---- round_to ----

Result<Type> check_round_to(std::span<const Type> types, const Expr& call) {
    const Type x = types[0];
    const Type multiple = types[1];
    if (is_quantity_type(x)) {
        // A quantity needs a multiple of the very same type; a plain number as the multiple falls
        // through to the error below.
        if (multiple == x) return x;
    } else if (is_number_type(x) && is_number_type(multiple)) {
        // The result is int only if both arguments are int. The evaluator has to follow this rule
        // in each of its returns.
        return x == Type::decimal() || multiple == Type::decimal() ? Type::decimal() : Type::int_();
    }
    return math_check_error(call, "math::round_to takes (x, multiple) of the same number or quantity type.");
}

Result<Value> eval_round_to(std::span<Value> args) {
    const Value& x = args[0];
    const Value& multiple = args[1];
    const Decimal amount = value_to_decimal(x);
    const Decimal step = value_to_decimal(multiple);
    // Nothing is a multiple of 0 but 0, so x is returned as it is and no division takes place. An
    // int x with a decimal multiple is turned into a decimal, because the check announced a
    // decimal for that pair.
    if (step.is_zero()) return x.is_int() && multiple.is_decimal() ? Value::decimal(amount) : x;
    const Decimal quotient = TRY(checked_decimal(Decimal::div(amount, step)));
    // Rounds the number of steps and multiplies back: 7 to a multiple of 2 is 3.5 steps, rounded
    // to 4, giving 8. Halves go away from zero, so -7 gives -8.
    const Decimal rounded = TRY(checked_decimal(Decimal::mul(quotient.round(0, RoundingMode::HalfAwayFromZero), step)));
    if (x.is(ValueKind::Quantity)) return Value::quantity(Quantity{rounded, x.as_quantity().unit});
    // Rounding up can carry an int past the 64-bit range, which int_result turns into the overflow
    // error.
    if (x.is_int() && multiple.is_int()) return int_result(rounded);
    return normalized_decimal(rounded);
}

// ---- prod ----

Result<Type> check_prod(std::span<const Type> types, const Expr& call) {
    if (!is_collection_of(types[0], is_number_type)) {
        return math_check_error(call, "math::prod takes an array or column of numbers.");
    }
    return types[0].fields()[0].ty;
}

// Multiplies in 64-bit arithmetic and fails as soon as a step overflows. No items give 1. The
// element type decides the kind of the result, so whole numbers held in a decimal collection still
// give a decimal.
Result<Value> int_product(std::span<const int64_t> items, Type element_type) {
    int64_t product = 1;
    for (int64_t item : items)
        if (__builtin_mul_overflow(product, item, &product)) return overflow_error();
    if (element_type == Type::decimal()) return Value::decimal(Decimal::from_int(product));
    return Value::integer(product);
}

Result<Value> eval_prod(std::span<Value> args) {
    const Elements* values = sequence_elements(args[0]);
    const Elements none;
    // A value without elements is treated as an empty collection. Whichever branch below takes it,
    // the product is 1.
    const Elements& elements = values ? *values : none;
    const Type element_type = sequence_value_element_type(args[0]);
    // A blank is not an int: it sends the product to decimals, where it reads as 0.
    if (elements.layout() == ElementLayout::Int && !elements.blank_mask().any()) {
        return int_product(elements.ints(), element_type);
    }
    if (elements.layout() == ElementLayout::Boxed) {
        const std::span<const Value> items = elements.values();
        // Individually stored values qualify for the exact int path only if each one is an int; a
        // single decimal or blank sends the whole list to the decimal loop.
        if (std::all_of(items.begin(), items.end(), [](const Value& value) { return value.is_int(); })) {
            std::vector<int64_t> ints;
            ints.reserve(items.size());
            for (const Value& value : items) ints.push_back(value.as_int());
            return int_product(ints, element_type);
        }
    }
    Decimal product = Decimal::from_int(1);
    // The check follows every multiplication, so a product that leaves the decimal range ends the
    // loop with the overflow error.
    for (const Decimal& factor : collection_decimals(args[0]))
        product = TRY(checked_decimal(Decimal::mul(product, factor)));
    return normalized_decimal(product);
}

}  // namespace

NamespaceEntries math_rounding_functions() {
    return {
        floor_trunc_entry("floor"),
        floor_trunc_entry("trunc"),
        NamespaceEntry{"divide", builtin_new("divide", 3, 3, check_divide, eval_divide)},
        NamespaceEntry{"round_to", builtin_new("round_to", 2, 2, check_round_to, eval_round_to)},
    };
}

NamespaceEntry math_prod_function() {
    return NamespaceEntry{"prod", builtin_new("prod", 1, 1, check_prod, eval_prod)};
}

}  // namespace yolt
