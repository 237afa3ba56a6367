/*
 * Carries numbers between engine values and the arithmetic of the linalg operations, in two
 * parallel ways: exact fractions and decimals. Cells are converted first, the dot product, cross
 * component or elimination then runs on plain vectors of numbers, and the builders wrap the
 * outcome as values again. A NumberClass read from the operands travels beside the numbers,
 * because a Fraction no longer tells whether it came from an int or a decimal. The elimination is
 * written once as a template, with ExactKind and DecimalKind supplying its arithmetic. A failing
 * step ends the call through TRY, and no state is kept between calls.
 */
#include "engine/stdlib/linalg/kernels.hpp"

#include <fmt/format.h>

#include <utility>

#include "engine/values/constructors.hpp"
#include "engine/values/numbers/fraction.hpp"

namespace yolt {
namespace {

ExpressionError not_a_number() { return error_new("linalg works on numbers."); }

// Reads the declared element type, not the cells, so an empty array still has a class.
NumberClass class_of_element_type(Type element_type) {
    if (element_type.kind() == TypeKind::Int) return NumberClass::Int;
    if (element_type.kind() == TypeKind::Fraction) return NumberClass::Fraction;
    return NumberClass::Decimal;
}

// The magnitude of an exact number as the decimal quotient, sign dropped.
Decimal fraction_magnitude(Fraction number) {
    // The sign is dropped after the conversion, so no integer has to be negated. Only the
    // numerator loses its sign, so the result is a magnitude as long as the denominator is
    // positive.
    const Decimal numerator = Decimal::from_int(number.numerator).abs();
    return Decimal::div(numerator, Decimal::from_int(number.denominator)).value_or(Decimal());
}

// The arithmetic of the two ways through the elimination.
struct ExactKind {
    using Number = Fraction;
    static Number one() { return Fraction{1, 1}; }
    static Number zero() { return Fraction{0, 1}; }
    static bool is_zero(const Number& x) { return x.numerator == 0; }
    // Compares rounded quotients, so two fractions closer than a decimal can tell apart count as
    // equal. That can change which row becomes the pivot but not the exactness of the elimination,
    // whose zero test looks at the numerator.
    static bool magnitude_at_most(const Number& a, const Number& b) {
        return Decimal::compare(fraction_magnitude(a), fraction_magnitude(b)) <= 0;
    }
    static Result<Number> sub(const Number& a, const Number& b) { return fraction_sub(a, b); }
    static Result<Number> mul(const Number& a, const Number& b) { return fraction_mul(a, b); }
    static Result<Number> divide_pivot(const Number& a, const Number& pivot) { return fraction_div(a, pivot); }
};

// Each step can round, so a cell that should cancel to 0 may keep a tiny remainder. The threshold
// in is_zero stops such a remainder from becoming a pivot and raising the rank; a magnitude of
// exactly 1e-20 still counts as non-zero.
struct DecimalKind {
    using Number = Decimal;
    static Number one() { return Decimal::from_int(1); }
    static Number zero() { return Decimal(); }
    static bool is_zero(const Number& x) {
        constexpr Decimal kThreshold = Decimal::from_parts(1, 20, false);  // 1e-20
        return Decimal::compare(x.abs(), kThreshold) < 0;
    }
    static bool magnitude_at_most(const Number& a, const Number& b) { return Decimal::compare(a.abs(), b.abs()) <= 0; }
    static Result<Number> sub(const Number& a, const Number& b) { return decimal_sub_or_overflow(a, b); }
    static Result<Number> mul(const Number& a, const Number& b) { return decimal_mul_or_overflow(a, b); }
    static Result<Number> divide_pivot(const Number& a, const Number& pivot) {
        std::optional<Decimal> quotient = Decimal::div(a, pivot);
        if (!quotient) return division_by_zero_error();
        return *quotient;
    }
};

// Needs at least `nrows` rows of at least `ncols` cells each. Example: [[0, 2], [3, 4]] swaps its
// rows (determinant -1), takes pivot 3 (-3), then pivot 2 (-6), which is 0·4 − 2·3. The
// determinant describes the matrix only when it is square. An error returns midway and leaves
// `rows` partly reduced.
template <class Kind>
Result<Elimination<typename Kind::Number>> eliminate(std::vector<std::vector<typename Kind::Number>>& rows,
                                                     size_t nrows, size_t ncols) {
    using Number = typename Kind::Number;
    Number determinant = Kind::one();
    size_t pivots = 0;
    for (size_t column = 0; column < ncols && pivots < nrows; ++column) {
        size_t best = nrows;
        // Rows above `pivots` already own a pivot column, so the search starts below them; taking
        // the largest magnitude keeps the decimal quotients small.
        for (size_t candidate = pivots; candidate < nrows; ++candidate) {
            if (Kind::is_zero(rows[candidate][column])) continue;
            // Ties go to the later row.
            if (best == nrows || Kind::magnitude_at_most(rows[best][column], rows[candidate][column])) best = candidate;
        }
        // Without a pivot the column is passed over and `pivots` stays put, so the next column is
        // searched from the same row. The rank then ends below `ncols`, hence the zero
        // determinant.
        if (best == nrows) {
            determinant = Kind::zero();
            continue;
        }
        // Swapping two rows flips the determinant's sign; the kinds offer no negation, so it is
        // subtracted from zero.
        if (best != pivots) {
            std::swap(rows[best], rows[pivots]);
            determinant = TRY(Kind::sub(Kind::zero(), determinant));
        }
        std::vector<Number>& pivot_row = rows[pivots];
        // A copy, not a reference: the division loop below overwrites this very cell with 1, and
        // the cells after it would then be divided by 1.
        const Number pivot = pivot_row[column];
        determinant = TRY(Kind::mul(determinant, pivot));
        // Runs over the whole row, past `ncols`, which is how an appended right-hand side or
        // identity block takes part in each step.
        for (Number& cell : pivot_row) cell = TRY(Kind::divide_pivot(cell, pivot));
        for (size_t other = 0; other < nrows; ++other) {
            if (other == pivots) continue;
            std::vector<Number>& row = rows[other];
            // Copied for the same reason as the pivot, since the subtraction clears this cell
            // while later cells still need the factor.
            const Number factor = row[column];
            if (Kind::is_zero(factor)) continue;
            for (size_t cell = 0; cell < row.size(); ++cell)
                row[cell] = TRY(Kind::sub(row[cell], TRY(Kind::mul(factor, pivot_row[cell]))));
        }
        ++pivots;
    }
    // Catches the loop ending because the rows ran out: a 2×3 run stops at two pivots without ever
    // meeting a column that lacks one.
    if (pivots < ncols) determinant = Kind::zero();
    return Elimination<Number>{determinant, pivots};
}

ExpressionError dot_length_error(size_t first, size_t second) {
    return error_with(ErrorCategory::Value,
                      fmt::format("linalg::dot needs vectors of the same length ({} vs {}).", first, second));
}

// A value that is neither array nor column gives an empty list rather than an error, so callers
// that need a vector must have settled that beforehand.
template <class Number, class Convert>
Result<std::vector<Number>> convert_cells(const Value& vector, Convert convert) {
    std::vector<Number> numbers;
    const Elements* cells = vector_elements(vector);
    if (!cells) return numbers;
    numbers.reserve(cells->size());
    for (size_t index = 0; index < cells->size(); ++index) numbers.push_back(TRY(convert(cells->at(index))));
    return numbers;
}

// Unlike convert_cells, refuses a value of the wrong kind. Row lengths are taken as they are and
// not compared with each other.
template <class Number, class Convert>
Result<std::vector<std::vector<Number>>> convert_rows(const Value& matrix, Convert convert) {
    if (!matrix.is(ValueKind::Matrix)) return error_with(ErrorCategory::Value, "Expected a matrix.");
    std::vector<std::vector<Number>> rows;
    rows.reserve(matrix.as_matrix().rows.size());
    for (const ValueList& cells : matrix.as_matrix().rows) {
        std::vector<Number>& row = rows.emplace_back();
        row.reserve(cells.size());
        for (const Value& cell : cells) row.push_back(TRY(convert(cell)));
    }
    return rows;
}

}  // namespace

Type number_class_type(NumberClass number_class) {
    switch (number_class) {
        case NumberClass::Int: return Type::int_();
        case NumberClass::Decimal: return Type::decimal();
        case NumberClass::Fraction: return Type::fraction();
    }
    // Reached only by a value outside the three enumerators.
    return Type::decimal();
}

NumberClass number_class_of(const Value& value) {
    if (value.is_int()) return NumberClass::Int;
    if (value.is(ValueKind::Array)) return class_of_element_type(value.as_array().element_type);
    if (value.is(ValueKind::Column)) return class_of_element_type(value.as_column().element_type);
    if (value.is(ValueKind::Matrix)) return class_of_element_type(value.as_matrix().element_type);
    return NumberClass::Decimal;
}

// An int n becomes n/1, so ints and fractions can be mixed in one exact calculation.
Result<Fraction> linalg_number(const Value& cell) {
    if (cell.is_int()) return Fraction{cell.as_int(), 1};
    if (cell.is_decimal()) return fraction_from_decimal(cell.as_decimal());
    if (cell.is(ValueKind::Fraction)) return cell.as_fraction();
    return not_a_number();
}

// The decimal counterpart of linalg_number. A fraction such as 1/3 is rounded here, before any
// arithmetic starts.
Result<Decimal> linalg_decimal(const Value& cell) {
    if (cell.is_int()) return Decimal::from_int(cell.as_int());
    if (cell.is_decimal()) return cell.as_decimal();
    if (cell.is(ValueKind::Fraction)) {
        const Fraction number = cell.as_fraction();
        // A reduced fraction's quotient never exceeds its numerator, so the division fits.
        return Decimal::div(Decimal::from_int(number.numerator), Decimal::from_int(number.denominator)).value_or(Decimal());
    }
    return not_a_number();
}

// The pointer is borrowed from `vector` and must not be used after that value is gone.
const Elements* vector_elements(const Value& vector) {
    if (vector.is(ValueKind::Array)) return &vector.as_array().elements;
    if (vector.is(ValueKind::Column)) return &vector.as_column().elements;
    return nullptr;
}

Result<std::vector<Fraction>> vector_to_fractions(const Value& vector) {
    return convert_cells<Fraction>(vector, linalg_number);
}

Result<std::vector<Decimal>> vector_to_decimals(const Value& vector) {
    return convert_cells<Decimal>(vector, linalg_decimal);
}

Result<FractionRows> matrix_to_fractions(const Value& matrix) { return convert_rows<Fraction>(matrix, linalg_number); }

Result<DecimalRows> matrix_to_decimals(const Value& matrix) { return convert_rows<Decimal>(matrix, linalg_decimal); }

// Turns the empty optional of Decimal into an error, so that callers can chain steps with TRY; the
// two functions below do the same.
Result<Decimal> decimal_add_or_overflow(const Decimal& a, const Decimal& b) {
    std::optional<Decimal> sum = Decimal::add(a, b);
    if (!sum) return overflow_error();
    return *sum;
}

Result<Decimal> decimal_sub_or_overflow(const Decimal& a, const Decimal& b) {
    std::optional<Decimal> difference = Decimal::sub(a, b);
    if (!difference) return overflow_error();
    return *difference;
}

Result<Decimal> decimal_mul_or_overflow(const Decimal& a, const Decimal& b) {
    std::optional<Decimal> product = Decimal::mul(a, b);
    if (!product) return overflow_error();
    return *product;
}

// Every product and partial sum has to fit, not just the final one. [1/2, 1/3] with [2, 3] gives 1
// + 1 = 2; two empty vectors give 0.
Result<Fraction> dot_exact(std::span<const Fraction> a, std::span<const Fraction> b) {
    if (a.size() != b.size()) return dot_length_error(a.size(), b.size());
    Fraction sum{0, 1};
    for (size_t index = 0; index < a.size(); ++index) sum = TRY(fraction_add(sum, TRY(fraction_mul(a[index], b[index]))));
    return sum;
}

Result<Decimal> dot_decimal(std::span<const Decimal> a, std::span<const Decimal> b) {
    if (a.size() != b.size()) return dot_length_error(a.size(), b.size());
    Decimal sum;
    for (size_t index = 0; index < a.size(); ++index)
        sum = TRY(decimal_add_or_overflow(sum, TRY(decimal_mul_or_overflow(a[index], b[index]))));
    return sum;
}

// The indexes are not checked against the spans. For a = (1, 2, 3), b = (4, 5, 6), i = 1, j = 2 it
// gives 2·6 − 3·5 = -3, the first component of the cross product.
Result<Fraction> cross_component_exact(std::span<const Fraction> a, std::span<const Fraction> b, size_t i, size_t j) {
    const Fraction first = TRY(fraction_mul(a[i], b[j]));
    const Fraction second = TRY(fraction_mul(a[j], b[i]));
    return fraction_sub(first, second);
}

Result<Decimal> cross_component_decimal(std::span<const Decimal> a, std::span<const Decimal> b, size_t i, size_t j) {
    const Decimal first = TRY(decimal_mul_or_overflow(a[i], b[j]));
    const Decimal second = TRY(decimal_mul_or_overflow(a[j], b[i]));
    return decimal_sub_or_overflow(first, second);
}

Result<Elimination<Fraction>> eliminate_exact(FractionRows& rows, size_t nrows, size_t ncols) {
    return eliminate<ExactKind>(rows, nrows, ncols);
}

Result<Elimination<Decimal>> eliminate_decimal(DecimalRows& rows, size_t nrows, size_t ncols) {
    return eliminate<DecimalKind>(rows, nrows, ncols);
}

Result<Value> fraction_to_value(Fraction number, NumberClass number_class) {
    switch (number_class) {
        case NumberClass::Int:
            return rational_to_value(number.numerator, number.denominator, true);
        case NumberClass::Decimal:
            return rational_to_value(number.numerator, number.denominator, false);
        case NumberClass::Fraction:
            return Value::fraction(number);
    }
    return Value::fraction(number);
}

Result<Value> decimals_to_array(std::span<const Decimal> numbers) {
    ValueList values;
    values.reserve(numbers.size());
    for (const Decimal& number : numbers) values.push_back(Value::decimal(number.normalized()));
    return make_array(std::move(values), Type::decimal());
}

Result<Value> fractions_to_array(std::span<const Fraction> numbers, NumberClass number_class) {
    ValueList values;
    values.reserve(numbers.size());
    for (const Fraction& number : numbers) values.push_back(TRY(fraction_to_value(number, number_class)));
    // Only the first value is looked at, so the type suits the whole list when all values come out
    // alike. It must be read before the next line moves the list away.
    const Type element_type = values.empty() ? number_class_type(number_class) : static_type_of(values.front());
    return make_array(std::move(values), element_type);
}

Result<Value> fractions_to_matrix(const FractionRows& rows, NumberClass number_class) {
    std::vector<ValueList> cells;
    cells.reserve(rows.size());
    for (const std::vector<Fraction>& row : rows) {
        ValueList& values = cells.emplace_back();
        values.reserve(row.size());
        for (const Fraction& number : row) values.push_back(TRY(fraction_to_value(number, number_class)));
    }
    // Both tests are needed: a matrix may have no rows, or have a first row without cells, and
    // neither has a first value to ask.
    const Type element_type =
        cells.empty() || cells.front().empty() ? number_class_type(number_class) : static_type_of(cells.front().front());
    return make_matrix(element_type, std::move(cells));
}

// Every cell is a decimal, so the type is fixed and empty rows need no special case.
Result<Value> decimals_to_matrix(const DecimalRows& rows) {
    std::vector<ValueList> cells;
    cells.reserve(rows.size());
    for (const std::vector<Decimal>& row : rows) {
        ValueList& values = cells.emplace_back();
        values.reserve(row.size());
        for (const Decimal& number : row) values.push_back(Value::decimal(number.normalized()));
    }
    return make_matrix(Type::decimal(), std::move(cells));
}

}  // namespace yolt
