/*
 * Computes trigonometric, hyperbolic, logarithmic and root functions on Decimal and reports
 * failures as errors instead of empty optionals. The elementary functions check the domain first,
 * then chain Decimal and dmath steps through need, which turns an empty optional into an overflow
 * error carrying a function name. Inverse trigonometry rests on decimal_atan, a series estimate
 * refined by Newton steps, and the logarithms pass through decimal_ln for its positivity check.
 * Where rounding could blur an exact answer, as in decimal_log and cbrt, the candidate is checked
 * by multiplying back before it replaces the computed value.
 */
#include "engine/values/numbers/decimal_elementary.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "engine/values/numbers/decimal_math.hpp"

namespace yolt {
namespace {

using decimal_constants::kHalfPi;
using decimal_constants::kPi;

const Decimal kZero;
const Decimal kOne = Decimal::from_int(1);
const Decimal kTwo = Decimal::from_int(2);
const Decimal kThree = Decimal::from_int(3);
const Decimal k180 = Decimal::from_int(180);
// The value 0.01. Below it each arctangent term is at least 10^4 times smaller than the one
// before, so the series ends after a few terms.
const Decimal kHalvingThreshold = Decimal::from_parts(1, 2, false);
// One unit at scale 28 is the smallest nonzero magnitude, so a term compares below it just when it
// has rounded to zero.
const Decimal kTermThreshold = Decimal::from_parts(1, 28, false);
const Decimal kCubeStepThreshold = Decimal::from_parts(1, 27, false);
const Decimal kLogSnapTolerance = Decimal::from_parts(1, 20, false);

ExpressionError too_large(std::string_view name) {
    return error_with(ErrorCategory::Overflow, fmt::format("math::{}'s result is too large to represent.", name));
}

ExpressionError domain_error(std::string_view message) { return error_with(ErrorCategory::Value, std::string(message)); }

// A step of decimal arithmetic whose failure is the named function's overflow.
Result<Decimal> need(std::optional<Decimal> value, std::string_view name) {
    // Suits steps whose empty result means out of range; callers test for domain problems
    // beforehand, so that those get their own message.
    if (!value) return too_large(name);
    return *value;
}

bool magnitude_above(const Decimal& x, const Decimal& bound) { return Decimal::compare(x.abs(), bound) > 0; }

Decimal with_sign_of(const Decimal& magnitude, const Decimal& x) {
    // A negative zero counts as positive, so the result isn't negated for it.
    return x.negative() && !x.is_zero() ? magnitude.negated() : magnitude;
}

// One Newton step t - (sin t - x cos t) / (cos t + x sin t); nothing when a step fails.
std::optional<Decimal> atan_newton_step(const Decimal& t, const Decimal& x) {
    // The function sin t - x cos t is zero where tan t = x, and the denominator is its derivative.
    // This form needs no division by cos t, which is tiny when x is large.
    const std::optional<dmath::SineCosine> sc = dmath::sin_cos(t);
    if (!sc) return std::nullopt;
    const std::optional<Decimal> xs = Decimal::mul(x, sc->sine);
    const std::optional<Decimal> xc = Decimal::mul(x, sc->cosine);
    if (!xs || !xc) return std::nullopt;
    const std::optional<Decimal> den = Decimal::add(sc->cosine, *xs);
    const std::optional<Decimal> num = Decimal::sub(sc->sine, *xc);
    if (!den || !num || den->is_zero()) return std::nullopt;
    const std::optional<Decimal> step = Decimal::div(*num, *den);
    if (!step) return std::nullopt;
    return Decimal::sub(t, *step);
}

// e^|x| and its reciprocal, for the hyperbolic sine and cosine. The odd and even symmetry
// keeps negative arguments as precise as positive ones.
struct ExpPair {
    Decimal e;
    Decimal r;
};

Result<ExpPair> exp_pair(const Decimal& x, std::string_view name) {
    // Taking |x| makes e at least 1, so the division for the reciprocal can't meet a zero divisor.
    // Callers put the sign back themselves where the function is odd.
    const Decimal e = TRY(need(dmath::exp(x.abs()), "exp"));
    const Decimal r = TRY(need(Decimal::div(kOne, e), name));
    return ExpPair{e, r};
}

}  // namespace

Decimal decimal_atan_series(const Decimal& x) {
    if (x.is_zero()) return kZero;
    if (Decimal::compare(x.abs(), kOne) > 0) {
        // |1/x| < 1, so the recursion ends at once.
        const Decimal reciprocal = Decimal::div(kOne, x).value_or(kZero);
        // Uses atan x = ±π/2 - atan(1/x), with the sign of x on the π/2 term.
        const Decimal half_pi = with_sign_of(kHalfPi, x);
        return Decimal::sub(half_pi, decimal_atan_series(reciprocal)).value_or(half_pi);
    }
    // Each halving step maps tan(a) to tan(a / 2).
    Decimal value = x;
    int halvings = 0;
    // Applies tan(a/2) = tan a / (1 + sqrt(1 + tan² a)) until the argument is at most 0.01.
    // Starting from 1 this takes seven rounds, ending near 0.00614.
    while (magnitude_above(value, kHalvingThreshold)) {
        const Decimal square = Decimal::mul(value, value).value_or(kZero);
        const Decimal root = dmath::sqrt(Decimal::add(kOne, square).value_or(kOne)).value_or(kOne);
        value = Decimal::div(value, Decimal::add(kOne, root).value_or(kTwo)).value_or(kZero);
        ++halvings;
    }
    // Multiplying by the negated square both raises the power by two and alternates the sign, so
    // the loop needs just the division by n.
    const Decimal minus_square = Decimal::mul(value, value).value_or(kZero).negated();
    Decimal sum = value;
    Decimal term = value;
    for (int n = 3; n <= 399; n += 2) {
        term = Decimal::mul(term, minus_square).value_or(kZero);
        const Decimal q = Decimal::div(term, Decimal::from_int(n)).value_or(kZero);
        if (Decimal::compare(q.abs(), kTermThreshold) < 0) break;
        sum = Decimal::add(sum, q).value_or(sum);
    }
    // Undoes the halvings by doubling once for each. The rounding error doubles as well, by 128
    // after seven rounds, which is why decimal_atan refines the result.
    for (int step = 0; step < halvings; ++step) sum = Decimal::mul(sum, kTwo).value_or(sum);
    return sum;
}

Decimal decimal_atan(const Decimal& x) {
    // The series gives a close start, and each Newton step then corrects it against sine and
    // cosine of the estimate. If a step can't be computed, the last good estimate is returned.
    Decimal t = decimal_atan_series(x);
    for (int step = 0; step < 3; ++step) {
        const std::optional<Decimal> next = atan_newton_step(t, x);
        if (!next) return t;
        t = *next;
    }
    return t;
}

Result<Decimal> decimal_asin(const Decimal& x) {
    const int order = Decimal::compare(x.abs(), kOne);
    if (order > 0) return domain_error("asin() and acos() need -1 ≤ x ≤ 1.");
    // Handles ±1 apart, because the formula below would divide by sqrt(1 - 1) = 0.
    if (order == 0) return with_sign_of(kHalfPi, x);
    const Decimal square = TRY(need(Decimal::mul(x, x), "asin"));
    const Decimal root = TRY(need(dmath::sqrt(TRY(need(Decimal::sub(kOne, square), "asin"))), "asin"));
    // Uses asin x = atan(x / sqrt(1 - x²)), valid strictly between -1 and 1.
    return decimal_atan(TRY(need(Decimal::div(x, root), "asin")));
}

Result<Decimal> decimal_atan2(const Decimal& y, const Decimal& x) {
    // The quotient y / x doesn't exist here, so the angle comes from the sign of y alone.
    if (x.is_zero()) {
        if (y.is_zero()) return domain_error("atan2(0, 0) has no angle.");
        return y.negative() ? kHalfPi.negated() : kHalfPi;
    }
    const Decimal t = decimal_atan(TRY(need(Decimal::div(y, x), "atan2")));
    // atan(y / x) covers the right half plane. For negative x the angle moves by π toward the side
    // of y: for y = 1, x = -1, t is -π/4 and the result 3π/4.
    if (!x.negative()) return t;
    if (y.negative()) return need(Decimal::sub(t, kPi), "atan2");
    return need(Decimal::add(t, kPi), "atan2");
}

Decimal math_atan2_or_zero(const Decimal& y, const Decimal& x) {
    Result<Decimal> angle = decimal_atan2(y, x);
    // Every error becomes 0, including the undefined angle of (0, 0).
    return angle.ok() ? *angle : kZero;
}

Result<Decimal> decimal_ln(const Decimal& x, std::string_view name) {
    // The name is the caller's, so the message speaks of the function the user called, such as
    // asinh or log.
    if (x.is_zero() || x.negative()) return domain_error(fmt::format("{}() needs a positive number.", name));
    return need(dmath::ln(x), name);
}

Result<Decimal> decimal_log(const Decimal& x, const Decimal& base) {
    const Decimal lb = TRY(decimal_ln(base, "log"));
    // ln 1 is 0 and would be the divisor below. The base is checked before x, so its error wins
    // when both are bad.
    if (lb.is_zero()) return domain_error("log()'s base can't be 1.");
    const Decimal lx = TRY(decimal_ln(x, "log"));
    const Decimal q = TRY(need(Decimal::div(lx, lb), "log"));
    const Decimal n = q.round(0, RoundingMode::HalfEven);
    const std::optional<Decimal> gap = Decimal::sub(q, n);
    // A quotient of two rounded logarithms can miss a whole number by a few last digits. For
    // log(8, 2) a result near 3 is replaced by exactly 3, but just because 2^3 equals 8; otherwise
    // q is kept.
    if (gap && Decimal::compare(gap->abs(), kLogSnapTolerance) < 0) {
        const std::optional<int64_t> whole = n.to_int64();
        if (whole) {
            const std::optional<Decimal> power = dmath::powi(base, *whole);
            if (power && *power == x) return Decimal::from_int(*whole);
        }
    }
    return q;
}

namespace elementary {

Result<Decimal> sin(const Decimal& x) { return need(dmath::sin(x), "sin"); }
Result<Decimal> cos(const Decimal& x) { return need(dmath::cos(x), "cos"); }

Result<Decimal> tan(const Decimal& x) {
    std::optional<Decimal> t = dmath::tan(x);
    // An empty result is reported as a domain error here, unlike sin and cos, which report
    // overflow.
    if (!t) return domain_error("tan() is undefined there; cos(x) is 0.");
    return *t;
}

Result<Decimal> asin(const Decimal& x) { return decimal_asin(x); }

// Uses acos x = π/2 - asin x, so the domain check and its message come from decimal_asin.
Result<Decimal> acos(const Decimal& x) { return need(Decimal::sub(kHalfPi, TRY(decimal_asin(x))), "acos"); }

Result<Decimal> atan(const Decimal& x) { return decimal_atan(x); }
Result<Decimal> atan2(const Decimal& y, const Decimal& x) { return decimal_atan2(y, x); }

Result<Decimal> radians(const Decimal& x) {
    // The product is formed first, so the accepted range ends where x * π no longer fits; degrees
    // works the same way with x * 180.
    return need(Decimal::div(TRY(need(Decimal::mul(x, kPi), "radians")), k180), "radians");
}

Result<Decimal> degrees(const Decimal& x) {
    return need(Decimal::div(TRY(need(Decimal::mul(x, k180), "degrees")), kPi), "degrees");
}

Result<Decimal> sinh(const Decimal& x) {
    const ExpPair pair = TRY(exp_pair(x, "sinh"));
    // Computes (e^|x| - e^-|x|) / 2, which isn't negative, and then restores the sign of x.
    const Decimal half = TRY(need(Decimal::div(TRY(need(Decimal::sub(pair.e, pair.r), "sinh")), kTwo), "sinh"));
    return with_sign_of(half, x);
}

Result<Decimal> cosh(const Decimal& x) {
    const ExpPair pair = TRY(exp_pair(x, "cosh"));
    // cosh is even, so the result for |x| needs no sign correction.
    return need(Decimal::div(TRY(need(Decimal::add(pair.e, pair.r), "cosh")), kTwo), "cosh");
}

Result<Decimal> tanh(const Decimal& x) {
    // Past 30, tanh differs from ±1 by less than about 2e-26. The shortcut also keeps e^(2x) in
    // range, which would overflow a Decimal once 2x passes roughly 66.5.
    if (magnitude_above(x, Decimal::from_int(30))) return with_sign_of(kOne, x);
    // Uses tanh x = (e^(2x) - 1) / (e^(2x) + 1), which takes a single exponential.
    const Decimal e = TRY(need(dmath::exp(TRY(need(Decimal::mul(kTwo, x), "tanh"))), "tanh"));
    const Decimal above = TRY(need(Decimal::sub(e, kOne), "tanh"));
    const Decimal below = TRY(need(Decimal::add(e, kOne), "tanh"));
    return need(Decimal::div(above, below), "tanh");
}

Result<Decimal> asinh(const Decimal& x) {
    // asinh is odd; taking |x| avoids the cancellation of x + sqrt(x^2 + 1) for negative x.
    const Decimal a = x.abs();
    const Decimal square = TRY(need(Decimal::mul(a, a), "asinh"));
    const Decimal root = TRY(need(dmath::sqrt(TRY(need(Decimal::add(square, kOne), "asinh"))), "asinh"));
    // ln(a + sqrt(a² + 1)) has an argument of at least 1, so the positivity check in decimal_ln
    // passes.
    const Decimal value = TRY(decimal_ln(TRY(need(Decimal::add(a, root), "asinh")), "asinh"));
    return with_sign_of(value, x);
}

Result<Decimal> acosh(const Decimal& x) {
    // From here on x² - 1 isn't negative and x + sqrt(x² - 1) is at least 1, so both the root and
    // the logarithm are defined.
    if (Decimal::compare(x, kOne) < 0) return domain_error("acosh() needs x ≥ 1.");
    const Decimal square = TRY(need(Decimal::mul(x, x), "acosh"));
    const Decimal root = TRY(need(dmath::sqrt(TRY(need(Decimal::sub(square, kOne), "acosh"))), "acosh"));
    return decimal_ln(TRY(need(Decimal::add(x, root), "acosh")), "acosh");
}

Result<Decimal> atanh(const Decimal& x) {
    // Excluding ±1 keeps 1 + x and 1 - x positive, so the division and the logarithm in ½ ln((1 +
    // x) / (1 - x)) are defined.
    if (Decimal::compare(x.abs(), kOne) >= 0) return domain_error("atanh() needs -1 < x < 1.");
    const Decimal above = TRY(need(Decimal::add(kOne, x), "atanh"));
    const Decimal below = TRY(need(Decimal::sub(kOne, x), "atanh"));
    const Decimal log = TRY(decimal_ln(TRY(need(Decimal::div(above, below), "atanh")), "atanh"));
    return need(Decimal::div(log, kTwo), "atanh");
}

Result<Decimal> sqrt(const Decimal& x) {
    // A negative zero is let through and isn't treated as a negative number.
    if (x.negative() && !x.is_zero()) return domain_error("sqrt() of a negative number.");
    return dmath::sqrt(x).value_or(kZero);
}

Result<Decimal> cbrt(const Decimal& x) {
    if (x.is_zero()) return kZero;
    // Newton's steps in decimals lose digits on tiny values (g^2 keeps only 28 places), so a
    // below 1 is first scaled up by 10^(3k) to at least 1, and the root scaled back by 10^k.
    Decimal a = x.abs().normalized();
    int k = 0;
    if (Decimal::compare(a, kOne) < 0) {
        int digits = 0;
        for (unsigned __int128 m = a.mantissa(); m != 0; m /= 10) ++digits;
        // For 0.000008 there is 1 digit at scale 6, so k = (6 - 1 + 3) / 3 = 2 and a becomes 8.
        // Its root 2 is later divided by 10^2, giving 0.02.
        k = (a.scale() - digits + 3) / 3;  // the least k with 3k >= scale - digits + 1
        const int scale = a.scale() - 3 * k;
        // A scale can't be negative, so the missing places are multiplied into the mantissa: 0.5
        // has k = 1 and scale 1 - 3 = -2, which makes it 500.
        a = scale >= 0 ? Decimal::from_parts(a.mantissa(), scale, false)
                       : Decimal::from_parts(a.mantissa() * kPow10U128[-scale], 0, false);
    }
    const Decimal third_log = TRY(need(Decimal::div(TRY(need(dmath::ln(a), "cbrt")), kThree), "cbrt"));
    // e^(ln a / 3) is already close to the root, so the Newton loop mainly repairs the last
    // digits.
    Decimal g = TRY(need(dmath::exp(third_log), "cbrt"));
    // The cap guarantees an end when rounding makes the last digit swing between two values and
    // the step never gets below the threshold.
    for (int round = 0; round < 50; ++round) {
        // g' = (2g + a / g^2) / 3
        const Decimal square = TRY(need(Decimal::mul(g, g), "cbrt"));
        const Decimal quotient = TRY(need(Decimal::div(a, square), "cbrt"));
        const Decimal twice = TRY(need(Decimal::mul(kTwo, g), "cbrt"));
        const Decimal next = TRY(need(Decimal::div(TRY(need(Decimal::add(twice, quotient), "cbrt")), kThree), "cbrt"));
        const Decimal step = TRY(need(Decimal::sub(next, g), "cbrt")).abs();
        g = next;
        if (Decimal::compare(step, kCubeStepThreshold) < 0) break;
    }
    // Snap to r when r cubed is exactly a: each product must keep all its places, else a cube
    // rounded to a would pass.
    const Decimal r = g.round(20, RoundingMode::HalfEven).normalized();
    const std::optional<Decimal> square = Decimal::mul(r, r);
    const std::optional<Decimal> cube = square ? Decimal::mul(*square, r) : std::nullopt;
    // A rounded product has a smaller scale than the sum of its factors' scales, so the scale
    // tests prove both multiplications exact. For 27, r = 3 has cube 27 and replaces an estimate
    // that may be off in its last places.
    if (cube && square->scale() == 2 * r.scale() && cube->scale() == 3 * r.scale() && *cube == a) g = r;
    if (k > 0) g = TRY(need(Decimal::div(g, Decimal::from_parts(kPow10U128[k], 0, false)), "cbrt"));
    return x.negative() ? g.negated() : g;
}

Result<Decimal> exp(const Decimal& x) { return need(dmath::exp(x), "exp"); }
Result<Decimal> ln(const Decimal& x) { return decimal_ln(x, "ln"); }
// Going through decimal_log gives log2 and log10 its check for whole powers, so log10(1000) can
// come out as exactly 3.
Result<Decimal> log2(const Decimal& x) { return decimal_log(x, kTwo); }
Result<Decimal> log10(const Decimal& x) { return decimal_log(x, Decimal::from_int(10)); }
Result<Decimal> log(const Decimal& x, const Decimal& base) { return decimal_log(x, base); }

}  // namespace elementary
}  // namespace yolt
