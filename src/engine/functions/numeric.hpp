#pragma once
// abs, fraction and round, and the decimal square root behind the modulus of a complex number.
#include "engine/ground/error.hpp"
#include "engine/values/decimal.hpp"

namespace yolt {

// The square root of a non-negative decimal, to the decimal type's precision.
Decimal decimal_sqrt(const Decimal& value);

}  // namespace yolt
