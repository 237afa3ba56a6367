/*
 * Implements the logical and blank-handling builtins as pairs of a check function, which works on
 * argument types and gives the result type, and an evaluation function. Those built with
 * builtin_new receive evaluated values, while if, and, or receive expressions and call eval_at()
 * themselves, which is how they skip arguments. Truth is decided by is_true() in if, and, or and
 * xor, so a value that is not a boolean counts as false there. register_logic_functions() ties the
 * pairs to their names and argument counts, and same_value_key() is the equality that blank_if
 * uses.
 */
#include "engine/functions/logic.hpp"

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/run/evaluator.hpp"
#include "engine/functions/builtin_args.hpp"
#include "engine/functions/errors.hpp"
#include "engine/functions/registrars.hpp"
#include "engine/check/type_construction.hpp"

namespace yolt {

bool same_value_key(const Value& a, const Value& b) {
    // Past this test both values have the same kind, so the accessors chosen by looking at a also
    // fit b.
    if (a.kind() != b.kind()) return false;
    if (a.is_number()) {
        // The int 1 and the decimal 1.0 are different keys.
        if (a.is_int() != b.is_int()) return false;
        if (a.is_int()) return a.as_int() == b.as_int();
        return Decimal::compare(a.as_decimal(), b.as_decimal()) == 0;
    }
    if (a.is_blank()) return true;
    if (a.is(ValueKind::Duration)) {
        const Duration x = a.as_duration();
        const Duration y = b.as_duration();
        // Months and nanoseconds are compared separately, so one month never equals 30 days. The
        // duration's unit field is not part of the key.
        return x.months == y.months && x.nanos == y.nanos;
    }
    if (a.is(ValueKind::Quantity)) {
        const Quantity x = a.as_quantity();
        const Quantity y = b.as_quantity();
        return x.unit == y.unit && Decimal::compare(x.value, y.value) == 0;
    }
    if (a.is(ValueKind::Text)) return a.as_text() == b.as_text();
    if (a.is(ValueKind::Bool)) return a.as_bool() == b.as_bool();
    return value_debug(a) == value_debug(b);
}

namespace {

bool is_true(const Value& value) { return value.is(ValueKind::Bool) && value.as_bool(); }

// ---- coalesce ----

Result<Type> check_coalesce(std::span<const Type> types, const Expr& call) {
    const Type fallback = types.back();
    // Each argument before the last may be blank, T or T?, where T is the type of the last one.
    // The result is T itself, because a blank is always passed over in favour of the fallback.
    const Type accepted = make_optional(fallback);
    for (size_t index = 0; index + 1 < types.size(); ++index) {
        if (type_accepts(accepted, types[index])) continue;
        // The message counts arguments from 1, so index 1 of three or more is reported as argument
        // 2.
        const std::string which = types.size() == 2 ? std::string("first argument") : fmt::format("argument {}", index + 1);
        return check_failure(call, fmt::format("coalesce()'s {} must be blank, the fallback's type, or that type's "
                                               "optional (T?).",
                                               which));
    }
    return fallback;
}

Result<Value> eval_coalesce(std::span<Value> args) {
    for (Value& value : args) {
        if (!value.is_blank()) return std::move(value);
    }
    // Reached only when every argument, the fallback included, is blank.
    return std::move(args.back());
}

// ---- xor, not ----

Result<Type> check_xor(std::span<const Type> types, const Expr& call) {
    for (Type type : types) {
        if (!type.is(TypeKind::Boolean)) return check_failure(call, "xor()'s arguments must be booleans.");
    }
    return Type::boolean();
}

Result<Value> eval_xor(std::span<Value> args) {
    size_t trues = 0;
    for (const Value& value : args) trues += is_true(value) ? 1 : 0;
    // With more than two arguments this is parity: three trues give true, two give false.
    return Value::boolean(trues % 2 == 1);
}

Result<Type> check_not(std::span<const Type> types, const Expr& call) {
    if (!types[0].is(TypeKind::Boolean)) return check_failure(call, "not() requires a boolean.");
    return Type::boolean();
}

Result<Value> eval_not(std::span<Value> args) {
    // Unlike xor, a value that is not a boolean is an error here rather than false.
    if (!args[0].is(ValueKind::Bool)) return error_new("not() requires a boolean.");
    return Value::boolean(!args[0].as_bool());
}

// ---- blank_if ----

Result<Type> check_blank_if(std::span<const Type> types, const Expr& call) {
    Type base = types[0];
    // Blank is taken out of an optional or union type first, so a value of type T? is matched
    // against a T.
    if (std::optional<std::vector<Type>> members = union_members(types[0])) {
        std::vector<Type> kept;
        for (Type member : *members) {
            if (member.kind() != TypeKind::Blank) kept.push_back(member);
        }
        base = make_union(std::move(kept));
    }
    if (!type_eq(types[1], base)) {
        return check_failure(call, fmt::format("blank_if()'s match must be {}, the value's type; got {}.",
                                               fmt_type(base), fmt_type(types[1])));
    }
    // The result is optional even when the value's type was not, since a match turns into blank.
    return make_optional(base);
}

Result<Value> eval_blank_if(std::span<Value> args) {
    if (same_value_key(args[0], args[1])) return Value::blank();
    return std::move(args[0]);
}

// ---- if, and, or ----

Result<Type> check_if(std::span<const Type> types, const Expr& call) {
    if (!types[0].is(TypeKind::Boolean)) {
        return check_failure(call, "The first argument to if() must be a boolean condition, such as a comparison.");
    }
    // The branches need not be identical, only joinable; the joined type is the type of the whole
    // call.
    if (std::optional<Type> joined = join_types(types[1], types[2])) return *joined;
    return check_failure(call, fmt::format("Both branches of if() must have the same type (got {} and {}).",
                                           fmt_type(types[1]), fmt_type(types[2])));
}

Result<Value> eval_if(std::span<const ExprPtr> args, const Environment& env, const RowScope* row) {
    // An error in the condition ends the call before either branch runs. A condition that is not a
    // true boolean selects the third argument, and the branch not selected is never evaluated, so
    // its errors do not surface.
    const bool condition = is_true(TRY(eval_at(*args[0], env, row)));
    return eval_at(*args[condition ? 1 : 2], env, row);
}

CheckFn all_boolean_check(std::string name) {
    // The name is held by shared pointer, so copies of the check function share one string.
    auto held = std::make_shared<const std::string>(std::move(name));
    return [held](std::span<const Type> types, const Expr& call) -> Result<Type> {
        for (Type type : types) {
            if (!type.is(TypeKind::Boolean)) return check_failure(call, fmt::format("{}()'s arguments must all be boolean.", *held));
        }
        return Type::boolean();
    };
}

// `and` stops at the first value that is not true, `or` at the first true one.
template <bool kStopWhen>
Result<Value> eval_short_circuit(std::span<const ExprPtr> args, const Environment& env, const RowScope* row) {
    for (const ExprPtr& arg : args) {
        // For `and`, kStopWhen is false: and(false, x) returns false without evaluating x. For
        // `or` it is true: or(false, true, x) returns at the second argument. An evaluation error
        // met before the stop is returned instead.
        if (is_true(TRY(eval_at(*arg, env, row))) == kStopWhen) return Value::boolean(kStopWhen);
    }
    // No argument stopped the scan, so all were true for `and` and none was true for `or`.
    return Value::boolean(!kStopWhen);
}

}  // namespace

void register_logic_functions(BuiltinRegistry& registry) {
    // The ControlForm tags mark if, and, or, not for callers that treat them as more than plain
    // functions; a row moved between builtin_new and builtin_lazy needs an evaluation function of
    // the other signature.
    const std::vector<Builtin> rows = {
        builtin_new("coalesce", 2, std::nullopt, check_coalesce, eval_coalesce),
        builtin_new("xor", 2, std::nullopt, check_xor, eval_xor),
        builtin_new("blank_if", 2, 2, check_blank_if, eval_blank_if),
        builtin_as_control_form(builtin_narrowing_type_tests(builtin_lazy("if", 3, 3, check_if, eval_if)), ControlForm::If),
        builtin_as_control_form(
            builtin_lazy("and", 2, std::nullopt, all_boolean_check("and"), eval_short_circuit<false>), ControlForm::And),
        builtin_as_control_form(builtin_lazy("or", 2, std::nullopt, all_boolean_check("or"), eval_short_circuit<true>),
                                ControlForm::Or),
        builtin_as_control_form(builtin_new("not", 1, 1, check_not, eval_not), ControlForm::Not),
    };
    for (const Builtin& row : rows) registry.insert(row);
    register_error_value_functions(registry);
}

}  // namespace yolt
