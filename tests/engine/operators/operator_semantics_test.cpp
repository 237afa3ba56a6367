/*
 * Exercises the operations built around the operator kernels: equality with a "not comparable"
 * answer, application that yields a plain bool, type tests on values, the static check of equality
 * operands, and folding of negated constants. Several of them have an outcome besides success and
 * failure, such as an empty optional, and the tests keep these outcomes apart. Values come from
 * operand() where a short text exists and are built by hand for enums, structs, columns and
 * quantities. The folding tests assemble expression trees from the small builders placed just
 * before them.
 */
#include <gtest/gtest.h>

#include "engine/syntax/ast.hpp"
#include "engine/values/error_value.hpp"
#include "operator_test_support.hpp"

namespace yolt::test {
namespace {

// Four outcomes become four texts: an error, "none" when the pair has no equality, and the two
// booleans. The second test asks whether the optional holds something, so a contained false still
// reaches the last line.
std::string show_equal(const Result<std::optional<bool>>& answer) {
    if (!answer.ok()) return "error " + answer.error().message;
    if (!answer.value()) return "none";
    return *answer.value() ? "true" : "false";
}

// The final false marks an ordinary enum; ValueIsType passes true there for a member of an error
// set.
Value color_enum(std::string variant, uint64_t ordinal) { return Value::enum_value("Color", std::move(variant), ordinal, false); }

TEST(OperatorSemantics, ValuesEqual) {
    EXPECT_EQ(show_equal(values_equal(color_enum("Red", 0), color_enum("Red", 0))), "true");
    EXPECT_EQ(show_equal(values_equal(color_enum("Red", 0), color_enum("Blue", 1))), "false");
    // Variant and ordinal agree, yet the enum names differ, so the pair is not comparable instead
    // of merely unequal.
    EXPECT_EQ(show_equal(values_equal(color_enum("Red", 0), Value::enum_value("Shade", "Red", 0, false))), "none");
    EXPECT_EQ(show_equal(values_equal(operand("1"), operand("1.0"))), "true");
    EXPECT_EQ(show_equal(values_equal(operand("1"), operand("2"))), "false");
    EXPECT_EQ(show_equal(values_equal(operand("'a"), operand("1"))), "none");
    EXPECT_EQ(show_equal(values_equal(operand("f2/4"), operand("f1/2"))), "true");
    const Value point = Value::struct_value("Point", {{"x", operand("1")}});
    // Even a value compared with itself gives "none", so an identity shortcut placed before the
    // kind check would break this.
    EXPECT_EQ(show_equal(values_equal(point, point)), "none");
    EXPECT_EQ(show_equal(values_equal(int_array({1}), int_array({1}))), "none");
    const Value euros = Value::quantity(Quantity{*Decimal::parse("5"), QuantityUnit::money(CurrencyCode{{'E', 'U', 'R'}})});
    const Value dollars = Value::quantity(Quantity{*Decimal::parse("5"), QuantityUnit::currency()});
    // Both amounts are 5. Different currencies give an error, so callers must handle failure apart
    // from the "none" answer.
    EXPECT_EQ(show_equal(values_equal(euros, dollars)), "error Cannot compare EUR and USD; convert one first.");
}

TEST(OperatorSemantics, ApplyBinaryOperator) {
    // The 7 is a source position; it matters when no overload is found, as checked below.
    Result<bool> less = apply_binary_operator(7, "<", operand("1"), operand("2.5"));
    ASSERT_TRUE(less.ok());
    EXPECT_TRUE(less.value());
    // The sum is int 3. A result that is not a boolean counts as false and raises no error.
    Result<bool> not_boolean = apply_binary_operator(7, "+", operand("1"), operand("2"));
    ASSERT_TRUE(not_boolean.ok());
    EXPECT_FALSE(not_boolean.value());
    Result<bool> missing = apply_binary_operator(7, "<", operand("'a"), operand("1"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "< is not defined for text and int.");
    // A missing overload is reported at the position passed in.
    EXPECT_EQ(missing.error().position, std::optional<size_t>(7));
    EXPECT_FALSE(missing.error().category.has_value());
    const Value euros = Value::quantity(Quantity{*Decimal::parse("5"), QuantityUnit::money(CurrencyCode{{'E', 'U', 'R'}})});
    const Value dollars = Value::quantity(Quantity{*Decimal::parse("6"), QuantityUnit::currency()});
    Result<bool> failing = apply_binary_operator(0, "<", euros, dollars);
    ASSERT_FALSE(failing.ok());
    EXPECT_EQ(failing.error().message, "Cannot compare EUR and USD; convert one first.");
    // The kernel's own error arrives without a position, unlike the missing overload above.
    EXPECT_FALSE(failing.error().position.has_value());
}

TEST(OperatorSemantics, ValueIsType) {
    const Value error_member = Value::enum_value("IoError", "Missing", 0, true);
    const Value column = Value::column("price", {operand("1")}, Type::int_());
    struct Case {
        Value value;
        Type type;
        bool expected;
    };
    // The test goes by the value's own type, without widening: 5 is not a decimal, and 5.0 is not
    // the family name number. An optional accepts blank as well as its inner type. Error values
    // and error-set members are separate, so a member of IoError matches IoError by name but not
    // the general error type. A column type without a label accepts the column named price, while
    // a label has to match.
    const Case cases[] = {
        {operand("5"), Type::int_(), true},
        {operand("5"), Type::decimal(), false},
        {operand("5.0"), Type::number(), false},
        {Value::blank(), make_optional(Type::int_()), true},
        {operand("5"), make_optional(Type::int_()), true},
        {operand("'a"), make_optional(Type::int_()), false},
        {make_error_value("boom"), Type::error(), true},
        {operand("'boom"), Type::error(), false},
        {error_member, Type::error_set_type("IoError"), true},
        {error_member, Type::named("IoError"), true},
        {error_member, Type::error(), false},
        {color_enum("Red", 0), Type::named("Color"), true},
        {column, column_of("price", Type::int_()), true},
        {column, Type::with_fields("column", {TypeField{std::nullopt, Type::int_()}}), true},
        {column, column_of("cost", Type::int_()), false},
        {int_array({1}), array_of(Type::int_()), true},
        {int_array({1}), array_of(Type::decimal()), false},
        {operand("1"), Type::blank(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(value_is_type(c.value, c.type), c.expected) << show(c.value) << " is " << fmt_type(c.type);
}

TEST(OperatorSemantics, CheckEqualityTypes) {
    // Tells the check which names are declared; Color and Shade are accepted, Point is not.
    auto declared = [](std::string_view name) { return name == "Color" || name == "Shade"; };
    const Type color = Type::named("Color");
    std::optional<Type> same_enum = check_equality_types(color, color, declared);
    ASSERT_TRUE(same_enum.has_value());
    EXPECT_EQ(*same_enum, Type::boolean());
    // Two declared enums are still not comparable with each other; the names must agree.
    EXPECT_FALSE(check_equality_types(color, Type::named("Shade"), declared).has_value());
    const Type point = Type::with_fields("Point", {TypeField{std::string("x"), Type::int_()}});
    EXPECT_FALSE(check_equality_types(point, point, declared).has_value());
    // Success is reported as the result type, boolean, and an empty optional means no equality.
    // Int and decimal may be mixed.
    EXPECT_EQ(check_equality_types(Type::int_(), Type::decimal(), declared), std::optional<Type>(Type::boolean()));
    EXPECT_FALSE(check_equality_types(Type::text(), Type::int_(), declared).has_value());
}

ExprPtr literal(Value value) { return make_expr(Expr::Literal{std::move(value)}, 0); }
ExprPtr unary(std::string op, ExprPtr operand_expr) { return make_expr(Expr::Unary{std::move(op), std::move(operand_expr)}, 0); }
ExprPtr identifier(std::string name) { return make_expr(Expr::Identifier{std::move(name)}, 0); }

TEST(OperatorSemantics, FoldConstantExpr) {
    // An empty answer means the name is no constant, which is what happens to "print" below.
    const ConstantLookup constants = [](std::string_view name) -> std::optional<Value> {
        if (name == "x") return Value::integer(3);
        // Negating this value overflows, so the expression must be left unfolded instead of
        // producing an error or a wrapped number.
        if (name == "lowest") return operand("min");
        return std::nullopt;
    };
    struct Case {
        ExprPtr expr;
        const char* expected;  // nullptr: not constant
    };
    // Minus signs over a numeric literal or a named constant fold. Plus, factorial and binary
    // expressions do not, even when their operands are literals, and neither does minus on a text.
    const Case cases[] = {
        {literal(operand("5")), "int 5"},
        {unary("-", literal(operand("5"))), "int -5"},
        {unary("-", unary("-", literal(operand("5")))), "int 5"},
        {unary("-", identifier("x")), "int -3"},
        {unary("-", literal(operand("f1/2"))), "fraction -1/2"},
        {unary("+", literal(operand("5"))), nullptr},
        {unary("!", literal(operand("3"))), nullptr},
        {unary("-", identifier("lowest")), nullptr},
        {unary("-", literal(operand("'a"))), nullptr},
        {identifier("print"), nullptr},
        {make_expr(Expr::Binary{"+", literal(operand("1")), literal(operand("2"))}, 0), nullptr},
    };
    for (const Case& c : cases) {
        std::optional<Value> folded = fold_constant_expr(*c.expr, constants);
        if (!c.expected) {
            EXPECT_FALSE(folded.has_value());
            // There is no folded value to show in this case, so the row ends here.
            continue;
        }
        ASSERT_TRUE(folded.has_value()) << c.expected;
        EXPECT_EQ(show(*folded), c.expected);
    }
    // Long chains of minus signs fold without recursion.
    ExprPtr chain = literal(operand("7"));
    // Each step wraps the previous chain in one more node. The count is odd, so the signs must
    // leave -7; an even count would give 7, the same as ignoring them.
    for (int depth = 0; depth < 100001; ++depth) chain = unary("-", chain);
    std::optional<Value> folded = fold_constant_expr(*chain, constants);
    ASSERT_TRUE(folded.has_value());
    EXPECT_EQ(show(*folded), "int -7");
}

}  // namespace
}  // namespace yolt::test
