#pragma once
// The `color` module: colours from hex codes, channels, HSL and CSS names; mixing, lightening,
// darkening and transparency; fixed palettes; the WCAG contrast ratio and a readable text
// colour; single channels; then the table-styling members (functions/table_styles.hpp).
#include "engine/modules/namespaces.hpp"

namespace yolt {

// The 21 entries, in their fixed order, built afresh on each call.
NamespaceEntries color_functions();

}  // namespace yolt
