// Lengths and angles: always decimal, since their square roots are rarely exact.
#include <algorithm>
#include <utility>

#include "engine/stdlib/linalg/operations.hpp"
#include "engine/values/numbers/decimal_elementary.hpp"
#include "engine/values/numbers/decimal_math.hpp"

namespace yolt::linalg {
namespace {

// A missing root (a negative sum cannot arise from squares) counts as 0.
Decimal root_or_zero(const Decimal& x) { return dmath::sqrt(x).value_or(Decimal()); }

// The dot product of the cells with themselves, so the lengths always match: (3, 4) gives the root
// of 9 + 16, which is 5. No cells give 0, and a sum of squares too large for a decimal is an
// error.
Result<Decimal> length_of(std::span<const Decimal> cells) { return root_or_zero(TRY(dot_decimal(cells, cells))); }

}  // namespace

Result<Value> norm(std::span<Value> args, Classes) {
    const std::vector<Decimal> cells = TRY(vector_to_decimals(args[0]));
    return Value::decimal(TRY(length_of(cells)).normalized());
}

Result<Value> normalize(std::span<Value> args, Classes) {
    std::vector<Decimal> cells = TRY(vector_to_decimals(args[0]));
    const Decimal length = TRY(length_of(cells));
    // Guards the division below; an empty vector has length 0 and stops here too.
    if (length.is_zero()) return error_with(ErrorCategory::Value, "linalg::normalize of a zero vector.");
    for (Decimal& cell : cells) {
        std::optional<Decimal> quotient = Decimal::div(cell, length);
        if (!quotient) return overflow_error();
        cell = *quotient;
    }
    return decimals_to_array(cells);
}

// The length of p − q: (1, 2) and (4, 6) differ by (-3, -4), so the distance is 5.
Result<Value> distance(std::span<Value> args, Classes) {
    const std::vector<Decimal> p = TRY(vector_to_decimals(args[0]));
    const std::vector<Decimal> q = TRY(vector_to_decimals(args[1]));
    if (p.size() != q.size())
        return error_with(ErrorCategory::Value, "linalg::distance needs points with the same number of coordinates.");
    std::vector<Decimal> differences;
    differences.reserve(p.size());
    for (size_t index = 0; index < p.size(); ++index)
        differences.push_back(TRY(decimal_sub_or_overflow(p[index], q[index])));
    return Value::decimal(TRY(length_of(differences)).normalized());
}

Result<Value> angle(std::span<Value> args, Classes) {
    const std::vector<Decimal> a = TRY(vector_to_decimals(args[0]));
    const std::vector<Decimal> b = TRY(vector_to_decimals(args[1]));
    const Decimal lengths = TRY(decimal_mul_or_overflow(TRY(length_of(a)), TRY(length_of(b))));
    // The product is zero as soon as one vector has no length, so one test covers both.
    if (lengths.is_zero()) return error_with(ErrorCategory::Value, "linalg::angle needs non-zero vectors.");
    const Decimal along = TRY(dot_decimal(a, b));
    const Decimal one = Decimal::from_int(1);
    Decimal cosine = Decimal::div(along, lengths).value_or(one);
    // Rounding in the roots can push the quotient just past ±1, and 1 − cosine² would then be
    // negative.
    cosine = std::clamp(cosine, one.negated(), one);
    // The root is never negative, so the angle lies between 0 and π: (1, 0) and (0, 1) give cosine
    // 0, sine 1 and π/2.
    const Decimal sine = root_or_zero(TRY(decimal_sub_or_overflow(one, TRY(decimal_mul_or_overflow(cosine, cosine)))));
    return Value::decimal(math_atan2_or_zero(sine, cosine).normalized());
}

}  // namespace yolt::linalg
