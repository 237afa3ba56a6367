// The math module's number functions: trigonometric, hyperbolic, exponential, logarithmic and
// root functions in decimals, and erf, erfc, gamma and lgamma in binary floating point.
#include "engine/stdlib/math/module.hpp"
#include "engine/values/numbers/decimal_elementary.hpp"
#include "engine/values/numbers/special_functions.hpp"

namespace yolt {
namespace {

template <Result<Decimal> (*F)(const Decimal&)>
Result<Decimal> unary(std::span<const Decimal> args) {
    return F(args[0]);
}

template <Result<Decimal> (*F)(const Decimal&, const Decimal&)>
Result<Decimal> binary(std::span<const Decimal> args) {
    return F(args[0], args[1]);
}

struct NumberRow {
    const char* name;
    uint32_t arity;
    MathNumberKernel kernel;
};

// In the module's order. atan2 takes y first; log takes the value, then the base.
const NumberRow kNumberRows[] = {
    {"sin", 1, unary<elementary::sin>},
    {"cos", 1, unary<elementary::cos>},
    {"tan", 1, unary<elementary::tan>},
    {"asin", 1, unary<elementary::asin>},
    {"acos", 1, unary<elementary::acos>},
    {"atan", 1, unary<elementary::atan>},
    {"atan2", 2, binary<elementary::atan2>},
    {"radians", 1, unary<elementary::radians>},
    {"degrees", 1, unary<elementary::degrees>},
    {"sinh", 1, unary<elementary::sinh>},
    {"cosh", 1, unary<elementary::cosh>},
    {"tanh", 1, unary<elementary::tanh>},
    {"asinh", 1, unary<elementary::asinh>},
    {"acosh", 1, unary<elementary::acosh>},
    {"atanh", 1, unary<elementary::atanh>},
    {"sqrt", 1, unary<elementary::sqrt>},
    {"cbrt", 1, unary<elementary::cbrt>},
    {"exp", 1, unary<elementary::exp>},
    {"ln", 1, unary<elementary::ln>},
    {"erf", 1, unary<special::erf>},
    {"erfc", 1, unary<special::erfc>},
    {"gamma", 1, unary<special::gamma>},
    {"lgamma", 1, unary<special::lgamma>},
    {"log2", 1, unary<elementary::log2>},
    {"log10", 1, unary<elementary::log10>},
    {"log", 2, binary<elementary::log>},
};

}  // namespace

NamespaceEntries math_number_functions() {
    NamespaceEntries entries;
    for (const NumberRow& row : kNumberRows) entries.push_back(new_math_number_function(row.name, row.arity, row.kernel));
    return entries;
}

}  // namespace yolt
