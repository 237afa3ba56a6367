#pragma once
// Quantities and the ISO 4217 currency table, duration units, and the float view of numeric
// values used by colour interpolation.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

struct CurrencyInfo {
    std::string_view code;
    int minor_units;
};

// The 157 ISO 4217 codes with their minor-unit digits, in alphabetical order of code.
std::span<const CurrencyInfo> currency_table();
// Exact, case-sensitive membership of a three-letter code.
bool is_currency_code(std::string_view code);
// The code's minor-unit digits; 2 for a code that is not in the table.
int currency_minor_units(std::string_view code);
inline int currency_minor_units(CurrencyCode code) { return currency_minor_units(code.text()); }

// "USD" is plain currency (shown with "$"); every other code is money in that code.
QuantityUnit quantity_unit_for_code(CurrencyCode code);
// Decimal places a quantity of the unit keeps: 2, the code's minor units, 3 or 6.
int quantity_places(QuantityUnit unit);
// The quantity rounded half away from zero to its unit's places; an infinite amount fails
// with "{} can't be infinite.".
Result<Quantity> make_quantity(Decimal value, QuantityUnit unit);

// A duration literal's suffix ("ns", "us", "µs", "ms", "s", "min", "h", "d", "w", "mo", "y").
std::optional<DurationUnit> duration_unit_from_suffix(std::string_view text);
// A lower-cased unit word ("nanosecond" ... "year"); plurals are not units.
std::optional<DurationUnit> duration_unit_from_word(std::string_view word);

// Each value as a double: ints, decimals, quantity amounts, fractions, durations in seconds;
// anything else 0.
std::array<double, 3> numeric_triple_as_f64(const Value& a, const Value& b, const Value& c);

}  // namespace yolt
