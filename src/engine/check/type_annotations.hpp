#pragma once
// Written type annotations: the types a program writes for parameters, return types, struct
// fields, aliases, closure parameters and accepted types, turned into the static types the
// checker works with.
#include <cstddef>
#include <string_view>

#include "engine/run/builtin.hpp"
#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"
#include "engine/values/type.hpp"

namespace yolt {

// Resolves a written type: checks the built-in type words, replaces declared struct, enum,
// error-set, alias and type-variable names by their types and refuses what the language
// cannot express. `context` names the annotation's place in messages ("parameter amount",
// "return", ...). Errors carry `position` and no category.
Result<Type> resolve_declared_type(Type written, std::string_view context, size_t position, const FunctionTable& table);

// A table type without its open-schema marker field ".."; any other type unchanged.
Type drop_open_schema_marker(Type type);

// Whether `name` is one of the built-in type words ("int", "decimal", ..., "error").
bool is_builtin_type_word(std::string_view name);

}  // namespace yolt
