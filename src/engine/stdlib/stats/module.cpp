/*
 * Assembles the table of stats natives and holds the helpers its groups share, along with the
 * variance, deviation and mode entries. An entry made by new_stats_function first checks its
 * argument types. Its evaluator then typically gathers the numbers with collect_numbers and
 * computes on those. Decimal steps go through stats_checked inside TRY, so the first overflow ends
 * the whole calculation with an error. Nothing is kept between calls.
 */
#include "engine/stdlib/stats/module.hpp"

#include <fmt/format.h>

#include <unordered_map>
#include <utility>

#include "engine/functions/builtin_args.hpp"
#include "engine/stdlib/math/module.hpp"
#include "engine/values/numbers/decimal_math.hpp"

namespace yolt {
namespace {

// Takes the second list by value, so its entries can be moved out one by one.
void append(NamespaceEntries& entries, NamespaceEntries more) {
    for (NamespaceEntry& entry : more) entries.push_back(std::move(entry));
}

constexpr const char* kValuesSignature = "(values: array of numbers)";

// ---- Descriptive statistics ----

EagerFn variance_evaluation(bool sample, bool root, std::string name) {
    return [sample, root, name = std::move(name)](std::span<Value> args) -> Result<Value> {
        const std::vector<Decimal> numbers = collect_numbers(args[0]);
        const Decimal variance = TRY(stats_variance_of(numbers, sample, name));
        return normalized_decimal(root ? stats_sqrt_or_zero(variance) : variance);
    };
}

NamespaceEntry variance_entry(std::string name, bool sample, bool root) {
    // A statement of its own, because it copies name before the next one moves it away.
    EagerFn evaluate = variance_evaluation(sample, root, name);
    return new_stats_function(std::move(name), kValuesSignature, {is_numbers_collection_type}, Type::decimal(),
                              std::move(evaluate));
}

// A decimal by value: the normalised mantissa, scale and sign (2 and 2.0 are one key).
struct DecimalValueHash {
    // Values that compare equal must hash alike, hence the normalising before anything is mixed
    // in. Both 64-bit halves of the mantissa take part, so large values that differ only in the
    // upper half are still told apart. The hash only has to serve the map; stats_mode never walks
    // the map, so changing the mix cannot change its answer.
    size_t operator()(const Decimal& value) const {
        const Decimal normal = value.normalized();
        const unsigned __int128 mantissa = normal.mantissa();
        uint64_t hash = static_cast<uint64_t>(mantissa) * 0x9E3779B97F4A7C15ULL;
        hash ^= static_cast<uint64_t>(mantissa >> 64) + 0x632BE59BD9B4E019ULL + (hash << 6) + (hash >> 2);
        hash ^= static_cast<uint64_t>(normal.scale()) * 0xBF58476D1CE4E5B9ULL + (normal.negative() ? 1 : 0);
        return static_cast<size_t>(hash);
    }
};

// The most frequent value; on equal counts the one met first. Counted in one pass, so a long
// column costs no more than a hash per value.
Result<Value> stats_mode(std::span<Value> args) {
    const std::vector<Decimal> numbers = collect_numbers(args[0]);
    std::unordered_map<Decimal, size_t, DecimalValueHash> counts;
    counts.reserve(numbers.size());
    for (const Decimal& number : numbers) ++counts[number];
    // Points into numbers, which must therefore stay unchanged until the return.
    const Decimal* best = nullptr;
    size_t best_count = 0;
    for (const Decimal& number : numbers) {
        const size_t count = counts.at(number);
        // The strict comparison keeps the earlier value on a tie: in 3, 5, 5, 3 both counts are 2
        // and 3 wins, because the list is walked in its own order.
        if (count > best_count) {
            best = &number;
            best_count = count;
        }
    }
    // best is null for an empty list, and a best count of 1 means that no value repeats; both end
    // in the same error.
    if (best == nullptr || best_count < 2) return stats_error("stats::mode needs a value that appears more than once.");
    return normalized_decimal(*best);
}

}  // namespace

// The order of these calls fixes the order of the module's entries.
NamespaceEntries stats_functions() {
    NamespaceEntries entries = stats_descriptive_functions();
    append(entries, stats_order_functions());
    append(entries, stats_regression_functions());
    append(entries, stats_distribution_functions());
    return entries;
}

NamespaceEntries stats_descriptive_functions() {
    NamespaceEntries entries;
    // The first flag asks for the sample form, the second for the square root.
    entries.push_back(variance_entry("variance", false, false));
    entries.push_back(variance_entry("stdev", false, true));
    entries.push_back(variance_entry("variance_sample", true, false));
    entries.push_back(variance_entry("stdev_sample", true, true));
    entries.push_back(
        new_stats_function("mode", kValuesSignature, {is_numbers_collection_type}, Type::decimal(), stats_mode));
    return entries;
}

bool is_stats_int_type(Type type) { return type == Type::int_(); }
bool is_stats_boolean_type(Type type) { return type == Type::boolean(); }
bool is_stats_number_or_percent_type(Type type) { return is_number_type(type) || type == Type::percent(); }

// Looks at the single element type of an array or column. For a union it drops the blank members
// and rebuilds the rest, so an optional int is judged as int; a union with nothing but blank
// members is refused.
bool is_numbers_collection_type(Type type) {
    if (!type.is_composite(TypeKind::Array) && !type.is_composite(TypeKind::Column)) return false;
    if (type.fields().size() != 1) return false;
    Type element = type.fields()[0].ty;
    if (is_union_type(element)) {
        const std::vector<Type> members = union_members_or_self(element);
        const std::vector<Type> kept = non_blank_union_members(members);
        if (kept.empty()) return false;
        element = make_union(kept);
    }
    return is_number_type(element);
}

std::vector<Decimal> collect_numbers(const Value& collection) {
    std::vector<Decimal> numbers;
    const Elements* elements = sequence_elements(collection);
    if (!elements) return numbers;
    numbers.reserve(elements->size());
    // Stays null for boxed elements, which carry their blanks as values; only the typed branches
    // below may read it.
    const BlankMask* blanks = elements->is_typed() ? &elements->blank_mask() : nullptr;
    switch (elements->layout()) {
        case ElementLayout::Int: {
            const std::span<const int64_t> items = elements->ints();
            for (size_t index = 0; index < items.size(); ++index)
                if (!blanks->test(index)) numbers.push_back(Decimal::from_int(items[index]));
            return numbers;
        }
        case ElementLayout::Decimal: {
            const std::span<const Decimal> items = elements->decimals();
            for (size_t index = 0; index < items.size(); ++index)
                if (!blanks->test(index)) numbers.push_back(items[index]);
            return numbers;
        }
        case ElementLayout::Boxed:
            // Boxed elements can differ in kind, so each is tested for blank and converted on its
            // own.
            for (const Value& value : elements->values())
                if (!value.is_blank()) numbers.push_back(value_to_decimal(value));
            return numbers;
        case ElementLayout::Bool:
        case ElementLayout::Date:
        case ElementLayout::DateTime:
        case ElementLayout::Time:
        case ElementLayout::Char:
        case ElementLayout::Text:
            // Not numbers: each counts as 0 (the checks let none of these through).
            for (size_t index = 0; index < elements->size(); ++index)
                if (!blanks->test(index)) numbers.push_back(Decimal());
            return numbers;
    }
    return numbers;
}

Result<Decimal> stats_checked(std::optional<Decimal> value) { return checked_decimal(value); }

Result<Decimal> stats_sum(std::span<const Decimal> numbers) {
    Decimal sum;
    // Adds from left to right and stops at the first overflow, even if later negative numbers
    // would have brought the total back into range.
    for (const Decimal& number : numbers) sum = TRY(stats_checked(Decimal::add(sum, number)));
    return sum;
}

// Divides by the count, so the caller must rule out an empty list first, as stats_variance_of
// does.
Result<Decimal> stats_mean(std::span<const Decimal> numbers) {
    const Decimal sum = TRY(stats_sum(numbers));
    return stats_checked(Decimal::div(sum, Decimal::from_int(static_cast<int64_t>(numbers.size()))));
}

// Walks the length of xs and reads ys at the same index without a test, so ys must be at least as
// long.
Result<Decimal> stats_sum_of_products(std::span<const Decimal> xs, const Decimal& x_mean,
                                      std::span<const Decimal> ys, const Decimal& y_mean) {
    Decimal sum;
    for (size_t index = 0; index < xs.size(); ++index) {
        const Decimal dx = TRY(stats_checked(Decimal::sub(xs[index], x_mean)));
        const Decimal dy = TRY(stats_checked(Decimal::sub(ys[index], y_mean)));
        const Decimal product = TRY(stats_checked(Decimal::mul(dx, dy)));
        sum = TRY(stats_checked(Decimal::add(sum, product)));
    }
    return sum;
}

// Finds the mean first, then sums the squared deviations by passing the same list as both xs and
// ys. For 2, 4, 4, 6 the mean is 4 and the squares add up to 8, so the population variance is 8 /
// 4 = 2 and the sample variance 8 / 3, about 2.667.
Result<Decimal> stats_variance_of(std::span<const Decimal> numbers, bool sample, std::string_view name) {
    // The smallest count that keeps the divisor below at 1 or more.
    const size_t least = sample ? 2 : 1;
    if (numbers.size() < least) return stats_error(fmt::format("stats::{} needs at least {} values.", name, least));
    const Decimal mean = TRY(stats_mean(numbers));
    const Decimal squares = TRY(stats_sum_of_products(numbers, mean, numbers, mean));
    const int64_t divisor = static_cast<int64_t>(numbers.size() - (sample ? 1 : 0));
    return stats_checked(Decimal::div(squares, Decimal::from_int(divisor)));
}

Decimal stats_sqrt_or_zero(const Decimal& value) { return dmath::sqrt(value).value_or(Decimal()); }

ExpressionError stats_error(std::string message) { return error_with(ErrorCategory::Value, std::move(message)); }

NamespaceEntry new_stats_function(std::string name, std::string signature, std::vector<StatsArgumentTest> tests,
                                  Type result, EagerFn evaluate) {
    // Read before tests is moved into the check, which would leave it empty. One test per argument
    // also sets the arity, so the two cannot disagree.
    const uint32_t arity = static_cast<uint32_t>(tests.size());
    std::string message = fmt::format("stats::{} takes {}.", name, signature);
    CheckFn check = [tests = std::move(tests), result, message = std::move(message)](std::span<const Type> types,
                                                                                     const Expr& call) -> Result<Type> {
        // Bounded by both lengths, so a call with the wrong number of arguments does not read past
        // either list; the error stands at the position of the call.
        for (size_t index = 0; index < types.size() && index < tests.size(); ++index)
            if (!tests[index](types[index])) return error_with(ErrorCategory::Type, message, call.pos);
        return result;
    };
    // Copies name, because the entry on the next line still moves from it.
    Builtin builtin = builtin_new(name, arity, arity, std::move(check), std::move(evaluate));
    return NamespaceEntry{std::move(name), std::move(builtin)};
}

}  // namespace yolt
