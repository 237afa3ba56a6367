#pragma once
// The data-file builtins load, load_sheet, sheets and schema_of. The checks of load and
// load_sheet read the file (unless the schema declares every column), because the table's
// static type depends on it; their path, sheet and schema must be literal texts.
#include <string>

#include "engine/run/builtin.hpp"

namespace yolt {

// The entry of `load` (`sheet_argument` false: path, optional schema) or of `load_sheet`
// (path, sheet, optional schema).
Builtin make_load_builtin(std::string name, bool sheet_argument);
Builtin make_sheets_builtin();
Builtin make_schema_of_builtin();

// "{}()'s {} (argument {}) must be a literal string", at the call.
ExpressionError literal_argument_error(const Expr& call, std::string_view label, size_t argument);

}  // namespace yolt
