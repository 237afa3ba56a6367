#pragma once
// The `text` module: cutting at the n-th delimiter, bounded repetition, character search,
// control-character removal, URL escaping and the e-mail and URL recognisers.
#include <span>

#include "engine/modules/namespaces.hpp"

namespace yolt {

// The eight entries, in their fixed order, built afresh on each call.
NamespaceEntries text_functions();

// The first two argument types are text and a third, when given, is int.
bool text_delimiter_args_check(std::span<const Type> types);
// Exactly the plain type int: not `int?`, not decimal, not a union.
bool is_int_type(Type type);

}  // namespace yolt
