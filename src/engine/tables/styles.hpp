#pragma once
// The table-styling members of the `color` module (interpolate, highlight, highlight_row,
// scale_column, bars, clear) and the argument rules their checks share with the colour
// functions. A styling function answers its table with one more style rule; nothing is
// painted until the table is shown or saved (values/styles.hpp).
#include <utility>

#include "engine/modules/namespaces.hpp"
#include "engine/syntax/ast.hpp"
#include "engine/values/type.hpp"

namespace yolt {

// Exactly the plain type of that name: no fields, no error mark, not optional.
bool is_text_type(Type type);
bool is_color_type(Type type);
bool is_percent_type(Type type);
// A number-like type a colour scale can run over, once a blank member is dropped: int,
// decimal, currency, fraction, duration, tonnage or percent (so `int?` passes, `int | decimal`
// does not).
bool is_numeric_scale_type(Type type);
// The column a styling call's second argument names (a literal text, matched ignoring ASCII
// case), as the table type declares it: its name and type.
Result<std::pair<std::string, Type>> resolve_style_column(const Expr& call, Type table);

// The six entries, in their fixed order (they follow the colour functions in the module).
NamespaceEntries table_styling_functions();

}  // namespace yolt
