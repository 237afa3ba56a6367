// The math module's whole-number functions: gcd, lcm, isqrt, comb and perm.
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/stdlib/math/module.hpp"

namespace yolt {
namespace {

// Held unsigned so that it can be compared with a magnitude of 2^63, one more than an int64_t can
// hold.
constexpr uint64_t kIntLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

Result<int64_t> math_gcd(std::span<const int64_t> args) {
    const uint64_t divisor = gcd_of_magnitudes(int_magnitude(args[0]), int_magnitude(args[1]));
    // Reached when the divisor is 2^63, as for INT64_MIN with itself.
    if (divisor > kIntLimit) return overflow_error();
    return static_cast<int64_t>(divisor);
}

Result<int64_t> math_lcm(std::span<const int64_t> args) {
    const int64_t a = args[0];
    const int64_t b = args[1];
    // Returning early keeps a zero divisor out of the division below when both are 0.
    if (a == 0 || b == 0) return int64_t{0};
    const uint64_t divisor = gcd_of_magnitudes(int_magnitude(a), int_magnitude(b));
    // A divisor of 2^63 leaves a quotient of 1 or -1 in magnitude only for a = INT64_MIN.
    const int64_t quotient = divisor > kIntLimit ? (a < 0 ? -1 : 1) : a / static_cast<int64_t>(divisor);
    int64_t product = 0;
    // Dividing before multiplying keeps the product small: for 4 and 6 it is 4 / 2 * 6 = 12.
    if (__builtin_mul_overflow(quotient, b, &product)) return overflow_error();
    // This one negative product has no positive counterpart in int64_t, so the sign change below
    // would overflow.
    if (product == std::numeric_limits<int64_t>::min()) return overflow_error();
    return product < 0 ? -product : product;
}

Result<int64_t> math_isqrt(std::span<const int64_t> args) {
    const int64_t x = args[0];
    if (x < 0) return error_with(ErrorCategory::Value, "isqrt() of a negative number.");
    // A double cannot hold every large int64_t, so the root is only a first guess. The loops below
    // move it until r * r <= x < (r + 1) * (r + 1); for 99 that is 9.
    const double guess = std::sqrt(static_cast<double>(x));
    int64_t r = guess >= 9.223372036854775e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(guess);
    int64_t square = 0;
    while (__builtin_mul_overflow(r, r, &square) || square > x) --r;
    int64_t next = 0;
    while (!__builtin_mul_overflow(r + 1, r + 1, &next) && next <= x) ++r;
    return r;
}

// Combinations (or arrangements) of n things k at a time, up to 2^63 - 1.
Result<int64_t> comb_perm(int64_t n, int64_t k, bool combinations) {
    if (n < 0 || k < 0) return error_with(ErrorCategory::Value, "comb() and perm() need n ≥ 0 and k ≥ 0.");
    if (n < k) return int64_t{0};
    using Wide = __int128;
    Wide c = 1;
    if (combinations) {
        // Choosing k or leaving out n - k gives the same count, so C(50, 48) takes 2 steps instead
        // of 48: 50, then 50 * 49 / 2 = 1225.
        const int64_t m = std::min(k, n - k);
        for (int64_t i = 1; i <= m; ++i) {
            // c is C(n, i - 1) <= 2^63, so the product stays within 128 bits and divides exactly.
            c = (c * (n - i + 1)) / i;
            // With i at most n / 2 the values never shrink, so passing the limit midway means the
            // result passes it too.
            if (c > static_cast<Wide>(kIntLimit)) return overflow_error();
        }
        return static_cast<int64_t>(c);
    }
    // Multiplies the k factors from n downwards, so n = 5 and k = 2 give 5 * 4 = 20. For k = 0 the
    // loop does not run and the result is 1.
    for (int64_t factor = n; factor > n - k; --factor) {
        c *= factor;
        // Checking after each factor keeps the next product within 128 bits.
        if (c > static_cast<Wide>(kIntLimit)) return overflow_error();
    }
    return static_cast<int64_t>(c);
}

Result<int64_t> math_comb(std::span<const int64_t> args) { return comb_perm(args[0], args[1], true); }
Result<int64_t> math_perm(std::span<const int64_t> args) { return comb_perm(args[0], args[1], false); }

struct IntRow {
    const char* name;
    uint32_t arity;
    MathIntKernel kernel;
};

// Each arity must cover the arguments its kernel reads, as the kernels index args unchecked.
const IntRow kIntRows[] = {
    {"gcd", 2, math_gcd}, {"lcm", 2, math_lcm}, {"isqrt", 1, math_isqrt}, {"comb", 2, math_comb}, {"perm", 2, math_perm},
};

}  // namespace

NamespaceEntries math_int_functions() {
    NamespaceEntries entries;
    for (const IntRow& row : kIntRows) entries.push_back(new_math_int_function(row.name, row.arity, row.kernel));
    return entries;
}

}  // namespace yolt
