/*
 * Produces arrays from lazy int sequences, which hold a start, a step, an optional end and a list
 * of pending map and filter steps. append_lazy_transform() type-checks a per-element expression
 * and adds it as a step to a copy of the sequence; the expression runs only when take reaches an
 * element. take_entry() wraps the table form of take, so that calls on a lazy sequence go to
 * take_from_sequence(). That either computes a plain run arithmetically in take_run() or walks the
 * elements one by one through the steps, in the order they were appended. Both ways are bounded by
 * kMaxLazyExamined.
 */
#include "engine/functions/lazy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/ground/interrupt.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/check/type_checker.hpp"
#include "engine/values/constructors.hpp"

namespace yolt {
namespace {

// Caps the space reserved up front, since the requested count may be far larger than what the
// filters let through.
constexpr size_t kTakeReserve = 1024;

Result<Type> refuse_lazy_transform_call(std::span<const Type>, const Expr& call) {
    return error_new("a lazy transform is applied directly, not called by name.", call.pos);
}

// A step's evaluation: the held expression with the element as `_`, in the held environment.
EagerFn apply_lazy_transform(ExprPtr expression, Environment environment) {
    // The element is moved out of the caller's argument slot, so a caller that still needs it must
    // pass a copy. The closure owns the expression and environment, which lets the step outlive
    // the call that made it.
    return [expression = std::move(expression), environment = std::move(environment)](std::span<Value> args) -> Result<Value> {
        RowScope scope = RowScope::for_element(std::move(args[0]));
        return eval_at(*expression, environment, &scope);
    };
}

ExpressionError examined_too_many(int64_t count) {
    return error_new(fmt::format(
        "take() examined {} elements without finding {}; its filters may be too restrictive for a sequence this size.",
        kMaxLazyExamined, count));
}

// The first `count` ints of a sequence without transforms, as a run: what stepping through
// it gives, with the same errors (the examined limit, an int overflow before an endless
// sequence has given `count` elements).
Result<Value> take_run(const LazyPayload& sequence, int64_t count) {
    // The arithmetic is 128-bit because the distance between two int64 values, or a count times a
    // step, can exceed 64 bits.
    __int128 available = count;
    if (sequence.end) {
        const __int128 distance = static_cast<__int128>(*sequence.end) - sequence.start;
        const __int128 step = sequence.step;
        // Division rounded up, as the end is exclusive: 0 to 10 by 3 gives (10 + 3 - 1) / 3 = 4
        // elements (0, 3, 6, 9), and 10 to 0 by -3 gives -12 / -3 = 4. A step pointing away from
        // the end gives none.
        available = (distance > 0) == (step > 0) && distance != 0 ? (distance + step - (step > 0 ? 1 : -1)) / step : 0;
    }
    const __int128 taken = std::min<__int128>(count, available);
    if (taken > kMaxLazyExamined) return examined_too_many(count);
    // Only an endless run needs this test, because a bounded one stays between its start and its
    // end. From INT64_MAX - 1 by 1, two elements fit and a third overflows.
    if (!sequence.end && taken > 0) {
        const __int128 last = sequence.start + (taken - 1) * static_cast<__int128>(sequence.step);
        if (last < INT64_MIN || last > INT64_MAX) return overflow_error();
    }
    if (taken == 0) return make_array(ValueList(), sequence.element_type);
    return make_array(Elements::from_int_run(IntRun{sequence.start, sequence.step, static_cast<size_t>(taken)}),
                      sequence.element_type);
}

Result<Value> take_from_sequence(const LazyPayload& sequence, int64_t count) {
    if (count < 0) return error_new("take()'s count can't be negative.");
    // An endless run without steps keeps every element: a count past the limit fails the
    // same way after the limit, so it fails before building anything.
    if (sequence.transforms.empty() && !sequence.end && sequence.step != 0 && count > kMaxLazyExamined)
        return examined_too_many(count);
    // take_run() divides by the step, so a zero step goes through the loop below even without
    // transforms.
    if (sequence.transforms.empty() && sequence.step != 0) return take_run(sequence, count);
    ValueList results;
    results.reserve(static_cast<size_t>(std::min<int64_t>(count, kTakeReserve)));
    int64_t current = sequence.start;
    int64_t examined = 0;
    while (static_cast<int64_t>(results.size()) < count) {
        if (sequence.end) {
            // The end is exclusive in both directions. A bounded sequence with step zero stops
            // here before giving anything.
            if (sequence.step > 0 ? current >= *sequence.end : (sequence.step < 0 ? current <= *sequence.end : true)) break;
        }
        // Counts dropped elements as well as kept ones. The end test comes first, so a sequence of
        // exactly kMaxLazyExamined elements can run out without this error.
        if (++examined > kMaxLazyExamined) return examined_too_many(count);
        TRY_STATUS(check_interrupt_at(static_cast<size_t>(examined)));
        Value element = Value::integer(current);
        bool kept = true;
        for (const LazyTransform& transform : sequence.transforms) {
            // Each step gets its own copy because the step moves its argument away, while a filter
            // still needs the element afterwards.
            Value argument = element;
            Value result = TRY(transform.callable->eager(std::span<Value>(&argument, 1)));
            if (transform.kind == LazyTransformKind::Map) {
                // Later steps see the mapped value: doubling and then keeping values above 4 turns
                // 1, 2, 3 into just 6.
                element = std::move(result);
            } else if (!(result.is(ValueKind::Bool) && result.as_bool())) {
                // Anything but a true boolean drops the element, and the remaining steps are not
                // run for it.
                kept = false;
                break;
            }
        }
        if (kept) results.push_back(std::move(element));
        // An endless sequence with step zero gives its start at most once instead of repeating it.
        if (sequence.step == 0 && !sequence.end) break;
        // The next element is needed only while more are wanted; past the int range it is
        // the overflow error, as anywhere else (a bounded run simply ends there).
        if (static_cast<int64_t>(results.size()) < count && __builtin_add_overflow(current, sequence.step, &current)) {
            if (sequence.end) break;
            return overflow_error();
        }
    }
    return make_array(std::move(results), sequence.element_type);
}

// `take` of a lazy sequence; every other input goes to the table form.
Builtin take_entry(Builtin table_form) {
    CheckFn check = [table_check = table_form.check](std::span<const Type> args, const Expr& call) -> Result<Type> {
        if (args[0].kind() != TypeKind::Lazy) return table_check(args, call);
        if (!args[1].is(TypeKind::Int)) return error_new("take()'s second argument (how many) must be an int.", call.pos);
        // The lazy type carries its element type as its first field; without one the elements are
        // taken to be ints.
        const Type element = args[0].has_fields() && !args[0].fields().empty() ? args[0].fields()[0].ty : Type::int_();
        return Type::with_fields("array", {TypeField{std::nullopt, element}});
    };
    EagerFn eval = [table_eval = table_form.eager](std::span<Value> args) -> Result<Value> {
        // Evaluation tests the kinds of the values itself, and whatever does not match goes to the
        // table form.
        if (args.size() == 2 && args[0].is(ValueKind::Lazy) && args[1].is_int())
            return take_from_sequence(args[0].as_lazy(), args[1].as_int());
        return table_eval(args);
    };
    return builtin_new("take", 2, 2, std::move(check), std::move(eval));
}

}  // namespace

LazyTransform make_lazy_transform(LazyTransformKind kind, ExprPtr expression, Environment environment) {
    // The step is an ordinary one-argument builtin whose check refuses every call, so it is
    // reachable only through its eager function.
    auto step = std::make_shared<Builtin>(builtin_new("<lazy transform>", 1, 1, refuse_lazy_transform_call,
                                                      apply_lazy_transform(std::move(expression), std::move(environment))));
    return LazyTransform{kind, std::move(step)};
}

Result<Value> append_lazy_transform(const Value& sequence, LazyTransformKind kind, const ExprPtr& expression,
                                    const Environment& environment) {
    LazyPayload extended = sequence.as_lazy();
    // Checking comes before the step is added, against the type the earlier steps produce, so a
    // badly typed expression fails here and not during take.
    const Type element_type = TRY(check_element_expression(*expression, environment, extended.element_type));
    extended.transforms.push_back(make_lazy_transform(kind, expression, environment));
    if (kind == LazyTransformKind::Map) extended.element_type = element_type;
    return make_lazy(std::move(extended));
}

Result<Type> check_element_expression(const Expr& expression, const Environment& environment, Type element_type) {
    const TypeEnv variables = TypeEnv::of_variables(environment.variables());
    RowTypes scope;
    scope.emplace("_", element_type);
    return check_types(expression, variables, environment.functions(), &scope);
}

void register_lazy_functions(BuiltinRegistry& registry, Builtin table_take) {
    const Builtin rows[] = {
        take_entry(std::move(table_take)),
    };
    for (const Builtin& row : rows) registry.insert(row);
}

}  // namespace yolt
