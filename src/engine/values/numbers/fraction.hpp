#pragma once
// Exact rational arithmetic of `Fraction` values: 128-bit intermediates, always reduced with a
// positive denominator. Failures carry no position.
#include <cstdint>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// Reduces n/d; a zero denominator is the division-by-zero error, a reduced part outside the
// signed 64-bit range the overflow error.
Result<Fraction> make_fraction(__int128 numerator, __int128 denominator);

Result<Fraction> fraction_add(Fraction a, Fraction b);
Result<Fraction> fraction_sub(Fraction a, Fraction b);
Result<Fraction> fraction_mul(Fraction a, Fraction b);
Result<Fraction> fraction_div(Fraction a, Fraction b);
Result<Fraction> fraction_pow(Fraction base, int64_t exponent);

// The exact fraction of a decimal (0.5 is 1/2).
Result<Fraction> fraction_from_decimal(const Decimal& value);

// A linear-algebra scalar as a value: exact results stay int or fraction, inexact ones become
// the decimal quotient with trailing zeros removed. The caller passes n/d reduced, d != 0.
Result<Value> rational_to_value(int64_t numerator, int64_t denominator, bool exact);

}  // namespace yolt
