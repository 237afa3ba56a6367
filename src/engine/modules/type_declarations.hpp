#pragma once
// The declarations of a program's own types: structs (with field defaults), enums, error
// sets and type aliases, impl blocks whose methods become user functions named
// "Type::method", and the type steps of the declaration pass.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/syntax/ast.hpp"
#include "engine/run/builtin.hpp"
#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"
#include "engine/check/type_checker.hpp"

namespace yolt {

struct DeclarationContext;
struct DeclarationResult;

// Each checks the declaration, inserts its entry under the declared name and returns it.
Result<BuiltinPtr> declare_enum(const Stmt::Enum& declaration, std::string registered_name, FunctionTable& table,
                                const TypeEnv& variable_types);
Result<BuiltinPtr> declare_struct(const Stmt::Struct& declaration, std::string registered_name, FunctionTable& table,
                                  const TypeEnv& variable_types);
// The methods' entries by full name, each also inserted into the table.
Result<std::vector<std::pair<std::string, BuiltinPtr>>> declare_impl_block(const Stmt::Impl& block, FunctionTable& table,
                                                                           const TypeEnv& variable_types,
                                                                           const ErrorSourcePtr& source = nullptr);
// A written `Self` (the bare type "self") becomes `self_type`, also inside fields.
Type replace_self_type(Type type, Type self_type);

// The declaration pass's type step: structs, enums, error sets and aliases in sweeps, so
// that a type may use one written after it; then their registration.
Status declare_type_statements(const std::vector<const Stmt*>& types, DeclarationContext& context,
                               DeclarationResult& result);

}  // namespace yolt
