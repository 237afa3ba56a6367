#pragma once
// The `calculus` module: the derivative, integral, root and extremum of a function value, and
// integration and differentiation of sampled data given as arrays or columns of numbers.
#include "engine/modules/namespaces.hpp"

namespace yolt {

// The module's eight entries, in their fixed order.
NamespaceEntries calculus_functions();

}  // namespace yolt
