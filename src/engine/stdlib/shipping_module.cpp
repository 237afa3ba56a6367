/*
 * Offers shipping container functions of one argument each, with `entry` joining a type check to
 * an evaluator. Functions on text parse it and, where their result type is fallible, turn a
 * refusal into an error value; the functions on a parsed container number read one field of its
 * payload. `container` yields the value that those field readers accept.
 */
#include "engine/stdlib/shipping_module.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "engine/ground/quoting.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/values/text_forms/container_code.hpp"
#include "engine/values/error_value.hpp"

namespace yolt {
namespace {

// Returns a reference, so the fallback has to be static to outlive the call. Any value that isn't
// text reads as empty text.
const std::string& text_of(const Value& value) {
    static const std::string kNoText;
    return value.is(ValueKind::Text) ? value.as_text() : kNoText;
}

Result<Value> shipping_container(std::span<Value> args) {
    Result<Value> parsed = parse_container(text_of(args[0]));
    if (!parsed.ok()) return make_error_value(std::move(parsed.error().message));
    return std::move(*parsed);
}

// Uses the same parser as `shipping_container`, so the two agree on which texts are accepted; the
// parser's message is dropped.
Result<Value> shipping_is_valid(std::span<Value> args) { return Value::boolean(parse_container(text_of(args[0])).ok()); }

Result<Value> shipping_check_digit(std::span<Value> args) {
    Result<uint32_t> digit = check_digit_source_error(trim_white_space(text_of(args[0])));
    if (!digit.ok()) return make_error_value(std::move(digit.error().message));
    return Value::integer(*digit);
}

enum class ContainerPart : uint8_t { Owner, Category, Serial };

// One function serves three entries, with `part` bound by `part_of`. A value of another kind is an
// evaluation error here, not an error value, matching the plain text result type.
Result<Value> shipping_container_part(std::span<Value> args, ContainerPart part) {
    if (!args[0].is(ValueKind::ContainerNumber)) return error_new("Expected a container number.");
    const ContainerPayload& number = args[0].as_container();
    switch (part) {
        case ContainerPart::Owner: return Value::text(number.owner_code);
        case ContainerPart::Category: return Value::text(number.equipment_category);
        case ContainerPart::Serial: return Value::text(number.serial_number);
    }
    YOLT_FAULT("unknown container part");
}

// Twenty-foot equivalent units by the first character of a size-type code: 1 is 20 ft long
// halved, 2 is 20 ft, 3 is 30 ft, 4, L and M are 40 ft and longer.
Result<Value> shipping_teu(std::span<Value> args) {
    const std::string& code = text_of(args[0]);
    const std::string_view trimmed = trim_white_space(code);
    // Blank text gives a zero character, which no case matches, so it ends in the error value
    // below.
    const char first = trimmed.empty() ? '\0' : trimmed.front();
    // Folds ASCII letters only: " l5g1" is trimmed, its "l" becomes "L", and the result is 2.
    const char upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
    const char* teu = nullptr;
    switch (upper) {
        case '1': teu = "0.5"; break;
        case '2': teu = "1"; break;
        case '3': teu = "1.5"; break;
        case '4':
        case 'L':
        case 'M': teu = "2"; break;
        default: break;
    }
    if (!teu)
        return make_error_value(
            fmt::format("{} isn't an ISO 6346 size-type code, like 22G1 or 45G1.", quote_text(code)));
    // The dereference relies on `Decimal::parse` accepting each literal above; a new case needs a
    // valid decimal text as well.
    return Value::decimal(*Decimal::parse(teu));
}

// The type must equal the named one exactly. On a mismatch the message shows the first argument's
// type, or nothing when there are no arguments.
CheckFn shipping_args_check(Type result, std::string parameter, std::string member) {
    return [result, parameter = std::move(parameter), member = std::move(member)](std::span<const Type> arg_types,
                                                                                   const Expr& call) -> Result<Type> {
        if (arg_types.size() == 1 && arg_types[0] == Type::named(parameter)) return result;
        const std::string shown = arg_types.empty() ? std::string() : fmt_type(arg_types[0]);
        return error_new(fmt::format("shipping {}() takes a {}, got {}.", member, parameter, shown), call.pos);
    };
}

// `member` is copied into the builtin and the check before the last statement moves it.
NamespaceEntry entry(std::string member, std::string parameter, Type result, EagerFn evaluate) {
    Builtin builtin = builtin_new(member, 1, 1, shipping_args_check(result, std::move(parameter), member),
                                  std::move(evaluate));
    return NamespaceEntry{std::move(member), std::move(builtin)};
}

EagerFn part_of(ContainerPart part) {
    return [part](std::span<Value> args) { return shipping_container_part(args, part); };
}

}  // namespace

NamespaceEntries shipping_functions() {
    NamespaceEntries entries;
    entries.push_back(entry("container", "text", fallible_type("container"), shipping_container));
    entries.push_back(entry("is_valid", "text", Type::boolean(), shipping_is_valid));
    entries.push_back(entry("check_digit", "text", fallible_type("int"), shipping_check_digit));
    entries.push_back(entry("owner", "container", Type::text(), part_of(ContainerPart::Owner)));
    entries.push_back(entry("category", "container", Type::text(), part_of(ContainerPart::Category)));
    entries.push_back(entry("serial", "container", Type::text(), part_of(ContainerPart::Serial)));
    entries.push_back(entry("teu", "text", fallible_type("decimal"), shipping_teu));
    return entries;
}

}  // namespace yolt
