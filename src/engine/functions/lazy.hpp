#pragma once
// Lazy sequences: the pending map and filter steps that `map` and `filter` append, and the
// `take` that pulls elements through them.
#include <cstdint>

#include "engine/syntax/ast.hpp"
#include "engine/run/builtin.hpp"
#include "engine/run/environment.hpp"
#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// The most elements one `take` examines before it gives up.
inline constexpr int64_t kMaxLazyExamined = 50'000'000;

// A pending step around a per-element expression and the environment of the call that made
// it (both fixed from then on).
LazyTransform make_lazy_transform(LazyTransformKind kind, ExprPtr expression, Environment environment);

// The sequence with one more pending step, the expression typed now with `_` as the
// sequence's element type: a map step's type becomes the new element type, a filter step
// keeps it. Nothing is evaluated.
Result<Value> append_lazy_transform(const Value& sequence, LazyTransformKind kind, const ExprPtr& expression,
                                    const Environment& environment);

// The static type of a per-element expression as a step would run it: the environment's
// variables with the types of their values, and only `_` in the row scope.
Result<Type> check_element_expression(const Expr& expression, const Environment& environment, Type element_type);

// Registers `take`, replacing an earlier `take` and handing `table_take` (the table form) every
// call that does not concern a lazy sequence.
void register_lazy_functions(BuiltinRegistry& registry, Builtin table_take);

}  // namespace yolt
