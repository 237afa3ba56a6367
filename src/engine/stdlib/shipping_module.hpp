#pragma once
// The `shipping` module: ISO 6346 container numbers (parsing, validity, check digits, their
// parts) and the TEU of a size-type code. Content failures answer the language's error value.
#include "engine/modules/namespaces.hpp"

namespace yolt {

// The seven entries, in their fixed order, built afresh on each call.
NamespaceEntries shipping_functions();

}  // namespace yolt
