#pragma once
// The static type checker: `check_types` computes the `Type` of an expression before it is
// evaluated, reading the types of variables (`TypeEnv`), the function table and, inside row
// and element expressions, the types of the current row's names (`RowTypes`).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/syntax/ast.hpp"
#include "engine/run/builtin.hpp"
#include "engine/run/environment.hpp"
#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"
#include "engine/values/type.hpp"

namespace yolt {

// Variable name -> static type. Frames with parent pointers over an optional base of
// variables whose types are read from their values on lookup, so building the environment
// of a run is O(1) and a nested scope behaves as a copy.
class TypeEnv {
public:
    TypeEnv() = default;
    // The types of `variables` (`static_type_of` of each value).
    static TypeEnv of_variables(Variables variables);

    std::optional<Type> find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name).has_value(); }
    // A child scope with one more binding.
    TypeEnv with(std::string name, Type type) const;
    // Binds in place (copies the top frame first when another scope shares it).
    void set(std::string name, Type type);

private:
    struct Frame {
        std::shared_ptr<const Frame> parent;
        std::vector<std::pair<std::string, Type>> bindings;  // later entries win
    };
    std::shared_ptr<const Frame> m_top;
    Variables m_base;
};

// `RowTypes` (builtin.hpp): the types of the current row's names.

// The static type of `expr`, or the first error in checking order. Stateless apart from the
// per-thread try-type stack and warning list.
Result<Type> check_types(const Expr& expr, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row);

// The full Unicode lower-case form of a row name (`[Price]` reads the column "price").
std::string lower_row_name(std::string_view name);

// "exactly 1 argument", "between 1 and 3 arguments", "at least 2 arguments".
std::string arity_phrase(const Builtin& entry);

}  // namespace yolt
