/*
 * Carries values between the engine's decimals and the doubles of the calculus algorithms.
 * Arguments and samples come in through `calculus_expect_number`, alone or cell by cell, and
 * results go out through `round_f64_to_decimal`, which refuses what isn't finite.
 * `calculus_call_f` joins both directions: it turns x into a decimal, runs the function and reads
 * back a number. Failures are returned as value errors, which the callers pass on.
 */
#include "engine/stdlib/calculus/support.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/run/builtin.hpp"
#include "engine/values/constructors.hpp"

namespace yolt {
namespace {

ExpressionError value_error(std::string message) { return error_with(ErrorCategory::Value, std::move(message)); }

// The smallest normal double: the floor of the magnitude whose places are counted.
constexpr double kSmallestNormal = 2.2250738585072014e-308;

}  // namespace

// An int with more than 53 significant bits is rounded to a nearby double. Blank gets its own
// message, since a function can return it in place of a number.
Result<double> calculus_expect_number(const Value& value) {
    if (value.is_int()) return static_cast<double>(value.as_int());
    if (value.is_decimal()) return value.as_decimal().to_double();
    if (value.is_blank()) return value_error("The function gave blank, not a number.");
    return value_error("Expected a number.");
}

// Gives the fewest digits that read back as the same double, always without an exponent. For
// 1.5e-7 the digits are 15 and the point moves from 1 to -6, which gives 0.00000015.
std::string shortest_float_text(double x) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, x);
    if (error != std::errc()) return fmt::format("{}", x);
    std::string text(buffer, end);
    const size_t mark = text.find('e');
    // Infinity and NaN also leave here, as their spellings contain no e.
    if (mark == std::string::npos) return text;
    // Spell the exponent out: the significant digits stay the shortest ones.
    const bool negative = text[0] == '-';
    std::string digits;
    int point = 0;
    for (size_t index = negative ? 1 : 0; index < mark; ++index) {
        if (text[index] == '.') {
            point = static_cast<int>(digits.size());
            continue;
        }
        digits += text[index];
    }
    // Without a point in the text, the point stands after all the digits: 1e+30 starts at 1 and
    // moves to 31, so 30 zeros follow the 1.
    if (text.find('.') == std::string::npos) point = static_cast<int>(digits.size());
    point += std::stoi(text.substr(mark + 1));
    std::string fixed = negative ? "-" : "";
    if (point <= 0) {
        fixed += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (point >= static_cast<int>(digits.size())) {
        fixed += digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        fixed += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
    }
    return fixed;
}

// f sees the decimal made from x, not the double itself. The caller must already have checked that
// f is a function, as its definition is used here without a test.
Result<double> calculus_call_f(const Value& f, std::string_view member, double x) {
    std::optional<Decimal> argument = Decimal::from_double(x);
    if (!argument)
        return value_error(
            fmt::format("calculus::{} tried x = {}, which is out of range.", member, shortest_float_text(x)));
    const Builtin& definition = *f.as_function().definition;
    // A lazy builtin, or one without an eager evaluator, can't be run on a finished value.
    if (definition.is_lazy() || !definition.eager) return value_error("calculus can't call this function.");
    Value passed = Value::decimal(*argument);
    const Value result = TRY(definition.eager(std::span<Value>(&passed, 1)));
    return calculus_expect_number(result);
}

