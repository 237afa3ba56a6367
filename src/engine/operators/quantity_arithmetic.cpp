/*
 * Implements arithmetic on currency, tonnage, percent and complex values and registers it with the
 * operator table. Quantity kernels check the value kind, compute on the decimal amounts and,
 * unless the result is a plain decimal, rebuild a quantity with the left unit. Complex kernels
 * widen numbers to complex and work part by part, turning an out-of-range part into an overflow
 * error. Registration must run inside the table's one-time fill, and its choice of operand order
 * and swapping is what lets a kernel rely on which side holds the quantity.
 */
#include "engine/operators/quantity_arithmetic.hpp"

#include <array>
#include <optional>

#include "engine/operators/operators.hpp"
#include "engine/values/numbers/quantity.hpp"

namespace yolt {

namespace {

ExpressionError operand_error(const char* message) { return error_new(message); }

Value quantity_value(const Quantity& quantity) { return Value::quantity(quantity); }

// Every kernel that returns a quantity ends here, so an amount that make_quantity rejects comes
// back as an error instead of a value.
Result<Value> rebuilt(const Decimal& amount, QuantityUnit unit) { return quantity_value(TRY(make_quantity(amount, unit))); }

// A number operand of a quantity kernel; resolution only ever passes ints and decimals.
Decimal number_operand(const Value& number) { return promote_to_decimal(number); }

// ---- Complex parts: plain decimal arithmetic, a result that leaves the range an overflow ----

Result<Decimal> part(std::optional<Decimal> result) {
    // An empty result and an infinite one are treated alike, so no infinity from one step can flow
    // into the next part of a complex calculation.
    if (!result || result->is_infinite()) return overflow_error();
    return *result;
}
Result<Decimal> part_add(const Decimal& a, const Decimal& b) { return part(Decimal::add(a, b)); }
Result<Decimal> part_sub(const Decimal& a, const Decimal& b) { return part(Decimal::sub(a, b)); }
Result<Decimal> part_mul(const Decimal& a, const Decimal& b) { return part(Decimal::mul(a, b)); }
Result<Decimal> part_div(const Decimal& a, const Decimal& b) { return part(Decimal::div(a, b)); }

// a·b + c·d, or a·b − c·d with `subtract`.
Result<Decimal> products(const Decimal& a, const Decimal& b, const Decimal& c, const Decimal& d, bool subtract) {
    // TRY leaves at the first product that overflows, even if the sum or difference would have
    // been back in range. op_div_complex relies on seeing that failure to switch to its scaled
    // form.
    const Decimal first = TRY(part_mul(a, b));
    const Decimal second = TRY(part_mul(c, d));
    return subtract ? part_sub(first, second) : part_add(first, second);
}

// a + b·c, or a − b·c with `subtract`.
Result<Decimal> plus_product(const Decimal& a, const Decimal& b, const Decimal& c, bool subtract) {
    const Decimal product = TRY(part_mul(b, c));
    return subtract ? part_sub(a, product) : part_add(a, product);
}

// Both parts divided by one real divisor.
Result<Complex> parts_divided(const Decimal& real, const Decimal& imag, const Decimal& divisor) {
    const Decimal real_part = TRY(part_div(real, divisor));
    const Decimal imag_part = TRY(part_div(imag, divisor));
    return Complex{real_part, imag_part};
}

// A complex operand, or a number standing for one with imaginary part 0.
std::optional<Complex> complex_operand(const Value& value) {
    // Lets the same kernels serve the mixed rows: in 5 - (2 + 3i) the 5 becomes 5 + 0i and the
    // result is 3 - 3i. Any other kind gives nullopt, which the kernels report as an error.
    if (value.is(ValueKind::Complex)) return value.as_complex();
    if (value.is_number()) return Complex{promote_to_decimal(value), Decimal::from_int(0)};
    return std::nullopt;
}

Value complex_value(const Complex& c) { return Value::complex(c.real, c.imag); }

// (a + bi) / (c + di) by the textbook formula, exact whenever the quotient's parts end
// within the decimal's places.
Result<Complex> divide_directly(const Complex& x, const Complex& y, const Decimal& denominator) {
    // For (1 + 2i) / (3 + 4i) the denominator is 25, the real part (1*3 + 2*4) / 25 = 0.44 and the
    // imaginary part (2*3 - 1*4) / 25 = 0.08. The caller supplies the denominator and must have
    // made sure that it is not zero.
    const Decimal real = TRY(products(x.real, y.real, x.imag, y.imag, false));
    const Decimal imag = TRY(products(x.imag, y.real, x.real, y.imag, true));
    return parts_divided(real, imag, denominator);
}

// Smith's scaled division, for divisors whose squared magnitude leaves the decimal range
// (above about 2.8e14) or rounds to zero (below about 1e-14) although the divisor is not zero.
Result<Complex> divide_scaled(const Complex& x, const Complex& y) {
    // Dividing by the part of larger magnitude keeps the ratio between -1 and 1, so nothing gets
    // squared. The divisor must not be zero as a whole; then the larger part is non-zero too. For
    // (1 + 2i) / (4 + 2i) the ratio is 0.5, the scale 5, and the result 2/5 + 1.5/5 i = 0.4 +
    // 0.3i.
    if (Decimal::compare(y.real.abs(), y.imag.abs()) >= 0) {
        const Decimal ratio = TRY(part_div(y.imag, y.real));
        const Decimal scale = TRY(plus_product(y.real, y.imag, ratio, false));
        const Decimal real = TRY(plus_product(x.real, x.imag, ratio, false));
        const Decimal imag = TRY(plus_product(x.imag, x.real, ratio, true));
        return parts_divided(real, imag, scale);
    }
    // Mirror case, where the imaginary part dominates. For (1 + 2i) / (2 + 4i) the ratio is 0.5,
    // the scale 4 + 2*0.5 = 5, the real numerator 2 + 1*0.5 = 2.5 and the imaginary one 2*0.5 - 1
    // = 0, which gives 0.5.
    const Decimal ratio = TRY(part_div(y.real, y.imag));
    const Decimal scale = TRY(plus_product(y.imag, y.real, ratio, false));
    const Decimal real = TRY(plus_product(x.imag, x.real, ratio, false));
    // The imaginary numerator is b * ratio - a, with the product first. plus_product can only
    // subtract the product from its first argument, so products is used with a factor of 1
    // instead.
    const Decimal imag = TRY(products(x.imag, ratio, x.real, Decimal::from_int(1), true));
    return parts_divided(real, imag, scale);
}

}  // namespace

// ---- Quantities ----

Result<Value> op_add_quantities(const Value& left, const Value& right) {
    if (!left.is(ValueKind::Quantity) || !right.is(ValueKind::Quantity)) return operand_error("Expected quantities");
    const Quantity a = left.as_quantity();
    const Quantity b = right.as_quantity();
    // Operators are resolved by type name, and two values of one type may still differ in unit, so
    // the units have to be compared here at run time.
    TRY_STATUS(check_same_unit("add", a.unit, b.unit));
    return rebuilt(TRY(decimal_add_sub(a.value, b.value)), a.unit);
}

Result<Value> op_sub_quantities(const Value& left, const Value& right) {
    if (!left.is(ValueKind::Quantity) || !right.is(ValueKind::Quantity)) return operand_error("Expected quantities");
    const Quantity a = left.as_quantity();
    const Quantity b = right.as_quantity();
    TRY_STATUS(check_same_unit("subtract", a.unit, b.unit));
    // Subtraction adds the negated right amount, so it goes through the same decimal routine as
    // addition: 5 - 3 is computed as 5 + (-3).
    return rebuilt(TRY(decimal_add_sub(a.value, b.value.negated())), a.unit);
}

// Expects the quantity first; the number * quantity keys reach it through the swapping wrapper.
// The number is promoted to decimal and the quantity's unit is kept.
Result<Value> op_mul_quantity_number(const Value& quantity, const Value& number) {
    if (!quantity.is(ValueKind::Quantity)) return operand_error("Expected quantity");
    const Quantity a = quantity.as_quantity();
    return rebuilt(TRY(decimal_mul(a.value, number_operand(number))), a.unit);
}

Result<Value> op_div_quantity_number(const Value& quantity, const Value& number) {
    if (!quantity.is(ValueKind::Quantity)) return operand_error("Expected quantity");
    const Quantity a = quantity.as_quantity();
    return rebuilt(TRY(decimal_div(a.value, number_operand(number))), a.unit);
}

// The units cancel, so the result is a plain decimal: 10 divided by 4 of the same unit gives 2.5.
// Differing units are refused rather than converted.
Result<Value> op_div_quantities(const Value& left, const Value& right) {
    if (!left.is(ValueKind::Quantity) || !right.is(ValueKind::Quantity)) return operand_error("Expected quantities");
    const Quantity a = left.as_quantity();
    const Quantity b = right.as_quantity();
    TRY_STATUS(check_same_unit("divide", a.unit, b.unit));
    return Value::decimal(TRY(decimal_div(a.value, b.value)));
}

// The amounts are multiplied as stored and the tonnage unit is not consulted, so no weight
// conversion takes place: 50 times 3 gives 150 in the currency's unit. The kind check cannot tell
// currency from tonnage, so the operand order comes entirely from registration.
Result<Value> op_mul_currency_tonnage(const Value& currency, const Value& tonnage) {
    if (!currency.is(ValueKind::Quantity) || !tonnage.is(ValueKind::Quantity))
        return operand_error("Expected currency and tonnage");
    const Quantity a = currency.as_quantity();
    return rebuilt(TRY(decimal_mul(a.value, tonnage.as_quantity().value)), a.unit);
}

// Both stored amounts are multiplied without rescaling, so 0.5 times 0.5 gives 0.25, still in the
// left operand's unit.
Result<Value> op_mul_percents(const Value& left, const Value& right) {
    if (!left.is(ValueKind::Quantity) || !right.is(ValueKind::Quantity)) return operand_error("Expected two percentages");
    const Quantity a = left.as_quantity();
    return rebuilt(TRY(decimal_mul(a.value, right.as_quantity().value)), a.unit);
}

Result<Value> op_mul_quantity_percent(const Value& quantity, const Value& percent) {
    if (!quantity.is(ValueKind::Quantity) || !percent.is(ValueKind::Quantity))
        return operand_error("Expected a quantity and a percentage");
    const Quantity a = quantity.as_quantity();
    // The percent's stored amount acts directly as the factor: a stored 0.25 turns 80 into 20. The
    // result keeps the unit of the quantity, which therefore has to be the left operand.
    return rebuilt(TRY(decimal_mul(a.value, percent.as_quantity().value)), a.unit);
}

// Drops the percent unit and returns a plain decimal, unlike percent / number, which is registered
// to stay a percent.
Result<Value> op_mul_number_percent(const Value& number, const Value& percent) {
    if (!percent.is(ValueKind::Quantity)) return operand_error("Expected a number and a percentage");
    return Value::decimal(TRY(decimal_mul(number_operand(number), percent.as_quantity().value)));
}

Result<Value> op_neg_quantity(const Value& operand) {
    if (!operand.is(ValueKind::Quantity)) return operand_error("Expected quantity");
    const Quantity a = operand.as_quantity();
    return rebuilt(a.value.negated(), a.unit);
}

// ---- Complex numbers ----

Result<Value> op_add_complex(const Value& left, const Value& right) {
    // Numbers are accepted on either side, which is why this kernel also backs the mixed complex
    // and number rows. The two parts are added separately, and an overflow in either fails the
    // whole operation.
    const std::optional<Complex> x = complex_operand(left);
    const std::optional<Complex> y = complex_operand(right);
    if (!x || !y) return operand_error("Expected complex");
    const Decimal real = TRY(part_add(x->real, y->real));
    const Decimal imag = TRY(part_add(x->imag, y->imag));
    return complex_value({real, imag});
}

Result<Value> op_sub_complex(const Value& left, const Value& right) {
    const std::optional<Complex> x = complex_operand(left);
    const std::optional<Complex> y = complex_operand(right);
    if (!x || !y) return operand_error("Expected complex");
    const Decimal real = TRY(part_sub(x->real, y->real));
    const Decimal imag = TRY(part_sub(x->imag, y->imag));
    return complex_value({real, imag});
}

Result<Value> op_mul_complex(const Value& left, const Value& right) {
    const std::optional<Complex> x = complex_operand(left);
    const std::optional<Complex> y = complex_operand(right);
    if (!x || !y) return operand_error("Expected complex");
    // For (1 + 2i) * (3 + 4i) the real part is 1*3 - 2*4 = -5 and the imaginary part 1*4 + 2*3 =
    // 10.
    const Decimal real = TRY(products(x->real, y->real, x->imag, y->imag, true));
    const Decimal imag = TRY(products(x->real, y->imag, x->imag, y->real, false));
    return complex_value({real, imag});
}

// The textbook formula first; only when its intermediate terms leave the decimal range, or
// the squared magnitude of a non-zero divisor rounds to zero, the scaled form answers.
Result<Value> op_div_complex(const Value& left, const Value& right) {
    const std::optional<Complex> x = complex_operand(left);
    const std::optional<Complex> y = complex_operand(right);
    if (!x || !y) return operand_error("Expected complex");
    // Tests the parts themselves and not the squared magnitude, because a tiny non-zero divisor
    // can have a square that rounds to zero and must still be divided by.
    if (y->real.is_zero() && y->imag.is_zero()) return division_by_zero_error();
    // Held as results instead of being unwrapped with TRY: an overflow here is no error yet, only
    // a reason to fall through to the scaled form. Only a failure in divide_scaled reaches the
    // caller.
    Result<Decimal> real_square = part_mul(y->real, y->real);
    Result<Decimal> imag_square = part_mul(y->imag, y->imag);
    if (real_square.ok() && imag_square.ok()) {
        Result<Decimal> denominator = part_add(*real_square, *imag_square);
        if (denominator.ok() && !denominator->is_zero()) {
            Result<Complex> direct = divide_directly(*x, *y, *denominator);
            if (direct.ok()) return complex_value(*direct);
        }
    }
    return complex_value(TRY(divide_scaled(*x, *y)));
}

// Accepts complex values only, with no widening of numbers, since int and decimal have their own
// unary minus rows.
Result<Value> op_neg_complex(const Value& operand) {
    if (!operand.is(ValueKind::Complex)) return operand_error("Expected complex");
    const Complex& c = operand.as_complex();
    return complex_value({c.real.negated(), c.imag.negated()});
}

// ---- Registration ----

void register_quantity_operators() {
    const OperatorResult decimal = OperatorResult::named("decimal");
    const OperatorResult percent = OperatorResult::named("percent");
    const OperatorResult complex = OperatorResult::named("complex");
    // Each implementation is created once and shared by all the rows that use it; add_quantities,
    // for instance, serves currency, tonnage and percent alike.
    const BinaryImpl add_quantities = make_binary_impl(op_add_quantities);
    const BinaryImpl sub_quantities = make_binary_impl(op_sub_quantities);
    const BinaryImpl mul_quantity_number = make_binary_impl(op_mul_quantity_number);
    const BinaryImpl div_quantity_number = make_binary_impl(op_div_quantity_number);
    const BinaryImpl div_quantities = make_binary_impl(op_div_quantities);
    const BinaryImpl mul_quantity_percent = make_binary_impl(op_mul_quantity_percent);
    constexpr std::array<std::string_view, 2> kQuantityTypes = {"currency", "tonnage"};

    for (std::string_view q : kQuantityTypes) {
        const OperatorResult same = OperatorResult::named(q);
        register_binary_operator("+", q, q, same, add_quantities, false);
        register_binary_operator("-", q, q, same, sub_quantities, false);
        // The final true also stores the number-first keys. Division just below passes false, so a
        // number divided by a quantity gets no entry here. Each pass of this loop fills 9 slots:
        // one each for + and -, four for *, and three for /.
        register_binary_operator("*", q, "number", same, mul_quantity_number, true);
        register_binary_operator("/", q, "number", same, div_quantity_number, false);
        register_binary_operator("/", q, q, decimal, div_quantities, false);
    }
    register_binary_operator("*", "currency", "tonnage", OperatorResult::named("currency"),
                             make_binary_impl(op_mul_currency_tonnage), true);
    register_binary_operator("+", "percent", "percent", percent, add_quantities, false);
    register_binary_operator("-", "percent", "percent", percent, sub_quantities, false);
    register_binary_operator("*", "percent", "percent", percent, make_binary_impl(op_mul_percents), false);
    for (std::string_view q : kQuantityTypes)
        register_binary_operator("*", q, "percent", OperatorResult::named(q), mul_quantity_percent, true);
    // The kernel takes the number first, so the percent-first keys are the ones that get the
    // swapped wrapper.
    register_binary_operator("*", "number", "percent", decimal, make_binary_impl(op_mul_number_percent), true);
    register_binary_operator("/", "percent", "number", percent, div_quantity_number, false);
    register_binary_operator("/", "percent", "percent", decimal, div_quantities, false);

    const BinaryImpl add_complex = make_binary_impl(op_add_complex);
    const BinaryImpl sub_complex = make_binary_impl(op_sub_complex);
    const BinaryImpl mul_complex = make_binary_impl(op_mul_complex);
    const BinaryImpl div_complex = make_binary_impl(op_div_complex);
    register_binary_operator("+", "complex", "complex", complex, add_complex, false);
    // Addition and multiplication can cover both orders with one commutative row. Subtraction and
    // division depend on the order, so their number-first rows are registered separately and pass
    // the operands through as written.
    register_binary_operator("+", "complex", "number", complex, add_complex, true);
    register_binary_operator("-", "complex", "complex", complex, sub_complex, false);
    register_binary_operator("-", "complex", "number", complex, sub_complex, false);
    register_binary_operator("-", "number", "complex", complex, sub_complex, false);
    register_binary_operator("*", "complex", "complex", complex, mul_complex, false);
    register_binary_operator("*", "complex", "number", complex, mul_complex, true);
    register_binary_operator("/", "complex", "complex", complex, div_complex, false);
    register_binary_operator("/", "complex", "number", complex, div_complex, false);
    register_binary_operator("/", "number", "complex", complex, div_complex, false);
}

}  // namespace yolt
