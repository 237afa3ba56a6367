// The unit table of `engineering::convert`: 76 symbols in ten dimensions, the metric prefixes,
// and the three temperature scales, which convert through kelvin. All arithmetic is decimal.
#include <fmt/format.h>

#include <array>
#include <string>
#include <vector>

#include "engine/stdlib/engineering/module.hpp"
#include "engine/stdlib/math/module.hpp"

namespace yolt {
namespace {

struct UnitRow {
    std::string_view symbol;
    std::string_view dimension;
    std::string_view factor;  // in the dimension's base unit, as decimal text
    bool takes_prefix;
};

// Base units: metre, kilogram, second, metre per second, square metre, cubic metre, pascal,
// joule, watt; the temperature units have the factor 1 and convert through kelvin. Single
// letters are easy to misread: `h` is horsepower (the hour is `hr`), `d` the day, `c` the
// 4.184-joule calorie, `e` the erg, `p` the pascal, `t` the tonne, `at` the atmosphere.
constexpr UnitRow kUnitRows[] = {
    {"m", "length", "1", true},
    {"ang", "length", "0.0000000001", true},
    {"in", "length", "0.0254", false},
    {"ft", "length", "0.3048", false},
    {"yd", "length", "0.9144", false},
    {"mi", "length", "1609.344", false},
    {"Nmi", "length", "1852", false},
    {"g", "mass", "0.001", true},
    {"t", "mass", "1000", true},
    {"ozm", "mass", "0.028349523125", false},
    {"lbm", "mass", "0.45359237", false},
    {"stone", "mass", "6.35029318", false},
    {"ton", "mass", "907.18474", false},
    {"LTON", "mass", "1016.0469088", false},
    {"uk_ton", "mass", "1016.0469088", false},
    {"s", "time", "1", true},
    {"sec", "time", "1", true},
    {"mn", "time", "60", false},
    {"min", "time", "60", false},
    {"hr", "time", "3600", false},
    {"d", "time", "86400", false},
    {"day", "time", "86400", false},
    {"yr", "time", "31557600", false},
    {"m/s", "speed", "1", true},
    {"m/sec", "speed", "1", true},
    {"m/h", "speed", "0.000277777777777777777777777778", true},
    {"m/hr", "speed", "0.000277777777777777777777777778", true},
    {"mph", "speed", "0.44704", false},
    {"kn", "speed", "0.514444444444444444444444444444", false},
    {"m2", "area", "1", false},
    {"ft2", "area", "0.09290304", false},
    {"uk_acre", "area", "4046.8564224", false},
    {"ha", "area", "10000", false},
    {"mi2", "area", "2589988.110336", false},
    {"m3", "volume", "1", false},
    {"L", "volume", "0.001", true},
    {"l", "volume", "0.001", true},
    {"lt", "volume", "0.001", true},
    {"tsp", "volume", "0.00000492892159375", false},
    {"tbs", "volume", "0.00001478676478125", false},
    {"cup", "volume", "0.0002365882365", false},
    {"pt", "volume", "0.000473176473", false},
    {"us_pt", "volume", "0.000473176473", false},
    {"qt", "volume", "0.000946352946", false},
    {"gal", "volume", "0.003785411784", false},
    {"uk_gal", "volume", "0.00454609", false},
    {"barrel", "volume", "0.158987294928", false},
    {"Pa", "pressure", "1", true},
    {"p", "pressure", "1", true},
    {"mmHg", "pressure", "133.322368421", true},
    {"Torr", "pressure", "133.322368421", false},
    {"psi", "pressure", "6894.75729316836", false},
    {"bar", "pressure", "100000", true},
    {"atm", "pressure", "101325", true},
    {"at", "pressure", "101325", true},
    {"J", "energy", "1", true},
    {"e", "energy", "0.0000001", true},
    {"eV", "energy", "0.000000000000000000160217653", true},
    {"ev", "energy", "0.000000000000000000160217653", true},
    {"c", "energy", "4.184", true},
    {"cal", "energy", "4.1868", true},
    {"Wh", "energy", "3600", true},
    {"wh", "energy", "3600", true},
    {"BTU", "energy", "1055.05585262", false},
    {"btu", "energy", "1055.05585262", false},
    {"W", "power", "1", true},
    {"w", "power", "1", true},
    {"PS", "power", "735.49875", false},
    {"HP", "power", "745.69987158227", false},
    {"h", "power", "745.69987158227", false},
    {"K", "temperature", "1", true},
    {"kel", "temperature", "1", true},
    {"C", "temperature", "1", false},
    {"cel", "temperature", "1", false},
    {"F", "temperature", "1", false},
    {"fah", "temperature", "1", false},
};
// Adding or removing a row stops the build until this count is changed with it.
static_assert(std::size(kUnitRows) == 76);

// A metric prefix as a power of ten. The letters are case-sensitive and each occurs once in the
// list, which lets the search in resolve_unit stop at its first match.
struct Prefix {
    char letter;
    int exponent;
};

// `da` (10) has two letters and is matched apart.
constexpr Prefix kPrefixes[] = {
    {'Y', 24}, {'Z', 21}, {'E', 18}, {'P', 15}, {'T', 12}, {'G', 9},   {'M', 6},   {'k', 3},   {'h', 2},
    {'d', -1}, {'c', -2}, {'m', -3}, {'u', -6}, {'n', -9}, {'p', -12}, {'f', -15}, {'a', -18},
};

// An exact, case-sensitive match: `C` is a temperature and `c` an energy. The pointer leads into
// the constant table, so it stays valid for the whole run; an unknown symbol gives null.
const UnitRow* lookup_unit(std::string_view symbol) {
    for (const UnitRow& row : kUnitRows)
        if (row.symbol == symbol) return &row;
    return nullptr;
}

// Null covers two cases: no such unit, and a unit that refuses prefixes. `kft` fails on the
// second, since `ft` is in the table but takes none.
const UnitRow* prefixable_unit(std::string_view symbol) {
    const UnitRow* row = lookup_unit(symbol);
    return row && row->takes_prefix ? row : nullptr;
}

// 10^exponent: a whole number for a positive exponent, 1 / 10^-exponent for a negative one.
Decimal power_of_ten(int exponent) {
    // The second argument is the number of decimal places: exponent 3 gives 1000 with 0 places,
    // and exponent -3 gives 1 with 3 places, 0.001. The positive side indexes a table of powers,
    // and the prefixes here reach at most 24.
    if (exponent >= 0) return Decimal::from_parts(kPow10U128[static_cast<size_t>(exponent)], 0, false);
    return Decimal::from_parts(1, -exponent, false);
}

// Folds the prefix into the factor, so later steps need not know about it: `mg` becomes 0.001 *
// 0.001 = 0.000001 kilograms. The base symbol is passed on without the prefix, so that `mK` is
// still recognised as kelvin.
Result<std::optional<EngineeringUnit>> prefixed(const UnitRow& row, std::string_view base_symbol,
                                                int exponent) {
    const Decimal factor =
        TRY(checked_decimal(Decimal::mul(*Decimal::parse(row.factor), power_of_ten(exponent))));
    return std::optional<EngineeringUnit>(EngineeringUnit{row.dimension, factor, base_symbol});
}

bool is_celsius(std::string_view symbol) { return symbol == "C" || symbol == "cel"; }
bool is_fahrenheit(std::string_view symbol) { return symbol == "F" || symbol == "fah"; }

// Parsed once, on first use, and shared by both temperature directions so that they use the same
// offset.
const Decimal& zero_celsius() {
    static const Decimal kelvin = *Decimal::parse("273.15");
    return kelvin;
}

// Any symbol that is neither Celsius nor Fahrenheit counts as kelvin and passes through unchanged.
// Fahrenheit multiplies by 5 before dividing by 9, which keeps exact cases exact: 212 gives 180,
// 900, 100 and then 373.15, while 5 / 9 taken first would already be rounded.
Result<Decimal> temperature_to_kelvin(const Decimal& x, std::string_view symbol) {
    if (is_celsius(symbol)) return checked_decimal(Decimal::add(x, zero_celsius()));
    if (!is_fahrenheit(symbol)) return x;
    const Decimal above = TRY(checked_decimal(Decimal::sub(x, Decimal::from_int(32))));
    const Decimal scaled = TRY(checked_decimal(Decimal::mul(above, Decimal::from_int(5))));
    return checked_decimal(
        Decimal::add(TRY(checked_decimal(Decimal::div(scaled, Decimal::from_int(9)))), zero_celsius()));
}

// The same steps undone in reverse order: 373.15 gives 100, 900, 180 and then 212 for Fahrenheit.
Result<Decimal> temperature_from_kelvin(const Decimal& k, std::string_view symbol) {
    if (is_celsius(symbol)) return checked_decimal(Decimal::sub(k, zero_celsius()));
    if (!is_fahrenheit(symbol)) return k;
    const Decimal above = TRY(checked_decimal(Decimal::sub(k, zero_celsius())));
    const Decimal scaled = TRY(checked_decimal(Decimal::mul(above, Decimal::from_int(9))));
    return checked_decimal(Decimal::add(TRY(checked_decimal(Decimal::div(scaled, Decimal::from_int(5)))),
                                        Decimal::from_int(32)));
}

// Keeps two failures apart: an overflow in resolve_unit is passed on as it is, and an unknown
// symbol becomes a value error that names it.
Result<EngineeringUnit> require_unit(std::string_view symbol) {
    const std::optional<EngineeringUnit> unit = TRY(resolve_unit(symbol));
    if (!unit)
        return error_with(ErrorCategory::Value,
                          fmt::format("engineering::convert doesn't know the unit {}.", symbol));
    return *unit;
}

const std::string& text_of(const Value& value) {
    static const std::string kNoText;
    return value.is(ValueKind::Text) ? value.as_text() : kNoText;
}

}  // namespace

// A symbol of the table is never read as a prefix and a unit (`ha` is the hectare, `min` the
// minute); only the other symbols are tried as `da` or a one-letter prefix before a unit that
// takes one. Prefix letters are ASCII, so a cut never falls inside a character.
Result<std::optional<EngineeringUnit>> resolve_unit(std::string_view symbol) {
    // The result holds the row's own symbol, not the caller's view, so it stays valid after the
    // caller's string is gone.
    if (const UnitRow* row = lookup_unit(symbol))
        return std::optional<EngineeringUnit>(
            EngineeringUnit{row->dimension, *Decimal::parse(row->factor), row->symbol});
    // Also keeps an empty symbol away from front() and substr(1) below.
    if (symbol.size() < 2) return std::optional<EngineeringUnit>();
    // `da` goes before the single letters, so `dat` is ten tonnes and not a tenth of `at`. When no
    // unit follows it, the search goes on: `dang` leaves `ng`, which is unknown, and is then read
    // as `d` and `ang`.
    if (symbol.size() >= 3 && symbol.starts_with("da"))
        if (const UnitRow* row = prefixable_unit(symbol.substr(2))) return prefixed(*row, row->symbol, 1);
    for (const Prefix& prefix : kPrefixes) {
        if (symbol.front() != prefix.letter) continue;
        if (const UnitRow* row = prefixable_unit(symbol.substr(1)))
            return prefixed(*row, row->symbol, prefix.exponent);
        // No other prefix has this letter, so the symbol is unknown once the rest fails to match.
        break;
    }
    return std::optional<EngineeringUnit>();
}

// Goes through the dimension's base unit: multiply by the source factor, then divide by the target
// factor. 3 `ft` to `in` is 0.9144 metres, then 0.9144 / 0.0254 = 36.
Result<Value> engineering_convert(std::span<Value> args) {
    const Value& number = args[0];
    const Decimal value = number.is_int() ? Decimal::from_int(number.as_int())
                                          : (number.is_decimal() ? number.as_decimal() : Decimal());
    const std::string& from = text_of(args[1]);
    const std::string& to = text_of(args[2]);
    const EngineeringUnit source = TRY(require_unit(from));
    const EngineeringUnit target = TRY(require_unit(to));
    // Factors of different dimensions count different base units, so this test has to come before
    // the arithmetic.
    if (source.dimension != target.dimension)
        return error_with(ErrorCategory::Value,
                          fmt::format("engineering::convert can't turn {} ({}) into {} ({}).", from,
                                      source.dimension, to, target.dimension));
    Decimal result = TRY(checked_decimal(Decimal::mul(value, source.factor)));
    // Scales with different zero points need an offset as well as a factor. It is applied between
    // the two factor steps, where prefixes are already removed: 500 `mK` to `C` is 0.5 kelvin,
    // then -272.65.
    if (source.dimension == "temperature")
        result = TRY(temperature_from_kelvin(TRY(temperature_to_kelvin(result, source.base_symbol)),
                                             target.base_symbol));
    result = TRY(checked_decimal(Decimal::div(result, target.factor)));
    // Rounding waits until the end, so the steps before it keep their full precision. A result
    // smaller in size than half of 10^-20 becomes 0.
    return Value::decimal(result.round(20, RoundingMode::HalfEven).normalized());
}

}  // namespace yolt
