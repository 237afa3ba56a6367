/*
 * Declares the members of the `calculus` module and evaluates those that work on sampled data.
 * Each entry pairs a check, which tests the argument types and gives the result type, with an
 * eager evaluator that runs on the values. The function members get theirs from the numerical
 * algorithms; the sampled ones are short loops here, over vectors of doubles read by the shared
 * helpers. Types can't show everything, so lengths, distinct xs and the derivative's order are
 * checked during evaluation.
 */
#include "engine/stdlib/calculus/module.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/stdlib/calculus/algorithms.hpp"
#include "engine/stdlib/calculus/support.hpp"

namespace yolt {
namespace {

bool is_plain_number(Type type) {
    return !type.has_fields() && (type.kind() == TypeKind::Int || type.kind() == TypeKind::Decimal);
}

// A function of exactly one plain decimal that returns an int or a decimal.
bool is_function_of_decimal(Type type) {
    // The fields of a function type hold the parameter first and the result last, so two fields
    // mean one parameter. It must be exactly a decimal, because `calculus_call_f` passes x as one.
    if (type.kind() != TypeKind::Function || !type.has_fields() || type.fields().size() != 2) return false;
    const Type param = type.fields()[0].ty;
    return param == Type::decimal() && is_plain_number(type.fields()[1].ty);
}

// Builds the message once and lets the returned check own it. The check wants a suitable function
// first and plain numbers after it; the result is a decimal whatever number type f returns.
CheckFn calculus_function_check(std::string member, std::string signature) {
    std::string message = fmt::format(
        "calculus::{} takes {}, where f takes a decimal and returns a number, like |x| x ^ 2.", member, signature);
    return [message = std::move(message)](std::span<const Type> args, const Expr& call) -> Result<Type> {
        bool accepted = !args.empty() && is_function_of_decimal(args[0]);
        for (size_t index = 1; accepted && index < args.size(); ++index) accepted = is_plain_number(args[index]);
        if (accepted) return Type::decimal();
        return error_with(ErrorCategory::Type, message, call.pos);
    };
}

bool is_number_sequence(Type type) {
    return (type.kind() == TypeKind::Array || type.kind() == TypeKind::Column) && type.fields().size() == 1 &&
           is_plain_number(type.fields()[0].ty);
}

// Tests only the kind of each argument and reports the given result type. The number of arguments
// is left to the arity passed to `builtin_new`.
CheckFn calculus_sequence_check(std::string member, std::string signature, Type result) {
    std::string message = fmt::format("calculus::{} takes {}, arrays or columns of numbers.", member, signature);
    return [message = std::move(message), result](std::span<const Type> args, const Expr& call) -> Result<Type> {
        for (Type arg : args)
            if (!is_number_sequence(arg)) return error_with(ErrorCategory::Type, message, call.pos);
        return result;
    };
}

// f, `fixed` numbers and an optional last number; a closure written in place of f without a
// parameter type takes one decimal.
NamespaceEntry new_calculus_function_op(std::string member, uint32_t fixed, std::string signature, EagerFn evaluate) {
    // The counts include f itself: `derivative` with fixed = 1 takes 2 or 3 arguments, `integral`
    // with fixed = 2 takes 3 or 4. The member name is still needed here and is moved only into the
    // entry at the end.
    Builtin builtin = builtin_new("calculus::" + member, fixed + 1, fixed + 2,
                                  calculus_function_check(member, std::move(signature)), std::move(evaluate));
    builtin.closure_params.push_back(ClosureParamSpec{0, {Type::decimal()}});
    return NamespaceEntry{std::move(member), std::move(builtin)};
}

NamespaceEntry new_calculus_sequence_op(std::string member, uint32_t arity, std::string signature, Type result,
                                        EagerFn evaluate) {
    Builtin builtin = builtin_new("calculus::" + member, arity, arity,
                                  calculus_sequence_check(member, std::move(signature), result), std::move(evaluate));
    return NamespaceEntry{std::move(member), std::move(builtin)};
}

// ---- Sampled data ----

Result<Value> calculus_trapezoid(std::span<Value> args) {
    // Adds the signed area of each strip, so a strip whose x goes down counts with the opposite
    // sign. For xs 0, 1, 3 and ys 0, 2, 4 the strips are 1 and 6, giving 7.
    const auto [xs, ys] = TRY(calculus_read_points(args[0], args[1], "trapezoid"));
    double area = -0.0;
    for (size_t index = 0; index + 1 < xs.size(); ++index)
        area += ((ys[index] + ys[index + 1]) * (xs[index + 1] - xs[index])) * 0.5;
    return round_f64_to_decimal(area, 12);
}

Result<Value> calculus_differences(std::span<Value> args) {
    const std::vector<double> values = TRY(calculus_read_numbers(args[0]));
    std::vector<double> steps;
    // Writing the bound as index + 1 keeps an empty input from wrapping the unsigned size; no
    // values or a single one give an empty array. The values 1, 4, 9 give 3 and 5.
    for (size_t index = 0; index + 1 < values.size(); ++index) steps.push_back(values[index + 1] - values[index]);
    return calculus_decimal_array(steps);
}

// Forward at the first point, backward at the last, central in between.
Result<Value> calculus_gradient(std::span<Value> args) {
    const auto [xs, ys] = TRY(calculus_read_points(args[0], args[1], "gradient"));
    const size_t count = xs.size();
    std::vector<double> slopes;
    slopes.reserve(count);
    for (size_t index = 0; index < count; ++index) {
        // `calculus_read_points` guarantees two points, so count - 2 can't wrap. With xs 0, 1, 3
        // and ys 0, 1, 9 the slopes are 1 / 1 = 1, 9 / 3 = 3 and 8 / 2 = 4.
        const size_t from = index == 0 ? 0 : (index == count - 1 ? count - 2 : index - 1);
        const size_t to = index == 0 ? 1 : (index == count - 1 ? count - 1 : index + 1);
        // Tests exactly the pair whose difference is the divisor below.
        if (xs[to] == xs[from]) return error_with(ErrorCategory::Value, "calculus::gradient needs distinct xs.");
        slopes.push_back((ys[to] - ys[from]) / (xs[to] - xs[from]));
    }
    return calculus_decimal_array(slopes);
}

}  // namespace

NamespaceEntries calculus_functions() {
    constexpr const char* kInterval = "(f, lo, hi[, tolerance])";
    // An array with one unnamed decimal field, the shape `is_number_sequence` accepts, so the
    // result of one sampled member can be passed to another.
    const Type decimals = Type::with_fields("array", {TypeField{std::nullopt, Type::decimal()}});
    NamespaceEntries entries;
    // The optional last number is the order here, not a tolerance. The type check only sees that
    // it is a number; `calculus_derivative` limits it to 1 or 2.
    entries.push_back(new_calculus_function_op("derivative", 1, "(f, x[, order: 1 or 2])", calculus_derivative));
    entries.push_back(new_calculus_function_op("integral", 2, "(f, a, b[, tolerance])", calculus_integral));
    entries.push_back(new_calculus_function_op("root", 2, kInterval, calculus_root));
    entries.push_back(new_calculus_function_op("minimize", 2, kInterval, calculus_minimize));
    entries.push_back(new_calculus_function_op("maximize", 2, kInterval, calculus_maximize));
    entries.push_back(new_calculus_sequence_op("trapezoid", 2, "(xs, ys)", Type::decimal(), calculus_trapezoid));
    entries.push_back(new_calculus_sequence_op("differences", 1, "(values)", decimals, calculus_differences));
    entries.push_back(new_calculus_sequence_op("gradient", 2, "(xs, ys)", decimals, calculus_gradient));
    return entries;
}

}  // namespace yolt
