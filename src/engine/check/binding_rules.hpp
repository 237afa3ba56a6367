#pragma once
// Whether a new binding may take a name already in use: let / let mut / let const rebinding,
// clashes between variables and declared items, and the constant-expression check.
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syntax/ast.hpp"
#include "engine/run/builtin.hpp"
#include "engine/ground/error.hpp"
#include "engine/check/type_checker.hpp"

namespace yolt {

enum class LetForm : uint8_t { Plain, Mutable, Constant };
enum class ExistingBinding : uint8_t { Constant, MutableVariable, ImmutableVariable };
// A variable's standing as a caller knows it.
enum class VariableState : uint8_t { None, Mutable, Immutable };

// Constant when `let const` (whatever `mut` says), else mutable for `let mut`, else plain.
LetForm let_form(const LetDecl& let);

// The refusal for a new form against an existing binding, or success (category Name).
Status rebinding_error(std::string_view name, ExistingBinding existing, LetForm form, size_t position);
// A let against the table's constants and the caller's knowledge of the variable; an error
// records `first` as where the name was first bound.
Status check_rebinding(const LetDecl& let, const FunctionTable& table, VariableState state,
                       std::optional<size_t> first);
// Within one statement list: any pairing of a let with a constant of the same name.
Status check_let_rebindings(std::span<const Stmt> statements);
// A variable may take the name of a plain builtin, not of any other entry.
Status check_not_declared(std::string_view name, size_t position, const FunctionTable& table);
Status check_not_variable(std::string_view name, size_t position, const TypeEnv& vars);
// Inserts into `definitions` (when given) and into the table; the last insert wins.
void insert_declared_name(FunctionTable& table, std::map<std::string, BuiltinPtr>* definitions, std::string name,
                          BuiltinPtr entry);

// "{} must be a constant expression: {}".
ExpressionError constant_expression_error(std::string_view description, std::string_view reason, size_t position);
// Only literals, declared items, operators, members, struct literals, matches and calls of
// run-independent builtins, all of constant parts.
Status check_const_expr(const Expr& expr, std::string_view description, const FunctionTable& table);
Status check_const_exprs(std::span<const ExprPtr> exprs, std::string_view description, const FunctionTable& table);
// Set 1: identifiers and called names; set 2: method names. Names bound inside closures,
// blocks and named catches are not counted.
void collect_dependency_names(const Expr& expr, NameSet& names, NameSet& methods);

}  // namespace yolt
