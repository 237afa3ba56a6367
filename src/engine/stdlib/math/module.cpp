/*
 * Assembles the math module's native entries and supplies the plumbing its function groups share.
 * The three new_math_ constructors pair a check, which maps argument types to a result type or to
 * a Type error at the call, with an evaluator that works on the argument values. Number and int
 * kernels get converted arguments, while a ratio evaluator gets the raw values. The converters
 * read a value of another kind as 0 instead of failing, so they count on the check to have refused
 * wrong types first.
 */
#include "engine/stdlib/math/module.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "engine/functions/builtin_args.hpp"

namespace yolt {
namespace {

// `math::log` may be called with one argument so that the check can point to the base.
void require_log_base(NamespaceEntries& entries) {
    for (NamespaceEntry& entry : entries) {
        if (entry.member != "log") continue;
        entry.builtin.min_args = 1;
        // The old check is moved out before the field is overwritten, and the new closure owns it.
        // Calls with more than one argument still go through it unchanged, so the number rule and
        // its message stay in one place.
        CheckFn number_check = std::move(entry.builtin.check);
        entry.builtin.check = [number_check = std::move(number_check)](std::span<const Type> types,
                                                                       const Expr& call) -> Result<Type> {
            if (types.size() == 1) {
                return math_check_error(call, "math::log needs its base: write math::log(x, 10), or math::ln(x) for base e.");
            }
            return number_check(types, call);
        };
        // Stops at the first match. If no entry is named log, the list stays as it was and nothing
        // is reported.
        return;
    }
}

void append(NamespaceEntries& entries, NamespaceEntries more) {
    for (NamespaceEntry& entry : more) entries.push_back(std::move(entry));
}

}  // namespace

NamespaceEntries math_functions() {
    NamespaceEntries entries = math_number_functions();
    append(entries, math_int_functions());
    append(entries, math_rounding_functions());
    // Must come after the number functions are in the list, because it finds log by name among the
    // entries gathered so far.
    require_log_base(entries);
    entries.push_back(math_approximate_function());
    append(entries, math_ratio_functions());
    entries.push_back(math_allocate_function());
    entries.push_back(math_prod_function());
    return entries;
}

bool is_number_type(Type type) { return type == Type::int_() || type == Type::decimal(); }

bool is_collection_of(Type type, bool (*element)(Type)) {
    if (!type.is_composite(TypeKind::Array) && !type.is_composite(TypeKind::Column)) return false;
    // The count is tested before fields()[0] is read, so a collection type without an element type
    // is refused rather than indexed.
    return type.fields().size() == 1 && element(type.fields()[0].ty);
}

Decimal value_to_decimal(const Value& value) {
    if (value.is_int()) return Decimal::from_int(value.as_int());
    if (value.is_decimal()) return value.as_decimal();
    // Only the amount survives here; a caller that needs the unit has to take it from the original
    // value, as round_to does.
    if (value.is(ValueKind::Quantity)) return value.as_quantity().value;
    return Decimal();
}

std::vector<Decimal> values_to_decimals(std::span<const Value> values) {
    std::vector<Decimal> decimals;
    decimals.reserve(values.size());
    for (const Value& value : values) decimals.push_back(value_to_decimal(value));
    return decimals;
}

std::vector<Decimal> collection_decimals(const Value& collection) {
    const Elements* values = sequence_elements(collection);
    // A value that is not a sequence gives an empty list, which callers can't tell from an empty
    // collection.
    if (!values) return {};
    // Blank slots of a typed layout hold zero items, which read as 0 like any blank.
    switch (values->layout()) {
        case ElementLayout::Decimal: {
            const std::span<const Decimal> items = values->decimals();
            // The span only views the collection's storage, so the items are copied into a vector
            // the caller owns.
            return std::vector<Decimal>(items.begin(), items.end());
        }
        case ElementLayout::Int: {
            std::vector<Decimal> decimals;
            decimals.reserve(values->size());
            for (int64_t item : values->ints()) decimals.push_back(Decimal::from_int(item));
            return decimals;
        }
        default: break;
    }
    std::vector<Decimal> decimals;
    decimals.reserve(values->size());
    // Other layouts are read item by item, so a mixed list such as 2, 0.5 and a text becomes 2,
    // 0.5 and 0.
    for (const Value& value : *values) decimals.push_back(value_to_decimal(value));
    return decimals;
}

std::vector<int64_t> collection_ints(const Value& collection) {
    std::vector<int64_t> ints;
    const Elements* values = sequence_elements(collection);
    if (!values) return ints;
    if (values->layout() == ElementLayout::Int) {
        const std::span<const int64_t> items = values->ints();
        return std::vector<int64_t>(items.begin(), items.end());
    }
    ints.reserve(values->size());
    for (const Value& value : *values) ints.push_back(value.is_int() ? value.as_int() : 0);
    return ints;
}

uint64_t int_magnitude(int64_t value) {
    // Negating the most negative int directly would overflow. Adding 1 first keeps the negation in
    // range, and the 1 is given back in unsigned arithmetic: -5 becomes -(-4) = 4, then 5.
    return value < 0 ? static_cast<uint64_t>(-(value + 1)) + 1 : static_cast<uint64_t>(value);
}

uint64_t gcd_of_magnitudes(uint64_t a, uint64_t b) {
    // With 12 and 18 the pair goes (12, 18), (18, 12), (12, 6), (6, 0), giving 6. If one argument
    // is 0 the result is the other, so 0 can start a running divisor; two zeros give 0.
    while (b != 0) {
        const uint64_t rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

Result<Decimal> checked_decimal(std::optional<Decimal> value) {
    if (!value || value->is_infinite()) return overflow_error();
    return *value;
}

Value normalized_decimal(const Decimal& value) { return Value::decimal(value.normalized()); }

ExpressionError math_check_error(const Expr& call, std::string message) {
    return error_with(ErrorCategory::Type, std::move(message), call.pos);
}

NamespaceEntry new_math_number_function(std::string name, uint32_t arity, MathNumberKernel kernel) {
    // The wording knows two shapes only: any arity other than 1 is described as taking a and b.
    std::string message =
        fmt::format("math::{} takes {}.", name, arity == 1 ? "(x: number)" : "(a: number, b: number)");
    CheckFn check = [message = std::move(message)](std::span<const Type> types, const Expr& call) -> Result<Type> {
        for (Type type : types)
            if (!is_number_type(type)) return math_check_error(call, message);
        return Type::decimal();
    };
    EagerFn eval = [kernel](std::span<Value> args) -> Result<Value> {
        const std::vector<Decimal> decimals = values_to_decimals(args);
        // TRY hands a kernel's error straight to the caller, so only a successful result is
        // normalised.
        return normalized_decimal(TRY(kernel(decimals)));
    };
    // The name is still needed for the entry below, so it is passed on here and moved only in the
    // return.
    Builtin builtin = builtin_new(name, arity, arity, std::move(check), std::move(eval));
    return NamespaceEntry{std::move(name), std::move(builtin)};
}

NamespaceEntry new_math_int_function(std::string name, uint32_t arity, MathIntKernel kernel) {
    std::string message = fmt::format("math::{} takes whole numbers (int).", name);
    CheckFn check = [message = std::move(message)](std::span<const Type> types, const Expr& call) -> Result<Type> {
        for (Type type : types)
            if (type != Type::int_()) return math_check_error(call, message);
        return Type::int_();
    };
    EagerFn eval = [kernel](std::span<Value> args) -> Result<Value> {
        std::vector<int64_t> ints;
        ints.reserve(args.size());
        // One int is pushed per argument, so the kernel can index by position up to the arity.
        for (const Value& value : args) ints.push_back(value.is_int() ? value.as_int() : 0);
        return Value::integer(TRY(kernel(ints)));
    };
    Builtin builtin = builtin_new(name, arity, arity, std::move(check), std::move(eval));
    return NamespaceEntry{std::move(name), std::move(builtin)};
}

NamespaceEntry new_math_ratio_function(std::string name, MathTypePredicate predicate, std::string signature,
                                       Type result, EagerFn evaluate) {
    std::string message = fmt::format("math::{} takes {}.", name, signature);
    CheckFn check = [predicate, result, message = std::move(message)](std::span<const Type> types,
                                                                      const Expr& call) -> Result<Type> {
        // Reading types[0] relies on the count of exactly 1 registered below.
        if (predicate(types[0])) return result;
        return math_check_error(call, message);
    };
    Builtin builtin = builtin_new(name, 1, 1, std::move(check), std::move(evaluate));
    return NamespaceEntry{std::move(name), std::move(builtin)};
}

}  // namespace yolt
