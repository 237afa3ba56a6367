#pragma once
// The `engineering` module: whole numbers written in and read from a base of 2 to 36, and
// conversion of a number between units of one physical dimension.
#include <optional>
#include <string>
#include <string_view>

#include "engine/modules/namespaces.hpp"

namespace yolt {

// The module's three entries (to_base, from_base, convert), in their fixed order.
NamespaceEntries engineering_functions();

// A unit symbol resolved against the unit table, with a metric prefix where its unit takes one.
struct EngineeringUnit {
    std::string_view dimension;
    Decimal factor;                // how many of the dimension's base unit one of this unit is
    std::string_view base_symbol;  // the symbol without its prefix (the temperature scales read it)
};
// Nothing for an unknown symbol; the overflow error when a prefix takes the factor beyond the
// decimal range.
Result<std::optional<EngineeringUnit>> resolve_unit(std::string_view symbol);

// `value` from one unit to another, rounded to 20 places.
Result<Value> engineering_convert(std::span<Value> args);

}  // namespace yolt
