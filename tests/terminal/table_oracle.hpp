#pragma once
// The box renderer as it stood before it wrote line by line (every cell text kept, every line
// collected, one join at the end): the comparison tests hold the line-by-line renderer to it
// byte for byte.
#include <string>

#include "terminal/style.hpp"
#include "engine/values/styles.hpp"
#include "engine/values/value.hpp"

namespace yolt::oracle {

std::string render_table_value(const Value& value, bool colour);
std::string render_table_styled(const TablePayload& table, const Styling& styling, const StyleGrid& looks);

}  // namespace yolt::oracle
