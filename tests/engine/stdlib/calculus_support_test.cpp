// The float boundary of the calculus module: rounding results to significant digits, the
// texts of floats in messages, and the readers of numbers and of the function's results.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/run/builtin.hpp"
#include "engine/stdlib/calculus/support.hpp"

namespace yolt {
namespace {

// Turns both outcomes into text, so error rows fit the same table as values.
std::string rounded_text(double x, int digits) {
    Result<Value> rounded = round_f64_to_decimal(x, digits);
    if (!rounded.ok()) return "error: " + rounded.error().message;
    return rounded->as_decimal().to_plain_string();
}

TEST(RoundF64ToDecimal, KeepsTheSignificantDigits) {
    struct Case {
        double x;
        int digits;
        const char* expected;
    };
    // digits counts significant digits, not decimal places: 1.5e-20 keeps both of its own, and
    // -123.456789012 has 12. The double 0.1 + 0.2 is slightly above 0.3 and rounds back to it. A
    // value that is too small, 1e-30, becomes 0, while one that is too large, 1e30, is an error.
    const Case cases[] = {
        {0.1 + 0.2, 12, "0.3"},
        {2.0000000001, 8, "2"},
        {1.5e-20, 12, "0.000000000000000000015"},
        {-123.4567890123456, 12, "-123.456789012"},
        {0.0, 12, "0"},
        {-0.0, 12, "0"},
        // Large values are divided by an exact power of ten, so no float noise is left.
        {7.9e28, 8, "79000000000000000000000000000"},
        {1e-30, 12, "0"},
        {1e30, 12, "error: The result is out of range."},
        {std::numeric_limits<double>::infinity(), 12, "error: The result isn't a finite number."},
        {std::nan(""), 12, "error: The result isn't a finite number."},
    };
    for (const Case& c : cases) EXPECT_EQ(rounded_text(c.x, c.digits), c.expected) << c.x;
}

TEST(ShortestFloatText, NeverUsesAnExponent) {
    struct Case {
        double x;
        const char* expected;
    };
    // The text is the shortest that names the double, so 0.1 doesn't show its binary tail and 2
    // has no ".0". Infinity gives "inf" here, where round_f64_to_decimal fails.
    const Case cases[] = {
        {2, "2"},
        {-1, "-1"},
        {0.1, "0.1"},
        {123.456, "123.456"},
        {1e21, "1000000000000000000000"},
        {-2.5e-7, "-0.00000025"},
        {1.25e3, "1250"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(shortest_float_text(c.x), c.expected);
}

TEST(CalculusNumbers, ReadOnlyIntsAndDecimals) {
    EXPECT_EQ(*calculus_expect_number(Value::integer(-3)), -3.0);
    // 0.25 is exact in binary, so an exact comparison works. Further down, the text "1" isn't
    // parsed as a number, and blank has a message of its own.
    EXPECT_EQ(*calculus_expect_number(Value::decimal(*Decimal::parse("0.25"))), 0.25);
    Result<double> blank = calculus_expect_number(Value::blank());
    ASSERT_FALSE(blank.ok());
    EXPECT_EQ(blank.error().message, "The function gave blank, not a number.");
    EXPECT_EQ(blank.error().category, ErrorCategory::Value);
    Result<double> text = calculus_expect_number(Value::text("1"));
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message, "Expected a number.");
}

// The type is fixed as decimal to decimal whatever the builtin does, which lets a test below pass
// in a function that returns blank. The value shares ownership of the builtin, so the local
// definition may go.
Value function_value(Builtin definition) {
    return Value::function(make_function_type({Type::decimal()}, Type::decimal()),
                           std::make_shared<const Builtin>(std::move(definition)));
}

TEST(CalculusCallF, HandsTheFunctionADecimalAndReadsItsResult) {
    // Captured by reference in echo, so it must be declared first and outlive it.
    Value seen;
    const Value echo = function_value(builtin_new("echo", 1, 1, fixed_result_type("decimal"),
                                                  [&seen](std::span<Value> args) -> Result<Value> {
                                                      seen = args[0];
                                                      return args[0];
                                                  }));
    EXPECT_EQ(*calculus_call_f(echo, "root", 0.1), 0.1);
    EXPECT_EQ(seen.as_decimal().to_plain_string(), "0.1");

    // 1e30 can't be made into a decimal argument; the message names the member passed in, "root",
    // and writes x without an exponent.
    Result<double> out_of_range = calculus_call_f(echo, "root", 1e30);
    ASSERT_FALSE(out_of_range.ok());
    EXPECT_EQ(out_of_range.error().message,
              "calculus::root tried x = 1000000000000000000000000000000, which is out of range.");

    const Value blank = function_value(builtin_new("blank", 1, 1, fixed_result_type("decimal"),
                                                   [](std::span<Value>) -> Result<Value> { return Value::blank(); }));
    EXPECT_EQ(calculus_call_f(blank, "root", 1).error().message, "The function gave blank, not a number.");

    // A lazy builtin takes expressions and a scope rather than values, while calculus has a plain
    // number to hand over. The body would return 1, so the error shows that it wasn't used.
    const Value lazy = function_value(builtin_lazy(
        "lazy", 1, 1, fixed_result_type("decimal"),
        [](std::span<const ExprPtr>, const Environment&, const RowScope*) -> Result<Value> { return Value::integer(1); }));
    EXPECT_EQ(calculus_call_f(lazy, "root", 1).error().message, "calculus can't call this function.");
}

}  // namespace
}  // namespace yolt
