/*
 * Checks how operators that work on single values extend to arrays, matrices and columns, and how
 * the matrix product behaves. An operator is first resolved from the operand types, which fixes
 * the result type, and the resolved operator is then called on values. The tests take these steps
 * separately or together through apply_binary, and compare the printed form of types, values and
 * errors. Resolution rejects kinds that don't combine, whereas sizes are known only from the
 * values, so a length mismatch shows up as an error of the call.
 */
#include <gtest/gtest.h>

#include "operator_test_support.hpp"

namespace yolt::test {
namespace {

// The element type is stated rather than taken from the cells, so a matrix with no rows still has
// the type matrix{int}.
Value int_matrix(std::initializer_list<std::initializer_list<int64_t>> rows) {
    std::vector<ValueList> cells;
    for (const auto& row : rows) {
        ValueList values;
        for (int64_t item : row) values.push_back(Value::integer(item));
        cells.push_back(std::move(values));
    }
    return Value::matrix(Type::int_(), std::move(cells));
}

// The name matters as much as the items: it is part of the column's static type and reappears in
// results.
Value int_column(std::string name, std::initializer_list<int64_t> items) {
    ValueList values;
    for (int64_t item : items) values.push_back(Value::integer(item));
    return Value::column(std::move(name), std::move(values), Type::int_());
}

// One resolution by types alone, with no values involved.
struct ResolutionCase {
    const char* op;
    Type left;
    Type right;
    const char* result;  // display of the result type; nullptr: no resolution
};

// The element type follows the scalar rule: int with decimal gives decimal, and "/" on ints gives
// decimal too. Two collections combine only if they are of the same kind, and a column result
// takes the left column's name, or the sole column's name if the other side is a scalar.
// Comparisons of arrays, optionals and a column without a name have no resolution.
TEST(Broadcast, ResolutionShapes) {
    const Type ints = array_of(Type::int_());
    const Type decimals = array_of(Type::decimal());
    const Type int_matrix_type = matrix_of(Type::int_());
    const Type price = column_of("price", Type::int_());
    const Type other = column_of("b", Type::decimal());
    const ResolutionCase cases[] = {
        {"+", ints, Type::int_(), "array{int}"},
        {"-", Type::int_(), ints, "array{int}"},
        {"/", ints, Type::int_(), "array{decimal}"},
        {"+", ints, decimals, "array{decimal}"},
        {"+", ints, int_matrix_type, nullptr},
        {"*", int_matrix_type, Type::decimal(), "matrix{decimal}"},
        {"+", price, ints, nullptr},
        {"+", ints, price, nullptr},
        {"*", price, Type::int_(), "column{price: int}"},
        {"*", Type::int_(), price, "column{price: int}"},
        {"+", price, other, "column{price: decimal}"},
        {"+", Type::decimal(), other, "column{b: decimal}"},
        {"<", ints, ints, nullptr},
        {"=", ints, ints, nullptr},
        {"+", array_of(ints), Type::int_(), "array{array{int}}"},
        {"+", array_of(Type::text()), Type::text(), nullptr},
        {"+", make_optional(Type::int_()), Type::int_(), nullptr},
        {"+", Type::with_fields("column", {TypeField{std::nullopt, Type::int_()}}), Type::int_(), nullptr},
        {"@", int_matrix_type, int_matrix_type, "matrix{int}"},
        {"@", int_matrix_type, matrix_of(Type::decimal()), "matrix{decimal}"},
        {"@", matrix_of(Type::fraction()), int_matrix_type, "matrix{fraction}"},
        {"@", ints, ints, nullptr},
        {"@", matrix_of(Type::text()), matrix_of(Type::text()), nullptr},
    };
    for (const ResolutionCase& c : cases) {
        std::optional<ResolvedOperator> resolved = resolve_binary_operator(c.op, c.left, c.right);
        const std::string label = std::string(c.op) + " " + fmt_type(c.left) + " " + fmt_type(c.right);
        // A null result asserts that nothing was resolved. The rest of the loop reads the
        // resolution, so such a case ends here.
        if (!c.result) {
            EXPECT_FALSE(resolved.has_value()) << label;
            continue;
        }
        ASSERT_TRUE(resolved.has_value()) << label;
        EXPECT_EQ(fmt_type(resolved->result), c.result) << label;
    }
}

TEST(Broadcast, UnaryResolution) {
    std::optional<ResolvedUnaryOperator> negated = resolve_unary_operator("-", column_of("x", Type::int_()));
    ASSERT_TRUE(negated.has_value());
    EXPECT_EQ(fmt_type(negated->result), "column{x: int}");
    // The resolved operator can be called directly on a value. Signs are flipped item by item, 1
    // to -1 and -2 to 2, and the column keeps its name.
    EXPECT_EQ(show((*negated)(int_column("x", {1, -2}))), "col(x)[int -1, int 2]");
    EXPECT_FALSE(resolve_unary_operator("!", array_of(Type::int_())).has_value());
    EXPECT_FALSE(resolve_unary_operator("-", array_of(Type::text())).has_value());
    std::optional<ResolvedUnaryOperator> plus = resolve_unary_operator("+", matrix_of(Type::decimal()));
    ASSERT_TRUE(plus.has_value());
    EXPECT_EQ(fmt_type(plus->result), "matrix{decimal}");
}

// One operation on values. Failures are expected in the same text form as results, starting with
// "error" and the category, so one comparison serves both.
struct RunCase {
    const char* op;
    Value left;
    Value right;
    const char* expected;
};

// Operand order is kept when a scalar is on the left: 10 - [1, 2] is [9, 8]. A single failing
// element fails the whole operation: adding 1 to the largest 64-bit integer reports an overflow
// although the first element is fine. Matrices with different row counts are reported by their
// sizes, while equal row counts with different widths are reported as rows of different lengths.
TEST(Broadcast, ElementWiseResults) {
    const RunCase cases[] = {
        {"+", int_array({1, 2, 3}), operand("10"), "[int 11, int 12, int 13]"},
        {"-", operand("10"), int_array({1, 2}), "[int 9, int 8]"},
        {"*", int_array({1, 2}), int_array({3, 4}), "[int 3, int 8]"},
        {"/", int_array({1, 3}), operand("2"), "[decimal 0.5, decimal 1.5]"},
        {"+", int_array({}), operand("1"), "[]"},
        {"+", int_array({1, 2}), int_array({1, 2, 3}),
         "error none: Cannot combine an array of length 2 with an array of length 3."},
        {"+", int_array({1, 9223372036854775807}), operand("1"), "error OverflowError: The result is too large to represent."},
        {"//", int_array({4, 5}), operand("0"), "error DivisionByZeroError: Cannot divide by zero."},
        {"*", int_matrix({{1, 2}, {3, 4}}), operand("2"), "{[int 2, int 4][int 6, int 8]}"},
        {"-", operand("1"), int_matrix({{1, 2}}), "{[int 0, int -1]}"},
        {"+", int_matrix({{1, 2}, {3, 4}}), int_matrix({{10, 20}, {30, 40}}), "{[int 11, int 22][int 33, int 44]}"},
        {"*", int_matrix({{1, 2}, {3, 4}}), int_matrix({{1, 2, 3}, {4, 5, 6}}), "error none: Matrix rows have different lengths."},
        {"*", int_matrix({{1, 2}, {3, 4}}), int_matrix({{1, 2}, {3, 4}, {5, 6}}),
         "error none: Cannot combine a 2x2 matrix with a 3x2 matrix."},
        {"*", int_column("price", {2, 3}), operand("2"), "col(price)[int 4, int 6]"},
        {"*", operand("2"), int_column("price", {2, 3}), "col(price)[int 4, int 6]"},
        {"+", int_column("a", {1, 2}), int_column("b", {10, 20}), "col(a)[int 11, int 22]"},
        {"+", int_column("a", {1, 2}), int_column("b", {10}),
         "error none: Cannot combine a column of length 2 with a column of length 1."},
    };
    for (const RunCase& c : cases) {
        Result<Value> result = apply_binary(c.op, c.left, c.right);
        EXPECT_EQ(show(result), c.expected) << c.op << " " << show(c.left) << " " << show(c.right);
        // Ties the two steps together: the type promised from the operand types must equal the
        // type of the value produced. An error has no value to compare, so those cases stop at the
        // text.
        if (result.ok()) {
            std::optional<ResolvedOperator> resolved =
                resolve_binary_operator(c.op, static_type_of(c.left), static_type_of(c.right));
            EXPECT_EQ(fmt_type(resolved->result), fmt_type(static_type_of(result.value())));
        }
    }
}

// The outer array applies the operator to each inner array, which in turn applies it to its ints.
// The inner lengths, 2 and 1, may differ because each row meets the scalar on its own.
TEST(Broadcast, NestedArraysResolveLevelByLevel) {
    ValueList rows;
    rows.push_back(int_array({1, 2}));
    rows.push_back(int_array({3}));
    const Value nested = Value::array(std::move(rows), array_of(Type::int_()));
    EXPECT_EQ(show(apply_binary("*", nested, operand("2"))), "[[int 2, int 4], [int 6]]");
}

// Each cell is a row of the left matrix times a column of the right: 1*5 + 2*7 = 19 and 3*6 + 4*8
// = 50. The left column count must equal the right row count, so 1x3 by 3x1 gives the single cell
// 1 + 4 + 9 = 14. Two empty matrices give an empty one, and an overflow in a cell is an error.
TEST(Broadcast, MatrixProduct) {
    const RunCase cases[] = {
        {"@", int_matrix({{1, 2}, {3, 4}}), int_matrix({{5, 6}, {7, 8}}), "{[int 19, int 22][int 43, int 50]}"},
        {"@", int_matrix({{1, 2, 3}}), int_matrix({{1}, {2}, {3}}), "{[int 14]}"},
        {"@", int_matrix({{1, 2, 3}, {4, 5, 6}}), int_matrix({{1, 2, 3}, {4, 5, 6}}),
         "error none: Cannot multiply a 2x3 matrix by a 2x3 matrix with '@': the first matrix's column count (3) "
         "must match the second's row count (2)."},
        {"@", int_matrix({}), int_matrix({}), "{}"},
        {"@", int_matrix({{9223372036854775807}}), int_matrix({{2}}), "error OverflowError: The result is too large to represent."},
    };
    for (const RunCase& c : cases) EXPECT_EQ(show(apply_binary(c.op, c.left, c.right)), c.expected);

    // Mixed element types: the ints are combined with decimals as 2*0.5 + 4*1.5 = 7.0, and with
    // fractions as 1/2 + 1/3 = 5/6, without rounding.
    const Value halves = Value::matrix(Type::decimal(), {{operand("0.5")}, {operand("1.5")}});
    EXPECT_EQ(show(apply_binary("@", int_matrix({{2, 4}}), halves)), "{[decimal 7.0]}");
    const Value fractions = Value::matrix(Type::fraction(), {{operand("f1/2"), operand("f1/3")}});
    EXPECT_EQ(show(apply_binary("@", fractions, int_matrix({{1}, {1}}))), "{[fraction 5/6]}");
}

// An operator looked up for one pair of types can still be called with other values. Each kind
// checks its operands when called and returns an error instead of reading the wrong kind of value.
// The errors carry no category, shown as "none".
TEST(Broadcast, OperandGuards) {
    const ResolvedOperator* array_sum = find_binary_operator(BinaryOp::Add, array_of(Type::int_()), Type::int_());
    ASSERT_NE(array_sum, nullptr);
    EXPECT_EQ(show((*array_sum)(operand("1"), operand("2"))), "error none: Expected array");
    const ResolvedOperator* matrix_sum = find_binary_operator(BinaryOp::Add, matrix_of(Type::int_()), Type::int_());
    EXPECT_EQ(show((*matrix_sum)(operand("1"), operand("2"))), "error none: Expected matrix");
    const ResolvedOperator* column_sum = find_binary_operator(BinaryOp::Add, column_of("c", Type::int_()), Type::int_());
    EXPECT_EQ(show((*column_sum)(operand("1"), operand("2"))), "error none: Expected column");
    const ResolvedUnaryOperator* column_neg = find_unary_operator(UnaryOp::Neg, column_of("c", Type::int_()));
    EXPECT_EQ(show((*column_neg)(operand("1"))), "error none: Expected column");
    // The unary operator on arrays words its refusal differently from the binary one: "collection"
    // rather than "array". A matrix does not count as one here.
    const ResolvedUnaryOperator* array_neg = find_unary_operator(UnaryOp::Neg, array_of(Type::int_()));
    EXPECT_EQ(show((*array_neg)(int_matrix({{1}}))), "error none: Expected collection");
    const ResolvedOperator* product = find_binary_operator(BinaryOp::MatMul, matrix_of(Type::int_()), matrix_of(Type::int_()));
    // The right operand is a proper matrix; one wrong side is enough for the refusal.
    EXPECT_EQ(show((*product)(int_array({1}), int_matrix({{1}}))), "error none: Expected two matrices for '@'.");
}

// The result's column name is fixed at lookup, from the type column{a: int}. The name inside the
// value passed later, "renamed", is ignored, so the result agrees with its resolved type.
TEST(Broadcast, ColumnNamesComeFromResolution) {
    const ResolvedOperator* sum = find_binary_operator(BinaryOp::Add, column_of("a", Type::int_()), Type::int_());
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(show((*sum)(int_column("renamed", {1}), operand("1"))), "col(a)[int 2]");
}

}  // namespace
}  // namespace yolt::test
