// The math module's ratio functions: simplify_ratio, ratio_text, parse_ratio and shares.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "engine/ground/quoting.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/stdlib/math/module.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/error_value.hpp"
#include "engine/values/numbers/quantity.hpp"

namespace yolt {
namespace {

bool is_int_type(Type type) { return type == Type::int_(); }
bool is_int_collection(Type type) { return is_collection_of(type, is_int_type); }
bool is_number_collection(Type type) { return is_collection_of(type, is_number_type); }
bool is_text_type(Type type) { return type == Type::text(); }

Type array_of(Type element) { return Type::with_fields("array", {TypeField{std::nullopt, element}}); }

Result<Value> int_array(std::vector<int64_t> ints) {
    return make_array(Elements::from_ints(std::move(ints)), Type::int_());
}

// The divisor is folded over the magnitudes starting from 0, so signs play no part in it and stay
// on the values. For -6 and 9 it goes 0, 6, 3 and the result is -2 and 3. An empty or all-zero
// list leaves it at 0, and the values are returned unchanged.
Result<Value> eval_simplify_ratio(std::span<Value> args) {
    std::vector<int64_t> ints = collection_ints(args[0]);
    uint64_t divisor = 0;
    for (int64_t value : ints) divisor = gcd_of_magnitudes(divisor, int_magnitude(value));
    // A divisor of 2^63 divides only INT64_MIN and 0, leaving -1 and 0.
    if (divisor != 0) {
        for (int64_t& value : ints) {
            value = divisor > static_cast<uint64_t>(INT64_MAX) ? (value < 0 ? -1 : 0)
                                                                 : value / static_cast<int64_t>(divisor);
        }
    }
    return int_array(std::move(ints));
}

Result<Value> eval_ratio_text(std::span<Value> args) {
    std::string text;
    for (int64_t value : collection_ints(args[0])) {
        // Empty text marks the first value. This works because std::to_string gives at least one
        // character, so the text is never empty after a value.
        if (!text.empty()) text += ':';
        text += std::to_string(value);
    }
    return Value::text(std::move(text));
}

// An optional sign and ASCII digits, nothing else, within the 64-bit range.
std::optional<int64_t> parse_ratio_part(std::string_view part) {
    bool negative = false;
    if (!part.empty() && (part.front() == '+' || part.front() == '-')) {
        negative = part.front() == '-';
        part.remove_prefix(1);
    }
    // This also refuses a second sign, as in "+-5", a sign on its own and white space inside the
    // part.
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    uint64_t digits = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), digits);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    // The negative side reaches one further: 9223372036854775808 is accepted after a minus and
    // refused without one.
    const uint64_t limit = static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    if (digits > limit) return std::nullopt;
    // Subtracting in unsigned arithmetic covers 2^63 too, whose negative fits in int64_t although
    // the positive number does not.
    return negative ? static_cast<int64_t>(0 - digits) : static_cast<int64_t>(digits);
}

// Splits at each colon and stops at the first part that can't be read. For "16:9" the first colon
// is at 2, giving "16" and a new start of 3; no colon follows, so the rest, "9", is the last part.
// White space around a part is trimmed, so "16 : 9" reads the same.
Result<Value> eval_parse_ratio(std::span<Value> args) {
    const std::string& text = args[0].as_text();
    std::vector<int64_t> ints;
    bool readable = true;
    size_t start = 0;
    while (readable) {
        const size_t colon = text.find(':', start);
        // Without a further colon, npos is passed as the length, which makes substr take
        // everything up to the end. For "16:" that is an empty part, so the text is refused.
        const std::string_view part = std::string_view(text).substr(start, colon == std::string::npos ? colon : colon - start);
        const std::optional<int64_t> value = parse_ratio_part(trim_white_space(part));
        if (!value) readable = false;
        else ints.push_back(*value);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (!readable || ints.size() < 2) {
        // Unreadable text, or a single number such as "16", yields an error value as an ordinary
        // result instead of failing the call. That is why the registered result type is a union of
        // the int array and error.
        return make_error_value(fmt::format("{} is not a ratio like \"16:9\"", quote_text(text)));
    }
    return int_array(std::move(ints));
}

// Works in two passes, since each share needs the full total: 1 and 3 add up to 4 and give the
// ratios 0.25 and 0.75, stored as percent quantities.
Result<Value> eval_shares(std::span<Value> args) {
    const std::vector<Decimal> values = collection_decimals(args[0]);
    Decimal total;
    for (const Decimal& value : values) {
        const std::optional<Decimal> sum = Decimal::add(total, value);
        if (!sum || sum->is_infinite()) return overflow_error();
        total = *sum;
    }
    // Must precede the division. It catches an empty collection as well as values that cancel out,
    // such as 5 and -5.
    if (total.is_zero()) return error_with(ErrorCategory::Value, "shares() needs values that don't add up to 0.");
    ValueList shares;
    shares.reserve(values.size());
    for (const Decimal& value : values) {
        const std::optional<Decimal> ratio = Decimal::div(value, total);
        if (!ratio) return overflow_error();
        shares.push_back(Value::quantity(TRY(make_quantity(*ratio, QuantityUnit::percent()))));
    }
    return make_array(std::move(shares), Type::percent());
}

}  // namespace

NamespaceEntries math_ratio_functions() {
    // The array type is built once and serves both as the result of simplify_ratio and as the
    // first member of parse_ratio's union.
    const Type ints = array_of(Type::int_());
    return {
        new_math_ratio_function("simplify_ratio", is_int_collection, "(values: array{int})", ints, eval_simplify_ratio),
        new_math_ratio_function("ratio_text", is_int_collection, "(values: array{int})", Type::text(), eval_ratio_text),
        new_math_ratio_function("parse_ratio", is_text_type, "(text)", make_union({ints, Type::error()}),
                                eval_parse_ratio),
        new_math_ratio_function("shares", is_number_collection, "(values: array of numbers)",
                                array_of(Type::percent()), eval_shares),
    };
}

}  // namespace yolt
