#pragma once
// The arithmetic behind the number, fraction and comparison entries of the operator tables:
// the four decimal primitives that carry the infinity rules, checked int arithmetic, the
// fraction operators and the comparison kernels. Every kernel works on single values; the
// element-wise forms of `operators.hpp` lift them over collections.
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The operator texts of both tables, plus `@`. The order is that of `kBinaryOpTexts`.
enum class BinaryOp : uint8_t {
    Add,
    Sub,
    Mul,
    Div,
    FloorDiv,
    Mod,
    Pow,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    MatMul,
};
inline constexpr int kBinaryOpCount = 14;
// Operators that live in the binary table (every one but `@`).
inline constexpr int kTableBinaryOpCount = 13;

enum class UnaryOp : uint8_t { Neg, Plus, Factorial };
inline constexpr int kUnaryOpCount = 3;

std::string_view binary_op_text(BinaryOp op);
std::string_view unary_op_text(UnaryOp op);
// The operator of a text as the syntax tree holds it ("=" and "<>" for equality); none for
// "in", "is" and anything else.
std::optional<BinaryOp> binary_op_from_text(std::string_view text);
std::optional<UnaryOp> unary_op_from_text(std::string_view text);
// The same, read once into a syntax node's `code` slot (0: not read yet), so that an operator
// node scans its text only the first time it runs.
inline constexpr uint8_t kNoOperatorCode = 0xFF;  // the code of a text that names no operator
std::optional<BinaryOp> read_binary_op_code(std::string_view text, uint8_t& code);
std::optional<UnaryOp> read_unary_op_code(std::string_view text, uint8_t& code);
inline std::optional<BinaryOp> binary_op_cached(std::string_view text, uint8_t& code) {
    if (code == 0) return read_binary_op_code(text, code);
    if (code == kNoOperatorCode) return std::nullopt;
    return static_cast<BinaryOp>(code - 1);
}
inline std::optional<UnaryOp> unary_op_cached(std::string_view text, uint8_t& code) {
    if (code == 0) return read_unary_op_code(text, code);
    if (code == kNoOperatorCode) return std::nullopt;
    return static_cast<UnaryOp>(code - 1);
}
// The seven arithmetic operators, the only ones with element-wise forms.
bool is_arithmetic_op(BinaryOp op);
bool is_comparison_op(BinaryOp op);

// ---- Decimal primitives ----
// Checked decimal arithmetic with the infinity rules; shared by the number, quantity and
// duration operators and by the aggregates `sum` and `avg`.
Result<Decimal> decimal_add_sub(const Decimal& a, const Decimal& b);
Result<Decimal> decimal_div(const Decimal& a, const Decimal& b);
Result<Decimal> decimal_mul(const Decimal& a, const Decimal& b);
Result<Decimal> decimal_rem(const Decimal& a, const Decimal& b);

// "{} is undefined." with one of "∞ - ∞", "∞ / ∞", "∞ * 0", "∞ % x" (category Value).
ExpressionError undefined_infinity_error(std::string_view what);

// The decimal an int or decimal number value stands for; an internal fault for anything else.
Decimal promote_to_decimal(const Value& number);

// ---- Int division ----
// `//` on ints: exactly the floor of the quotient; none for a zero divisor or the one quotient
// outside 64 bits (most negative int // -1).
inline std::optional<int64_t> int_floor_div(int64_t dividend, int64_t divisor) {
    if (divisor == 0) return std::nullopt;
    if (divisor == -1) {
        if (dividend == INT64_MIN) return std::nullopt;
        return -dividend;
    }
    int64_t quotient = dividend / divisor;
    if (dividend % divisor != 0 && ((dividend < 0) != (divisor < 0))) --quotient;
    return quotient;
}
// `%` on ints: the truncated remainder, with the dividend's sign; none for a zero divisor. A
// divisor of -1 gives 0 without computing most-negative-int % -1, which the hardware traps on.
inline std::optional<int64_t> int_remainder(int64_t dividend, int64_t divisor) {
    if (divisor == 0) return std::nullopt;
    if (divisor == -1) return 0;
    return dividend % divisor;
}

// ---- Number operators (int and decimal operands) ----
Result<Value> op_add_numbers(const Value& left, const Value& right);
Result<Value> op_sub_numbers(const Value& left, const Value& right);
Result<Value> op_mul_numbers(const Value& left, const Value& right);
Result<Value> op_div_numbers(const Value& left, const Value& right);
Result<Value> op_floor_div_numbers(const Value& left, const Value& right);
Result<Value> op_mod_numbers(const Value& left, const Value& right);
Result<Value> op_pow_numbers(const Value& left, const Value& right);

// ---- Comparisons ----
// The six comparisons on two values of one scalar type; ints and decimals compare by value,
// quantities only within one unit. A non-comparison `op` is "Invalid comparison operator".
Result<Value> op_compare(BinaryOp op, const Value& left, const Value& right);
// Whether two quantity units may be combined; `verb` is "add", "subtract", "compare", "divide".
Status check_same_unit(std::string_view verb, const QuantityUnit& left, const QuantityUnit& right);

// ---- Fractions (an int operand counts as n/1) ----
Result<Value> op_compare_fractions(BinaryOp op, const Value& left, const Value& right);
Result<Value> op_fraction_arith(BinaryOp op, const Value& left, const Value& right);
Result<Value> op_fraction_decimal_arith(BinaryOp op, const Value& left, const Value& right);
Result<Value> op_pow_fraction_int(const Value& base, const Value& exponent);

// ---- Unary operators ----
Result<Value> op_neg_number(const Value& operand);
Result<Value> op_unary_plus(const Value& operand);
Result<Value> op_neg_fraction(const Value& operand);
Result<Value> op_factorial(const Value& operand);

}  // namespace yolt
