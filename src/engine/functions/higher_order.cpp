/*
 * Pairs a type check with an evaluation for each builtin and enters the pairs in the registry. The
 * checks see only argument types and settle the result type; the evaluations of the element-wise
 * builtins receive unevaluated expressions, so they evaluate the sequence once and then run the
 * element expression again for each element in a scope of its own. The two halves of `map` also
 * share state: its check leaves the result type in the expression's cache, and its evaluation
 * reads it back. `reduce` and `scan` share one fold, `any` and `all` one short-circuiting loop.
 */
#include "engine/functions/higher_order.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "engine/ground/interrupt.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/functions/builtin_args.hpp"
#include "engine/functions/lazy.hpp"
#include "engine/values/constructors.hpp"

namespace yolt {
namespace {

// The test for a non-empty field list is what lets `check_map` read `fields()[0]` after this
// returns true. An array or column type without an element type is refused.
bool is_typed_sequence(Type type) {
    return (type.kind() == TypeKind::Array || type.kind() == TypeKind::Column) && type.has_fields() && !type.fields().empty();
}

// An array type carries its element type as a single unnamed field.
Type array_of(Type element) { return Type::with_fields("array", {TypeField{std::nullopt, element}}); }

ExpressionError requires_sequence(std::string_view name) {
    return error_new(fmt::format("{}() requires an array or column.", name));
}

// ---- map ----

// The result element type the check proved, recorded on the element expression for the
// evaluation (the same expression may be checked again for another element type, hence the key).
void record_result_element(const Expr& element_expr, Type input_element, Type result_element) {
    // There is one slot per expression, so a later check for another element type overwrites the
    // earlier record. The key lets the reader notice that.
    element_expr.cache.element_key = input_element.id();
    element_expr.cache.element_result = result_element.node();
}
// Gives a type only if the last recorded check was for this same input element type. If the
// expression was last checked over text elements and now runs over numbers, the ids differ and the
// caller must work out the type from the results.
std::optional<Type> recorded_result_element(const Expr& element_expr, Type input_element) {
    if (element_expr.cache.element_result == nullptr || element_expr.cache.element_key != input_element.id())
        return std::nullopt;
    return Type::from_node(static_cast<const TypeNode*>(element_expr.cache.element_result));
}

// `args[1]` is the type of the element expression, so it becomes the element type of the result.
// Only the array and column branch records it, as the lazy branch of `eval_map` returns before any
// lookup.
Result<Type> check_map(std::span<const Type> args, const Expr& call) {
    if (is_typed_sequence(args[0])) {
        record_result_element(*call_args(call)[1], args[0].fields()[0].ty, args[1]);
        return array_of(args[1]);
    }
    if (args[0].kind() == TypeKind::Lazy) return Type::with_fields("lazy", {TypeField{std::nullopt, args[1]}});
    return error_new("map()'s first argument must be an array, column, or lazy sequence.", call.pos);
}

Result<Value> eval_map(std::span<const ExprPtr> args, const Environment& env, const RowScope* row) {
    const Value xs = TRY(eval_at(*args[0], env, row));
    // A lazy input returns here with the transform appended, so the loop below never runs for it.
    if (xs.is(ValueKind::Lazy)) return append_lazy_transform(xs, LazyTransformKind::Map, args[1], env);
    const Elements* elements = sequence_elements(xs);
    if (!elements) return requires_sequence("map");
    ElementsBuilder results(elements->size());
    // The checked type of the expression, or (when it was checked for another element type)
    // the union of the results' types.
    const std::optional<Type> checked = recorded_result_element(*args[1], sequence_value_element_type(xs));
    std::vector<Type> result_types;
    RowScope scope = RowScope::for_element(Value());
    // The slot is looked up once and overwritten in each pass, which spares a lookup by name per
    // element. `scope` must outlive the pointer and stay in place during the loop.
    Value* slot = scope.overlay_slot("_");
    for (size_t index = 0; index < elements->size(); ++index) {
        TRY_STATUS(check_interrupt_at(index));
        *slot = elements->at(index);
        Value result = TRY(eval_at(*args[1], env, &scope));
        if (!checked) {
            const Type type = static_type_of(result);
            // Keeps distinct types in order of first appearance: results of number, text, number
            // leave two entries, not three.
            if (std::find(result_types.begin(), result_types.end(), type) == result_types.end()) result_types.push_back(type);
        }
        results.push(std::move(result));
    }
    if (checked) return make_array(results.finish(), *checked);
    // With no recorded type and no elements there is nothing to form a union from, so the element
    // type is blank.
    return make_array(results.finish(), result_types.empty() ? Type::blank() : make_union(std::move(result_types)));
}

// ---- reduce and scan ----

Result<Type> check_reduce(std::span<const Type> args, const Expr& call) {
    if (!is_typed_sequence(args[0])) return error_new("reduce()'s first argument must be an array or column.", call.pos);
    // The accumulator is fed back into the expression on each step, so its type has to stay that
    // of the starting value.
    if (args[2] != args[1])
        return error_new("reduce()'s expression must produce the same type as its starting value.", call.pos);
    return args[1];
}

// Applies the rules of `check_reduce` and rewrites the name in its error, then wraps the
// accumulator type in an array.
Result<Type> check_scan(std::span<const Type> args, const Expr& call) {
    auto checked = check_reduce(args, call);
    if (!checked.ok()) {
        std::string& message = checked.error().message;
        // The search resumes 6 characters on, the length of "scan()", just past the replacement.
        for (size_t at = message.find("reduce()"); at != std::string::npos; at = message.find("reduce()", at + 6))
            message.replace(at, 8, "scan()");
        return checked.take_failure();
    }
    return array_of(*checked);
}

// Folds the elements; `steps` (when given) receives a copy of every new accumulator.
Result<Value> fold(std::string_view name, std::span<const ExprPtr> args, const Environment& env, const RowScope* row,
                   ValueList* steps, Type* start_type) {
    const Value xs = TRY(eval_at(*args[0], env, row));
    const Elements* elements = sequence_elements(xs);
    if (!elements) return requires_sequence(name);
    // The starting value is evaluated once, in the caller's row, where the fold's own `_` and
    // `acc` are not yet bound. With an empty sequence it is the result.
    Value accumulator = TRY(eval_at(*args[1], env, row));
    // Must be read before the loop, which moves the accumulator away.
    if (start_type) *start_type = static_type_of(accumulator);
    if (steps) steps->reserve(elements->size());
    RowScope scope = RowScope::for_element(Value(), Value());
    for (size_t index = 0; index < elements->size(); ++index) {
        TRY_STATUS(check_interrupt_at(index));
        scope.set("_", elements->at(index));
        // The move leaves `accumulator` without a usable value until the next line assigns it; a
        // failure there returns at once, so it is never read in between.
        scope.set("acc", std::move(accumulator));
        accumulator = TRY(eval_at(*args[2], env, &scope));
        if (steps) steps->push_back(accumulator);
    }
    return accumulator;
}

Result<Value> eval_reduce(std::span<const ExprPtr> args, const Environment& env, const RowScope* row) {
    return fold("reduce", args, env, row, nullptr, nullptr);
}

Result<Value> eval_scan(std::span<const ExprPtr> args, const Environment& env, const RowScope* row) {
    ValueList steps;
    Type start_type;
    // The returned accumulator is dropped because it is already the last step. The starting value
    // is not a step: scanning 1, 2, 3 from 0 with a sum gives 1, 3, 6, and an empty sequence gives
    // an empty array that still has the start's type.
    TRY(fold("scan", args, env, row, &steps, &start_type));
    return make_array(std::move(steps), start_type);
}

// ---- any and all ----

CheckFn check_predicate(std::string name) {
    return [name = std::move(name)](std::span<const Type> args, const Expr& call) -> Result<Type> {
        if (!is_typed_sequence(args[0]))
            return error_new(fmt::format("{}()'s first argument must be an array or column.", name), call.pos);
        if (!args[1].is(TypeKind::Boolean)) return error_new(fmt::format("{}()'s predicate must be a boolean.", name), call.pos);
        return Type::boolean();
    };
}

// Stops at the first element whose predicate is `deciding`.
LazyFn eval_predicate(std::string name, bool deciding) {
    // The name is captured by value because the returned function outlives this call.
    return [name = std::move(name), deciding](std::span<const ExprPtr> args, const Environment& env,
                                              const RowScope* row) -> Result<Value> {
        const Value xs = TRY(eval_at(*args[0], env, row));
        const Elements* elements = sequence_elements(xs);
        if (!elements) return requires_sequence(name);
        RowScope scope = RowScope::for_element(Value());
        for (size_t index = 0; index < elements->size(); ++index) {
            TRY_STATUS(check_interrupt_at(index));
            scope.set("_", elements->at(index));
            const Value result = TRY(eval_at(*args[1], env, &scope));
            // A result that is not a boolean decides nothing and the loop goes on.
            if (result.is(ValueKind::Bool) && result.as_bool() == deciding) return Value::boolean(deciding);
        }
        // No element decided, which includes the empty sequence: `any` gives false and `all` gives
        // true.
        return Value::boolean(!deciding);
    };
}

// ---- reverse ----

Result<Type> check_reverse(std::span<const Type> args, const Expr& call) {
    if (!is_typed_sequence(args[0])) return error_new("reverse() requires an array or column.", call.pos);
    return args[0];
}

Result<Value> eval_reverse(std::span<Value> args) {
    const Value& xs = args[0];
    const Elements* elements = sequence_elements(xs);
    if (!elements) return error_new("reverse() requires an array or column.");
    std::vector<size_t> positions(elements->size());
    // For three elements the positions are 2, 1, 0, and gathering in that order reverses them.
    for (size_t index = 0; index < positions.size(); ++index) positions[index] = positions.size() - 1 - index;
    Elements reversed = elements->gather(positions);
    if (xs.is(ValueKind::Column)) {
        // A column stays a column with its name and element type; anything else that reached here
        // is rebuilt as an array.
        const ColumnPayload& column = xs.as_column();
        return make_column(column.name, std::move(reversed), column.element_type);
    }
    return make_array(std::move(reversed), xs.as_array().element_type);
}

// `element_arg` is the zero-based index of the argument run per element, and `accumulator` tells
// whether that argument also sees `acc`.
struct ElementBuiltinRow {
    const char* name;
    uint32_t arity;
    uint32_t element_arg;
    bool accumulator;
    CheckFn check;
    LazyFn eval;
};

}  // namespace

void register_higher_order_functions(BuiltinRegistry& registry) {
    const ElementBuiltinRow rows[] = {
        {"map", 2, 1, false, check_map, eval_map},
        {"reduce", 3, 2, true, check_reduce, eval_reduce},
        {"scan", 3, 2, true, check_scan, eval_scan},
        {"any", 2, 1, false, check_predicate("any"), eval_predicate("any", true)},
        {"all", 2, 1, false, check_predicate("all"), eval_predicate("all", false)},
    };
    for (const ElementBuiltinRow& row : rows) {
        Builtin entry = builtin_lazy(row.name, row.arity, row.arity, row.check, row.eval);
        entry.element_arg = row.element_arg;
        entry.element_accumulator = row.accumulator;
        entry.element_over_sequences = true;
        registry.insert(std::move(entry));
    }
    // `reverse` has no per-element expression, so it is registered apart from the table and its
    // evaluation takes values instead of expressions.
    registry.insert(builtin_new("reverse", 1, 1, check_reverse, eval_reverse));
}

}  // namespace yolt
