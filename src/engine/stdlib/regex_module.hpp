#pragma once
// The `regex` module: matches, find, find_all, replace and split over a backtracking engine
// with look-around, back-references and named groups. Every call compiles its pattern anew;
// nothing is cached between calls.
#include <string>
#include <vector>

#include "engine/modules/namespaces.hpp"

namespace yolt {

// The five entries, in their fixed order, built afresh on each call.
NamespaceEntries regex_functions();

// Each text as a `Text` value, in order (the list is consumed).
ValueList texts_to_values(std::vector<std::string> texts);

}  // namespace yolt
