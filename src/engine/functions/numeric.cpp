// abs, fraction and round; the modulus of a complex number uses the decimal square root.
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/functions/builtin_args.hpp"
#include "engine/functions/registrars.hpp"
#include "engine/values/numbers/decimal_math.hpp"
#include "engine/values/numbers/fraction.hpp"
#include "engine/values/numbers/quantity.hpp"

namespace yolt {

namespace {

// ---- abs ----

Result<Type> check_abs(std::span<const Type> types, const Expr& call) {
    // Types are matched by their printed names. Each accepted type is its own result type except
    // complex, whose modulus is a decimal.
    const std::string t = fmt_type(types[0]);
    if (t == "int" || t == "decimal" || t == "currency" || t == "tonnage" || t == "percent" || t == "duration") {
        return types[0];
    }
    if (t == "complex") return Type::decimal();
    return check_failure(call, "abs() accepts numbers, duration, currency, tonnage, percent, or complex.");
}

Result<Value> abs_duration(const Duration& d) {
    // A zero component fits either sign, so 2 months and 0 nanoseconds is non-negative, and a zero
    // duration is returned as it is.
    const bool non_negative = d.months >= 0 && d.nanos >= 0;
    const bool non_positive = d.months <= 0 && d.nanos <= 0;
    if (non_negative) return Value::duration(d);
    // One month minus five days has no definite sign, because a month has no fixed length, so it
    // cannot be negated into a positive duration.
    if (!non_positive) return error_new("abs() cannot normalize a mixed positive and negative duration.");
    // The lowest int64 has no positive counterpart, so negating it would overflow.
    if (d.months == INT64_MIN) return overflow_error();
    return Value::duration(Duration{-d.months, -d.nanos, d.unit});
}

Result<Value> abs_complex(const Complex& z) {
    // The modulus is the square root of the sum of squares: 3+4i gives 9 + 16 = 25 and so 5. The
    // squares can overflow even when the modulus itself would fit, and that is reported as an
    // overflow.
    const std::optional<Decimal> real_square = Decimal::mul(z.real, z.real);
    const std::optional<Decimal> imag_square = Decimal::mul(z.imag, z.imag);
    if (!real_square || !imag_square) return overflow_error();
    const std::optional<Decimal> sum = Decimal::add(*real_square, *imag_square);
    if (!sum || sum->is_infinite()) return overflow_error();
    return Value::decimal(dmath::sqrt(*sum).value_or(Decimal()).normalized());
}

Result<Value> eval_abs(std::span<Value> args) {
    const Value& x = args[0];
    if (x.is_int()) {
        // Must come before the negation below, which is undefined for INT64_MIN.
        if (x.as_int() == INT64_MIN) return overflow_error();
        return Value::integer(x.as_int() < 0 ? -x.as_int() : x.as_int());
    }
    if (x.is_decimal()) return Value::decimal(x.as_decimal().abs());
    if (x.is(ValueKind::Quantity)) {
        const Quantity q = x.as_quantity();
        // The quantity is rebuilt through make_quantity(), whose error, if it gives one, is passed
        // on.
        return Value::quantity(TRY(make_quantity(q.value.abs(), q.unit)));
    }
    if (x.is(ValueKind::Duration)) return abs_duration(x.as_duration());
    if (x.is(ValueKind::Complex)) return abs_complex(x.as_complex());
    return error_new("abs() requires a numeric value.");
}

// ---- fraction ----

Result<Type> check_fraction(std::span<const Type> types, const Expr& call) {
    for (Type type : types) {
        if (!type.is(TypeKind::Int)) {
            return check_failure(call, "fraction() takes a whole numerator and denominator, as in fraction(3, 4).");
        }
    }
    return Type::fraction();
}

Result<Value> eval_fraction(std::span<Value> args) {
    if (!args[0].is_int() || !args[1].is_int()) return error_new("fraction() takes two ints.");
    // A pair that make_fraction() refuses becomes the error of the call.
    return Value::fraction(TRY(make_fraction(args[0].as_int(), args[1].as_int())));
}

// ---- round ----

constexpr int kMaxRoundDigits = 28;

// The first mode is the default; the other two are chosen by "up" and "down" in the third
// argument.
enum class RoundMode : uint8_t { HalfAwayFromZero, AwayFromZero, TowardZero };

Decimal round_in_mode(const Decimal& value, int places, RoundMode mode) {
    switch (mode) {
        case RoundMode::HalfAwayFromZero: return value.round(places, RoundingMode::HalfAwayFromZero);
        case RoundMode::TowardZero: return value.round(places, RoundingMode::TowardZero);
        case RoundMode::AwayFromZero:
            // Away from zero depends on the sign: 2.1 goes up to 3 and -2.1 goes down to -3.
            return value.round(places, value.negative() ? RoundingMode::Floor : RoundingMode::Ceiling);
    }
    return value;
}

Result<Type> check_round(std::span<const Type> types, const Expr& call) {
    if (!types[0].is(TypeKind::Int) && !types[0].is(TypeKind::Decimal)) {
        return check_failure(call, "round() accepts a number.");
    }
    // Without a digits argument the result is an int even for a decimal input; with one, the type
    // of the number is kept. eval_round() follows the same split.
    if (types.size() == 1) return Type::int_();
    if (!types[1].is(TypeKind::Int)) return check_failure(call, "The second argument to round() must be a whole number.");
    if (types.size() == 3) {
        // The mode has to be a text literal, so that a wrong word is refused while checking and
        // not during evaluation.
        const std::optional<std::string_view> mode = literal_text_arg(call, 2);
        if (!mode || (*mode != "up" && *mode != "down")) {
            return check_failure(call, "round()'s mode must be \"up\" (away from zero) or \"down\" (toward zero).");
        }
    }
    return types[0];
}

// 10^k as a decimal of scale 0 (k from 1 to 28).
Decimal power_of_ten(int k) {
    // Even 10^28 stays well below the 128-bit limit of about 3.4 * 10^38.
    unsigned __int128 magnitude = 1;
    for (int i = 0; i < k; ++i) magnitude *= 10;
    return Decimal::from_parts(magnitude, 0, false);
}

Result<Value> whole_as_int(const Decimal& whole) {
    // The conversion fails when the rounded value lies outside the int64 range, which a large
    // decimal easily does.
    const std::optional<int64_t> value = whole.to_int64();
    if (!value) return overflow_error();
    return Value::integer(*value);
}

Result<Value> eval_round(std::span<Value> args) {
    const Value& x = args[0];
    if (!x.is_number()) return error_new("round() requires a number.");
    const Decimal value = x.is_int() ? Decimal::from_int(x.as_int()) : x.as_decimal();
    // An infinite value has no digits to round, so it is refused before any of the paths below.
    if (value.is_infinite()) return error_new("Cannot round an infinite value.");
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
    if (args.size() == 1) return whole_as_int(value.round(0, RoundingMode::HalfAwayFromZero));
    if (!args[1].is_int()) return error_new("Digits must be an integer.");
    const int64_t digits = args[1].as_int();
    // Checked on the 64-bit value, before the casts to int and the negation below, and it keeps
    // power_of_ten() within its range.
    if (digits > kMaxRoundDigits || digits < -kMaxRoundDigits) {
        return error_new(fmt::format("The number of decimal places can't exceed {}.", kMaxRoundDigits));
    }
    // A third argument other than "up" or "down" leaves this default in place.
    RoundMode mode = RoundMode::HalfAwayFromZero;
    if (args.size() == 3 && args[2].is(ValueKind::Text)) {
        if (args[2].as_text() == "up") mode = RoundMode::AwayFromZero;
        if (args[2].as_text() == "down") mode = RoundMode::TowardZero;
    }
    if (digits >= 0) {
        // An int has no decimal places to lose, so it comes back unchanged in every mode.
        if (x.is_int()) return x;
        return Value::decimal(round_in_mode(value, static_cast<int>(digits), mode));
    }
    // Negative digits round to the left of the decimal point by scaling down, rounding to a whole
    // number and scaling back. round(1250, -2) divides by 100 to get 12.5, rounds to 13 and gives
    // 1300; with "down" it is 12 and 1200.
    const Decimal scale = power_of_ten(static_cast<int>(-digits));
    const std::optional<Decimal> quotient = Decimal::div(value, scale);
    if (!quotient) return overflow_error();
    const std::optional<Decimal> product = Decimal::mul(round_in_mode(*quotient, 0, mode), scale);
    if (!product || product->is_infinite()) return overflow_error();
    // An int stays an int, and rounding can push it out of range: INT64_MAX with -1 digits rounds
    // up past the limit and is an overflow error.
    if (x.is_int()) return whole_as_int(*product);
    return Value::decimal(*product);
}

}  // namespace

void register_numeric_functions(BuiltinRegistry& registry) {
    // round takes one to three arguments, so eval_round() tests args.size() before reading the
    // digits or the mode.
    const std::vector<Builtin> rows = {
        builtin_new("abs", 1, 1, check_abs, eval_abs),
        builtin_new("fraction", 2, 2, check_fraction, eval_fraction),
        builtin_new("round", 1, 3, check_round, eval_round),
    };
    for (const Builtin& row : rows) registry.insert(row);
}

}  // namespace yolt
