// Order statistics: percentile, quartile, large, small and rank, on a sorted private copy of
// the numbers.
#include <fmt/format.h>

#include <utility>

#include "engine/functions/builtin_args.hpp"
#include "engine/functions/stable_sort.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/stdlib/math/module.hpp"
#include "engine/stdlib/stats/module.hpp"

namespace yolt {
namespace {

// Takes the list by value, so callers can move theirs in and no collection of the program is
// reordered.
std::vector<Decimal> sorted_ascending(std::vector<Decimal> numbers) {
    stable_merge_sort(numbers, [](const Decimal& a, const Decimal& b) { return Decimal::compare(a, b) < 0; });
    return numbers;
}

// The inclusive percentile by linear interpolation between the two nearest ranks.
Result<Decimal> stats_percentile_of(std::vector<Decimal> numbers, const Decimal& p, std::string_view name) {
    if (numbers.empty()) return stats_error(fmt::format("stats::{} of no values.", name));
    // Keeps h below between 0 and the last index, which the indexing relies on.
    if (Decimal::compare(p, Decimal()) < 0 || Decimal::compare(p, Decimal::from_int(1)) > 0) {
        return stats_error(fmt::format("stats::{} needs a fraction from 0 to 1 (or 0% to 100%).", name));
    }
    const std::vector<Decimal> sorted = sorted_ascending(std::move(numbers));
    // Cannot wrap around, since an empty list has already been refused.
    const size_t last = sorted.size() - 1;
    // The fractional position in the sorted list. For 10, 20, 30, 40 and p = 0.25, h = 0.25 * 3 =
    // 0.75, so lo is 0, hi is 1, the fraction is 0.75 and the result is 10 + 0.75 * 10 = 17.5.
    const Decimal h = TRY(stats_checked(Decimal::mul(p, Decimal::from_int(static_cast<int64_t>(last)))));
    const Decimal whole = h.floor();
    const size_t lo = static_cast<size_t>(whole.to_int64().value_or(0));
    // At p = 1 lo is already the last index; the limit keeps hi inside the list and makes the gap
    // 0, so the largest value comes back.
    const size_t hi = std::min(lo + 1, last);
    const Decimal fraction = TRY(stats_checked(Decimal::sub(h, whole)));
    const Decimal gap = TRY(stats_checked(Decimal::sub(sorted[hi], sorted[lo])));
    const Decimal step = TRY(stats_checked(Decimal::mul(fraction, gap)));
    return stats_checked(Decimal::add(sorted[lo], step));
}

Result<Value> stats_percentile(std::span<Value> args) {
    const Decimal p = value_to_decimal(args[1]);
    return normalized_decimal(TRY(stats_percentile_of(collect_numbers(args[0]), p, "percentile")));
}

Result<Value> stats_quartile(std::span<Value> args) {
    // Anything that is not an int becomes -1 and fails the range test.
    const int64_t q = args[1].is_int() ? args[1].as_int() : -1;
    if (q < 0 || q > 4) return stats_error("stats::quartile's quartile must be 0 to 4.");
    // Quartiles are percentiles at q / 4: 0 gives the smallest value, 2 the median and 4 the
    // largest.
    const Decimal p = TRY(stats_checked(Decimal::div(Decimal::from_int(q), Decimal::from_int(4))));
    return normalized_decimal(TRY(stats_percentile_of(collect_numbers(args[0]), p, "quartile")));
}

// ---- large and small ----

NamespaceEntry new_stats_large_small_function(std::string name, bool large) {
    std::string message = fmt::format("stats::{} takes (values: array of numbers, k: int).", name);
    CheckFn check = [message = std::move(message)](std::span<const Type> types, const Expr& call) -> Result<Type> {
        // Reads two types without testing the length, so it depends on the arity of exactly 2
        // given to builtin_new below.
        if (is_numbers_collection_type(types[0]) && is_stats_int_type(types[1])) return Type::decimal();
        return error_with(ErrorCategory::Type, message, call.pos);
    };
    // Copies name into the evaluator, because the parameter is moved into the entry at the end.
    EagerFn evaluate = [name, large](std::span<Value> args) -> Result<Value> {
        std::vector<Decimal> numbers = collect_numbers(args[0]);
        const size_t count = numbers.size();
        const int64_t k = args[1].is_int() ? args[1].as_int() : 0;
        // k < 1 is tested first, so the cast never sees a negative number. An empty list has count
        // 0 and refuses every k.
        if (k < 1 || static_cast<uint64_t>(k) > count) {
            return stats_error(fmt::format("stats::{}'s k must be 1 to {}.", name, count));
        }
        const std::vector<Decimal> sorted = sorted_ascending(std::move(numbers));
        const size_t offset = static_cast<size_t>(k - 1);
        // With 10, 20, 30, 40 and k = 2 the offset is 1: large takes sorted[4 - 1 - 1] = 30 and
        // small takes sorted[1] = 20. Repeated values each take a place of their own.
        return normalized_decimal(large ? sorted[count - 1 - offset] : sorted[offset]);
    };
    Builtin builtin = builtin_new(name, 2, 2, std::move(check), std::move(evaluate));
    return NamespaceEntry{std::move(name), std::move(builtin)};
}

// ---- rank ----

// The order must be written in the call as a literal "asc" or "desc" (in any letter case).
Result<Type> stats_rank_check(std::span<const Type> types, const Expr& call) {
    bool accepted = is_number_type(types[0]) && is_numbers_collection_type(types[1]);
    if (accepted && types.size() == 3) {
        // Reads the word from the call expression, because the argument's type alone cannot tell
        // "asc" from any other text. A computed order gives no literal and is refused along with a
        // misspelt one.
        const std::optional<std::string_view> order = literal_text_arg(call, 2);
        accepted = order && (equals_ignoring_ascii_case(*order, "asc") || equals_ignoring_ascii_case(*order, "desc"));
    }
    if (accepted) return Type::int_();
    return error_with(ErrorCategory::Type,
                      "stats::rank takes (x: number, values: array of numbers[, \"desc\" | \"asc\"]).", call.pos);
}

// 1 + the count of values beyond x: descending unless the order says "asc". Ties share a rank.
Result<Value> stats_rank(std::span<Value> args) {
    const Decimal x = value_to_decimal(args[0]);
    const std::vector<Decimal> numbers = collect_numbers(args[1]);
    bool found = false;
    for (const Decimal& number : numbers) found = found || Decimal::compare(number, x) == 0;
    // Also the outcome for an empty list, where nothing can match.
    if (!found) return stats_error("stats::rank's value isn't among the values.");
    // A missing order, or one other than "asc", ranks from the largest down.
    const bool ascending =
        args.size() == 3 && args[2].is(ValueKind::Text) && equals_ignoring_ascii_case(args[2].as_text(), "asc");
    int64_t beyond = 0;
    for (const Decimal& number : numbers) {
        const int order = Decimal::compare(number, x);
        if (ascending ? order < 0 : order > 0) ++beyond;
    }
    return Value::integer(beyond + 1);
}

}  // namespace

// The push order is the order in which the module lists these entries.
NamespaceEntries stats_order_functions() {
    NamespaceEntries entries;
    entries.push_back(new_stats_function("percentile", "(values: array of numbers, p: decimal or percent)",
                                         {is_numbers_collection_type, is_stats_number_or_percent_type},
                                         Type::decimal(), stats_percentile));
    entries.push_back(new_stats_function("quartile", "(values: array of numbers, q: int 0 to 4)",
                                         {is_numbers_collection_type, is_stats_int_type}, Type::decimal(),
                                         stats_quartile));
    entries.push_back(new_stats_large_small_function("large", true));
    entries.push_back(new_stats_large_small_function("small", false));
    // Built directly, because new_stats_function only makes entries of fixed arity and cannot
    // check a literal; it is also the one entry here that answers an int.
    entries.push_back(NamespaceEntry{"rank", builtin_new("rank", 2, 3, stats_rank_check, stats_rank)});
    return entries;
}

}  // namespace yolt
