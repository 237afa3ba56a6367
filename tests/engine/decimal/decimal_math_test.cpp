/*
 * Feeds tables of decimal literals to the dmath, elementary and special kernels and compares the
 * results as text. dec() parses a literal, the loop calls the kernel, and text_of() folds a value,
 * an empty optional or an error into one string, so one expected column covers success and
 * failure. Results are normalised first, so these tests check digits and not scale. The dmath
 * functions report failure as "none", while the others carry a message that is compared word for
 * word. Rows whose last digits may drift go through close_to() instead.
 */
#include "engine/values/numbers/decimal_math.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/values/numbers/decimal_elementary.hpp"
#include "engine/values/numbers/special_functions.hpp"

namespace yolt {
namespace {

// Uses EXPECT because gtest's fatal ASSERT macros can't be used in a function that returns a
// value. After a bad literal the test goes on with a default Decimal.
Decimal dec(const char* text) {
    std::optional<Decimal> value = Decimal::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(Decimal());
}

// Normalised plain text of a result, "none" for no result, the message for an error.
std::string text_of(const std::optional<Decimal>& value) {
    return value ? value->normalized().to_plain_string() : std::string("none");
}
std::string text_of(const Result<Decimal>& value) {
    return value.ok() ? value->normalized().to_plain_string() : value.error().message;
}

// Within three units of the 28th place (relative for magnitudes above 1): the kernels below
// round intermediate results to the decimal's precision.
bool close_to(const Result<Decimal>& value, const char* expected) {
    const std::optional<Decimal> target = Decimal::parse(expected);
    // An error or an unreadable target falls back to comparing text, so a kernel that fails where
    // a number is expected gives false and is never dereferenced.
    if (!value.ok() || !target) return text_of(value) == expected;
    const Decimal magnitude = Decimal::compare(target->abs(), Decimal::from_int(1)) > 0 ? target->abs() : Decimal::from_int(1);
    // The bound grows with the target: 32.929338482476584885669112487 allows about 99 units of the
    // 28th place, or 9 steps of its own 27th. The product can't overflow, as even the largest
    // Decimal times 3e-28 is under 24, so the optional is dereferenced unchecked.
    const Decimal bound = *Decimal::mul(magnitude, Decimal::from_parts(3, 28, false));
    const std::optional<Decimal> gap = Decimal::sub(*value, *target);
    return gap && Decimal::compare(gap->abs(), bound) <= 0;
}

using Unary = std::function<std::optional<Decimal>(const Decimal&)>;

struct UnaryCase {
    const char* name;
    Unary function;
    const char* argument;
    const char* expected;
};

// Expected texts are the true values rounded half to even at the largest scale that fits.
TEST(DecimalMath, ElementaryFunctionsRoundTheTrueValue) {
    // Several rows sit on an edge. The root of 2^96 - 1 is 281474976710655.99999999999999822,
    // which rounds to 2^48 at the 14 places that fit. exp(-65) is about 5.9e-29 and rounds up to
    // one unit of the 28th place, exp(-66) is about 2.2e-29 and rounds to zero, and exp(-67) gives
    // no result. The last tangent has none either, since the cosine there, about 4e-29, rounds to
    // zero.
    const UnaryCase cases[] = {
        {"sqrt", dmath::sqrt, "2", "1.4142135623730950488016887242"},
        {"sqrt", dmath::sqrt, "2.25", "1.5"},
        {"sqrt", dmath::sqrt, "0.01", "0.1"},
        {"sqrt", dmath::sqrt, "0", "0"},
        {"sqrt", dmath::sqrt, "-0.0", "0"},
        {"sqrt", dmath::sqrt, "-1", "none"},
        {"sqrt", dmath::sqrt, "79228162514264337593543950335", "281474976710656"},
        {"exp", dmath::exp, "0", "1"},
        {"exp", dmath::exp, "1", "2.7182818284590452353602874714"},
        {"exp", dmath::exp, "-1", "0.3678794411714423215955237702"},
        {"exp", dmath::exp, "0.000001", "1.0000010000005000001666667083"},
        {"exp", dmath::exp, "66", "46071866343312915426773184428"},
        {"exp", dmath::exp, "-65", "0.0000000000000000000000000001"},
        {"exp", dmath::exp, "-66", "0"},
        {"exp", dmath::exp, "67", "none"},
        {"exp", dmath::exp, "-67", "none"},
        {"ln", dmath::ln, "1", "0"},
        {"ln", dmath::ln, "2", "0.6931471805599453094172321215"},
        {"ln", dmath::ln, "10", "2.3025850929940456840179914547"},
        {"ln", dmath::ln, "1.0000000001", "0.000000000099999999995"},
        {"ln", dmath::ln, "79228162514264337593543950335", "66.54212933375474970405428366"},
        {"ln", dmath::ln, "0", "none"},
        {"ln", dmath::ln, "-2", "none"},
        {"sin", dmath::sin, "1", "0.8414709848078965066525023216"},
        {"sin", dmath::sin, "123456789.123456789", "0.99985093087193092464780008"},
        {"sin", dmath::sin, "100000000000000000000", "-0.6452512852657808442058117113"},
        {"sin", dmath::sin, "3.1415926535897932384626433833", "0"},
        {"cos", dmath::cos, "0", "1"},
        {"cos", dmath::cos, "1", "0.5403023058681397174009366074"},
        {"cos", dmath::cos, "-7.5", "0.3466353178350258109716193362"},
        {"cos", dmath::cos, "100000000000000000000", "0.7639704044417283004001468027"},
        {"tan", dmath::tan, "1", "1.5574077246549022305069748075"},
        {"tan", dmath::tan, "-1.2", "-2.572151622126318935409994236"},
        {"tan", dmath::tan, "1.5707963267948966192313216916", "none"},
    };
    // The rows for 1e20 need pi to far more than 28 digits: an error of 1e-28 in pi, times the
    // 3e19 half turns removed, would spoil the result from about the ninth decimal place.
    for (const UnaryCase& c : cases) {
        EXPECT_EQ(text_of(c.function(dec(c.argument))), c.expected) << c.name << "(" << c.argument << ")";
    }
}

// Whole exponents give exact results, also when written with a scale as in 10.00. Zero to the
// power -1 is 0 here, while powi() gives no result for it, so one can't stand in for the other.
TEST(DecimalMath, Powers) {
    struct Case {
        const char* base;
        const char* exponent;
        const char* expected;
    };
    // 0.5^95.5 is about e^-66.2 and rounds to zero, but 0.5^99.5 is about e^-69 and has no result,
    // just as exp(-67) has none. At the other end 2^95 fits, while 2^96 is one above the largest
    // mantissa.
    const Case cases[] = {
        {"2", "0.5", "1.4142135623730950488016887242"},
        {"2", "-0.5", "0.7071067811865475244008443621"},
        {"10", "0.3", "1.9952623149688796013524553967"},
        {"1.5", "2.5", "2.755675960631075360471944584"},
        {"-8", "0.5", "-2.8284271247461900976033774484"},  // the sign of the base is kept
        {"2", "10", "1024"},
        {"2", "10.00", "1024"},
        {"2", "-1", "0.5"},
        {"0", "0", "1"},
        {"0", "-1", "0"},
        {"1", "1000", "1"},
        {"2", "95", "39614081257132168796771975168"},
        {"2", "96", "none"},
        {"0.5", "95.5", "0"},
        {"0.5", "99.5", "none"},  // e^(y ln x) is too small to tell from zero
        {"2", "96.5", "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_of(dmath::pow(dec(c.base), dec(c.exponent))), c.expected) << c.base << " ** " << c.exponent;
    }
}

// The exponents reach both ends of int64_t. INT64_MAX is out of reach for one multiplication per
// step, and 0.5 must fade to zero on the way without failing. INT64_MIN has no positive
// counterpart, so a negative exponent can't simply be negated in its own type.
TEST(DecimalMath, IntegerPowersBySquaring) {
    struct Case {
        const char* base;
        int64_t exponent;
        const char* expected;
    };
    const Case cases[] = {
        {"2", 95, "39614081257132168796771975168"},
        {"2", 96, "none"},
        {"10", -3, "0.001"},
        {"-3", 3, "-27"},
        {"7", 0, "1"},
        {"0", -1, "none"},
        {"0.5", INT64_MAX, "0"},
        {"1", INT64_MIN, "1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_of(dmath::powi(dec(c.base), c.exponent)), c.expected) << c.base << " ** " << c.exponent;
    }
}

TEST(DecimalMath, RoundingToSignificantDigits) {
    struct Case {
        const char* value;
        int digits;
        const char* expected;
    };
    // Digits are counted from the first nonzero one, so 0.000123456 to 2 gives 0.00012. The
    // largest Decimal to one digit would be 8e28, above the limit of about 7.9e28, so it has no
    // result.
    const Case cases[] = {
        {"1.23456789", 3, "1.23"},
        {"0.000123456", 2, "0.00012"},
        {"123456", 2, "120000"},
        {"125", 2, "120"},  // ties to even
        {"9.996", 3, "10"},
        {"-2.5", 1, "-2"},
        {"79228162514264337593543950335", 15, "79228162514264300000000000000"},
        {"79228162514264337593543950335", 1, "none"},
        {"0.5", 15, "0.5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_of(dmath::round_significant(dec(c.value), c.digits)), c.expected) << c.value << " to " << c.digits;
    }
}

using UnaryResult = std::function<Result<Decimal>(const Decimal&)>;

// One row for a function that returns a Result. The flag comes last and has a default, so a row
// that leaves it out is compared as text.
struct KernelCase {
    const char* name;
    UnaryResult function;
    const char* argument;
    const char* expected;  // value text or error message
    bool exact = true;     // else within a few units of the last place
};

// Limits are tried on the boundary as well as beyond it: asin(1) and acosh(1) have values, while
// atanh(1) is already an error.
TEST(DecimalElementary, ValuesAndDomainErrors) {
    // asinh(-1e14) guards against cancellation: x + sqrt(x^2 + 1) is about 5e-15 there, but only
    // 14 decimal places fit beside a 15-digit integer part, so the plain sum would come out as 0.
    // degrees() of the rounded pi is really 180 plus about 1.2e-27, which vanishes at the 26
    // places that fit beside 180.
    const KernelCase cases[] = {
        {"asin", elementary::asin, "1", "1.5707963267948966192313216916"},
        {"asin", elementary::asin, "-1", "-1.5707963267948966192313216916"},
        {"asin", elementary::asin, "0.5", "0.5235987755982988730771072305", false},
        {"asin", elementary::asin, "1.5", "asin() and acos() need -1 ≤ x ≤ 1."},
        {"acos", elementary::acos, "0", "1.5707963267948966192313216916"},
        {"acos", elementary::acos, "-1.0001", "asin() and acos() need -1 ≤ x ≤ 1."},
        {"atan", elementary::atan, "0", "0"},
        {"atan", elementary::atan, "1", "0.7853981633974483096156608458", false},
        {"atan", elementary::atan, "-1", "-0.7853981633974483096156608458", false},
        {"atan", elementary::atan, "1000", "1.569796327128229752564797882", false},
        {"atan", elementary::atan, "79228162514264337593543950335", "1.5707963267948966192313216916"},
        {"tan", elementary::tan, "1.5707963267948966192313216916", "tan() is undefined there; cos(x) is 0."},
        {"radians", elementary::radians, "180", "3.1415926535897932384626433833"},
        {"degrees", elementary::degrees, "3.1415926535897932384626433833", "180"},
        {"sinh", elementary::sinh, "1", "1.1752011936438014568823818506", false},
        {"sinh", elementary::sinh, "-65.5", "-13971999743700927340531876675", false},
        {"sinh", elementary::sinh, "100", "math::exp's result is too large to represent."},
        {"cosh", elementary::cosh, "-100", "math::exp's result is too large to represent."},
        {"cosh", elementary::cosh, "0", "1"},
        {"tanh", elementary::tanh, "0", "0"},
        {"tanh", elementary::tanh, "0.5", "0.4621171572600097585023184836", false},
        {"tanh", elementary::tanh, "31", "1"},
        {"tanh", elementary::tanh, "-31", "-1"},
        {"asinh", elementary::asinh, "1", "0.881373587019543025232609325", false},
        {"asinh", elementary::asinh, "-100000000000000", "-32.929338482476584885669112487", false},
        {"acosh", elementary::acosh, "1", "0"},
        {"acosh", elementary::acosh, "0.5", "acosh() needs x ≥ 1."},
        {"atanh", elementary::atanh, "0.5", "0.5493061443340548456976226185", false},
        {"atanh", elementary::atanh, "1", "atanh() needs -1 < x < 1."},
        {"sqrt", elementary::sqrt, "-1", "sqrt() of a negative number."},
        {"sqrt", elementary::sqrt, "-0.00", "0"},
        {"cbrt", elementary::cbrt, "27", "3"},
        {"cbrt", elementary::cbrt, "-8", "-2"},
        {"cbrt", elementary::cbrt, "0", "0"},
        {"cbrt", elementary::cbrt, "2", "1.2599210498948731647672106073", false},
        // Small arguments keep their digits (scaled by a power of 1000 for the Newton steps).
        {"cbrt", elementary::cbrt, "0.000000000000000000002", "0.0000001259921049894873164767", false},
        {"cbrt", elementary::cbrt, "0.0000000000000000000000000001", "0.0000000004641588833612778892", false},
        {"cbrt", elementary::cbrt, "0.125", "0.5"},
        {"cbrt", elementary::cbrt, "-0.000000000000000000000000001", "-0.000000001"},
        {"exp", elementary::exp, "100", "math::exp's result is too large to represent."},
        {"ln", elementary::ln, "0", "ln() needs a positive number."},
        {"log2", elementary::log2, "0", "log() needs a positive number."},
        {"log2", elementary::log2, "1024", "10"},
        {"log10", elementary::log10, "1000", "3"},
        {"log10", elementary::log10, "0.001", "-3"},
    };
    for (const KernelCase& c : cases) {
        const Result<Decimal> value = c.function(dec(c.argument));
        if (c.exact) {
            EXPECT_EQ(text_of(value), c.expected) << c.name << "(" << c.argument << ")";
        } else {
            // close_to() returns only a bool, so the value is printed by hand to show how far off
            // it was.
            EXPECT_TRUE(close_to(value, c.expected)) << c.name << "(" << c.argument << ") = " << text_of(value);
        }
    }
}

// The sign of a zero matters to atan2: with x = -1, y = 0 gives pi and y = -0.0 gives -pi, so the
// sign that parsing keeps must reach the kernel.
TEST(DecimalElementary, TwoArgumentKernels) {
    EXPECT_EQ(text_of(decimal_atan2(dec("1"), dec("0"))), "1.5707963267948966192313216916");
    EXPECT_EQ(text_of(decimal_atan2(dec("-1"), dec("0"))), "-1.5707963267948966192313216916");
    EXPECT_EQ(text_of(decimal_atan2(dec("0"), dec("-1"))), "3.1415926535897932384626433833");
    EXPECT_EQ(text_of(decimal_atan2(dec("-0.0"), dec("-1"))), "-3.1415926535897932384626433833");
    EXPECT_EQ(text_of(decimal_atan2(dec("-1"), dec("-1"))), "-2.3561944901923449288469825375");
    EXPECT_EQ(text_of(decimal_atan2(dec("0"), dec("0"))), "atan2(0, 0) has no angle.");
    EXPECT_EQ(math_atan2_or_zero(dec("0"), dec("0")).to_plain_string(), "0");

    // Dividing the 28-place logarithms of 8 and 2 gives 2.9999999999999999999999999999, so an
    // exact 3 needs the quotient pulled to the nearby integer.
    EXPECT_EQ(text_of(decimal_log(dec("8"), dec("2"))), "3");
    EXPECT_TRUE(close_to(decimal_log(dec("10"), dec("2")), "3.3219280948873623478703194295"));  // not snapped
    EXPECT_EQ(text_of(decimal_log(dec("5"), dec("1"))), "log()'s base can't be 1.");
    EXPECT_EQ(text_of(decimal_log(dec("5"), dec("-2"))), "log() needs a positive number.");
    EXPECT_EQ(text_of(decimal_log(dec("-5"), dec("1"))), "log()'s base can't be 1.");  // the base comes first
    // The second argument is the function name put into the message, so a caller can report a
    // failed logarithm under its own name.
    EXPECT_EQ(text_of(decimal_ln(dec("-1"), "acosh")), "acosh() needs a positive number.");
}

// Fractional results carry 15 significant digits, not 28. Leading zeros don't count, so erfc(3)
// still shows 15 digits after its four zeros, and lgamma(0.5) looks short because its last two
// digits are zeros that normalising drops.
TEST(SpecialFunctions, ErfAndGamma) {
    // gamma(28) is 27! in full, while gamma(29) would be about 3.0e29 and doesn't fit. lgamma
    // takes the logarithm of the absolute value: gamma(-2.5) is about -0.945, yet its row has a
    // value.
    const KernelCase cases[] = {
        {"erf", special::erf, "0", "0"},
        {"erf", special::erf, "0.5", "0.520499877813046"},  // 0.5204998778130465 ties to even
        {"erf", special::erf, "-0.5", "-0.520499877813046"},
        {"erf", special::erf, "3", "0.999977909503001"},
        {"erf", special::erf, "6", "1"},
        {"erfc", special::erfc, "0", "1"},
        {"erfc", special::erfc, "3", "0.0000220904969985855"},
        {"erfc", special::erfc, "-10", "2"},
        {"erfc", special::erfc, "30", "0"},
        {"gamma", special::gamma, "1", "1"},
        {"gamma", special::gamma, "5", "24"},
        {"gamma", special::gamma, "28", "10888869450418352160768000000"},
        {"gamma", special::gamma, "29", "math::gamma's result is too large to represent."},
        {"gamma", special::gamma, "0.5", "1.77245385090552"},
        {"gamma", special::gamma, "-0.5", "-3.54490770181103"},
        {"gamma", special::gamma, "0", "gamma() is undefined at 0 and the negative integers."},
        {"gamma", special::gamma, "-3.00", "gamma() is undefined at 0 and the negative integers."},
        {"lgamma", special::lgamma, "0.5", "0.5723649429247"},
        {"lgamma", special::lgamma, "-2.5", "-0.0562437164976755"},  // the reflection cancels digits
        {"lgamma", special::lgamma, "-2", "lgamma() is undefined at 0 and the negative integers."},
        {"lgamma", special::lgamma, "100", "359.134205369575"},
    };
    for (const KernelCase& c : cases) {
        EXPECT_EQ(text_of(c.function(dec(c.argument))), c.expected) << c.name << "(" << c.argument << ")";
    }
}

}  // namespace
}  // namespace yolt
