/*
 * Registers the `format` builtin and routes a value to the pattern language of its kind. The check
 * rejects unsuitable static types early; the evaluator then dispatches on the kind of the actual
 * value, and errors in the pattern itself surface only there.
 */
#include "engine/functions/format.hpp"

#include <fmt/format.h>

#include <string>

#include "engine/functions/format_patterns.hpp"

namespace yolt {
namespace {

constexpr std::string_view kFormatNotText = "text()'s format must be text.";

// Whole types are compared, not just kinds. A type added here also needs its value kind handled in
// format_text, or the check passes and evaluation fails.
bool is_formattable(Type type) {
    static const Type kinds[] = {Type::int_(),  Type::decimal(),  Type::percent(),  Type::tonnage(),  Type::currency(),
                                 Type::date(),  Type::time(),     Type::datetime(), Type::duration(), Type::fraction()};
    for (Type kind : kinds) {
        if (type == kind) return true;
    }
    return false;
}

ExpressionError cannot_format(Type type, std::optional<size_t> position = std::nullopt) {
    return error_new(fmt::format("text() cannot format {}.", fmt_type(type)), position);
}

Result<Type> check_format(std::span<const Type> args, const Expr& call) {
    if (!args[1].is(TypeKind::Text)) return error_new(std::string(kFormatNotText), call.pos);
    if (!is_formattable(args[0])) return cannot_format(args[0], call.pos);
    return Type::text();
}

// Dates pass zero nanoseconds and times pass day zero; the CalendarKind tells the formatter which
// half is real.
Result<std::string> format_text(const Value& value, std::string_view pattern) {
    switch (value.kind()) {
        case ValueKind::Number:
            // Integers are widened to decimals so that one number formatter serves both.
            return apply_number_pattern(value.is_int() ? Decimal::from_int(value.as_int()) : value.as_decimal(), pattern);
        // Only the number is passed on, so a unit appears in the text only if the pattern spells
        // it out.
        case ValueKind::Quantity: return apply_number_pattern(value.as_quantity().value, pattern);
        case ValueKind::Date: return apply_calendar_pattern(CalendarKind::Date, value.as_date().days, 0, pattern);
        case ValueKind::Time: return apply_calendar_pattern(CalendarKind::Time, 0, value.as_time().nanos, pattern);
        case ValueKind::DateTime: {
            const DateTime dt = value.as_datetime();
            return apply_calendar_pattern(CalendarKind::DateTime, dt.days, dt.nanos, pattern);
        }
        case ValueKind::Duration: return apply_duration_pattern(value.as_duration(), pattern);
        case ValueKind::Fraction: return apply_fraction_pattern(value.as_fraction(), pattern);
        default: return cannot_format(static_type_of(value));
    }
}

Result<Value> eval_format(std::span<Value> args) {
    if (!args[1].is(ValueKind::Text)) return error_new(std::string(kFormatNotText));
    return Value::text(TRY(format_text(args[0], args[1].as_text())));
}

}  // namespace

void register_format_functions(BuiltinRegistry& registry) {
    registry.insert(builtin_new("format", 2, 2, check_format, eval_format));
}

}  // namespace yolt
