#pragma once
// The call rewrites of per-element arguments: a closure or a bare function name given where a
// builtin takes a per-element expression becomes an expression over the row references `[_]`
// and `[acc]`, and a closure given to an entry with closure-argument specs receives the
// parameter types the entry declares. Each is a pure function of the call node (the element
// function rewrite also of what its name denotes); checker and evaluator apply the same ones.
//
// A rewrite answers a replacement call, a null pointer for none, or an error.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/syntax/ast.hpp"
#include "engine/run/builtin.hpp"
#include "engine/ground/error.hpp"

namespace yolt {

// (parameter name, row name) pairs; the row names are "_" and "acc".
using ParamRowMap = std::vector<std::pair<std::string, std::string>>;

// A copy of `expr` in which the mapped parameter names read the row: identifiers become
// column references, call names are replaced. Unchanged subtrees are shared.
ExprPtr rewrite_params_as_row_refs(const ExprPtr& expr, const ParamRowMap& map);

// A copy of `root` in which every call for which `replace` answers a node is that node (the
// replaced call's arguments are not visited); everything else is shared where unchanged.
ExprPtr copy_expr_replacing_calls(const ExprPtr& root, const std::function<ExprPtr(const Expr& call)>& replace);
// The same, where the arguments of a call that `replace` leaves for which `kept(call, index)`
// holds are shared as they are, not visited (arguments a call runs in a scope of its own).
ExprPtr copy_expr_replacing_calls(const ExprPtr& root, const std::function<ExprPtr(const Expr& call)>& replace,
                                  const std::function<bool(const Expr& call, size_t index)>& kept);

// A closure written as the entry's per-element argument becomes its body over `[_]` / `[acc]`.
// Nested closures keep reading a parameter by name (one of them may become a per-element
// expression with its own `[_]`); the body is then wrapped in a block binding that name.
Result<ExprPtr> adapt_element_closure(const Expr& call, const Builtin& entry);
// Closures given where the entry has closure-argument specs get the specs' parameter types.
Result<ExprPtr> check_closure_arity(const Expr& call, const Builtin& entry);
// `adapt_element_closure`, else `check_closure_arity`, kept in the call node's cache so that
// a call evaluated once per element is rewritten once.
Result<ExprPtr> rewrite_element_closures(const Expr& call, const Builtin& entry);

// The name written as the per-element argument `index`, when that argument is an identifier.
const std::string* element_function_name(const Expr& call, std::optional<uint32_t> index);
// What the element function's name denotes, as the caller sees it.
enum class ElementName : uint8_t {
    NotVariable,       // no variable of that name
    FunctionVariable,  // a variable holding a function (statically: a function-like type)
    OtherVariable,     // a variable holding anything else
};
// The bare function name `f` as the entry's per-element argument becomes `f([_])`, or
// `f([acc], [_])` for an entry with an accumulator, when `f` is a function variable or (not
// being a variable) an eager callable entry of `table`. Cached in the call node.
ExprPtr element_function_call(const Expr& call, const Builtin& entry, ElementName name_kind,
                              const FunctionTable& table);

// A rewrite kept in a call node's cache, valid for one `tag` (one kind of rewrite) and `key`
// (what the rewrite depends on besides the node). `compute` runs on a miss; errors are never
// kept. Not synchronised: a tree is evaluated by one thread at a time.
template <class F>
Result<ExprPtr> cached_call_rewrite(const Expr& call, const void* tag, uint64_t key, F&& compute) {
    if (call.cache.resolved_op == tag && call.cache.resolved_key == key) return call.cache.rewrite;
    Result<ExprPtr> computed = compute();
    if (computed.ok()) {
        call.cache.resolved_op = tag;
        call.cache.resolved_key = key;
        call.cache.rewrite = *computed;
    }
    return computed;
}

}  // namespace yolt
