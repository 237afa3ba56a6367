#pragma once
// The `linalg` module: vectors (arrays or columns of numbers) and matrices, computed exactly
// with fractions or in decimals as the argument values' number classes decide.
#include <optional>
#include <span>

#include "engine/modules/namespaces.hpp"
#include "engine/stdlib/linalg/kernels.hpp"

namespace yolt {

// The module's 18 entries, in their fixed order.
NamespaceEntries linalg_functions();

// What a static type holds as a linalg operand; nothing when it is not numeric.
enum class OperandKind : uint8_t { Vector, Matrix };
std::optional<NumberClass> classify_linalg_operand(Type type, OperandKind kind);

}  // namespace yolt
