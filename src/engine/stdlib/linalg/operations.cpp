/*
 * Evaluates the linalg members on argument values. The arithmetic members read the number classes,
 * convert their operands to fractions or decimals, run the kernels on those copies and wrap the
 * outcome in a value of a fitting class. Determinant and rank use elimination directly, while
 * inverse and solve go through shared templates that widen the rows first and read the answer out
 * of the added columns. Transpose, row, col and flatten only rearrange cells, so they ignore the
 * classes and keep the matrix's element type. Errors from conversions and kernels leave each
 * member early through TRY.
 */
#include "engine/stdlib/linalg/operations.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "engine/values/constructors.hpp"
#include "engine/values/numbers/fraction.hpp"

namespace yolt::linalg {
namespace {

bool any_class(Classes classes, NumberClass wanted) {
    return std::find(classes.begin(), classes.end(), wanted) != classes.end();
}

// dot, cross, determinant, trace and rank stay exact unless a decimal takes part.
bool exact_unless_decimal(Classes classes) { return !any_class(classes, NumberClass::Decimal); }

// solve and project are exact only when a fraction takes part and no decimal does.
bool exact_with_fraction(Classes classes) {
    // Ints alone do not count as exact here, because division can leave the whole numbers: solving
    // 3x = 1 with ints runs in decimals, and with a fraction operand it gives 1/3.
    return any_class(classes, NumberClass::Fraction) && !any_class(classes, NumberClass::Decimal);
}

// The pointer is borrowed from the argument, so it must not outlive that value.
Result<const MatrixPayload*> matrix_argument(const Value& value) {
    if (!value.is(ValueKind::Matrix)) return error_with(ErrorCategory::Value, "Expected a matrix.");
    return &value.as_matrix();
}

template <class Number>
Status require_square(const std::vector<std::vector<Number>>& rows, std::string_view member) {
    // Starting from "not empty" makes a matrix without rows fail, so callers may rely on at least
    // one row afterwards. Each row is compared with the row count, which also refuses rows of
    // uneven length.
    bool square = !rows.empty();
    for (const std::vector<Number>& row : rows) square = square && row.size() == rows.size();
    if (square) return {};
    return error_with(ErrorCategory::Value, fmt::format("linalg::{} needs a square matrix.", member));
}

ExpressionError singular_matrix() { return error_with(ErrorCategory::Value, "Matrix is singular."); }

size_t first_row_length(const MatrixPayload& matrix) { return matrix.rows.empty() ? 0 : matrix.rows.front().size(); }

// The index must be below size, since the write is unchecked.
template <class Number>
std::vector<Number> identity_row(size_t size, size_t index, Number zero, Number one) {
    std::vector<Number> row(size, zero);
    row[index] = one;
    return row;
}

// The matrix with the identity's rows appended, reduced, and the right half read back.
template <class Number, class Eliminate>
Result<std::vector<std::vector<Number>>> invert(std::vector<std::vector<Number>> rows, Number zero, Number one,
                                                Eliminate eliminate) {
    // The shape must be tested before the rows are widened, since afterwards each row holds 2 *
    // size cells and would no longer look square.
    TRY_STATUS(require_square(rows, "inverse"));
    const size_t size = rows.size();
    // For [[2, 0], [0, 4]] the rows become [2, 0, 1, 0] and [0, 4, 0, 1]. Reduction turns them
    // into [1, 0, 1/2, 0] and [0, 1, 0, 1/4], whose right half is the inverse.
    for (size_t index = 0; index < size; ++index) {
        std::vector<Number> extra = identity_row(size, index, zero, one);
        rows[index].insert(rows[index].end(), extra.begin(), extra.end());
    }
    // The column count passed is size, not the widened 2 * size. Counted over the appended
    // identity as well, the rank would be size for every matrix, and the singular test below could
    // not fire.
    const auto reduced = TRY(eliminate(rows, size, size));
    if (reduced.rank < size) return singular_matrix();
    for (std::vector<Number>& row : rows) row.erase(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(size));
    return rows;
}

// Appends the right-hand side as one more column and reduces, after which row i ends in the value
// of unknown i. For [[2, 1], [1, 3]] with 5 and 10 the rows end as [1, 0, 1] and [0, 1, 3], so the
// solution is 1, 3.
template <class Number, class Eliminate>
Result<std::vector<Number>> solve_rows(std::vector<std::vector<Number>> rows, const std::vector<Number>& rhs,
                                       Eliminate eliminate) {
    TRY_STATUS(require_square(rows, "solve"));
    const size_t size = rows.size();
    // This has to come before the loop below, which reads one right-hand value per row without a
    // bounds check.
    if (rhs.size() != size)
        return error_with(ErrorCategory::Value,
                          fmt::format("linalg::solve needs {} right-hand values, got {}.", size, rhs.size()));
    for (size_t index = 0; index < size; ++index) rows[index].push_back(rhs[index]);
    const auto reduced = TRY(eliminate(rows, size, size));
    if (reduced.rank < size) return singular_matrix();
    std::vector<Number> solution;
    solution.reserve(size);
    // Index size is the appended column, just past the square part.
    for (const std::vector<Number>& row : rows) solution.push_back(row[size]);
    return solution;
}

ExpressionError onto_zero_vector() { return error_with(ErrorCategory::Value, "linalg::project onto a zero vector."); }

}  // namespace

Result<Value> dot(std::span<Value> args, Classes classes) {
    if (exact_unless_decimal(classes)) {
        const std::vector<Fraction> a = TRY(vector_to_fractions(args[0]));
        const std::vector<Fraction> b = TRY(vector_to_fractions(args[1]));
        const Fraction sum = TRY(dot_exact(a, b));
        // Products and sums of ints are whole, so the fraction sum converts back to an int. One
        // fraction operand makes the result a fraction even when it is whole: [1/2] with [2] gives
        // 1 as a fraction.
        const bool whole = classes[0] == NumberClass::Int && classes[1] == NumberClass::Int;
        return fraction_to_value(sum, whole ? NumberClass::Int : NumberClass::Fraction);
    }
    const std::vector<Decimal> a = TRY(vector_to_decimals(args[0]));
    const std::vector<Decimal> b = TRY(vector_to_decimals(args[1]));
    return Value::decimal(TRY(dot_decimal(a, b)).normalized());
}

Result<Value> cross(std::span<Value> args, Classes classes) {
    // Index pairs for components 0, 1 and 2, each standing for a[i] * b[j] - a[j] * b[i]. The
    // middle pair is {2, 0} and not {0, 2}, since swapping the two flips that component's sign.
    static constexpr std::pair<size_t, size_t> kComponents[] = {{1, 2}, {2, 0}, {0, 1}};
    const ExpressionError shape = error_with(ErrorCategory::Value, "linalg::cross needs two vectors of 3 elements.");
    if (exact_unless_decimal(classes)) {
        const std::vector<Fraction> a = TRY(vector_to_fractions(args[0]));
        const std::vector<Fraction> b = TRY(vector_to_fractions(args[1]));
        // The lengths must be known before the loop, as the pairs index up to element 2.
        if (a.size() != 3 || b.size() != 3) return shape;
        std::vector<Fraction> result;
        for (auto [i, j] : kComponents) result.push_back(TRY(cross_component_exact(a, b, i, j)));
        return fractions_to_array(result, any_class(classes, NumberClass::Fraction) ? NumberClass::Fraction : NumberClass::Int);
    }
    const std::vector<Decimal> a = TRY(vector_to_decimals(args[0]));
    const std::vector<Decimal> b = TRY(vector_to_decimals(args[1]));
    if (a.size() != 3 || b.size() != 3) return shape;
    std::vector<Decimal> result;
    for (auto [i, j] : kComponents) result.push_back(TRY(cross_component_decimal(a, b, i, j)));
    return decimals_to_array(result);
}

// Scales onto by (a · onto) / (onto · onto). For a = (3, 4) and onto = (2, 0) the factor is 6 / 4
// = 1.5 and the result (3, 0). Int vectors take the decimal way, because the factor need not be
// whole.
Result<Value> project(std::span<Value> args, Classes classes) {
    if (exact_with_fraction(classes)) {
        const std::vector<Fraction> a = TRY(vector_to_fractions(args[0]));
        const std::vector<Fraction> onto = TRY(vector_to_fractions(args[1]));
        const Fraction along = TRY(dot_exact(a, onto));
        const Fraction length = TRY(dot_exact(onto, onto));
        // There is no separate zero test: onto · onto is 0 when all its cells are 0, and the
        // division then yields no factor.
        Result<Fraction> factor = fraction_div(along, length);
        if (!factor.ok()) return onto_zero_vector();
        std::vector<Fraction> result;
        result.reserve(onto.size());
        for (const Fraction& cell : onto) result.push_back(TRY(fraction_mul(cell, *factor)));
        return fractions_to_array(result, NumberClass::Fraction);
    }
    const std::vector<Decimal> a = TRY(vector_to_decimals(args[0]));
    const std::vector<Decimal> onto = TRY(vector_to_decimals(args[1]));
    const Decimal along = TRY(dot_decimal(a, onto));
    const Decimal length = TRY(dot_decimal(onto, onto));
    std::optional<Decimal> factor = Decimal::div(along, length);
    if (!factor) return onto_zero_vector();
    std::vector<Decimal> result;
    result.reserve(onto.size());
    for (const Decimal& cell : onto) result.push_back(TRY(decimal_mul_or_overflow(cell, *factor)));
    return decimals_to_array(result);
}

Result<Value> identity(std::span<Value> args, Classes) {
    // Bounds the work and memory, as the cells grow with the square of the size: 1000 already
    // means a million.
    static constexpr int64_t kMaxSize = 1000;
    if (!args[0].is_int() || args[0].as_int() < 1 || args[0].as_int() > kMaxSize)
        return error_with(ErrorCategory::Value, "linalg::identity's size must be 1 to 1000.");
    const auto size = static_cast<size_t>(args[0].as_int());
    FractionRows rows;
    rows.reserve(size);
    // The cells are built as fractions over 1 and turned into ints by the conversion below.
    for (size_t index = 0; index < size; ++index) rows.push_back(identity_row(size, index, Fraction{0, 1}, Fraction{1, 1}));
    return fractions_to_matrix(rows, NumberClass::Int);
}

// Cell (r, c) moves to (c, r), so 2 rows of 3 become 3 rows of 2. Column indexes come from the
// first row and are used unchecked on the others, which relies on rows of equal length. A matrix
// without rows gives no rows.
Result<Value> transpose(std::span<Value> args, Classes) {
    const MatrixPayload& matrix = *TRY(matrix_argument(args[0]));
    const size_t columns = first_row_length(matrix);
    std::vector<ValueList> rows(columns);
    for (size_t column = 0; column < columns; ++column) {
        rows[column].reserve(matrix.rows.size());
        for (const ValueList& source : matrix.rows) rows[column].push_back(source[column]);
    }
    return make_matrix(matrix.element_type, std::move(rows));
}

Result<Value> determinant(std::span<Value> args, Classes classes) {
    if (exact_unless_decimal(classes)) {
        FractionRows rows = TRY(matrix_to_fractions(args[0]));
        TRY_STATUS(require_square(rows, "determinant"));
        // Elimination works on the converted copy, so the argument stays as it was.
        const Elimination<Fraction> reduced = TRY(eliminate_exact(rows, rows.size(), rows.size()));
        // The class of the matrix carries over. Fractions may appear on the way, yet an int matrix
        // ends whole: [[2, 1], [1, 3]] has pivots 2 and 5/2, and their product is 5.
        return fraction_to_value(reduced.determinant, classes[0]);
    }
    DecimalRows rows = TRY(matrix_to_decimals(args[0]));
    TRY_STATUS(require_square(rows, "determinant"));
    const Elimination<Decimal> reduced = TRY(eliminate_decimal(rows, rows.size(), rows.size()));
    return Value::decimal(reduced.determinant.normalized());
}

Result<Value> inverse(std::span<Value> args, Classes classes) {
    // Only a fraction matrix is inverted exactly. An int matrix goes the decimal way, since its
    // inverse is seldom whole: [[2]] gives 0.5.
    if (classes[0] == NumberClass::Fraction) {
        const FractionRows inverted =
            TRY(invert(TRY(matrix_to_fractions(args[0])), Fraction{0, 1}, Fraction{1, 1}, eliminate_exact));
        return fractions_to_matrix(inverted, NumberClass::Fraction);
    }
    const DecimalRows inverted =
        TRY(invert(TRY(matrix_to_decimals(args[0])), Decimal(), Decimal::from_int(1), eliminate_decimal));
    return decimals_to_matrix(inverted);
}

Result<Value> solve(std::span<Value> args, Classes classes) {
    // A fraction in either operand is enough, so an int matrix with a fraction right-hand side is
    // solved exactly.
    if (exact_with_fraction(classes)) {
        FractionRows rows = TRY(matrix_to_fractions(args[0]));
        const std::vector<Fraction> rhs = TRY(vector_to_fractions(args[1]));
        const std::vector<Fraction> solution = TRY(solve_rows(std::move(rows), rhs, eliminate_exact));
        return fractions_to_array(solution, NumberClass::Fraction);
    }
    DecimalRows rows = TRY(matrix_to_decimals(args[0]));
    const std::vector<Decimal> rhs = TRY(vector_to_decimals(args[1]));
    const std::vector<Decimal> solution = TRY(solve_rows(std::move(rows), rhs, eliminate_decimal));
    return decimals_to_array(solution);
}

Result<Value> trace(std::span<Value> args, Classes classes) {
    if (exact_unless_decimal(classes)) {
        const FractionRows rows = TRY(matrix_to_fractions(args[0]));
        TRY_STATUS(require_square(rows, "trace"));
        Fraction sum{0, 1};
        // Reading [index][index] depends on the square check above.
        for (size_t index = 0; index < rows.size(); ++index) sum = TRY(fraction_add(sum, rows[index][index]));
        return fraction_to_value(sum, classes[0]);
    }
    const DecimalRows rows = TRY(matrix_to_decimals(args[0]));
    TRY_STATUS(require_square(rows, "trace"));
    Decimal sum;
    for (size_t index = 0; index < rows.size(); ++index) sum = TRY(decimal_add_or_overflow(sum, rows[index][index]));
    return Value::decimal(sum.normalized());
}

Result<Value> rank(std::span<Value> args, Classes classes) {
    if (exact_unless_decimal(classes)) {
        FractionRows rows = TRY(matrix_to_fractions(args[0]));
        // Rank is defined for any shape, so no square check is made and the column count is taken
        // separately. The empty test keeps front() from being called on no rows.
        const size_t columns = rows.empty() ? 0 : rows.front().size();
        const Elimination<Fraction> reduced = TRY(eliminate_exact(rows, rows.size(), columns));
        return Value::integer(static_cast<int64_t>(reduced.rank));
    }
    DecimalRows rows = TRY(matrix_to_decimals(args[0]));
    const size_t columns = rows.empty() ? 0 : rows.front().size();
    const Elimination<Decimal> reduced = TRY(eliminate_decimal(rows, rows.size(), columns));
    return Value::integer(static_cast<int64_t>(reduced.rank));
}

Result<Value> row(std::span<Value> args, Classes) {
    const MatrixPayload& matrix = *TRY(matrix_argument(args[0]));
    const int64_t index = args[1].as_int();
    const auto count = static_cast<int64_t>(matrix.rows.size());
    // Indexes count from 0, and a negative one is refused instead of counting back from the end.
    // The test runs on signed numbers, before the cast to size_t.
    if (index < 0 || index >= count)
        return error_with(ErrorCategory::Index,
                          fmt::format("linalg::row: no row {} in a matrix of {} rows.", index, count));
    return make_array(matrix.rows[static_cast<size_t>(index)], matrix.element_type);
}

Result<Value> col(std::span<Value> args, Classes) {
    const MatrixPayload& matrix = *TRY(matrix_argument(args[0]));
    const int64_t index = args[1].as_int();
    // A matrix without rows counts as having 0 columns, so every index is refused.
    const auto count = static_cast<int64_t>(first_row_length(matrix));
    if (index < 0 || index >= count)
        return error_with(ErrorCategory::Index,
                          fmt::format("linalg::col: no column {} in a matrix of {} columns.", index, count));
    ValueList cells;
    cells.reserve(matrix.rows.size());
    for (const ValueList& source : matrix.rows) cells.push_back(source[static_cast<size_t>(index)]);
    return make_array(std::move(cells), matrix.element_type);
}

Result<Value> flatten(std::span<Value> args, Classes) {
    const MatrixPayload& matrix = *TRY(matrix_argument(args[0]));
    ValueList cells;
    cells.reserve(matrix.rows.size() * first_row_length(matrix));
    // Cells come out row by row: [[1, 2], [3, 4]] gives 1, 2, 3, 4.
    for (const ValueList& source : matrix.rows) cells.insert(cells.end(), source.begin(), source.end());
    return make_array(std::move(cells), matrix.element_type);
}

}  // namespace yolt::linalg
