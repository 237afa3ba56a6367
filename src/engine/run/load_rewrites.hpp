#pragma once
// The argument rewrites of file and schema builtins, driven by the entry's flags
// (`path_from_constant`, `schema_arg`, `schema_names_types`): a declared constant standing for a
// literal path, a declared struct or table alias standing for a schema text, library types such
// as shipping::container in a schema text, and declared enums loaded as text and converted.
// Each answers a replacement call, nothing (a null pointer) or an error.
#include "engine/ground/error.hpp"
#include "engine/run/builtin.hpp"
#include "engine/syntax/ast.hpp"

namespace yolt {

Result<ExprPtr> rewrite_load_arguments(const Expr& call, const Builtin& entry, const FunctionTable& table);
Result<ExprPtr> schema_from_type_arg(const Expr& call, const Builtin& entry, const FunctionTable& table);

}  // namespace yolt
