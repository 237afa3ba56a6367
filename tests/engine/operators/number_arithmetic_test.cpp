/*
 * Checks int, decimal and fraction arithmetic by writing operands as short texts and comparing the
 * displayed result, so a change of kind, scale, error category or message shows up as a text
 * mismatch. Most tests pass a table of rows to run_binary_cases, which resolves the overload from
 * the operands' types, applies it and compares the announced result type with the value produced.
 * Quantities and durations have no short spelling and are built by hand. The guard tests call the
 * kernels directly with operands of the wrong kind, so that the kernels' own checks answer instead
 * of the table lookup.
 */
#include <gtest/gtest.h>

#include "engine/operators/number_arithmetic.hpp"
#include "engine/values/numbers/quantity.hpp"
#include "operator_test_support.hpp"

namespace yolt::test {
namespace {

// Both operands use the spelling of operand(), and expected is the exact text of show(), kind
// first: "decimal 2" and "int 2" are different answers.
struct BinaryCase {
    const char* left;
    const char* op;
    const char* right;
    const char* expected;
};

// The word after "error" is the error's category as show() prints it. Failures without a category
// read "error none: ..." instead, so these texts pin the category as well as the message.
constexpr const char* kOverflow = "error OverflowError: The result is too large to represent.";
constexpr const char* kDivZero = "error DivisionByZeroError: Cannot divide by zero.";

// Every case runs through the operator table with the operands' run-time types, and the
// resolved result type must be the type of the value the implementation produced.
void run_binary_cases(std::initializer_list<BinaryCase> cases) {
    for (const BinaryCase& c : cases) {
        const Value left = operand(c.left);
        const Value right = operand(c.right);
        std::optional<ResolvedOperator> resolved =
            resolve_binary_operator(c.op, static_type_of(left), static_type_of(right));
        // A failed ASSERT leaves this helper at once, which keeps the dereference below from
        // touching an empty optional. The remaining rows are skipped, but the calling test carries
        // on after the call.
        ASSERT_TRUE(resolved.has_value()) << c.left << " " << c.op << " " << c.right;
        Result<Value> result = (*resolved)(left, right);
        EXPECT_EQ(show(result), c.expected) << c.left << " " << c.op << " " << c.right;
        if (result.ok()) {
            // An error has no value to take a type from, hence the check on ok(). For 4 / 2 the
            // value is decimal 2, so the table entry must announce decimal even though the
            // quotient is whole.
            EXPECT_EQ(fmt_type(resolved->result), fmt_type(static_type_of(result.value())))
                << c.left << " " << c.op << " " << c.right;
        }
    }
}

TEST(NumberArithmetic, IntAndDecimalOperators) {
    // Int pairs stay int except under /, and a decimal operand makes the result decimal with its
    // scale kept (1.50 + 1 is 2.50). The // operator floors while % takes the sign of the left
    // operand: -7 // 2 is -4 and -7 % 2 is -1, so quotient times divisor plus remainder gives -9,
    // not -7. Negating min would need 2^63, one more than max, so min // -1 overflows, whereas min
    // % -1 is 0 although C++ leaves that native remainder undefined.
    run_binary_cases({
        {"3", "+", "4", "int 7"},
        {"3", "+", "4.0", "decimal 7.0"},
        {"1.50", "+", "1", "decimal 2.50"},
        {"0.1", "+", "0.2", "decimal 0.3"},
        {"max", "+", "1", kOverflow},
        {"max", "+", "1.0", "decimal 9223372036854775808.0"},
        {"min", "-", "1", kOverflow},
        {"max", "*", "2", kOverflow},
        {"min", "*", "-1", kOverflow},
        {"6", "*", "7", "int 42"},
        {"7", "/", "2", "decimal 3.5"},
        {"4", "/", "2", "decimal 2"},
        {"1", "/", "4", "decimal 0.25"},
        {"2", "/", "3", "decimal 0.6666666666666666666666666667"},
        {"5", "/", "0", kDivZero},
        {"5", "/", "0.00", kDivZero},
        {"7", "//", "2", "int 3"},
        {"-7", "//", "2", "int -4"},
        {"7", "//", "-2", "int -4"},
        {"-7", "//", "-2", "int 3"},
        {"6", "//", "-3", "int -2"},
        {"7.5", "//", "2", "decimal 3"},
        {"-7.5", "//", "2", "decimal -4"},
        {"5", "//", "0", kDivZero},
        {"min", "//", "-1", kOverflow},
        {"min", "//", "1", "int -9223372036854775808"},
        {"max", "//", "-1", "int -9223372036854775807"},
        {"min", "//", "2", "int -4611686018427387904"},
        {"-7", "%", "2", "int -1"},
        {"7", "%", "-2", "int 1"},
        {"5", "%", "-1", "int 0"},
        {"min", "%", "-1", "int 0"},
        {"min", "%", "3", "int -2"},
        {"5", "%", "0", kDivZero},
        {"7.5", "%", "2", "decimal 1.5"},
        {"-7.5", "%", "2", "decimal -1.5"},
        {"7.5", "%", "0.0", kDivZero},
    });
}

TEST(NumberArithmetic, InfinityRules) {
    // A zero divisor is reported ahead of the infinity rules, so inf / 0 and inf % 0 are division
    // errors. A finite value modulo infinity is returned as it is. In the last rows big is one
    // below the largest mantissa: adding 1 reaches that limit and overflows, while adding 0.4
    // gives a value with no room for the fraction, which rounds back to big.
    run_binary_cases({
        {"inf", "-", "inf", "error ValueError: ∞ - ∞ is undefined."},
        {"-inf", "+", "inf", "error ValueError: ∞ - ∞ is undefined."},
        {"inf", "+", "inf", "decimal inf"},
        {"inf", "-", "-inf", "decimal inf"},
        {"inf", "+", "5", "decimal inf"},
        {"5", "-", "inf", "decimal -inf"},
        {"1", "/", "inf", "decimal 0"},
        {"inf", "/", "-2", "decimal -inf"},
        {"-inf", "/", "-2", "decimal inf"},
        {"inf", "/", "inf", "error ValueError: ∞ / ∞ is undefined."},
        {"inf", "/", "0", kDivZero},
        {"0", "*", "inf", "error ValueError: ∞ * 0 is undefined."},
        {"inf", "*", "0.0", "error ValueError: ∞ * 0 is undefined."},
        {"-inf", "*", "2", "decimal -inf"},
        {"-inf", "*", "-inf", "decimal inf"},
        {"5", "%", "inf", "decimal 5"},
        {"inf", "%", "5", "error ValueError: ∞ % x is undefined."},
        {"inf", "%", "0", kDivZero},
        {"inf", "//", "2", "decimal inf"},
        // A finite result reaching the magnitude of infinity is an overflow, not infinity.
        {"big", "+", "1", kOverflow},
        {"big", "+", "0.4", "decimal 79228162514264337593543950334"},
        {"big", "*", "2", kOverflow},
    });
}

TEST(NumberArithmetic, Power) {
    // Int operands give a decimal even for whole powers. Exponents of magnitude 100 pass the bound
    // and 100.5 does not, so 2 ** 100 fails later, as an overflow: it exceeds the decimal range of
    // about 7.9e28. An infinite base keeps its minus sign for the odd exponent 3 and loses it for
    // 2.
    run_binary_cases({
        {"2", "**", "10", "decimal 1024"},
        {"2", "**", "-1", "decimal 0.5"},
        {"0", "**", "0", "decimal 1"},
        {"0", "**", "-1", "decimal 0"},
        {"1", "**", "100", "decimal 1"},
        {"7", "**", "1", "decimal 7"},
        {"2", "**", "95", "decimal 39614081257132168796771975168"},
        {"2", "**", "100", kOverflow},
        {"1.5", "**", "101", "error none: The exponent is too large."},
        {"2", "**", "-100.5", "error none: The exponent is too large."},
        {"2", "**", "inf", "error ValueError: An infinite exponent is undefined."},
        {"-inf", "**", "3", "decimal -inf"},
        {"-inf", "**", "2", "decimal inf"},
        {"-inf", "**", "2.5", "decimal inf"},
        {"inf", "**", "-1", "decimal 0"},
        {"inf", "**", "0", "decimal 1"},
        {"4", "**", "0.5", "decimal 2"},
        {"-8", "**", "0.5", "decimal -2.8284271247461900976033774484"},
        {"2", "**", "2.00", "decimal 4"},
    });
    // 1.5 ** 100 stays within the exponent bound and the decimal range.
    Result<Value> bound = apply_binary("**", operand("1.5"), operand("100"));
    // The base is 1.5 because 2 ** 100 already overflows, whereas 1.5 ** 100 is about 4.07e17 and
    // fits both the decimal range and an int64.
    ASSERT_TRUE(bound.ok());
    EXPECT_EQ(bound->as_decimal().to_int64(), 406561177535215237);
}

TEST(NumberArithmetic, Comparisons) {
    // Numbers compare by value, so scale and the int/decimal difference do not matter: 3 equals
    // 3.00. Two blanks are equal.
    run_binary_cases({
        {"2", "=", "2.0", "boolean true"},
        {"2", "<>", "2.0", "boolean false"},
        {"2", "<", "2.5", "boolean true"},
        {"2.5", ">=", "3", "boolean false"},
        {"3", "<=", "3.00", "boolean true"},
        {"-inf", "<", "min", "boolean true"},
        {"'a", "<", "'b", "boolean true"},
        {"'b", "=", "'b", "boolean true"},
        {"true", "<>", "false", "boolean true"},
        {"_", "=", "_", "boolean true"},
    });
    // Values the ordering cannot rank give false for every ordering operator.
    const Value hours = Value::duration(Duration{0, 3600, std::nullopt});
    // A month has no fixed length in seconds, so neither duration ranks above the other. The table
    // has no ordering entry for durations, which is why op_compare is called directly.
    const Value month = Value::duration(Duration{1, 0, std::nullopt});
    // Because all four answers are false, >= cannot be computed as the negation of <; doing so
    // would turn one of them true.
    for (BinaryOp op : {BinaryOp::Lt, BinaryOp::Le, BinaryOp::Gt, BinaryOp::Ge})
        EXPECT_EQ(show(op_compare(op, hours, month)), "boolean false");
    // BinaryOp also holds arithmetic operators, so op_compare has to refuse those itself.
    EXPECT_EQ(show(op_compare(BinaryOp::Add, operand("1"), operand("2"))), "error none: Invalid comparison operator");
}

TEST(NumberArithmetic, QuantityComparisonsCheckUnits) {
    const Value euros = Value::quantity(Quantity{*Decimal::parse("5"), QuantityUnit::money(CurrencyCode{{'E', 'U', 'R'}})});
    const Value more_euros =
        Value::quantity(Quantity{*Decimal::parse("6"), QuantityUnit::money(CurrencyCode{{'E', 'U', 'R'}})});
    const Value dollars = Value::quantity(Quantity{*Decimal::parse("6"), QuantityUnit::currency()});
    // The amounts 5 and 6 could be ordered, but the unit check wins and gives an error, not false.
    // A unit made by QuantityUnit::currency() is named USD here.
    EXPECT_EQ(show(apply_binary("<", euros, dollars)), "error ValueError: Cannot compare EUR and USD; convert one first.");
    EXPECT_EQ(show(apply_binary("<", euros, more_euros)), "boolean true");
    // The verb passed in becomes part of the message. Unlike two different currencies, a currency
    // against a tonnage gives the general wording and no category.
    Status mixed = check_same_unit("add", QuantityUnit::currency(), QuantityUnit::tonnage());
    ASSERT_FALSE(mixed.ok());
    EXPECT_EQ(mixed.error().message, "Cannot add quantities with different units");
    EXPECT_FALSE(mixed.error().category.has_value());
}

TEST(NumberArithmetic, Fractions) {
    // An int joins a fraction exactly, and the result stays a fraction even when whole, as in 2/1.
    // A decimal operand turns the fraction into a rounded decimal first, so 1/3 * 3.0 ends in
    // nines and not at 1. A negative power inverts the base, 2/3 ** -2 being 9/4, which is why a
    // zero base divides by zero.
    run_binary_cases({
        {"f1/3", "+", "f1/6", "fraction 1/2"},
        {"f1/2", "+", "1", "fraction 3/2"},
        {"1", "-", "f1/2", "fraction 1/2"},
        {"f2/3", "*", "f3/4", "fraction 1/2"},
        {"f1/2", "/", "f1/4", "fraction 2/1"},
        {"f1/2", "/", "0", kDivZero},
        {"f1/2", "/", "f0/1", kDivZero},
        {"f1/2", "+", "0.25", "decimal 0.75"},
        {"0.25", "-", "f1/2", "decimal -0.25"},
        {"f1/3", "*", "3.0", "decimal 0.9999999999999999999999999999"},
        {"f1/2", "/", "0.0", kDivZero},
        {"f2/3", "**", "-2", "fraction 9/4"},
        {"f0/1", "**", "-1", kDivZero},
        {"f2/1", "**", "64", kOverflow},
        {"f9223372036854775807/1", "+", "f9223372036854775807/1", kOverflow},
        {"f1/3", "<", "f1/2", "boolean true"},
        {"f2/4", "=", "f1/2", "boolean true"},
        {"f1/2", "<", "1", "boolean true"},
        {"2", ">=", "f4/2", "boolean true"},
        {"f1/2", "<>", "f1/3", "boolean true"},
    });
}

struct UnaryCase {
    const char* op;
    const char* operand;
    const char* expected;
};

TEST(NumberArithmetic, UnaryOperators) {
    // Negating min fails for ints and for fraction numerators alike, as 2^63 does not fit an
    // int64. The factorial limit has the same cause: 20! is about 2.4e18 and fits, 21! is about
    // 5.1e19 and does not.
    const UnaryCase cases[] = {
        {"-", "5", "int -5"},
        {"-", "min", kOverflow},
        {"-", "max", "int -9223372036854775807"},
        {"-", "1.50", "decimal -1.50"},
        {"-", "inf", "decimal -inf"},
        {"+", "5", "int 5"},
        {"+", "2.5", "decimal 2.5"},
        {"-", "f1/2", "fraction -1/2"},
        {"-", "f-9223372036854775808/1", kOverflow},
        {"!", "0", "int 1"},
        {"!", "1", "int 1"},
        {"!", "5", "int 120"},
        {"!", "20", "int 2432902008176640000"},
        {"!", "21", "error none: Factorial (!) overflows a 64-bit int above 20! — the largest value this engine can represent."},
        {"!", "-1", "error none: Factorial (!) is not defined for negative numbers."},
    };
    for (const UnaryCase& c : cases) EXPECT_EQ(show(apply_unary(c.op, operand(c.operand))), c.expected) << c.op << c.operand;
}

TEST(NumberArithmetic, OperandGuards) {
    EXPECT_EQ(show(op_factorial(operand("2.0"))), "error none: Expected int");
    EXPECT_EQ(show(op_neg_number(operand("'a"))), "error none: Expected number");
    EXPECT_EQ(show(op_neg_fraction(operand("1"))), "error none: Expected a fraction.");
    EXPECT_EQ(show(op_fraction_arith(BinaryOp::Add, operand("1.0"), operand("1"))), "error none: Expected fractions.");
    EXPECT_EQ(show(op_compare_fractions(BinaryOp::Lt, operand("'a"), operand("1"))), "error none: Expected fractions.");
    // The int base is refused here and not widened to a fraction.
    EXPECT_EQ(show(op_pow_fraction_int(operand("1"), operand("2"))), "error none: Expected a fraction and an int.");
    // Unary plus has no guard of its own and hands back even a text, so restricting it to suitable
    // types is left to the table.
    EXPECT_EQ(show(op_unary_plus(operand("'a"))), "text a");
}

TEST(NumberArithmetic, DecimalPrimitivesServeOtherCallers) {
    // The argument of infinity() is the negative flag, so this adds minus and plus infinity and
    // must give the same message as the operator rows.
    Result<Decimal> sum = decimal_add_sub(Decimal::infinity(true), Decimal::infinity(false));
    ASSERT_FALSE(sum.ok());
    EXPECT_EQ(sum.error().message, "∞ - ∞ is undefined.");
    // The remainder follows the dividend's sign, as in the % rows above.
    Result<Decimal> remainder = decimal_rem(*Decimal::parse("-7"), *Decimal::parse("2"));
    ASSERT_TRUE(remainder.ok());
    EXPECT_EQ(remainder->to_plain_string(), "-1");
}

}  // namespace
}  // namespace yolt::test
