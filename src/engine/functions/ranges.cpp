/*
 * Turns a start, a stop and an optional step into an array of ints, characters, dates or
 * date-times, or into a lazy sequence when the stop is infinite. Each builtin pairs a check, which
 * sees argument types and names the result type, with an evaluation, which sees values. For range
 * both try dates first, then characters, then an infinite stop, then ints, so a change to one
 * order needs the same change in the other. Int and character runs are sized before they are
 * built, while a date range is counted as it grows.
 */
#include "engine/functions/ranges.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/operators/datetime_arithmetic.hpp"
#include "engine/functions/builtin_args.hpp"
#include "engine/functions/value_ordering.hpp"

namespace yolt {
namespace {

constexpr int64_t kOneDayNanos = 86'400'000'000'000;

Type array_of(Type element) { return Type::with_fields("array", {TypeField{std::nullopt, element}}); }
Type lazy_int_type() { return Type::with_fields("lazy", {TypeField{std::nullopt, Type::int_()}}); }

bool is_date_like(Type type) { return type.is(TypeKind::Date) || type.is(TypeKind::DateTime); }

// The candidate of a date range: the start moved by a multiple of the step.
Result<Value> add_duration(const Value& start, const Duration& offset) {
    if (start.is(ValueKind::Date)) return Value::date(TRY(add_duration_to_date(start.as_date(), offset)));
    return Value::datetime(TRY(add_duration_to_datetime(start.as_datetime(), offset)));
}

// ---- Checks ----

Result<Type> check_date_range(std::span<const Type> types, const Expr& call, std::string_view name) {
    // A missing step passes. The end's type is tested together with the step, but a bad step is
    // reported first, even when the end is wrong too. A lone date falls through to the last
    // message.
    const bool step_ok = types.size() < 3 || types[2].is(TypeKind::Duration);
    if (types.size() > 1 && type_eq(types[1], types[0]) && step_ok) return array_of(types[0]);
    if (!step_ok) return check_failure(call, fmt::format("{}'s step must be a duration, such as 7d or 1mo.", name));
    return check_failure(call, fmt::format("{} from a {} needs an end of the same type.", name, fmt_type(types[0])));
}

Result<Type> check_range(std::span<const Type> types, const Expr& call) {
    if (is_date_like(types[0])) return check_date_range(types, call, "range()");
    bool all_chars = true;
    for (Type type : types) all_chars = all_chars && type.is(TypeKind::Char);
    // True only when every argument is a char, so a lone char or a third char is refused here with
    // its own message, while a char mixed with ints goes on to the int test.
    if (all_chars) {
        if (types.size() == 2) return array_of(Type::char_());
        return check_failure(call, "range() with char arguments takes exactly a start and a stop (e.g. 'a'..'d'), not a step.");
    }
    // A lone argument is the stop, and the start is then 0.
    const size_t stop = types.size() == 1 ? 0 : 1;
    // This has to precede the int test below, which would refuse an infinite stop because infinity
    // is a decimal. The other arguments must still be ints.
    if (is_literal_infinity_arg(call, stop)) {
        for (size_t index = 0; index < types.size(); ++index) {
            if (index != stop && !types[index].is(TypeKind::Int)) {
                return check_failure(call, fmt::format("range()'s argument {} must be an int.", index + 1));
            }
        }
        return lazy_int_type();
    }
    for (size_t index = 0; index < types.size(); ++index) {
        if (!types[index].is(TypeKind::Int)) {
            return check_failure(call, fmt::format("range()'s argument {} must be an int (or, for a two-argument char "
                                                   "range like 'a'..'d', a char), got {}.",
                                                   index + 1, fmt_type(types[index])));
        }
    }
    return array_of(Type::int_());
}

Result<Type> check_range_inclusive(std::span<const Type> types, const Expr& call) {
    if (is_date_like(types[0])) return check_date_range(types, call, "'..='");
    // Reading types[1] without a size test relies on the registration, which fixes the argument
    // count at two.
    if (types[0].is(TypeKind::Char) && types[1].is(TypeKind::Char)) return array_of(Type::char_());
    for (size_t index = 0; index < types.size(); ++index) {
        if (!types[index].is(TypeKind::Int)) {
            return check_failure(call, fmt::format("'..='s argument {} must be an int or a char, got {}.", index + 1,
                                                   fmt_type(types[index])));
        }
    }
    return array_of(Type::int_());
}

// ---- Evaluations ----

// `count` ints from `start` by `step`, kept as the run (written out only where a reader needs
// the items stored); the count was checked against the limit already. Every item is in range:
// the last one lies before the stop.
Value int_run(int64_t start, int64_t step, uint64_t count) {
    return Value::array(Elements::from_int_run(IntRun{start, step, static_cast<size_t>(count)}), Type::int_());
}

bool is_date_like_value(const Value& value) { return value.is(ValueKind::Date) || value.is(ValueKind::DateTime); }

Result<Value> eval_range(std::span<Value> args) {
    if (is_date_like_value(args[0])) return build_date_range(args, false);
    if (args.size() == 2 && args[0].is(ValueKind::Char) && args[1].is(ValueKind::Char)) {
        return build_scalar_range(args[0].as_char(), args[1].as_char(), false);
    }
    const size_t stop_index = args.size() == 1 ? 0 : 1;
    const Value& stop_value = args[stop_index];
    if (stop_value.is_decimal() && stop_value.as_decimal().is_infinite()) {
        // Collects the ints other than the stop in argument order, so the first is the start and
        // the second the step. For 5, infinity, 2 it holds 5 and 2; for a lone infinity it is
        // empty, which gives start 0 and step 1.
        std::vector<int64_t> ints;
        for (size_t index = 0; index < args.size(); ++index) {
            if (index != stop_index && args[index].is_int()) ints.push_back(args[index].as_int());
        }
        LazyPayload lazy;
        lazy.start = ints.empty() ? 0 : ints[0];
        lazy.step = ints.size() < 2 ? 1 : ints[1];
        if (lazy.step == 0) return error_new("range()'s step cannot be 0.");
        lazy.element_type = Type::int_();
        return make_lazy(std::move(lazy));
    }
    for (const Value& arg : args) {
        if (!arg.is_int()) return error_new("range()'s arguments must be ints.");
    }
    const int64_t start = args.size() == 1 ? 0 : args[0].as_int();
    const int64_t stop = args[stop_index].as_int();
    const int64_t step = args.size() == 3 ? args[2].as_int() : 1;
    if (step == 0) return error_new("range()'s step cannot be 0.");
    // A downward range is mirrored into an upward one, so that one formula counts both. The
    // 128-bit type holds the distance between any two int64 values, and also the negation of the
    // smallest int64 step.
    const __int128 upper = step > 0 ? stop : start;
    const __int128 lower = step > 0 ? start : stop;
    const __int128 magnitude = step > 0 ? static_cast<__int128>(step) : -static_cast<__int128>(step);
    // Division rounded up, because a last partial step still yields an item. From 0 to 10 by 3
    // gives (10 + 2) / 3 = 4 items: 0, 3, 6, 9. From 10 to 0 by -3 also gives 4: 10, 7, 4, 1. A
    // stop that lies behind the start gives an empty array, not an error.
    const __int128 count = upper > lower ? (upper - lower + magnitude - 1) / magnitude : 0;
    if (count > static_cast<__int128>(kMaxRangeElements)) {
        return error_new(fmt::format("range() would produce {} elements; the limit is {}.", count, kMaxRangeElements));
    }
    return int_run(start, step, static_cast<uint64_t>(count));
}

Result<Value> eval_range_inclusive(std::span<Value> args) {
    if (is_date_like_value(args[0])) return build_date_range(args, true);
    if (args[0].is(ValueKind::Char) && args[1].is(ValueKind::Char)) {
        return build_scalar_range(args[0].as_char(), args[1].as_char(), true);
    }
    if (!args[0].is_int() || !args[1].is_int()) return error_new("'..='s arguments must be ints or chars.");
    const int64_t start = args[0].as_int();
    const int64_t stop = args[1].as_int();
    // Up to 2^64 for the full range of ints, one more than 64 bits hold.
    const __int128 count = stop >= start ? static_cast<__int128>(stop) - start + 1 : 0;
    if (count > static_cast<__int128>(kMaxRangeElements)) {
        return error_new(fmt::format("'..=' would produce {} elements; the limit is {}.", count, kMaxRangeElements));
    }
    // The step is fixed at 1, so this form never counts down: 5..=3 is empty and 5..=5 holds one
    // item.
    return int_run(start, 1, static_cast<uint64_t>(count));
}

}  // namespace

Result<Value> build_scalar_range(uint32_t start, uint32_t stop, bool inclusive) {
    // Both ends are widened first, since an unsigned 32-bit subtraction would wrap when the stop
    // comes before the start. From 'a' (97) to 'd' (100) the count is 3, or 4 when inclusive. A
    // negative count becomes an empty run.
    int64_t count = static_cast<int64_t>(stop) - static_cast<int64_t>(start) + (inclusive ? 1 : 0);
    if (count < 0) count = 0;
    if (static_cast<uint64_t>(count) > kMaxRangeElements) {
        return error_new(fmt::format("range() would produce {} elements; the limit is {}.", count, kMaxRangeElements));
    }
    std::vector<uint32_t> items;
    items.reserve(static_cast<size_t>(count));
    for (int64_t index = 0; index < count; ++index) {
        const uint32_t codepoint = start + static_cast<uint32_t>(index);
        // Surrogate code points are not characters. A run that reaches one fails as a whole
        // instead of skipping it, but a surrogate used as an exclusive stop is never reached and
        // so passes.
        if (codepoint >= 0xD800 && codepoint <= 0xDFFF) {
            return error_new(fmt::format("U+{:04X} isn't a valid character; range() can't include it.", codepoint));
        }
        items.push_back(codepoint);
    }
    return Value::array(Elements::from_chars(std::move(items)), Type::char_());
}

// Reads values[1] without a test, so callers must pass at least a start and a stop. Without a
// duration as third value the step is one day.
Result<Value> build_date_range(std::span<const Value> values, bool inclusive) {
    Duration step{0, kOneDayNanos, std::nullopt};
    if (values.size() == 3 && values[2].is(ValueKind::Duration)) step = values[2].as_duration();
    // Months and nanoseconds are separate parts, and neither may be negative, even if the other is
    // positive. A zero step would repeat the start until the limit is hit.
    if (step.months < 0 || step.nanos < 0 || (step.months == 0 && step.nanos == 0)) {
        return error_with(ErrorCategory::Value, "A date range's step must move forward, like 1d or 1mo.");
    }
    const Value& start = values[0];
    const Value& stop = values[1];
    ElementsBuilder run;
    for (int64_t k = 0;; ++k) {
        // Each candidate is the start plus k whole steps, not the previous candidate plus one
        // step, so an adjustment made in one addition, such as for a short month, is not carried
        // into later ones. With a step of 7d the offsets are 0, 7 and 14 days.
        Duration offset{0, 0, std::nullopt};
        if (__builtin_mul_overflow(step.months, k, &offset.months) ||
            __builtin_mul_overflow(step.nanos, static_cast<__int128>(k), &offset.nanos)) {
            return overflow_error();
        }
        // An addition that fails ends the whole call with its error; the items gathered so far are
        // dropped.
        Value candidate = TRY(add_duration(start, offset));
        const ValueOrder order = compare_values(candidate, stop);
        // A start after the stop ends the loop at k = 0 and gives an empty array. Values that
        // cannot be compared end it as well, since no later candidate could be placed either.
        if (order == ValueOrder::Incomparable || order == ValueOrder::Greater) break;
        if (order == ValueOrder::Equal && !inclusive) break;
        // Tested after the stop and before the push, so a range of exactly the limit succeeds and
        // only one more item fails.
        if (run.size() == kMaxRangeElements) {
            return error_new(fmt::format("The date range would produce more than {} elements.", kMaxRangeElements));
        }
        run.push(std::move(candidate));
    }
    // The element type comes from the start value, because an empty run has no item to take it
    // from.
    return Value::array(run.finish(), static_type_of(start));
}

void register_range_functions(BuiltinRegistry& registry) {
    const std::vector<Builtin> rows = {
        builtin_with_range_bounds(builtin_new("range", 1, 3, check_range, eval_range), RangeBounds::Exclusive),
        builtin_with_range_bounds(builtin_new("range_inclusive", 2, 2, check_range_inclusive, eval_range_inclusive),
                                  RangeBounds::Inclusive),
    };
    for (const Builtin& row : rows) registry.insert(row);
}

}  // namespace yolt
