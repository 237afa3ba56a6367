#pragma once
// The parameter texts that the REPL's hinter shows for the global builtins. Display texts
// only: the builtins check and evaluate their arguments elsewhere.
#include <optional>
#include <span>
#include <string_view>

namespace yolt {

// The parameter texts of a global builtin, in parameter order (possibly none, as for
// `row_number`); absent for a name outside the table. The comparison is exact.
std::optional<std::span<const std::string_view>> param_hints(std::string_view name);

// The number of names in the table.
size_t param_hint_count();

}  // namespace yolt
