/*
 * Evaluates the cast form and the `in` operator. A cast first looks for a variable that binds the
 * target name as a type variable and converts through the cast table; without one it evaluates an
 * equivalent postfix cast. `in` compares a range's bounds directly and searches arrays and columns
 * element by element.
 */
#include "engine/run/cast_call.hpp"

#include <fmt/format.h>

#include "engine/values/casts.hpp"
#include "engine/run/element_rewrites.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/operators/operators.hpp"
#include "engine/syntax/parser.hpp"

namespace yolt {
namespace {

// Its address is the key for the cached rewrite; the value is not read.
const char kCastTargetTag = 0;

// Fills in a missing position and keeps one already set, which points closer to the cause.
Result<Value> positioned(Result<Value> result, uint64_t pos) {
    if (!result.ok() && !result.error().position) result.error().position = pos;
    return result;
}

}  // namespace

std::string type_var_binding_name(std::string_view type_var) { return fmt::format("%{}", type_var); }

ExprPtr resolve_cast_target(const Expr& call_expr, std::string_view target) {
    // The lambda builds the node when the cache has none for this call. It has no failing path,
    // which is why the result is dereferenced below without a test.
    Result<ExprPtr> member = cached_call_rewrite(call_expr, &kCastTargetTag, 0, [&]() -> Result<ExprPtr> {
        const auto& call = *call_expr.as<Expr::Call>();
        return make_expr(Expr::Member{ascii_lower(target), std::string(target), call.args[0]}, call_expr.pos);
    });
    return *member;
}

Result<Value> eval_cast_form(const Expr& call_expr, const Environment& env, const RowScope* row) {
    const auto& call = *call_expr.as<Expr::Call>();
    const Expr::Identifier* target = call.args.size() == 2 ? call.args[1]->as<Expr::Identifier>() : nullptr;
    if (!target) return error_new(std::string(kCastFormUsage), call_expr.pos);
    const Value* bound = env.find_variable(type_var_binding_name(target->name));
    // The binding must hold a type; otherwise the name is treated as an ordinary cast target.
    if (bound && bound->is(ValueKind::Type))
        return cast_by_type_variable(*call.args[0], bound->as_type(), call_expr, env, row);
    return positioned(eval(*resolve_cast_target(call_expr, target->name), env, row), call_expr.pos);
}

Result<Value> cast_by_type_variable(const Expr& value_expr, Type bound, const Expr& call, const Environment& env,
                                    const RowScope* row) {
    Value value = TRY(eval_at(value_expr, env, row));
    const Type source = value_type_of(value);
    // A value already of the bound type is returned as it is, so no cast entry from a type to
    // itself is needed.
    if (source == bound) return value;
    const CastEntry* entry = cast_table().find(fmt_type(source), bound.name());
    if (!entry) return error_new(fmt::format("Cannot cast {} to {}.", fmt_type(source), fmt_type(bound)), call.pos);
    return entry->convert(value);
}

Result<Value> eval_in(const Expr& node, const Environment& env, const RowScope* row) {
    const auto& binary = *node.as<Expr::Binary>();
    Value subject = TRY(eval_at(*binary.left, env, row));
    if (const RangeBounds bounds = range_form_bounds(*binary.right, env.functions()); bounds != RangeBounds::None) {
        const auto& range = *binary.right->as<Expr::Call>();
        Value low = TRY(eval_at(*range.args[0], env, row));
        // The upper bound is evaluated only if this holds: for 3 against bounds 5 and 10, 5 <= 3
        // fails and the answer is false at once.
        if (!TRY(apply_binary_operator(node.pos, "<=", low, subject))) return Value::boolean(false);
        Value high = TRY(eval_at(*range.args[1], env, row));
        const std::string_view op = bounds == RangeBounds::Exclusive ? "<" : "<=";
        return Value::boolean(TRY(apply_binary_operator(node.pos, op, subject, high)));
    }
    Value haystack = TRY(eval_at(*binary.right, env, row));
    const Elements* elements = nullptr;
    if (haystack.is(ValueKind::Array)) elements = &haystack.as_array().elements;
    if (haystack.is(ValueKind::Column)) elements = &haystack.as_column().elements;
    if (!elements)
        return error_new(fmt::format("'in' needs a range, array, or column on its right, got {}.",
                                     fmt_type(static_type_of(haystack))),
                         node.pos);
    for (const Value& element : *elements) {
        // An empty optional counts as no match and the search goes on. An empty array or column
        // gives false.
        std::optional<bool> equal = TRY(values_equal(subject, element));
        if (equal && *equal) return Value::boolean(true);
    }
    return Value::boolean(false);
}

}  // namespace yolt
