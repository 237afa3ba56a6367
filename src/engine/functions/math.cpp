// re, im and conj take complex numbers apart; ceil rounds up to a multiple of a step.
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/functions/builtin_args.hpp"
#include "engine/functions/registrars.hpp"
#include "engine/values/numbers/quantity.hpp"

namespace yolt {
namespace {

// ---- re, im, conj ----

enum class ComplexPart : uint8_t { Real, Imaginary, Conjugate };

// One record per builtin, shared by its check and its evaluation, so both agree on the part and
// use the same name in messages.
struct ComplexBuiltin {
    std::string name;
    ComplexPart part;
};
using SharedComplexBuiltin = std::shared_ptr<const ComplexBuiltin>;

CheckFn complex_part_check(SharedComplexBuiltin held) {
    return [held](std::span<const Type> types, const Expr& call) -> Result<Type> {
        if (!types[0].is(TypeKind::Complex)) return check_failure(call, fmt::format("{}() requires a complex number.", held->name));
        // The conjugate is still complex, while a single part is a plain decimal.
        return held->part == ComplexPart::Conjugate ? Type::complex() : Type::decimal();
    };
}

EagerFn complex_part_eval(SharedComplexBuiltin held) {
    return [held](std::span<Value> args) -> Result<Value> {
        if (!args[0].is(ValueKind::Complex)) return error_new(fmt::format("{}() requires a complex number.", held->name));
        const Complex& z = args[0].as_complex();
        switch (held->part) {
            case ComplexPart::Real: return Value::decimal(z.real);
            case ComplexPart::Imaginary: return Value::decimal(z.imag);
            // Only the imaginary part changes sign: 3+4i becomes 3-4i.
            case ComplexPart::Conjugate: return Value::complex(z.real, z.imag.negated());
        }
        return Value::decimal(z.real);
    };
}

Builtin complex_part_entry(std::string name, ComplexPart part) {
    // The name is copied into the shared record here, before the next statement moves it away.
    auto held = std::make_shared<const ComplexBuiltin>(ComplexBuiltin{name, part});
    return builtin_new(std::move(name), 1, 1, complex_part_check(held), complex_part_eval(held));
}

// ---- ceil ----

constexpr std::string_view kPositiveMultiple = "ceil()'s multiple must be positive.";

Result<Type> check_ceil(std::span<const Type> types, const Expr& call) {
    const std::string t = fmt_type(types[0]);
    // Types are compared by their printed form, so an int with a decimal multiple is refused, as
    // is currency with tonnage.
    if (t != fmt_type(types[1])) return check_failure(call, "ceil() requires x and multiple to be the same kind of value.");
    if (t == "int") return Type::int_();
    if (t == "decimal") return Type::decimal();
    if (t == "currency" || t == "tonnage" || t == "percent" || t == "duration") return types[0];
    return check_failure(call, "ceil() accepts numbers, quantities, or durations.");
}

// The smallest multiple of `step` that is not below `value` (both decimals, step > 0).
Result<Decimal> ceil_to_multiple(const Decimal& value, const Decimal& step) {
    // The quotient is rounded up and scaled back: 7.2 with step 2.5 gives 2.88, then 3, then 7.5.
    // Negative values move toward zero: -7 with step 2 gives -3.5, then -3, then -6. Callers
    // reject a step of zero or less before coming here, and a failed division is reported as
    // overflow.
    const std::optional<Decimal> quotient = Decimal::div(value, step);
    if (!quotient) return overflow_error();
    const std::optional<Decimal> product = Decimal::mul(quotient->ceil(), step);
    if (!product || product->is_infinite()) return overflow_error();
    return *product;
}

Result<Value> ceil_durations(const Duration& x, const Duration& multiple) {
    // Months have no fixed number of nanoseconds, so only durations made purely of nanoseconds can
    // be divided.
    if (x.months != 0 || multiple.months != 0) {
        return error_new("ceil() can't use a duration that includes calendar months or years against a multiple, since "
                         "they have no fixed length.");
    }
    const __int128 m = multiple.nanos;
    if (m < 1) return error_new(std::string(kPositiveMultiple));
    __int128 negated = 0;
    // Rounding up is done as the negated floor of -x / m. Negating the lowest 128-bit value would
    // overflow, hence the checked subtraction from zero.
    if (__builtin_sub_overflow(static_cast<__int128>(0), x.nanos, &negated)) return overflow_error();
    const __int128 q = negated / m;
    const __int128 r = negated - q * m;
    // Integer division truncates toward zero, so a negative remainder means the quotient is one
    // above the floor. For x = 7, m = 5: negated is -7, q is -1, r is -2, the multiplier is 2 and
    // the result 10. For x = -7: q is 1, r is 2, the multiplier is -1 and the result -5. An exact
    // multiple leaves r at 0 and is returned unchanged.
    const __int128 multiplier = r < 0 ? 1 - q : -q;
    __int128 nanos = 0;
    if (__builtin_mul_overflow(multiplier, m, &nanos)) return overflow_error();
    // The result keeps the unit of x, not that of the multiple.
    return Value::duration(Duration{0, nanos, x.unit});
}

Result<Value> eval_ceil(std::span<Value> args) {
    const Value& x = args[0];
    const Value& multiple = args[1];
    if (x.is(ValueKind::Duration) && multiple.is(ValueKind::Duration)) {
        return ceil_durations(x.as_duration(), multiple.as_duration());
    }
    if (x.is(ValueKind::Quantity) && multiple.is(ValueKind::Quantity)) {
        const Quantity amount = x.as_quantity();
        const Decimal step = multiple.as_quantity().value;
        // The step must be positive before ceil_to_multiple() divides by it.
        if (step.sign() <= 0) return error_new(std::string(kPositiveMultiple));
        const Decimal rounded = TRY(ceil_to_multiple(amount.value, step));
        return Value::quantity(TRY(make_quantity(rounded, amount.unit)));
    }
    if (!x.is_number() || !multiple.is_number()) return error_new("ceil() accepts numbers, quantities, or durations.");
    // Ints are widened to decimals so that one routine serves both number types.
    const Decimal step = multiple.is_int() ? Decimal::from_int(multiple.as_int()) : multiple.as_decimal();
    if (step.sign() <= 0) return error_new(std::string(kPositiveMultiple));
    const Decimal value = x.is_int() ? Decimal::from_int(x.as_int()) : x.as_decimal();
    const Decimal rounded = TRY(ceil_to_multiple(value, step));
    if (x.is_int() && multiple.is_int()) {
        // Two ints give an int, but the rounded result may no longer fit: INT64_MAX with multiple
        // 10 rounds up to a value three above the int range and is an overflow error.
        const std::optional<int64_t> whole = rounded.to_int64();
        if (!whole) return overflow_error();
        return Value::integer(*whole);
    }
    return Value::decimal(rounded);
}

}  // namespace

void register_math_functions(BuiltinRegistry& registry) {
    const std::vector<Builtin> rows = {
        complex_part_entry("re", ComplexPart::Real),
        complex_part_entry("im", ComplexPart::Imaginary),
        complex_part_entry("conj", ComplexPart::Conjugate),
        builtin_new("ceil", 2, 2, check_ceil, eval_ceil),
    };
    // Each row is inserted under the name it was built with, which for the complex entries is also
    // the name in their error messages.
    for (const Builtin& row : rows) registry.insert(row);
}

}  // namespace yolt
