#pragma once
// The forms the checker types by rules of their own: the `cast` call form, the narrowing
// `if(x is T, then, else)`, the `is` test, the `in` test, struct patterns and the joining of
// match arms, function references passed where a function type is declared, and the
// bookkeeping of the error types a function body's `try` may pass on.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/syntax/ast.hpp"
#include "engine/run/builtin.hpp"
#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"
#include "engine/check/type_checker.hpp"
#include "engine/values/type.hpp"

namespace yolt {

// `cast(x, TARGET)` and `cast(x, T)` for a call named "cast" without a table entry.
Result<Type> check_cast_call(const Expr& call, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row);
// The narrowing form of `if`; none when the call is not that form.
std::optional<Result<Type>> check_if_call(const Expr& call, const TypeEnv& vars, const FunctionTable& table,
                                          const RowTypes* row);
// Error-set names in the type written after `is` get their error-set flag.
Type mark_error_sets(Type written, const FunctionTable& table);
// Every member of `tested` must be a member of `subject`.
Status check_is_test(Type subject, Type tested, size_t position);
// `x in range`, `x in array`, `x in column`.
Result<Type> check_in_operator(const Expr& binary, const TypeEnv& vars, const FunctionTable& table,
                               const RowTypes* row);
// The variable types of an arm with a struct pattern.
Result<TypeEnv> check_match_pattern(const StructPattern& pattern, Type subject, const TypeEnv& vars,
                                    const FunctionTable& table, const RowTypes* row);
// Joins an arm's type into the running type of a match.
Status join_match_arm_types(std::optional<Type>& running, Type arm, size_t position);
// The variants of enum `name` not in `covered`; none when `name` is not an enum.
std::optional<std::vector<std::string>> missing_enum_variants(std::string_view name,
                                                              std::span<const std::string> covered,
                                                              const FunctionTable& table);
// The displays of the members not in `covered`.
std::vector<std::string> missing_union_members(std::span<const Type> members, std::span<const Type> covered);
// Function-reference arguments take the function type the callee declares at their place.
std::vector<Type> resolve_fnref_arguments(const Builtin& entry, std::vector<Type> args, const FunctionTable& table);

// A function body's type and the error types its `try` expressions may pass on.
std::pair<Result<Type>, std::vector<Type>> check_fn_body(const FnDecl& decl, const TypeEnv& params,
                                                         const FunctionTable& table);
void record_try_error_type(Type type);

// Whether `name` is declared as an enum (error sets included) in `table`.
bool is_enum_declaration(const FunctionTable& table, std::string_view name);

}  // namespace yolt
