#pragma once
// The thirteen window functions as `extend` sees them on a table. Inside a new column's
// expression every call of one of their names is rewritten into a reference to a hidden
// per-row column ("__window_0", "__window_1", ... numbered per expression, nested calls
// first) and recorded as a `WindowSpec`; the checker types the hidden columns with
// `window_result_type`, the evaluation computes them partition by partition
// (window_compute.hpp). Anywhere else a window name is an ordinary builtin whose check and
// evaluation always fail.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/run/builtin.hpp"
#include "engine/syntax/ast.hpp"
#include "engine/values/type.hpp"

namespace yolt {

// The order is the registration order and that of `kWindowFunctionNames`.
enum class WindowFunction : uint8_t {
    Lag,
    Lead,
    RunningSum,
    RunningMin,
    RunningMax,
    RunningAvg,
    RunningAll,
    RunningAny,
    RowNumber,
    Rank,
    DenseRank,
    PercentRank,
    Ntile,
};
inline constexpr size_t kWindowFunctionCount = 13;

std::string_view window_function_name(WindowFunction function);
// The function of a call name, byte for byte ("Lag" is not one).
std::optional<WindowFunction> window_function_named(std::string_view name);

inline constexpr std::string_view kWindowColumnPrefix = "__window_";
// "__window_{index}".
std::string window_column_name(size_t index);
bool is_window_column_name(std::string_view name);

// One rewritten window call.
struct WindowSpec {
    WindowFunction function = WindowFunction::RowNumber;
    // The value (or condition) expression, then the fallback of `lag`/`lead`; already
    // rewritten, so they may read earlier hidden columns.
    std::vector<ExprPtr> expressions;
    // The offset of `lag`/`lead`, the bucket count of `ntile`, 1 otherwise.
    int64_t parameter = 1;
    size_t position = 0;
    bool descending = false;  // `rank`, `dense_rank`, `percent_rank` given "desc"
    bool has_fallback() const { return expressions.size() == 2; }
};

// One new column's expression with its window calls replaced; spec n is hidden column n.
struct WindowRewrite {
    ExprPtr expression;
    std::vector<WindowSpec> specs;
};
// The first argument error in walk order (arguments before their call, earlier calls before
// later ones) fails the whole rewrite. The arguments that a call of `table` runs in a scope of
// its own (the row expressions of a nested extend or filter, a closure given to map) are left
// as written: their window calls are that call's, or refused where no extend owns them.
Result<WindowRewrite> rewrite_window_calls(const ExprPtr& expression, const FunctionTable& table);

// The static type of a spec's hidden column from the types of its expressions.
Result<Type> window_result_type(const WindowSpec& spec, std::span<const Type> expression_types);

// Removes the hidden columns' bindings from a column-type scope.
void drop_window_type_bindings(RowTypes& scope);

// The thirteen entries, in `WindowFunction` order.
void register_window_functions(BuiltinRegistry& registry);

}  // namespace yolt