// Rounds to a number of significant digits, first in binary and then to matching decimal places.
// With 8 digits, 123.456789 has magnitude 2 and shift 5, so it becomes 12345679 / 100000 =
// 123.45679.
Result<Value> round_f64_to_decimal(double x, int digits) {
    if (!std::isfinite(x)) return value_error("The result isn't a finite number.");
    double rounded = 0;
    // Zero skips the scaling, because its logarithm is minus infinity.
    if (x != 0) {
        const double magnitude = std::floor(std::log10(std::fabs(x)));
        // The limits keep the power of ten finite: 1e-300 with 12 digits would otherwise ask for
        // 10^311, which overflows a double.
        const double shift = std::clamp(digits - 1 - magnitude, -300.0, 300.0);
        // Powers of ten up to 1e22 are exact doubles: a large x is divided by one, not
        // multiplied by an inexact reciprocal, so its rounded digits come back clean.
        if (shift >= 0) {
            const double scale = std::pow(10.0, shift);
            rounded = std::round(x * scale) / scale;
        } else {
            const double scale = std::pow(10.0, -shift);
            rounded = std::round(x / scale) * scale;
        }
    }
    std::optional<Decimal> decimal = Decimal::from_double(rounded);
    if (!decimal) return value_error("The result is out of range.");
    // The floor on |x| keeps the logarithm finite for zero. Large values would give negative
    // places, which are raised to 0, and tiny ones stop at the largest scale a decimal has.
    const double places = digits - 1 - std::floor(std::log10(std::max(std::fabs(x), kSmallestNormal)));
    const int kept = static_cast<int>(std::clamp(places, 0.0, static_cast<double>(Decimal::kMaxScale)));
    return Value::decimal(decimal->round(kept, RoundingMode::HalfEven).normalized());
}

// One value that can't be rounded fails the whole array. The element type is given explicitly, so
// an empty array is still one of decimals.
Result<Value> calculus_decimal_array(std::span<const double> values) {
    ValueList decimals;
    decimals.reserve(values.size());
    for (double value : values) decimals.push_back(TRY(round_f64_to_decimal(value, 12)));
    return make_array(std::move(decimals), Type::decimal());
}

Result<std::vector<double>> calculus_read_numbers(const Value& values) {
    const Elements* cells = nullptr;
    if (values.is(ValueKind::Array)) cells = &values.as_array().elements;
    if (values.is(ValueKind::Column)) cells = &values.as_column().elements;
    std::vector<double> numbers;
    // A value that is neither an array nor a column reads as no numbers, not as an error.
    if (!cells) return numbers;
    numbers.reserve(cells->size());
    for (const Value& cell : *cells) numbers.push_back(TRY(calculus_expect_number(cell)));
    return numbers;
}

// Pairs the points by position, without sorting them. Callers depend on the minimum of two:
// `calculus_gradient` subtracts 2 from the count.
Result<std::pair<std::vector<double>, std::vector<double>>> calculus_read_points(const Value& xs, const Value& ys,
                                                                                 std::string_view member) {
    std::vector<double> x = TRY(calculus_read_numbers(xs));
    std::vector<double> y = TRY(calculus_read_numbers(ys));
    if (x.size() != y.size())
        return value_error(
            fmt::format("calculus::{} needs as many xs as ys: {} and {}.", member, x.size(), y.size()));
    if (x.size() < 2) return value_error(fmt::format("calculus::{} needs at least two points.", member));
    return std::pair{std::move(x), std::move(y)};
}

ExpressionError calculus_no_convergence_error(std::string_view member) {
    return value_error(fmt::format("calculus::{} did not converge in {} steps.", member, kCalculusMaxSteps));
}

// An empty status means success. This has to run before the first `calculus_call_f`.
Status calculus_require_function(const Value& f, std::string_view member) {
    if (f.is(ValueKind::Function)) return {};
    return value_error(fmt::format("calculus::{} needs a function.", member));
}

Result<double> calculus_tolerance(std::span<const Value> args, size_t index) {
    if (index >= args.size()) return kDefaultTolerance;
    const double tolerance = TRY(calculus_expect_number(args[index]));
    // Both limits are excluded. The test is written as a negation so that a NaN, which fails every
    // comparison, would be refused too.
    if (!(tolerance > 0 && tolerance < 1)) return value_error("The tolerance must be between 0 and 1, like 1e-9.");
    return tolerance;
}

}  // namespace yolt
