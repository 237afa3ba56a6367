/*
 * Checks, evaluates and registers the aggregates sum, avg and count. For sum and avg,
 * one_collection first turns the arguments into one run of elements, and the kind of element 0
 * then picks the totalling routine for the whole run. Numbers are totalled as int64 or decimal,
 * with closed forms for int runs where 128-bit arithmetic is known to hold. count is registered as
 * lazy: it receives expressions instead of values, so that its predicate can be evaluated once per
 * element with `_` bound. The static checks follow the same split between one collection and a
 * plain argument list as the evaluations.
 */
#include "engine/functions/aggregate.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/ground/interrupt.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/functions/builtin_args.hpp"
#include "engine/functions/registrars.hpp"
#include "engine/operators/number_arithmetic.hpp"
#include "engine/values/numbers/quantity.hpp"

namespace yolt {
namespace {

// ---- sum ----

// Adds `addend` to the decimal total. Finite sums that fit take the plain addition;
// infinities and overflow go through `decimal_add_sub` for their rules.
Status add_to_total(Decimal& total, const Decimal& addend) {
    if (!total.is_infinite() && !addend.is_infinite()) {
        const std::optional<Decimal> sum = Decimal::add(total, addend);
        // An empty or infinite result falls through with `total` still unchanged, so
        // decimal_add_sub starts again from the original operands.
        if (sum && !sum->is_infinite()) {
            total = *sum;
            return {};
        }
    }
    total = TRY(decimal_add_sub(total, addend));
    return {};
}

// The exact total of int items when no partial sum can come near the decimal limit (fewer
// than 2^32 items of at most 2^63 each), as the running decimal total would give it.
std::optional<Decimal> exact_int_total(std::span<const int64_t> items) {
    if (items.size() >= (size_t{1} << 32)) return std::nullopt;
    // Fewer than 2^32 items of magnitude at most 2^63 keep the sum within 2^95, so these additions
    // cannot overflow 128 bits.
    __int128 total = 0;
    for (int64_t item : items) total += item;
    const bool negative = total < 0;
    // Adding 1 before negating and again afterwards gives the magnitude without ever negating the
    // smallest __int128. A total of -5 becomes -(-4) + 1 = 5.
    const unsigned __int128 magnitude =
        negative ? static_cast<unsigned __int128>(-(total + 1)) + 1 : static_cast<unsigned __int128>(total);
    return Decimal::from_parts(magnitude, 0, negative);
}

// Runs longer than this are totalled item by item (their closed forms could leave 128 bits).
constexpr size_t kClosedFormRunItems = size_t{1} << 32;

// The sum of the first `count` items of the run (count <= its length), exactly.
__int128 run_partial_sum(const IntRun& run, __int128 count) {
    // Item k, counted from 0, is start + step*k, which gives this closed form. count*(count-1) is
    // even, so halving it first loses nothing: start 3, step 2, count 4 gives 12 + 2*6 = 24, the
    // same as 3+5+7+9.
    return count * run.start + static_cast<__int128>(run.step) * (count * (count - 1) / 2);
}

// The run's total as adding its items one by one in int64 gives it: an overflow when some
// partial sum leaves the int range. The partial sums are a quadratic in their length, so the
// extremes are at the ends or beside the vertex.
Result<Value> sum_int_run(const IntRun& run) {
    const __int128 count = static_cast<__int128>(run.count);
    // The lengths whose partial sums are tested: the first item alone, the whole run, and two
    // slots filled below with the integers around the vertex.
    __int128 lengths[4] = {1, count, 1, 1};
    // The vertex of k*start + step*k*(k-1)/2 lies at k = (step - 2*start) / (2*step).
    const __int128 numerator = static_cast<__int128>(run.step) - 2 * static_cast<__int128>(run.start);
    const __int128 denominator = 2 * static_cast<__int128>(run.step);
    // With start -5 and step 2 this is 12 / 4 = 3, and the partial sums -5, -8, -9, -8, -5 are
    // indeed lowest at length 3. With start -4 the quotient is 10 / 4, so lengths 2 and 3 are both
    // tested.
    __int128 vertex = numerator / denominator;
    // Integer division truncates towards zero, so an inexact quotient of operands with different
    // signs is stepped down to the floor. Start 5 and step 4 give -6 / 8, truncated to 0 and
    // corrected to -1.
    if ((numerator % denominator != 0) && ((numerator < 0) != (denominator < 0))) --vertex;
    // A vertex outside the run is clamped to one of its ends. The partial sums then move in one
    // direction over the whole run, and testing the ends is enough.
    lengths[2] = std::clamp<__int128>(vertex, 1, count);
    lengths[3] = std::clamp<__int128>(vertex + 1, 1, count);
    for (const __int128 length : lengths) {
        const __int128 partial = run_partial_sum(run, length);
        // Fails even when later items would bring the total back into range, because the item loop
        // in sum_numbers would already have stopped at this partial sum.
        if (partial < INT64_MIN || partial > INT64_MAX) return overflow_error();
    }
    // The cast loses nothing: the full length is one of the lengths tested above.
    return Value::integer(static_cast<int64_t>(run_partial_sum(run, count)));
}

// The decimal total of the numbers, ints converted exactly; blanks and other values add
// nothing.
Result<Decimal> total_numbers(const Elements& elements) {
    Decimal total;
    const BlankMask& blanks = elements.blank_mask();
    switch (elements.layout()) {
        case ElementLayout::Int:
            if (const std::optional<IntRun> run = elements.int_run(); run && run->count < kClosedFormRunItems) {
                // Only the final total matters here, unlike in sum_int_run, because a decimal
                // total is not bound to the int64 range on the way. sum_numbers handles an int
                // layout itself, so this case serves avg_elements.
                const __int128 exact = run_partial_sum(*run, static_cast<__int128>(run->count));
                const bool negative = exact < 0;
                return Decimal::from_parts(negative ? static_cast<unsigned __int128>(-exact) : static_cast<unsigned __int128>(exact), 0,
                                           negative);
            }
            // Blank slots hold 0.
            if (const std::optional<Decimal> exact = exact_int_total(elements.ints())) return *exact;
            // Reached only with 2^32 items or more, where exact_int_total gives no answer.
            for (int64_t item : elements.ints()) TRY_STATUS(add_to_total(total, Decimal::from_int(item)));
            return total;
        case ElementLayout::Decimal: {
            const std::span<const Decimal> items = elements.decimals();
            // Asked once before the loop, so that a run without blanks skips the mask test for
            // each slot.
            const bool any_blank = blanks.any();
            for (size_t index = 0; index < items.size(); ++index) {
                if (!any_blank || !blanks.test(index)) TRY_STATUS(add_to_total(total, items[index]));
            }
            return total;
        }
        case ElementLayout::Boxed:
            for (const Value& value : elements.values()) {
                if (!value.is_number()) continue;
                TRY_STATUS(add_to_total(total, value.is_int() ? Decimal::from_int(value.as_int()) : value.as_decimal()));
            }
            return total;
        // These layouts hold no numbers, so the starting total is returned as it is.
        case ElementLayout::Bool:
        case ElementLayout::Date:
        case ElementLayout::DateTime:
        case ElementLayout::Time:
        case ElementLayout::Char:
        case ElementLayout::Text: return total;
    }
    return total;
}

// Ints total as an int (every partial sum must fit), any decimal makes the total decimal.
Result<Value> sum_numbers(const Elements& elements) {
    // The choice between int and decimal is made before anything is added, so one decimal anywhere
    // moves the whole sum to decimal arithmetic. 1, 2 and 0.5 are totalled as decimals from the
    // first item, not from the third.
    bool any_decimal = elements.layout() == ElementLayout::Decimal;
    if (elements.layout() == ElementLayout::Boxed) {
        for (const Value& value : elements.values()) any_decimal = any_decimal || value.is_decimal();
    }
    if (any_decimal) return Value::decimal(TRY(total_numbers(elements)));
    int64_t total = 0;
    if (elements.layout() == ElementLayout::Int) {
        if (const std::optional<IntRun> run = elements.int_run(); run && run->count < kClosedFormRunItems) return sum_int_run(*run);
        // Blank slots hold 0.
        for (int64_t item : elements.ints()) {
            // The order of the items matters: INT64_MAX, 1, -1 overflows at the second item
            // although the complete sum would fit.
            if (__builtin_add_overflow(total, item, &total)) return overflow_error();
        }
        return Value::integer(total);
    }
    for (const Value& value : elements.values()) {
        // Decimals were ruled out above, so ints are the only numbers left, and a value of another
        // kind adds nothing.
        if (value.is_int() && __builtin_add_overflow(total, value.as_int(), &total)) return overflow_error();
    }
    return Value::integer(total);
}

// The units are tested first, all of them, then the amounts are totalled.
Result<Decimal> total_quantities(std::span<const Value> values, QuantityUnit unit) {
    // Because this pass comes first, a unit mismatch late in the run is reported ahead of a
    // failure while adding earlier amounts.
    for (const Value& value : values) {
        if (value.is(ValueKind::Quantity)) TRY_STATUS(check_same_unit("add", unit, value.as_quantity().unit));
    }
    Decimal total;
    for (const Value& value : values) {
        if (value.is(ValueKind::Quantity)) total = TRY(decimal_add_sub(total, value.as_quantity().value));
    }
    return total;
}

// Adds months and nanoseconds as separate totals, without converting one into the other. The first
// value must be a duration, which sum_elements establishes before calling. The result keeps a unit
// only if the first duration has one and all the later durations share it; otherwise the total
// carries none.
Result<Value> sum_durations(std::span<const Value> values) {
    const std::optional<DurationUnit> first_unit = values.front().as_duration().unit;
    bool same_unit = first_unit.has_value();
    int64_t months = 0;
    __int128 nanos = 0;
    for (const Value& value : values) {
        if (!value.is(ValueKind::Duration)) continue;
        const Duration d = value.as_duration();
        // Months are totalled in 64 bits and nanoseconds in 128; an overflow in either ends the
        // sum, and the other part is not returned alone.
        if (__builtin_add_overflow(months, d.months, &months) || __builtin_add_overflow(nanos, d.nanos, &nanos)) {
            return overflow_error();
        }
        same_unit = same_unit && d.unit == first_unit;
    }
    return Value::duration(Duration{months, nanos, same_unit ? first_unit : std::nullopt});
}

// The running total of total_complex, which sum_elements turns into a value directly and
// avg_elements first divides part by part.
struct ComplexTotal {
    Decimal real;
    Decimal imag;
};

// Totals the real and imaginary parts independently, each under the rules of decimal_add_sub.
// Values of other kinds are skipped, and a failure in either part ends the whole total.
Result<ComplexTotal> total_complex(std::span<const Value> values) {
    ComplexTotal total;
    for (const Value& value : values) {
        if (!value.is(ValueKind::Complex)) continue;
        total.real = TRY(decimal_add_sub(total.real, value.as_complex().real));
        total.imag = TRY(decimal_add_sub(total.imag, value.as_complex().imag));
    }
    return total;
}

// The non-number types sum() accepts, compared with the text fmt_type gives. Numbers are missing
// because check_aggregate settles them before asking. A name added here also needs a branch in
// sum_elements.
bool is_summable_element(std::string_view t) {
    return t == "currency" || t == "duration" || t == "tonnage" || t == "percent" || t == "complex";
}

// Leaves out duration, since avg_elements has no branch for it: a run of durations would fall
// through to total_numbers, which skips every value that is not a number.
bool is_averageable_element(std::string_view t) {
    return t == "currency" || t == "tonnage" || t == "percent" || t == "complex";
}

// The shared shape of the two checks; `accepts` picks the non-number kinds allowed.
struct AggregateCheck {
    // Asked only about types that have already turned out to be neither int nor decimal.
    bool (*accepts)(std::string_view);
    // True for avg, where two ints such as 1 and 2 have the mean 1.5. When false, ints keep an int
    // result and one decimal argument makes it decimal.
    bool numbers_give_decimal;
    // Reported when the only argument is an array or column; arguments_message covers every other
    // argument list.
    const char* column_message;
    const char* arguments_message;
};

// Follows one_collection: a single array or column is judged by its element type, and any other
// list by the argument types themselves. Ints and decimals may be mixed, while the other accepted
// types must be the same throughout.
Result<Type> check_aggregate(const AggregateCheck& rule, std::span<const Type> types, const Expr& call) {
    if (types.size() == 1 && is_sequence_type(types[0])) {
        const std::optional<Type> element = sequence_element_type(types[0]);
        const std::string t = element ? fmt_type(*element) : std::string();
        if (t == "int") return rule.numbers_give_decimal ? Type::decimal() : Type::int_();
        if (t == "decimal") return Type::decimal();
        if (rule.accepts(t)) return *element;
        return check_failure(call, rule.column_message);
    }
    if (const std::optional<Type> number = numbers_type(types)) return rule.numbers_give_decimal ? Type::decimal() : *number;
    // An empty list does not get this far, because numbers_type answers int for it.
    const std::string first = fmt_type(types[0]);
    if (rule.accepts(first)) {
        // A currency beside an int is refused here: the list is not all numbers, and the two types
        // are formatted differently.
        bool same = true;
        for (Type type : types) same = same && fmt_type(type) == first;
        if (same) return types[0];
    }
    return check_failure(call, rule.arguments_message);
}

constexpr AggregateCheck kSumCheck = {
    is_summable_element, false, "sum() over a column requires a numeric, quantity, duration, or complex column.",
    "sum() arguments must all be numbers, or all the same quantity, duration, or complex type."};
constexpr AggregateCheck kAvgCheck = {is_averageable_element, true,
                                      "avg() over a column requires a numeric, quantity, or complex column.",
                                      "avg() arguments must all be numbers, or all the same quantity type."};

Result<Type> check_sum(std::span<const Type> types, const Expr& call) { return check_aggregate(kSumCheck, types, call); }
Result<Type> check_avg(std::span<const Type> types, const Expr& call) { return check_aggregate(kAvgCheck, types, call); }

// ---- count ----

Result<Type> check_count(std::span<const Type> types, const Expr& call) {
    // count is registered with a minimum of 0 arguments, so a bare count() reaches this check and
    // gets a message that names the alternatives.
    if (types.empty()) {
        return check_failure(call,
                             "count() needs something to count, such as a column or array; count a table's rows with "
                             "rowcount(t), or a group's with count() inside summarize().");
    }
    // Types cannot show whether the second argument reads `[_]`, so the form is decided from the
    // expressions in the call. eval_count asks the same question, which keeps the checked form and
    // the evaluated form the same.
    if (count_takes_predicate(call_args(call)) && types.size() == 2) {
        if (!is_sequence_type(types[0])) {
            return check_failure(call, "count()'s first argument must be an array or column when it takes a predicate.");
        }
        if (!types[1].is(TypeKind::Boolean)) return check_failure(call, "count()'s predicate must be a boolean.");
    }
    // Runs for the predicate form too. Plain values pass, since count_non_blank gives an answer
    // for them as well.
    for (Type type : types) {
        if (is_table_schema_type(type)) {
            return check_failure(call, "count() counts values; count a table's rows with rowcount(t).");
        }
        if (type.kind() == TypeKind::Lazy) {
            return check_failure(call, "count() can't count a lazy sequence, which may never end; take() the elements "
                                       "to count first.");
        }
    }
    return Type::int_();
}

// With a predicate, evaluates the sequence once and the second expression once per non-blank
// element. Without one, evaluates each argument once and adds up what count_non_blank finds: 5, a
// blank and an array of 1 and a blank give 1 + 0 + 1 = 2.
Result<Value> eval_count(std::span<const ExprPtr> args, const Environment& env, const RowScope* row) {
    if (count_takes_predicate(args)) {
        const Value sequence = TRY(eval_at(*args[0], env, row));
        // Points into `sequence`, which therefore has to stay alive until the loop is done.
        const Elements* elements = sequence_elements(sequence);
        if (!elements) return error_new("count() requires an array or column.");
        // One scope serves the whole loop, with only `_` bound anew for each element. The
        // predicate is evaluated with this scope in place of `row`.
        RowScope scope = RowScope::for_element(Value());
        int64_t counted = 0;
        for (size_t index = 0; index < elements->size(); ++index) {
            TRY_STATUS(check_interrupt_at(index));
            // Blanks are passed over before the predicate runs, so even a predicate that would be
            // true for a blank does not count it.
            if (elements->is_blank(index)) continue;
            scope.set("_", elements->at(index));
            const Value verdict = TRY(eval_at(*args[1], env, &scope));
            // A verdict that is blank or otherwise not a boolean counts as no match and does not
            // end the count.
            if (verdict.is(ValueKind::Bool) && verdict.as_bool()) ++counted;
        }
        return Value::integer(counted);
    }
    int64_t counted = 0;
    for (const ExprPtr& arg : args) counted += count_non_blank(TRY(eval_at(*arg, env, row)));
    return Value::integer(counted);
}

// Adapters from the mutable argument span used by the registered functions to the const span of
// the public ones.
Result<Value> eval_sum_args(std::span<Value> args) { return eval_sum(args); }
Result<Value> eval_avg_args(std::span<Value> args) { return eval_avg(args); }

}  // namespace

// Through one_collection, sum over an array of 1, 2 and 3 and sum(1, 2, 3) reach sum_elements as
// the same three elements.
Result<Value> eval_sum(std::span<const Value> args) { return sum_elements(one_collection(args)); }
Result<Value> eval_avg(std::span<const Value> args) { return avg_elements(one_collection(args)); }

// Quantities, durations and complex numbers have no typed layout, so their runs are boxed.
Result<Value> sum_elements(const Elements& values) {
    if (values.empty()) return error_new("sum() requires at least one value.");
    // The first element alone picks the routine. Later values of another kind are skipped by that
    // routine, not refused, so type mixing has to be caught by check_sum.
    const ValueKind first = values.kind_at(0);
    if (first == ValueKind::Number) return sum_numbers(values);
    if (first == ValueKind::Quantity) {
        // The first quantity sets the unit of the result, and total_quantities fails unless the
        // others agree with it.
        const QuantityUnit unit = values.values().front().as_quantity().unit;
        const Decimal total = TRY(total_quantities(values.values(), unit));
        return Value::quantity(TRY(make_quantity(total, unit)));
    }
    if (first == ValueKind::Duration) return sum_durations(values.values());
    if (first == ValueKind::Complex) {
        const ComplexTotal total = TRY(total_complex(values.values()));
        return Value::complex(total.real, total.imag);
    }
    return error_new("sum() requires numeric or summable values.");
}

Result<Value> avg_elements(const Elements& values) {
    if (values.empty()) return error_new("avg() requires at least one value.");
    // Counts every element, including those the totalling routines skip, so a caller must remove
    // blanks that should not weigh on the mean. 2, blank and 4 give 6 / 3 = 2 here, but 6 / 2 = 3
    // once the blank is dropped.
    const Decimal count = Decimal::from_int(static_cast<int64_t>(values.size()));
    const ValueKind first = values.kind_at(0);
    if (first == ValueKind::Quantity) {
        const QuantityUnit unit = values.values().front().as_quantity().unit;
        const Decimal total = TRY(total_quantities(values.values(), unit));
        const Decimal mean = TRY(decimal_div(total, count));
        return Value::quantity(TRY(make_quantity(mean, unit)));
    }
    if (first == ValueKind::Complex) {
        const ComplexTotal total = TRY(total_complex(values.values()));
        const Decimal real = TRY(decimal_div(total.real, count));
        const Decimal imag = TRY(decimal_div(total.imag, count));
        return Value::complex(real, imag);
    }
    // Ints are totalled as decimals as well, so the average of INT64_MAX and INT64_MAX succeeds
    // where their sum reports an overflow.
    const Decimal total = TRY(total_numbers(values));
    return Value::decimal(TRY(decimal_div(total, count)));
}

int64_t count_non_blank(const Value& value) {
    if (value.is_blank()) return 0;
    if (const Elements* elements = sequence_elements(value)) {
        // In a typed layout blanks are recorded in the mask, so the count needs no walk over the
        // elements.
        if (elements->is_typed()) return static_cast<int64_t>(elements->size() - elements->blank_mask().count());
        int64_t counted = 0;
        // Boxed elements can be arrays themselves, so each is counted by the same rule: 1, a blank
        // and an array of 2 and 3 give 1 + 0 + 2 = 3.
        for (const Value& element : elements->values()) counted += count_non_blank(element);
        return counted;
    }
    return 1;
}

// Stops at the first column reference named `_`. Closures are dropped without looking inside, so a
// `[_]` that occurs only in a closure's body leaves count in its plain form.
bool mentions_element_placeholder(const Expr& expr) {
    // Depth-first with an explicit stack: long operator chains must not recurse.
    std::vector<const Expr*> pending = {&expr};
    while (!pending.empty()) {
        const Expr* node = pending.back();
        pending.pop_back();
        if (const auto* ref = node->as<Expr::ColumnRef>()) {
            if (ref->name == "_") return true;
            continue;
        }
        if (node->is<Expr::Closure>()) continue;
        // Marks where this node's children begin, so that the reversal below leaves the nodes
        // already waiting in their order.
        const size_t first_child = pending.size();
        for_each_child(*node, [&](const ExprPtr& child) { pending.push_back(child.get()); });
        // Visit children in source order: the first child sits on top of the stack.
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first_child), pending.end());
    }
    return false;
}

// The null test makes a missing second expression count as no predicate, and it has to come before
// the dereference.
bool count_takes_predicate(std::span<const ExprPtr> args) {
    return args.size() == 2 && args[1] && mentions_element_placeholder(*args[1]);
}

void register_aggregate_functions(BuiltinRegistry& registry) {
    Builtin count = builtin_lazy("count", 0, std::nullopt, check_count, eval_count);
    // Index 1 is the second argument, the same one eval_count evaluates per element. The
    // placeholder flag below matches count_takes_predicate, under which two arguments without
    // `[_]` are just two things to count.
    count.element_arg = 1;
    count.element_over_sequences = true;
    count.element_needs_placeholder = true;
    // Only sum and avg are wrapped to drop blanks; count skips them itself in both of its forms.
    const std::vector<Builtin> rows = {
        builtin_dropping_blank_elements(builtin_new("sum", 1, std::nullopt, check_sum, eval_sum_args)),
        count,
        builtin_dropping_blank_elements(builtin_new("avg", 1, std::nullopt, check_avg, eval_avg_args)),
    };
    for (const Builtin& row : rows) registry.insert(row);
}

}  // namespace yolt
