#pragma once
// The `fx` module: converting amounts of money between currencies and looking up exchange
// rates, always against a rates table that the script supplies (date, base, quote, rate). A
// rate is found for the pair, for its reverse, or through one other currency, each pair from
// its latest row dated on or before an optional date.
#include "engine/modules/namespaces.hpp"

namespace yolt {

// convert, rate and code, in that order, built afresh on each call.
NamespaceEntries fx_functions();

}  // namespace yolt
