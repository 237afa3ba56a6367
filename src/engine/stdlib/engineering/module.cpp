/*
 * Turns integers into digit text and back in a chosen base, and builds the entries for these two
 * functions and the unit conversion. Each entry pairs a check, which sees only argument types and
 * yields the result type or a type error, with an evaluator that works on the values. The
 * evaluators test ranges themselves, since a base or width is known only as a value.
 */
#include "engine/stdlib/engineering/module.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "engine/functions/text.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/stdlib/math/module.hpp"
#include "engine/values/text_forms/radix_text.hpp"

namespace yolt {
namespace {

// A character's index is its digit value, so the 36 characters here set the highest base.
constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

ExpressionError value_error(std::string message) {
    return error_with(ErrorCategory::Value, std::move(message));
}

// A value that isn't an int becomes 0 and fails the range test with the same message as a base of
// 1 or 37. The cast follows that test, so it can't change the number.
Result<unsigned> require_base(const Value& base) {
    const int64_t radix = base.is_int() ? base.as_int() : 0;
    if (radix < 2 || radix > 36) return value_error("A base must be 2 to 36.");
    return static_cast<unsigned>(radix);
}

const std::string& text_of(const Value& value) {
    static const std::string kNoText;
    return value.is(ValueKind::Text) ? value.as_text() : kNoText;
}

// The digits of |n|, most significant first, padded with zeros to `width`; a minus sign in
// front of a negative n does not count toward the width.
Result<Value> engineering_to_base(std::span<Value> args) {
    const unsigned base = TRY(require_base(args[1]));
    const int64_t n = args[0].is_int() ? args[0].as_int() : 0;
    int64_t width = args.size() > 2 && args[2].is_int() ? std::max<int64_t>(args[2].as_int(), 0) : 0;
    // Tested before any padding is built, so an oversized width fails without allocating it.
    if (width > kMaxPadWidth)
        return value_error(fmt::format("engineering::to_base would produce {} digits; the limit is {}.",
                                       width, kMaxPadWidth));
    uint64_t magnitude = int_magnitude(n);
    std::string digits;
    // Digits come out lowest first. The body runs once even for 0, which gives "0" and not an
    // empty text.
    do {
        digits.push_back(kDigits[magnitude % base]);
        magnitude /= base;
    } while (magnitude != 0);
    if (static_cast<int64_t>(digits.size()) < width)
        digits.append(static_cast<size_t>(width) - digits.size(), '0');
    // The minus goes on last because the reversal brings it to the front: -255 in base 16 with
    // width 4 grows as FF, FF00, FF00- and ends as -00FF.
    if (n < 0) digits.push_back('-');
    std::reverse(digits.begin(), digits.end());
    return Value::text(std::move(digits));
}

// One minus sign may stand before the digits; the digits themselves take no further sign.
Result<Value> engineering_from_base(std::span<Value> args) {
    const unsigned base = TRY(require_base(args[1]));
    const std::string_view trimmed = trim_white_space(text_of(args[0]));
    std::string_view digits = trimmed;
    const bool negative = digits.starts_with('-');
    if (negative) digits.remove_prefix(1);
    std::optional<int64_t> value;
    // A second sign leaves `value` unset, so --5 and -+5 fail below whatever signs the parser
    // itself accepts.
    if (!negative || (!digits.starts_with('-') && !digits.starts_with('+')))
        value = parse_int_radix(digits, base);
    if (!value) return value_error(fmt::format("{} isn't a base-{} number.", trimmed, base));
    return Value::integer(negative ? -*value : *value);
}

bool all_ints(std::span<const Type> types) {
    return std::all_of(types.begin(), types.end(), [](Type type) { return type == Type::int_(); });
}

// Indexes without a size test, so it needs at least two types; from_base is registered with
// exactly two arguments.
bool text_and_int(std::span<const Type> types) {
    return types[0] == Type::text() && types[1] == Type::int_();
}

bool number_and_texts(std::span<const Type> types) {
    return is_number_type(types[0]) && types[1] == Type::text() && types[2] == Type::text();
}

using EngineeringPredicate = bool (*)(std::span<const Type> types);

NamespaceEntry new_engineering_function(std::string name, uint32_t min_args, uint32_t max_args,
                                        std::string signature, Type result, EngineeringPredicate predicate,
                                        EagerFn evaluate) {
    // `name` is read here and again for the builtin's full name, so it is moved only in the return
    // statement.
    std::string message = fmt::format("engineering::{} takes {}.", name, signature);
    CheckFn check = [predicate, result, message = std::move(message)](std::span<const Type> types,
                                                                      const Expr& call) -> Result<Type> {
        if (predicate(types)) return result;
        return error_with(ErrorCategory::Type, message, call.pos);
    };
    Builtin builtin =
        builtin_new("engineering::" + name, min_args, max_args, std::move(check), std::move(evaluate));
    return NamespaceEntry{std::move(name), std::move(builtin)};
}

}  // namespace

NamespaceEntries engineering_functions() {
    NamespaceEntries entries;
    entries.push_back(new_engineering_function("to_base", 2, 3, "(n: int, base: int[, width: int])",
                                               Type::text(), all_ints, engineering_to_base));
    entries.push_back(new_engineering_function("from_base", 2, 2, "(digits: text, base: int)", Type::int_(),
                                               text_and_int, engineering_from_base));
    entries.push_back(new_engineering_function("convert", 3, 3, "(value: number, from: text, to: text)",
                                               Type::decimal(), number_and_texts, engineering_convert));
    return entries;
}

}  // namespace yolt
