#pragma once
// What the linalg operations share: cells turned into exact fractions or decimals, the
// overflow-guarded decimal steps, the dot product, the cross-product component, the
// Gauss-Jordan elimination behind determinant, inverse, solve and rank, and the builders that
// turn lists of numbers back into values. Errors carry no position.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/numbers/decimal.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The kind of number an operand holds, read from its value: it decides between the exact
// and the decimal way, and how exact results become values.
enum class NumberClass : uint8_t { Int, Decimal, Fraction };

// The class of one argument value: an int or a decimal by its kind, a collection by its
// element type's name (`int`, `fraction`, anything else decimal), any other value decimal.
NumberClass number_class_of(const Value& value);
// `int`, `decimal` or `fraction`.
Type number_class_type(NumberClass number_class);

using FractionRows = std::vector<std::vector<Fraction>>;
using DecimalRows = std::vector<std::vector<Decimal>>;

// "linalg works on numbers." for a cell that is not an int, a decimal or a fraction.
Result<Fraction> linalg_number(const Value& cell);
Result<Decimal> linalg_decimal(const Value& cell);

// The cells of an array or column; null for any other value (which counts as no cells).
const Elements* vector_elements(const Value& vector);
// A vector's cells converted in order; the first failing cell's error wins.
Result<std::vector<Fraction>> vector_to_fractions(const Value& vector);
Result<std::vector<Decimal>> vector_to_decimals(const Value& vector);
// A matrix converted row by row; "Expected a matrix." for any other value.
Result<FractionRows> matrix_to_fractions(const Value& matrix);
Result<DecimalRows> matrix_to_decimals(const Value& matrix);

// The decimal result, or the overflow error.
Result<Decimal> decimal_add_or_overflow(const Decimal& a, const Decimal& b);
Result<Decimal> decimal_sub_or_overflow(const Decimal& a, const Decimal& b);
Result<Decimal> decimal_mul_or_overflow(const Decimal& a, const Decimal& b);

// "linalg::dot needs vectors of the same length ({} vs {})." when the lengths differ.
Result<Fraction> dot_exact(std::span<const Fraction> a, std::span<const Fraction> b);
Result<Decimal> dot_decimal(std::span<const Decimal> a, std::span<const Decimal> b);

// a[i]·b[j] − a[j]·b[i].
Result<Fraction> cross_component_exact(std::span<const Fraction> a, std::span<const Fraction> b, size_t i, size_t j);
Result<Decimal> cross_component_decimal(std::span<const Decimal> a, std::span<const Decimal> b, size_t i, size_t j);

template <class Number>
struct Elimination {
    Number determinant;
    size_t rank = 0;
};

// Gauss-Jordan elimination in place over the first `ncols` columns (later columns are carried
// along): after a full-rank run, row i has 1 in column i and 0 in the other pivot columns.
// The decimal kind treats magnitudes below 1e-20 as zero.
Result<Elimination<Fraction>> eliminate_exact(FractionRows& rows, size_t nrows, size_t ncols);
Result<Elimination<Decimal>> eliminate_decimal(DecimalRows& rows, size_t nrows, size_t ncols);

// Under `Int` a whole fraction becomes an int (others stay fractions); under `Decimal` the
// normalised quotient; under `Fraction` it stays a fraction, even a whole one.
Result<Value> fraction_to_value(Fraction number, NumberClass number_class);
// Arrays and matrices of numbers. The element type is the first value's type, or the class's
// own type when there is no value.
Result<Value> decimals_to_array(std::span<const Decimal> numbers);
Result<Value> fractions_to_array(std::span<const Fraction> numbers, NumberClass number_class);
Result<Value> fractions_to_matrix(const FractionRows& rows, NumberClass number_class);
Result<Value> decimals_to_matrix(const DecimalRows& rows);

}  // namespace yolt
