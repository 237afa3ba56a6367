/*
 * Maps operator texts to enum values and back, and evaluates number, quantity and fraction
 * operators on single values. An int pair takes a checked 64-bit path, except in `/` and `**`;
 * other int and decimal operands are promoted and go through the decimal primitives, which settle
 * zero divisors and infinities before calling the finite arithmetic. Fractions either stay exact
 * or, when paired with a decimal, are divided out and handed to the number operators. Overflow and
 * undefined results come back as errors in the `Result`, while a wrong operand kind is a fault in
 * the number operators and an error in the fraction and unary ones. Nothing here changes shared
 * state, so calls need no particular order.
 */
#include "engine/operators/number_arithmetic.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "engine/values/numbers/decimal_math.hpp"
#include "engine/values/numbers/fraction.hpp"

namespace yolt {

namespace {

// Follows the order of `BinaryOp`.
constexpr std::array<std::string_view, kBinaryOpCount> kBinaryOpTexts = {
    "+", "-", "*", "/", "//", "%", "**", "=", "<>", "<", "<=", ">", ">=", "@",
};
// Follows the order of `UnaryOp`.
constexpr std::array<std::string_view, kUnaryOpCount> kUnaryOpTexts = {"-", "+", "!"};

constexpr int64_t kMaxExponent = 100;

ExpressionError operand_error(std::string_view message) { return error_new(std::string(message)); }

// A finite result that reaches the magnitude of infinity is an overflow, never infinity.
Result<Decimal> checked_finite(std::optional<Decimal> result) {
    // An absent result and an infinite one are treated alike. Callers must therefore return
    // intended infinities themselves and pass only the outcome of finite operands through here.
    if (!result || result->is_infinite()) return overflow_error();
    return *result;
}

const Decimal kDecimalOne = Decimal::from_int(1);
const Decimal kDecimalZero = Decimal::from_int(0);

// An int n as the fraction n/1.
std::optional<Fraction> fraction_operand(const Value& value) {
    if (value.is(ValueKind::Fraction)) return value.as_fraction();
    if (value.is_int()) return Fraction{value.as_int(), 1};
    return std::nullopt;
}

Value decimal_value(const Decimal& d) { return Value::decimal(d); }

bool both_ints(const Value& left, const Value& right) { return left.is_int() && right.is_int(); }

// The number operators treat a non-number operand as an internal fault: resolution never
// hands them one.
void require_numbers(const Value& left, const Value& right) {
    if (!left.is_number() || !right.is_number()) YOLT_FAULT("Expected numeric value");
}

}  // namespace

// The enum value is the array index and is not range-checked, so `BinaryOp` and `kBinaryOpTexts`
// have to be reordered or extended together.
std::string_view binary_op_text(BinaryOp op) { return kBinaryOpTexts[static_cast<size_t>(op)]; }
std::string_view unary_op_text(UnaryOp op) { return kUnaryOpTexts[static_cast<size_t>(op)]; }

std::optional<BinaryOp> binary_op_from_text(std::string_view text) {
    // Whole texts are compared, so "<" cannot match "<=" or "<>". The index of the match is cast
    // straight to the enum, which again depends on both sharing one order.
    for (size_t index = 0; index < kBinaryOpTexts.size(); ++index)
        if (kBinaryOpTexts[index] == text) return static_cast<BinaryOp>(index);
    return std::nullopt;
}

std::optional<UnaryOp> unary_op_from_text(std::string_view text) {
    for (size_t index = 0; index < kUnaryOpTexts.size(); ++index)
        if (kUnaryOpTexts[index] == text) return static_cast<UnaryOp>(index);
    return std::nullopt;
}

std::optional<BinaryOp> read_binary_op_code(std::string_view text, uint8_t& code) {
    const std::optional<BinaryOp> op = binary_op_from_text(text);
    // Stores the enum value plus one, because 0 in the slot means that the text has not been read
    // yet. "*" has value 2 and is stored as 3; `binary_op_cached` subtracts the one again. The
    // highest stored code is 14, well clear of `kNoOperatorCode`, which records a failed scan so
    // that it is not repeated.
    code = op ? static_cast<uint8_t>(static_cast<uint8_t>(*op) + 1) : kNoOperatorCode;
    return op;
}

std::optional<UnaryOp> read_unary_op_code(std::string_view text, uint8_t& code) {
    const std::optional<UnaryOp> op = unary_op_from_text(text);
    // Same encoding as for binary operators: "-" has value 0 and is stored as 1, so a cached
    // negation is not mistaken for an unread slot.
    code = op ? static_cast<uint8_t>(static_cast<uint8_t>(*op) + 1) : kNoOperatorCode;
    return op;
}

bool is_arithmetic_op(BinaryOp op) {
    // There is no `default` label, so a compiler with switch warnings enabled can point here when
    // `BinaryOp` gains an enumerator. The return after the switch answers for values outside the
    // enumeration.
    switch (op) {
        case BinaryOp::Add:
        case BinaryOp::Sub:
        case BinaryOp::Mul:
        case BinaryOp::Div:
        case BinaryOp::FloorDiv:
        case BinaryOp::Mod:
        case BinaryOp::Pow: return true;
        case BinaryOp::Eq:
        case BinaryOp::Ne:
        case BinaryOp::Lt:
        case BinaryOp::Le:
        case BinaryOp::Gt:
        case BinaryOp::Ge:
        case BinaryOp::MatMul: return false;
    }
    return false;
}

bool is_comparison_op(BinaryOp op) {
    // `op_compare` relies on this grouping: an operator accepted here must also be handled by
    // `order_satisfies`, which checks that nothing but `>=` is left at its end.
    switch (op) {
        case BinaryOp::Eq:
        case BinaryOp::Ne:
        case BinaryOp::Lt:
        case BinaryOp::Le:
        case BinaryOp::Gt:
        case BinaryOp::Ge: return true;
        case BinaryOp::Add:
        case BinaryOp::Sub:
        case BinaryOp::Mul:
        case BinaryOp::Div:
        case BinaryOp::FloorDiv:
        case BinaryOp::Mod:
        case BinaryOp::Pow:
        case BinaryOp::MatMul: return false;
    }
    return false;
}

ExpressionError undefined_infinity_error(std::string_view what) {
    return error_with(ErrorCategory::Value, fmt::format("{} is undefined.", what));
}

Decimal promote_to_decimal(const Value& number) {
    // Widening happens only here, so an int and a decimal meet as two decimals. A fraction ends in
    // the fault below; `op_fraction_decimal_arith` divides fractions out before it calls the
    // number operators.
    if (number.is_int()) return Decimal::from_int(number.as_int());
    if (number.is_decimal()) return number.as_decimal();
    YOLT_FAULT("Expected numeric value");
}

// ---- Decimal primitives ----

Result<Decimal> decimal_add_sub(const Decimal& a, const Decimal& b) {
    if (a.is_infinite()) {
        // An infinite `a` absorbs a finite `b` and an infinity of the same sign. Subtraction
        // arrives with `b` already negated, so ∞ - ∞ is seen as ∞ + (-∞): the signs differ and the
        // result is undefined, while ∞ - (-∞) gives ∞.
        if (!b.is_infinite() || b.negative() == a.negative()) return a;
        return undefined_infinity_error("∞ - ∞");
    }
    if (b.is_infinite()) return b;
    return checked_finite(Decimal::add(a, b));
}

Result<Decimal> decimal_div(const Decimal& a, const Decimal& b) {
    // Tested before the infinities, so ∞ / 0 is reported as a division by zero and not as an
    // infinity.
    if (b.is_zero()) return division_by_zero_error();
    // The quotient is negative when exactly one operand is. This is needed only for an infinite
    // dividend: -∞ / 2 is -∞ and -∞ / -2 is ∞.
    const bool negative = a.negative() != b.negative();
    if (a.is_infinite()) {
        if (!b.is_infinite()) return Decimal::infinity(negative);
        return undefined_infinity_error("∞ / ∞");
    }
    // A finite dividend over an infinity of either sign is plain zero, so 5 / -∞ gives 0.
    if (b.is_infinite()) return kDecimalZero;
    return checked_finite(Decimal::div(a, b));
}

Result<Decimal> decimal_mul(const Decimal& a, const Decimal& b) {
    if (!a.is_infinite() && !b.is_infinite()) return checked_finite(Decimal::mul(a, b));
    // Past the line above at least one operand is infinite, so a zero here can only be the other
    // one. Without this test ∞ * 0 would come out as an infinity.
    if (a.is_zero() || b.is_zero()) return undefined_infinity_error("∞ * 0");
    return Decimal::infinity(a.negative() != b.negative());
}

Result<Decimal> decimal_rem(const Decimal& a, const Decimal& b) {
    if (b.is_zero()) return division_by_zero_error();
    if (a.is_infinite()) return undefined_infinity_error("∞ % x");
    // A finite dividend is smaller in magnitude than any infinity, so it is its own remainder: 7 %
    // ∞ is 7. The two tests above must come first, so that ∞ % ∞ is undefined and x % 0 is a
    // division by zero.
    if (b.is_infinite()) return a;
    return checked_finite(Decimal::rem(a, b));
}

// ---- Number operators ----

namespace {

// Two ints combine with `int_op` (a __builtin_*_overflow, true on overflow); any other pair of
// numbers combines as decimals with `decimal_op`.
template <typename CheckedIntOp, typename DecimalOp>
Result<Value> int_or_decimal_op(const Value& left, const Value& right, CheckedIntOp int_op, DecimalOp decimal_op) {
    require_numbers(left, right);
    if (both_ints(left, right)) {
        int64_t result = 0;
        // An int pair that overflows is an error and does not fall back to decimals, so the result
        // kind depends on the operand kinds alone. 2 + 3 is the int 5, while 2 + 3.0 takes the
        // decimal path below.
        if (int_op(left.as_int(), right.as_int(), &result)) return overflow_error();
        return Value::integer(result);
    }
    return decimal_value(TRY(decimal_op(promote_to_decimal(left), promote_to_decimal(right))));
}

}  // namespace

Result<Value> op_add_numbers(const Value& left, const Value& right) {
    return int_or_decimal_op(
        left, right, [](int64_t a, int64_t b, int64_t* sum) { return __builtin_add_overflow(a, b, sum); },
        [](const Decimal& a, const Decimal& b) { return decimal_add_sub(a, b); });
}

Result<Value> op_sub_numbers(const Value& left, const Value& right) {
    // The decimal branch is addition of the negated right operand, which lets `decimal_add_sub`
    // hold one set of infinity rules for both operators.
    return int_or_decimal_op(
        left, right, [](int64_t a, int64_t b, int64_t* difference) { return __builtin_sub_overflow(a, b, difference); },
        [](const Decimal& a, const Decimal& b) { return decimal_add_sub(a, b.negated()); });
}

Result<Value> op_mul_numbers(const Value& left, const Value& right) {
    return int_or_decimal_op(
        left, right, [](int64_t a, int64_t b, int64_t* product) { return __builtin_mul_overflow(a, b, product); },
        [](const Decimal& a, const Decimal& b) { return decimal_mul(a, b); });
}

Result<Value> op_div_numbers(const Value& left, const Value& right) {
    require_numbers(left, right);
    // Even two ints are promoted, so the result is a decimal also when the division is exact: 6 /
    // 3 gives the decimal 2.
    return decimal_value(TRY(decimal_div(promote_to_decimal(left), promote_to_decimal(right))));
}

// Two ints divide in integer arithmetic (`int_floor_div`); the one quotient it has none for
// beside a zero divisor is an overflow.
Result<Value> op_floor_div_numbers(const Value& left, const Value& right) {
    require_numbers(left, right);
    if (both_ints(left, right)) {
        // `int_floor_div` answers none both for a zero divisor and for the most negative int
        // divided by -1. Ruling out zero first leaves overflow as the only meaning of an empty
        // quotient. For -7 // 2 it truncates to -3, sees a remainder with unlike signs and steps
        // down to -4.
        if (right.as_int() == 0) return division_by_zero_error();
        const std::optional<int64_t> quotient = int_floor_div(left.as_int(), right.as_int());
        if (!quotient) return overflow_error();
        return Value::integer(*quotient);
    }
    const Decimal quotient = TRY(decimal_div(promote_to_decimal(left), promote_to_decimal(right)));
    // The decimal quotient is rounded towards negative infinity, matching the int branch: 7.5 // 2
    // is 3.75 and gives 3, and -7.5 // 2 gives -4. The result stays a decimal.
    return decimal_value(quotient.floor());
}

// Two ints: the truncated remainder (`int_remainder`).
Result<Value> op_mod_numbers(const Value& left, const Value& right) {
    require_numbers(left, right);
    if (both_ints(left, right)) {
        const std::optional<int64_t> remainder = int_remainder(left.as_int(), right.as_int());
        // Zero is the only divisor for which `int_remainder` has no answer, so an empty result
        // needs no further test. The remainder keeps the dividend's sign: -7 % 2 is -1 and 7 % -2
        // is 1.
        if (!remainder) return division_by_zero_error();
        return Value::integer(*remainder);
    }
    return decimal_value(TRY(decimal_rem(promote_to_decimal(left), promote_to_decimal(right))));
}

Result<Value> op_pow_numbers(const Value& left, const Value& right) {
    require_numbers(left, right);
    // Both operands are promoted even when they are ints, so 2 ** 3 yields the decimal 8.
    const Decimal base = promote_to_decimal(left);
    const Decimal exponent = promote_to_decimal(right);
    // This has to precede the size limit, which an infinite exponent would otherwise exceed and so
    // be reported as merely too large.
    if (exponent.is_infinite()) return error_with(ErrorCategory::Value, "An infinite exponent is undefined.");
    if (Decimal::compare(exponent.abs(), Decimal::from_int(kMaxExponent)) > 0)
        return error_new("The exponent is too large.");
    // Infinite bases are settled here, because `checked_finite` at the end would turn their
    // legitimate infinite results into overflow errors.
    if (base.is_infinite()) {
        const int sign = exponent.sign();
        // An infinite base to the power 0 is 1, and to a negative power it is 0 whatever the
        // base's sign.
        if (sign == 0) return decimal_value(kDecimalOne);
        if (sign < 0) return decimal_value(kDecimalZero);
        // A fractional exponent has no parity, so the result is positive infinity even for a
        // negative base. The test also guards the next line, which needs an integer.
        if (!exponent.is_integer()) return decimal_value(Decimal::infinity(false));
        // The dereference depends on the two earlier checks: the exponent is an integer and at
        // most 100. Only an odd power keeps a negative sign, so (-∞) ** 3 is -∞ and (-∞) ** 2 is
        // ∞.
        const bool odd = (*exponent.to_int64() % 2) != 0;
        return decimal_value(Decimal::infinity(odd && base.negative()));
    }
    return decimal_value(TRY(checked_finite(dmath::pow(base, exponent))));
}

// ---- Comparisons ----

Status check_same_unit(std::string_view verb, const QuantityUnit& left, const QuantityUnit& right) {
    if (left == right) return {};
    // Yields the code to show in the message, or none for a unit kind without one. `Currency` has
    // no code of its own to read and is shown as USD.
    auto code_of = [](const QuantityUnit& unit) -> std::optional<std::string_view> {
        switch (unit.kind) {
            case QuantityUnitKind::Currency: return std::string_view("USD");
            case QuantityUnitKind::Money: return unit.code.text();
            case QuantityUnitKind::Tonnage:
            case QuantityUnitKind::Percent: return std::nullopt;
        }
        return std::nullopt;
    };
    const std::optional<std::string_view> left_code = code_of(left);
    const std::optional<std::string_view> right_code = code_of(right);
    // Converting is suggested only if both units have a code, as with USD and EUR. If either side
    // is a tonnage or a percentage, the general message below is used.
    if (left_code && right_code)
        return error_with(ErrorCategory::Value,
                          fmt::format("Cannot {} {} and {}; convert one first.", verb, *left_code, *right_code));
    return error_new(fmt::format("Cannot {} quantities with different units", verb));
}

namespace {

// Whether an ordering `c` (negative, zero or positive) satisfies a comparison operator.
bool order_satisfies(BinaryOp op, int c) {
    // Reads only the sign of `c`, so a comparison function may return any negative or positive
    // number.
    if (op == BinaryOp::Eq) return c == 0;
    if (op == BinaryOp::Ne) return c != 0;
    if (op == BinaryOp::Lt) return c < 0;
    if (op == BinaryOp::Le) return c <= 0;
    if (op == BinaryOp::Gt) return c > 0;
    // The five other comparisons have returned by now, so an arithmetic operator that slipped
    // through trips this check instead of being answered as `>=`.
    YOLT_CHECK(op == BinaryOp::Ge);
    return c >= 0;
}

}  // namespace

Result<Value> op_compare(BinaryOp op, const Value& left, const Value& right) {
    if (left.is_int() && right.is_int() && is_comparison_op(op)) {
        // Two ints compare as the decimals they widen to would.
        const int64_t x = left.as_int();
        const int64_t y = right.as_int();
        // The two tests give -1, 0 or 1 without subtracting the operands, which could overflow for
        // distant values. For 3 and 5 it is 0 - 1 = -1, so `<` holds.
        return Value::boolean(order_satisfies(op, (x > y) - (x < y)));
    }
    // Operands are read in place; only promoted numbers and quantity amounts are rebuilt.
    Value left_number;
    Value right_number;
    // `a` and `b` start at the caller's operands and are redirected when a side is rebuilt. The
    // two `Value` locals sit at function level because the pointers must stay valid until the
    // final comparison.
    const Value* a = &left;
    const Value* b = &right;
    if (left.is(ValueKind::Quantity) && right.is(ValueKind::Quantity)) {
        const Quantity qa = left.as_quantity();
        const Quantity qb = right.as_quantity();
        // Units are checked before the amounts are taken out, since the comparison below sees bare
        // decimals and could no longer tell them apart.
        TRY_STATUS(check_same_unit("compare", qa.unit, qb.unit));
        left_number = Value::decimal(qa.value);
        right_number = Value::decimal(qb.value);
        a = &left_number;
        b = &right_number;
    }
    // Reached by an int next to a non-int, or by an int pair with a non-comparison operator. Each
    // side is widened independently, so 2 and 2.0 are compared as decimals.
    if (a->is_int()) {
        left_number = Value::decimal(Decimal::from_int(a->as_int()));
        a = &left_number;
    }
    if (b->is_int()) {
        right_number = Value::decimal(Decimal::from_int(b->as_int()));
        b = &right_number;
    }
    if (!is_comparison_op(op)) return operand_error("Invalid comparison operator");
    if (op == BinaryOp::Eq) return Value::boolean(value_eq(*a, *b));
    // Equality does not need an ordering: two unequal values that cannot be ordered answer true to
    // `<>` but false to `<`, `<=`, `>` and `>=`.
    if (op == BinaryOp::Ne) return Value::boolean(!value_eq(*a, *b));
    // Incomparable operands satisfy no ordering.
    const std::optional<int> order = value_partial_cmp(*a, *b);
    return Value::boolean(order && order_satisfies(op, *order));
}

// ---- Fractions ----

Result<Value> op_compare_fractions(BinaryOp op, const Value& left, const Value& right) {
    const std::optional<Fraction> a = fraction_operand(left);
    const std::optional<Fraction> b = fraction_operand(right);
    if (!a || !b) return operand_error("Expected fractions.");
    // Cross-multiplication compares without dividing: 1/3 < 1/2 becomes 1 * 2 < 1 * 3. It needs
    // positive denominators, as a negative one would flip the order. The cast comes before the
    // multiplication so that the product of two 64-bit factors is formed in 128 bits, where it
    // fits.
    const __int128 lhs = static_cast<__int128>(a->numerator) * b->denominator;
    const __int128 rhs = static_cast<__int128>(b->numerator) * a->denominator;
    switch (op) {
        case BinaryOp::Lt: return Value::boolean(lhs < rhs);
        case BinaryOp::Gt: return Value::boolean(lhs > rhs);
        // Compares the parts and not the products, which is right only for reduced fractions: an
        // unreduced 2/4 would differ from 1/2. An int 2 takes part as 2/1.
        case BinaryOp::Eq: return Value::boolean(a->numerator == b->numerator && a->denominator == b->denominator);
        case BinaryOp::Ne: return Value::boolean(a->numerator != b->numerator || a->denominator != b->denominator);
        case BinaryOp::Le: return Value::boolean(lhs <= rhs);
        case BinaryOp::Ge:
        case BinaryOp::Add:
        case BinaryOp::Sub:
        case BinaryOp::Mul:
        case BinaryOp::Div:
        case BinaryOp::FloorDiv:
        case BinaryOp::Mod:
        case BinaryOp::Pow:
        case BinaryOp::MatMul: break;
    }
    // `>=` is answered here, and so is any operator that broke out of the switch. Callers must
    // pass one of the six comparisons, since others are not rejected.
    return Value::boolean(lhs >= rhs);
}

Result<Value> op_fraction_arith(BinaryOp op, const Value& left, const Value& right) {
    const std::optional<Fraction> a = fraction_operand(left);
    const std::optional<Fraction> b = fraction_operand(right);
    if (!a || !b) return operand_error("Expected fractions.");
    // Only the three operators named first return from the switch; the rest share the division
    // below. Callers therefore have to limit `op` to `+`, `-`, `*` and `/`.
    switch (op) {
        case BinaryOp::Mul: return Value::fraction(TRY(fraction_mul(*a, *b)));
        case BinaryOp::Sub: return Value::fraction(TRY(fraction_sub(*a, *b)));
        case BinaryOp::Add: return Value::fraction(TRY(fraction_add(*a, *b)));
        case BinaryOp::Div:
        case BinaryOp::FloorDiv:
        case BinaryOp::Mod:
        case BinaryOp::Pow:
        case BinaryOp::Eq:
        case BinaryOp::Ne:
        case BinaryOp::Lt:
        case BinaryOp::Le:
        case BinaryOp::Gt:
        case BinaryOp::Ge:
        case BinaryOp::MatMul: break;
    }
    return Value::fraction(TRY(fraction_div(*a, *b)));
}

Result<Value> op_fraction_decimal_arith(BinaryOp op, const Value& left, const Value& right) {
    // Turns a fraction into its decimal quotient and lets other operands through untouched: 1/4 +
    // 0.5 becomes 0.25 + 0.5. The result is no longer a fraction, and a value such as 1/3 has no
    // finite decimal form to keep it exact.
    auto as_number = [](const Value& operand) -> Value {
        if (!operand.is(ValueKind::Fraction)) return operand;
        const Fraction f = operand.as_fraction();
        // A reduced fraction's denominator is positive, so the division cannot fail.
        std::optional<Decimal> quotient =
            Decimal::div(Decimal::from_int(f.numerator), Decimal::from_int(f.denominator));
        YOLT_CHECK(quotient.has_value());
        return Value::decimal(*quotient);
    };
    const Value a = as_number(left);
    const Value b = as_number(right);
    switch (op) {
        case BinaryOp::Mul: return op_mul_numbers(a, b);
        case BinaryOp::Sub: return op_sub_numbers(a, b);
        case BinaryOp::Add: return op_add_numbers(a, b);
        case BinaryOp::Div:
        case BinaryOp::FloorDiv:
        case BinaryOp::Mod:
        case BinaryOp::Pow:
        case BinaryOp::Eq:
        case BinaryOp::Ne:
        case BinaryOp::Lt:
        case BinaryOp::Le:
        case BinaryOp::Gt:
        case BinaryOp::Ge:
        case BinaryOp::MatMul: break;
    }
    // As in `op_fraction_arith`, everything except `*`, `-` and `+` ends up as a division. A zero
    // divisor is reported by `decimal_div`.
    return op_div_numbers(a, b);
}

Result<Value> op_pow_fraction_int(const Value& base, const Value& exponent) {
    // The base must really be a fraction: unlike in the other fraction operators, an int is not
    // taken as n/1 here.
    if (!base.is(ValueKind::Fraction) || !exponent.is_int()) return operand_error("Expected a fraction and an int.");
    return Value::fraction(TRY(fraction_pow(base.as_fraction(), exponent.as_int())));
}

// ---- Unary operators ----

Result<Value> op_neg_number(const Value& operand) {
    if (operand.is_int()) {
        int64_t negation = 0;
        // Subtracting from zero with an overflow check catches the most negative int, whose
        // negation is one above the largest 64-bit value.
        if (__builtin_sub_overflow(int64_t{0}, operand.as_int(), &negation)) return overflow_error();
        return Value::integer(negation);
    }
    if (operand.is_decimal()) return Value::decimal(operand.as_decimal().negated());
    return operand_error("Expected number");
}

// Returns the operand as it is and does not test its kind, so the restriction to numbers has to
// come from the caller.
Result<Value> op_unary_plus(const Value& operand) { return operand; }

Result<Value> op_neg_fraction(const Value& operand) {
    if (!operand.is(ValueKind::Fraction)) return operand_error("Expected a fraction.");
    const Fraction f = operand.as_fraction();
    // The numerator is widened before it is negated, so the most negative 64-bit numerator does
    // not overflow in the negation itself. `make_fraction` receives the wide value and its error,
    // if any, is passed on.
    return Value::fraction(TRY(make_fraction(-static_cast<__int128>(f.numerator), f.denominator)));
}

Result<Value> op_factorial(const Value& operand) {
    if (!operand.is_int()) return operand_error("Expected int");
    const int64_t n = operand.as_int();
    if (n < 0) return operand_error("Factorial (!) is not defined for negative numbers.");
    // 20! is 2432902008176640000 and fits in 64 bits, while 21! does not. Testing up front gives a
    // specific message and also keeps a huge operand from driving the loop.
    if (n > 20)
        return operand_error(
            "Factorial (!) overflows a 64-bit int above 20! — the largest value this engine can represent.");
    int64_t product = 1;
    // For 0 and 1 the loop does not run and the product stays 1. For 4 it goes 2, 6, 24.
    for (int64_t factor = 2; factor <= n; ++factor)
        if (__builtin_mul_overflow(product, factor, &product)) return overflow_error();
    return Value::integer(product);
}

}  // namespace yolt
