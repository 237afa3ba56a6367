// The math module's exact splits: allocate (largest remainders) and approximate (continued
// fractions with a final semiconvergent).
#include <algorithm>
#include <optional>
#include <vector>

#include "engine/functions/stable_sort.hpp"
#include "engine/stdlib/math/module.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/numbers/fraction.hpp"
#include "engine/values/numbers/quantity.hpp"

namespace yolt {
namespace {

using i128 = __int128;

// ---- allocate ----

bool is_allocatable_total(Type type) {
    return is_number_type(type) || type.is(TypeKind::Currency) || type.is(TypeKind::Tonnage) ||
           type.is(TypeKind::Percent);
}

Result<Type> check_allocate(std::span<const Type> types, const Expr& call) {
    if (!is_allocatable_total(types[0]) || !is_collection_of(types[1], is_number_type)) {
        return math_check_error(call, "math::allocate takes (total: a number or quantity, weights: array of numbers).");
    }
    // The parts have the total's type, whatever kind of numbers the weights are.
    return Type::with_fields("array", {TypeField{std::nullopt, types[0]}});
}

// The smallest step of the total's kind: 1 for an int, the total's own last place for a
// decimal, the unit's places for a quantity.
Decimal allocation_unit(const Value& total) {
    // Stays 0 for an int total, which makes the unit 1. A decimal 12.50 has scale 2 and a unit of
    // 0.01, so the way a decimal is written decides how finely it is split.
    int places = 0;
    if (total.is_decimal()) places = total.as_decimal().scale();
    if (total.is(ValueKind::Quantity)) {
        const QuantityUnit unit = total.as_quantity().unit;
        switch (unit.kind) {
            case QuantityUnitKind::Currency: places = 2; break;
            case QuantityUnitKind::Money: places = currency_minor_units(unit.code); break;
            case QuantityUnitKind::Tonnage: places = 3; break;
            case QuantityUnitKind::Percent: places = 6; break;
        }
    }
    return Decimal::from_parts(1, places, false);
}

// Puts a part back into the total's kind: an int, a quantity with the same unit, or a decimal
// shown with the given places.
Result<Value> allocation_part(const Value& total, const Decimal& part, int places) {
    if (total.is_int()) {
        const std::optional<int64_t> whole = part.to_int64();
        if (!whole) return overflow_error();
        return Value::integer(*whole);
    }
    if (total.is(ValueKind::Quantity)) return Value::quantity(Quantity{part, total.as_quantity().unit});
    return Value::decimal(part.rescaled(places).value_or(part));
}

Result<Value> eval_allocate(std::span<Value> args) {
    const Value& total = args[0];
    const Decimal signed_total = value_to_decimal(total);
    // The sign is set aside so that the floors below work on magnitudes, and it is put back on
    // each part at the end. A total of -100 therefore splits as the mirror image of 100.
    const bool negative = signed_total.negative() && !signed_total.is_zero();
    const Decimal amount = signed_total.abs();
    const std::vector<Decimal> weights = collection_decimals(args[1]);
    Decimal weight_sum;
    bool any_negative = false;
    for (const Decimal& weight : weights) {
        any_negative = any_negative || weight.sign() < 0;
        weight_sum = TRY(checked_decimal(Decimal::add(weight_sum, weight)));
    }
    // Besides refusing bad weights, this keeps weight_sum from being 0 in the division below and n
    // from being 0 when the left-over units are dealt out.
    if (weights.empty() || any_negative || weight_sum.is_zero()) {
        return error_with(ErrorCategory::Value, "allocate()'s weights must be 0 or more and not all 0.");
    }
    const Decimal unit = allocation_unit(total);
    const size_t n = weights.size();
    std::vector<Decimal> exact(n);
    std::vector<Decimal> floored(n);
    Decimal floored_sum;
    // Each share is amount * weight / weight_sum, cut down to a multiple of the unit by dividing
    // by it, flooring and multiplying back. For 100 over weights 1, 1, 1 the shares are 33.33...,
    // the floors 33 and their sum 99.
    for (size_t i = 0; i < n; ++i) {
        exact[i] = TRY(checked_decimal(Decimal::div(TRY(checked_decimal(Decimal::mul(amount, weights[i]))), weight_sum)));
        floored[i] = TRY(checked_decimal(Decimal::mul(TRY(checked_decimal(Decimal::div(exact[i], unit))).floor(), unit)));
        floored_sum = TRY(checked_decimal(Decimal::add(floored_sum, floored[i])));
    }
    const std::optional<Decimal> left_over = Decimal::sub(amount, floored_sum);
    const std::optional<Decimal> units = left_over ? Decimal::div(*left_over, unit) : std::nullopt;
    // The number of units the floors left undealt: 100 - 99 = 1 in the example above.
    const int64_t k = units ? units->round(0, RoundingMode::HalfEven).to_int64().value_or(0) : 0;

    // Largest remainder first; equal remainders keep their index order.
    auto remainder = [&](size_t i) { return Decimal::sub(exact[i], floored[i]).value_or(Decimal()); };
    // With 100 over 1, 1, 1 the remainders tie, so index 0 comes first and gets the spare unit:
    // 34, 33, 33.
    const std::vector<size_t> order =
        stable_sorted_positions(n, [&](size_t a, size_t b) { return Decimal::compare(remainder(a), remainder(b)) > 0; });
    std::vector<int64_t> extra(n, 0);
    if (k > 0) {
        // k units dealt round the order, starting again from its first index past n.
        const int64_t rounds = k / static_cast<int64_t>(n);
        const size_t rest = static_cast<size_t>(k % static_cast<int64_t>(n));
        for (size_t rank = 0; rank < n; ++rank) extra[order[rank]] = rounds + (rank < rest ? 1 : 0);
    }
    ValueList parts;
    parts.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        Decimal part = floored[i];
        if (extra[i] != 0) {
            part = TRY(checked_decimal(Decimal::add(part, TRY(checked_decimal(Decimal::mul(Decimal::from_int(extra[i]), unit))))));
        }
        // Zero parts are skipped so that none becomes a negative zero.
        if (negative && !part.is_zero()) part = part.negated();
        parts.push_back(TRY(allocation_part(total, part, unit.scale())));
    }
    return make_array(std::move(parts), static_type_of(total));
}

// ---- approximate ----

Result<Type> check_approximate(std::span<const Type> types, const Expr& call) {
    if (!is_number_type(types[0]) || types[1] != Type::int_()) {
        return math_check_error(call, "math::approximate takes (x: number, max_denominator: int).");
    }
    return Type::fraction();
}

Result<Decimal> decimal_of(i128 value) {
    // Adding 1 before negating keeps the smallest i128 in range, since its magnitude does not fit
    // the signed type. The missing 1 is added back once unsigned.
    const unsigned __int128 magnitude =
        value < 0 ? static_cast<unsigned __int128>(-(value + 1)) + 1 : static_cast<unsigned __int128>(value);
    if (magnitude >= Decimal::kMaxMantissa) return overflow_error();
    return Decimal::from_parts(magnitude, 0, value < 0);
}

// |x - p / q| in decimals.
Result<Decimal> distance(const Decimal& x, i128 p, i128 q) {
    const Decimal ratio = TRY(checked_decimal(Decimal::div(TRY(decimal_of(p)), TRY(decimal_of(q)))));
    return TRY(checked_decimal(Decimal::sub(x, ratio))).abs();
}

Result<Value> fraction_value(i128 p, i128 q) { return Value::fraction(TRY(make_fraction(p, q))); }

Result<Value> eval_approximate(std::span<Value> args) {
    // A value that is not an int becomes 0 and is refused together with the non-positive ones.
    const int64_t max_denominator = args[1].is_int() ? args[1].as_int() : 0;
    if (max_denominator <= 0) {
        return error_with(ErrorCategory::Value, "approximate()'s largest denominator must be 1 or more.");
    }
    const i128 limit = max_denominator;
    const Decimal x = value_to_decimal(args[0]);
    Result<Fraction> exact = fraction_from_decimal(x);
    // When x itself fits the limit there is nothing to approximate: 0.25 with a limit of 10 is
    // 1/4. If no exact fraction can be formed, the search below still runs on the decimal.
    if (exact.ok() && exact->denominator <= max_denominator) return Value::fraction(*exact);

    // These seeds make the first step yield a / 1. Each later step computes a * last + before for
    // both p and q.
    i128 p_before = 0, p_last = 1, q_before = 1, q_last = 0;
    Decimal y = x;
    for (int term = 0; term < 64; ++term) {
        // For a negative x the first term is rounded down, so -0.3 gives -1 and a rest of 0.7. The
        // rest is thus never negative and later terms are positive.
        const Decimal whole = y.floor();
        const i128 a = whole.negative() ? -static_cast<i128>(whole.mantissa()) : static_cast<i128>(whole.mantissa());
        i128 q = 0;
        const bool q_overflows = __builtin_mul_overflow(a, q_last, &q) || __builtin_add_overflow(q, q_before, &q);
        // The first term gives q = 1, which cannot exceed the limit, so q_last is at least 1 when
        // it divides below.
        if (q_overflows || q > limit) {
            // The largest t that keeps the denominator within the limit. For 3.14159 and a limit
            // of 10, the steps reach 3/1 and 22/7, and the next denominator would be 106. Then t =
            // (10 - 1) / 7 = 1, giving 25/8.
            const i128 t = (limit - q_before) / q_last;
            const i128 q_semi = q_before + t * q_last;
            i128 p_semi = 0;
            if (__builtin_mul_overflow(t, p_last, &p_semi) || __builtin_add_overflow(p_semi, p_before, &p_semi)) {
                return overflow_error();
            }
            // The semiconvergent wins only when strictly closer, so a tie keeps the last
            // convergent. In the example 22/7 is nearer to 3.14159 than 25/8 and is returned.
            if (q_semi >= 1 &&
                Decimal::compare(TRY(distance(x, p_semi, q_semi)), TRY(distance(x, p_last, q_last))) < 0) {
                return fraction_value(p_semi, q_semi);
            }
            return fraction_value(p_last, q_last);
        }
        i128 p = 0;
        if (__builtin_mul_overflow(a, p_last, &p) || __builtin_add_overflow(p, p_before, &p)) return overflow_error();
        p_before = p_last;
        p_last = p;
        q_before = q_last;
        q_last = q;
        const Decimal rest = TRY(checked_decimal(Decimal::sub(y, whole)));
        // A zero rest means the expansion has ended at p / q. Stopping here also avoids dividing 1
        // by 0 next.
        if (rest.is_zero()) return fraction_value(p, q);
        y = TRY(checked_decimal(Decimal::div(Decimal::from_int(1), rest)));
    }
    return fraction_value(p_last, q_last);
}

}  // namespace

NamespaceEntry math_approximate_function() {
    return NamespaceEntry{"approximate", builtin_new("approximate", 2, 2, check_approximate, eval_approximate)};
}

NamespaceEntry math_allocate_function() {
    return NamespaceEntry{"allocate", builtin_new("allocate", 2, 2, check_allocate, eval_allocate)};
}

}  // namespace yolt
