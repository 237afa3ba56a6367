#pragma once
// The argument rules shared by the checks of the table operations. Most of them compute
// their result type from column names, so names are read from the call's syntax: a column
// name is a literal text, a list of names `array()` of literal texts, a join key either.
// Columns are found ignoring ASCII case (the first match in schema order wins) and keep the
// table's spelling from then on. Every failure here carries the call's position.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/syntax/ast.hpp"
#include "engine/ground/error.hpp"
#include "engine/values/type.hpp"

namespace yolt {

// Equal length and equal bytes after folding A-Z to a-z (other bytes must be equal).
bool column_names_match(std::string_view a, std::string_view b);

// The call's name as written, and that name followed by "()".
const std::string& call_name(const Expr& call);
std::string display_name(const Expr& call);

// "{}'s first argument must be a table." unless the first argument's type is a table
// (with or without known columns).
Status check_table_first_arg(std::span<const Type> types, const Expr& call);

// The labels of a table type's labelled fields, in order (none without a field list).
std::vector<std::string> table_type_column_names(Type table);

// The table's spelling of the column named by the literal text at `index`.
Result<std::string> check_column_name_arg(const Expr& call, size_t index, std::span<const std::string> columns);
// The table's spellings of the columns named by the second to the last argument.
Result<std::vector<std::string>> check_column_name_args(const Expr& call, std::span<const std::string> columns);
// The texts of an `array()` of literal texts at `index`, as written; `what` describes the
// argument in the message.
Result<std::vector<std::string>> literal_text_array_arg(const Expr& call, size_t index, std::string_view what);
// A join key: one literal text, or `array()` of literal texts for a compound key.
Result<std::vector<std::string>> join_key_arg(const Expr& call, size_t index);

// T? (unchanged when T already holds blank).
Type optional_type(Type type);
// T without its blank member (int? gives int; a type that is not a union is kept).
Type non_blank_type(Type type);

// The label and type of the first labelled field matching `name` ignoring ASCII case, or
// the Name error "Table has no column {}." at `position`.
Result<TypeField> join_key_column(Type table, std::string_view name, size_t position);

// Exact lookups after a name was resolved to the table's spelling.
std::optional<size_t> schema_field_position(std::span<const TypeField> fields, std::string_view name);
const std::pair<std::string, Type>* schema_entry_named(std::span<const std::pair<std::string, Type>> entries,
                                                       std::string_view name);

// "Table has no column {}." (Name) with the name quoted.
ExpressionError missing_column_error(std::string_view name, std::optional<size_t> position);
// "Both tables have a column {}. Rename one first, ..." (Name): a column of a later table whose
// name an earlier table already has.
ExpressionError duplicate_column_error(std::string_view name, std::optional<size_t> position);

}  // namespace yolt
