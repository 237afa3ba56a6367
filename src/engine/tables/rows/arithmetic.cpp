#include "engine/tables/rows/arithmetic.hpp"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "engine/check/type_checker.hpp"
#include "engine/tables/rows/predicates.hpp"
#include "engine/operators/number_arithmetic.hpp"
#include "engine/operators/operators.hpp"
#include "engine/run/evaluator.hpp"

namespace yolt {
namespace {

// One operand over all rows: a constant number, or an int or a decimal per row (an int or
// decimal layout without blanks).
struct Numbers {
    enum class Kind { Constant, Ints, Decimals } kind = Kind::Constant;
    Value constant;
    Elements per_row;
    bool int_valued() const { return kind == Kind::Ints || (kind == Kind::Constant && constant.is_int()); }
};

Numbers per_row_numbers(Elements elements) {
    Numbers numbers;
    numbers.kind = elements.layout() == ElementLayout::Int ? Numbers::Kind::Ints : Numbers::Kind::Decimals;
    numbers.per_row = std::move(elements);
    return numbers;
}

// Calls `f` with a reader of the operand's ints by row (the operand is int valued).
template <class F>
auto with_ints(const Numbers& numbers, F f) {
    if (numbers.kind == Numbers::Kind::Constant) {
        const int64_t constant = numbers.constant.as_int();
        return f([constant](size_t) { return constant; });
    }
    const std::span<const int64_t> items = numbers.per_row.ints();
    return f([items](size_t row) { return items[row]; });
}

// Calls `f` with a reader of the operand's decimals by row, an int taken as its decimal.
template <class F>
auto with_decimals(const Numbers& numbers, F f) {
    if (numbers.kind == Numbers::Kind::Constant) {
        const Decimal constant =
            numbers.constant.is_int() ? Decimal::from_int(numbers.constant.as_int()) : numbers.constant.as_decimal();
        return f([constant](size_t) { return constant; });
    }
    if (numbers.kind == Numbers::Kind::Ints) {
        const std::span<const int64_t> items = numbers.per_row.ints();
        return f([items](size_t row) { return Decimal::from_int(items[row]); });
    }
    const std::span<const Decimal> items = numbers.per_row.decimals();
    return f([items](size_t row) { return items[row]; });
}

// Whether the checked int operation overflowed (as the number operators check it).
bool int_overflows(BinaryOp op, int64_t left, int64_t right, int64_t* result) {
    switch (op) {
        case BinaryOp::Add: return __builtin_add_overflow(left, right, result);
        case BinaryOp::Sub: return __builtin_sub_overflow(left, right, result);
        default: return __builtin_mul_overflow(left, right, result);
    }
}

Result<Decimal> decimal_operation(BinaryOp op, const Decimal& left, const Decimal& right) {
    switch (op) {
        case BinaryOp::Add: return decimal_add_sub(left, right);
        case BinaryOp::Sub: return decimal_add_sub(left, right.negated());
        case BinaryOp::Mul: return decimal_mul(left, right);
        default: return decimal_div(left, right);
    }
}

// The sum (or difference) and the product of two decimals whose mantissas fit in 64 bits,
// where decimal arithmetic gives them exactly and finite: the same alignment, scale and signs
// as `Decimal::add` and `Decimal::mul` without building a `Result` per row. None where the
// operands or the result leave that range; the caller then takes the general operation.
constexpr unsigned __int128 kLimit = Decimal::kMaxMantissa;

inline std::optional<Decimal> quick_decimal_add(const Decimal& a, const Decimal& b, bool subtract) {
    const unsigned __int128 ma = a.mantissa();
    const unsigned __int128 mb = b.mantissa();
    if (((ma | mb) >> 64) != 0) return std::nullopt;  // neither is infinite below 2^64
    const int scale = std::max(a.scale(), b.scale());
    const int shift_a = scale - a.scale();
    const int shift_b = scale - b.scale();
    if (shift_a > 19 || shift_b > 19) return std::nullopt;
    // 10^19 at most: each product is one 64 x 64 -> 128 bit multiplication.
    const unsigned __int128 xa = static_cast<unsigned __int128>(static_cast<uint64_t>(ma)) *
                                 static_cast<uint64_t>(kPow10U128[static_cast<size_t>(shift_a)]);
    const unsigned __int128 xb = static_cast<unsigned __int128>(static_cast<uint64_t>(mb)) *
                                 static_cast<uint64_t>(kPow10U128[static_cast<size_t>(shift_b)]);
    if (xa >= kLimit || xb >= kLimit) return std::nullopt;
    const bool b_negative = b.negative() != subtract;
    if (a.negative() == b_negative) {
        const unsigned __int128 sum = xa + xb;
        if (sum >= kLimit) return std::nullopt;
        return Decimal::from_parts(sum, scale, a.negative());
    }
    // Opposite signs: the larger magnitude's sign, and an exact zero is positive.
    const unsigned __int128 difference = xa < xb ? xb - xa : xa - xb;
    return Decimal::from_parts(difference, scale, difference != 0 && (xa < xb ? b_negative : a.negative()));
}

inline std::optional<Decimal> quick_decimal_mul(const Decimal& a, const Decimal& b) {
    const unsigned __int128 ma = a.mantissa();
    const unsigned __int128 mb = b.mantissa();
    const int scale = a.scale() + b.scale();
    if (((ma | mb) >> 64) != 0 || scale > Decimal::kMaxScale) return std::nullopt;
    const unsigned __int128 product = ma * mb;
    if (product >= kLimit) return std::nullopt;
    return Decimal::from_parts(product, scale, a.negative() != b.negative());
}

// `left op right` in every row; none when a row fails. The outputs are written in row order,
// so they grow without being filled first.
std::optional<Numbers> combine(BinaryOp op, const Numbers& left, const Numbers& right, size_t rows) {
    if (op != BinaryOp::Div && left.int_valued() && right.int_valued()) {
        Items<int64_t> out;
        out.reserve(rows);
        const bool failed = with_ints(left, [&](auto read_left) {
            return with_ints(right, [&](auto read_right) {
                for (size_t row = 0; row < rows; ++row) {
                    int64_t value = 0;
                    if (int_overflows(op, read_left(row), read_right(row), &value)) return true;
                    out.push_back(value);
                }
                return false;
            });
        });
        if (failed) return std::nullopt;
        return per_row_numbers(Elements::from_ints(std::move(out)));
    }
    Items<Decimal> out;
    out.reserve(rows);
    // Each row takes the quick operation where it applies and the general one elsewhere; a
    // row's value is the same either way.
    auto rows_with = [&](auto quick) {
        return with_decimals(left, [&](auto read_left) {
            return with_decimals(right, [&](auto read_right) {
                for (size_t row = 0; row < rows; ++row) {
                    const Decimal a = read_left(row);
                    const Decimal b = read_right(row);
                    if (std::optional<Decimal> value = quick(a, b)) {
                        out.push_back(*value);
                        continue;
                    }
                    Result<Decimal> value = decimal_operation(op, a, b);
                    if (!value.ok()) return true;
                    out.push_back(*value);
                }
                return false;
            });
        });
    };
    bool failed = false;
    switch (op) {
        case BinaryOp::Add:
            failed = rows_with([](const Decimal& a, const Decimal& b) { return quick_decimal_add(a, b, false); });
            break;
        case BinaryOp::Sub:
            failed = rows_with([](const Decimal& a, const Decimal& b) { return quick_decimal_add(a, b, true); });
            break;
        case BinaryOp::Mul:
            failed = rows_with([](const Decimal& a, const Decimal& b) { return quick_decimal_mul(a, b); });
            break;
        default:
            failed = rows_with([](const Decimal&, const Decimal&) { return std::optional<Decimal>(); });
            break;
    }
    if (failed) return std::nullopt;
    return per_row_numbers(Elements::from_decimals(std::move(out)));
}

std::optional<Numbers> numbers_of(const Expr& expr, const TableRowIndex& index, const Environment& env, size_t rows) {
    if (const auto* reference = expr.as<Expr::ColumnRef>()) {
        const Elements* column = index.column(lower_row_name(reference->name));
        if (!column || (column->layout() != ElementLayout::Int && column->layout() != ElementLayout::Decimal) ||
            column->blank_mask().any())
            return std::nullopt;
        return per_row_numbers(*column);
    }
    if (const auto* binary = expr.as<Expr::Binary>()) {
        const std::optional<BinaryOp> op = binary_op_from_text(binary->op);
        if (!op || (*op != BinaryOp::Add && *op != BinaryOp::Sub && *op != BinaryOp::Mul && *op != BinaryOp::Div))
            return std::nullopt;
        const std::optional<Numbers> left = numbers_of(*binary->left, index, env, rows);
        if (!left) return std::nullopt;
        const std::optional<Numbers> right = numbers_of(*binary->right, index, env, rows);
        if (!right) return std::nullopt;
        if (left->kind == Numbers::Kind::Constant && right->kind == Numbers::Kind::Constant) {
            // Constants only: every row would compute the same value.
            Result<Value> value = eval_at(expr, env, nullptr);
            if (!value.ok() || !value->is_number()) return std::nullopt;
            Numbers constant;
            constant.constant = std::move(*value);
            return constant;
        }
        return combine(*op, *left, *right, rows);
    }
    std::optional<Value> constant = constant_operand(expr, env);
    if (!constant || !constant->is_number()) return std::nullopt;
    Numbers numbers;
    numbers.constant = std::move(*constant);
    return numbers;
}

}  // namespace

std::optional<Elements> column_arithmetic(const Expr& expression, const TableRowIndex& index, const Environment& env) {
    const size_t rows = index.table->row_count();
    if (rows == 0 || !expression.as<Expr::Binary>()) return std::nullopt;
    std::optional<Numbers> numbers = numbers_of(expression, index, env, rows);
    if (!numbers || numbers->kind == Numbers::Kind::Constant) return std::nullopt;
    return std::move(numbers->per_row);
}

}  // namespace yolt
