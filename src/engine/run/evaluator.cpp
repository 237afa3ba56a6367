/*
 * Walks an expression tree and computes its value, or a failure that carries a source position.
 * `eval` and `eval_at` share one dispatch on the node's kind. The handlers evaluate child nodes
 * through `eval_at`, which fills in positions and changes stack segment when room runs low, while
 * left-deep binary chains are folded in a loop. Constructs that bind names evaluate their bodies
 * in an environment derived from the one they were given. Nodes are passed as const yet hold
 * mutable caches for column positions and resolved operators, which are compared with the current
 * table or operands before they are reused.
 */
#include "engine/run/evaluator.hpp"
#include "engine/modules/user_functions.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "engine/syntax/binary_spine.hpp"
#include "engine/run/call_dispatch.hpp"
#include "engine/run/members.hpp"
#include "engine/run/cast_call.hpp"
#include "engine/values/casts.hpp"
#include "engine/run/closures.hpp"
#include "engine/operators/operators.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/check/type_construction.hpp"
#include "engine/values/error_value.hpp"

namespace yolt {
namespace {

// Variables win over table entries of the same name. An entry with a declared type, or without a
// declared item, becomes a function value, and a constant gives its stored value. A module falls
// through to the unknown-variable error, and the other items give the type they stand for.
Result<Value> eval_identifier(const Expr& expr, const Environment& env) {
    const std::string& name = std::get<Expr::Identifier>(expr.node).name;
    if (const Value* value = env.find_variable(cached_name(name, expr.cache.name_key))) return *value;
    if (BuiltinPtr entry = env.functions().find_shared(name)) {
        if (entry->declared_type) return Value::function(*entry->declared_type, entry);
        if (!entry->item) return Value::function(fnref_type(name), entry);
        const DeclaredItem& item = *entry->item;
        if (const auto* constant = std::get_if<DeclaredItem::Constant>(&item.node)) return constant->value;
        if (!std::holds_alternative<DeclaredItem::Module>(item.node)) return Value::type(declared_type_value(entry->name, item));
    }
    return error_with(ErrorCategory::Name, fmt::format("Unknown variable {}.", quote_text(name)), expr.pos);
}

// A reference remembers the column it read in the last table index (keyed by the index's
// unique id), so a row expression looks its names up once per table, not once per row.
Result<Value> eval_column_ref(const Expr& expr, const RowScope* row) {
    const std::string& name = std::get<Expr::ColumnRef>(expr.node).name;
    if (!row) return error_new(fmt::format("Row reference [{}] used outside row scope.", name), expr.pos);
    ExprCache& cache = expr.cache;
    // A hit skips both the overlay and the lowering of the name. The id is compared along with the
    // address because a new index can be allocated where a freed one was, and the address alone
    // would then accept a stale column position.
    if (row->reads_columns_only() && cache.call_entry == row->index() && cache.call_table == row->index()->id)
        return row->cell(cache.resolved_key);
    // The overlay is probed directly only when the name is already lower case; a name such as
    // `[Price]` is lowered first and looked up further down.
    const bool plain = row_name_is_lower(expr);
    if (plain) {
        if (const Value* value = row->find_in_overlay(name)) return *value;
    }
    // `lower` borrows from either `name` or `lowered`, so `lowered` has to stay alive until the
    // last lookup. A plain name costs no copy.
    const std::string lowered = plain ? std::string() : lower_row_name(name);
    const std::string_view lower = plain ? std::string_view(name) : std::string_view(lowered);
    if (row->reads_columns_only()) {
        // Only a column that was found is cached; a miss leaves the previous cache entry as it was
        // and goes on to `find`.
        if (std::optional<size_t> column = row->column_position(lower)) {
            cache.call_entry = row->index();
            cache.call_table = row->index()->id;
            cache.resolved_key = *column;
            return row->cell(*column);
        }
    }
    if (std::optional<Value> value = row->find(lower)) return std::move(*value);
    return error_new(fmt::format("Unknown column {} in row scope.", quote_text(name)), expr.pos);
}

Result<Value> eval_unary(const Expr& expr, const Environment& env, const RowScope* row) {
    const auto& unary = std::get<Expr::Unary>(expr.node);
    Value operand = TRY(eval_at(*unary.operand, env, row));
    // `try` turns an error value into a failed result, which the callers' TRY passes outward, and
    // returns any other value unchanged. The failure keeps the original error value in
    // `propagated`.
    if (unary.op == "try") {
        if (!is_error_value(operand)) return operand;
        // The message has to be read before `operand` is moved into `propagated`.
        ExpressionError error = error_new(error_message_of(operand).value_or(std::string()), expr.pos);
        error.propagated = std::make_shared<const Value>(std::move(operand));
        return error;
    }
    const Type operand_type = static_type_of(operand);
    const ResolvedUnaryOperator* resolved = nullptr;
    // Operator text that maps to no `UnaryOp` leaves `resolved` null and so ends in the same error
    // as an operand type without a rule.
    if (std::optional<UnaryOp> op = unary_op_cached(unary.op, expr.cache.op_code))
        resolved = resolve_unary_cached(*op, operand_type, expr.cache.resolved_op, expr.cache.resolved_key);
    if (!resolved)
        return error_new(fmt::format("Unary operator {} not defined for {}.", quote_text(unary.op), fmt_type(operand_type)),
                         expr.pos);
    return (*resolved)(operand);
}

// A key for the values whose static type follows from their kind alone; 0 for the others
// (their type depends on the payload).
uint32_t kind_type_key(const Value& value) {
    switch (value.kind()) {
        // Ints and other numbers need separate keys, since a key has to fix the static type. The
        // remaining kinds start at 3 to stay clear of these two. Keys must stay below 256, because
        // `apply_binary_values` packs the right-hand one into eight bits.
        case ValueKind::Number: return value.is_int() ? 1 : 2;
        case ValueKind::Bool:
        case ValueKind::Text:
        case ValueKind::Date:
        case ValueKind::DateTime:
        case ValueKind::Time:
        case ValueKind::Duration:
        case ValueKind::Bitstring:
        case ValueKind::Fraction:
        case ValueKind::Blob:
        case ValueKind::Color:
        case ValueKind::Complex:
        case ValueKind::Blank:
        case ValueKind::Char:
        case ValueKind::ContainerNumber:
        case ValueKind::Type: return 3 + static_cast<uint32_t>(value.kind());
        case ValueKind::Quantity:
        case ValueKind::Column:
        case ValueKind::Table:
        case ValueKind::Array:
        case ValueKind::Matrix:
        case ValueKind::Struct:
        case ValueKind::Enum:
        case ValueKind::Function:
        case ValueKind::Lazy: return 0;
    }
    return 0;
}

// Checked int arithmetic and comparisons, as the operator table's int rows compute them; none
// where the table must answer (another operator, an overflow and its error).
std::optional<Value> int_binary(BinaryOp op, int64_t left, int64_t right) {
    int64_t out = 0;
    switch (op) {
        case BinaryOp::Add:
            // The builtin returns true when the exact sum does not fit, so 9223372036854775807 + 1
            // gives no answer here and goes on to the operator table. Subtraction and
            // multiplication work alike.
            if (__builtin_add_overflow(left, right, &out)) return std::nullopt;
            return Value::integer(out);
        case BinaryOp::Sub:
            if (__builtin_sub_overflow(left, right, &out)) return std::nullopt;
            return Value::integer(out);
        case BinaryOp::Mul:
            if (__builtin_mul_overflow(left, right, &out)) return std::nullopt;
            return Value::integer(out);
        case BinaryOp::Eq: return Value::boolean(left == right);
        case BinaryOp::Ne: return Value::boolean(left != right);
        case BinaryOp::Lt: return Value::boolean(left < right);
        case BinaryOp::Le: return Value::boolean(left <= right);
        case BinaryOp::Gt: return Value::boolean(left > right);
        case BinaryOp::Ge: return Value::boolean(left >= right);
        case BinaryOp::Div:
        case BinaryOp::FloorDiv:
        case BinaryOp::Mod:
        case BinaryOp::Pow:
        case BinaryOp::MatMul: return std::nullopt;
    }
    return std::nullopt;
}

// One plain binary node applied to its operand values.
Result<Value> apply_binary_values(const Expr& expr, const Value& left, const Value& right) {
    // The routes are tried in turn: checked int arithmetic, `values_equal` for equality, the
    // resolution remembered for this pair of kinds, and last a lookup by full static types, which
    // has to build both types.
    const auto& binary = std::get<Expr::Binary>(expr.node);
    const std::optional<BinaryOp> op = binary_op_cached(binary.op, expr.cache.op_code);
    if (op && left.is_int() && right.is_int()) {
        if (std::optional<Value> answer = int_binary(*op, left.as_int(), right.as_int())) return std::move(*answer);
    }
    if (op == BinaryOp::Eq || op == BinaryOp::Ne) {
        // An empty answer is not the same as false: the pair then goes on to the operator table,
        // while a failed comparison is returned at once.
        std::optional<bool> equal = TRY(values_equal(left, right));
        if (equal) return Value::boolean(op == BinaryOp::Eq ? *equal : !*equal);
    }
    // Operands whose types follow from their kinds reuse the node's last resolution without
    // building their types.
    const uint32_t left_key = kind_type_key(left);
    const uint32_t right_key = kind_type_key(right);
    // The order of the operands counts: an int with a non-int number gives 1 << 8 | 2 = 258, the
    // reverse 2 << 8 | 1 = 513. Zero means that at least one type depends on its payload, which
    // turns the shortcut off.
    const uint32_t kinds = left_key && right_key ? (left_key << 8 | right_key) : 0;
    // The operator need not be part of the key, because the cache belongs to this node and the
    // node's operator is fixed.
    if (kinds && expr.cache.resolved_kinds == kinds && expr.cache.kinds_op)
        return (*static_cast<const ResolvedOperator*>(expr.cache.kinds_op))(left, right);
    const Type left_type = static_type_of(left);
    const Type right_type = static_type_of(right);
    const ResolvedOperator* resolved = nullptr;
    if (op) resolved = resolve_binary_cached(*op, left_type, right_type, expr.cache.resolved_op, expr.cache.resolved_key);
    if (!resolved)
        return error_new(fmt::format("Binary operator {} not defined for {} and {}.", quote_text(binary.op),
                                     fmt_type(left_type), fmt_type(right_type)),
                         expr.pos);
    // Reached only after a successful resolution, so the shortcut above cannot replay a failed
    // one. Both fields are written together, since the pointer is valid only for this pair of
    // kinds.
    if (kinds) {
        expr.cache.kinds_op = resolved;
        expr.cache.resolved_kinds = kinds;
    }
    return (*resolved)(left, right);
}

// One plain binary node whose left operand is already evaluated.
Result<Value> apply_plain_binary(const Expr& expr, const Value& left, const Environment& env, const RowScope* row) {
    const Expr& right_expr = *std::get<Expr::Binary>(expr.node).right;
    // Reading the operand in place spares a copy when it is a literal, a variable or an overlay
    // name; other nodes are evaluated below.
    if (const Value* right = value_in_place(right_expr, env, row)) {
        // Two ints under an operator code already read: answered here, without the general path.
        const uint8_t code = expr.cache.op_code;
        // A usable code is the `BinaryOp` value plus one, which leaves 0 for an operator not read
        // yet. Zero and `kNoOperatorCode` must both be excluded before the cast. On a node's first
        // visit the test fails and `apply_binary_values` reads the operator instead.
        if (left.is_int() && right->is_int() && code != 0 && code != kNoOperatorCode) {
            if (std::optional<Value> answer = int_binary(static_cast<BinaryOp>(code - 1), left.as_int(), right->as_int()))
                return std::move(*answer);
        }
        return apply_binary_values(expr, left, *right);
    }
    const Value right = TRY(eval_at(right_expr, env, row));
    return apply_binary_values(expr, left, right);
}

bool is_membership(const Expr::Binary& binary) { return binary.op == "in"; }

Result<Value> eval_binary_node(const Expr& expr, const Environment& env, const RowScope* row) {
    const auto& binary = std::get<Expr::Binary>(expr.node);
    // The operators handled here are `in` and `is`. `in` gets its operands unevaluated, while `is`
    // evaluates the left side and tests it against the type literal on the right.
    if (!is_plain_binary(expr)) {
        if (is_membership(binary)) return eval_in(expr, env, row);
        Value subject = TRY(eval_at(*binary.left, env, row));
        const auto* literal = binary.right->as<Expr::Literal>();
        if (!literal || !literal->value.is(ValueKind::Type)) YOLT_FAULT("the parser always puts a type literal after 'is'");
        return Value::boolean(value_is_type(subject, literal->value.as_type()));
    }
    // This pointer is used again after the right operand has been evaluated, so evaluation must
    // not rebind a variable of `env` in the meantime.
    if (const Value* left = value_in_place(*binary.left, env, row)) return apply_plain_binary(expr, *left, env, row);
    const Value left = TRY(eval_at(*binary.left, env, row));
    return apply_plain_binary(expr, left, env, row);
}

// Left-deep chains run bottom-up in a loop; each node's error gets that node's position, as
// `eval_at` would give it.
Result<Value> eval_binary(const Expr& expr, const Environment& env, const RowScope* row) {
    const auto& binary = std::get<Expr::Binary>(expr.node);
    if (!binary.left->is<Expr::Binary>()) return eval_binary_node(expr, env, row);
    // For `1 + 2 + 3` the bottom node `1 + 2` gives 3, and the node above adds its own right
    // operand to give 6. Stack use therefore grows with the nesting of the operands, not with the
    // length of the chain.
    BinarySpine spine(expr);
    if (spine.empty()) return eval_binary_node(expr, env, row);
    Result<Value> value = eval_binary_node(spine.bottom(), env, row);
    // Spine nodes do not pass through `eval_at`, so their position is filled in here and in the
    // loop, unless an operand's own evaluation has already set one.
    if (!value.ok() && !value.error().position) value.error().position = spine.bottom().pos;
    spine.for_each_upward([&](const Expr& node) {
        // After a failure the nodes further up are still visited but do nothing, so their right
        // operands are not evaluated.
        if (!value.ok()) return;
        // The running value is moved out first because `value` is overwritten with the node's
        // result.
        const Value left = std::move(value).value();
        value = apply_plain_binary(node, left, env, row);
        if (!value.ok() && !value.error().position) value.error().position = node.pos;
    });
    return value;
}

// Module members, enum variants, fields, columns and casts (members.cpp).
Result<Value> eval_member(const Expr& expr, const Environment& env, const RowScope* row) {
    return eval_member_expr(expr, env, row);
}

// Works in two passes: the written fields are evaluated in source order, then the declared fields
// are filled in declaration order, from the written value or else from the default. The field
// order of the result thus does not depend on how the literal was written.
Result<Value> eval_struct_literal(const Expr& expr, const Environment& env, const RowScope* row) {
    const auto& literal = std::get<Expr::StructLiteral>(expr.node);
    const Builtin* entry = env.functions().find(literal.type_name);
    if (!entry) return error_new(fmt::format("Unknown struct type {}.", quote_text(literal.type_name)), expr.pos);
    const DeclaredItem::Struct* declared = entry->item ? std::get_if<DeclaredItem::Struct>(&entry->item->node) : nullptr;
    if (!declared) return error_new(fmt::format("{} is not a struct type.", quote_text(literal.type_name)), expr.pos);
    std::vector<std::pair<std::string, Value>> written;
    for (const StructLiteralField& field : literal.fields) {
        Value value = TRY(eval_at(*field.value, env, row));
        bool replaced = false;
        // A repeated field keeps its first place but takes its last value: writing `a` as 1 and
        // later as 2 gives 2, with both expressions evaluated.
        for (auto& [name, existing] : written) {
            if (name == field.name) {
                existing = value;
                replaced = true;
            }
        }
        if (!replaced) written.emplace_back(field.name, std::move(value));
    }
    std::vector<std::pair<std::string, Value>> fields;
    fields.reserve(declared->fields.size());
    for (const auto& [name, type] : declared->fields) {
        const Value* found = nullptr;
        for (const auto& [written_name, value] : written)
            if (written_name == name) found = &value;
        if (!found) {
            for (const auto& [default_name, value] : entry->field_defaults)
                if (default_name == name) found = &value;
        }
        if (!found)
            return error_new(fmt::format("{}{{...}} is missing field {}.", literal.type_name, quote_text(name)), expr.pos);
        fields.emplace_back(name, *found);
    }
    // The value carries the name of the table entry, and that is the name `eval_match` later
    // compares with struct patterns.
    return Value::struct_value(entry->name, std::move(fields));
}

// Accepts the exact name or its ending after `::`. `geo::Point` matches `Point`: its 10 characters
// exceed 5 + 2, and the two at offset 3 are `::`. `oldPoint` does not match, as `ld` stands in
// that place. The size test keeps the offset from wrapping below zero and demands at least one
// character before the `::`.
bool struct_name_matches(std::string_view type_name, std::string_view pattern) {
    if (type_name == pattern) return true;
    return type_name.size() > pattern.size() + 2 && type_name.ends_with(pattern) &&
           type_name.substr(type_name.size() - pattern.size() - 2, 2) == "::";
}

// Arms are tried in order and the first match decides, so the patterns after it are not evaluated.
// The subject is evaluated once, before the first arm.
Result<Value> eval_match(const Expr& expr, const Environment& env, const RowScope* row) {
    const auto& match = std::get<Expr::Match>(expr.node);
    Value subject = TRY(eval_at(*match.subject, env, row));
    for (const MatchArm& arm : match.arms) {
        if (arm.struct_pattern) {
            if (!subject.is(ValueKind::Struct) || !struct_name_matches(subject.as_struct().type_name, arm.struct_pattern->type_name))
                continue;
            std::vector<std::pair<std::string, Value>> bindings;
            bool matched = true;
            for (const StructPatternField& field : arm.struct_pattern->fields) {
                const Value* field_value = nullptr;
                for (const auto& [name, value] : subject.as_struct().fields)
                    if (name == field.name && !field_value) field_value = &value;
                // A field the subject lacks rules out the arm and is not an error.
                if (!field_value) {
                    matched = false;
                    break;
                }
                // A field without a value accepts anything and binds its name for the arm's body.
                // Bindings are gathered aside, so the wanted values of later fields, evaluated in
                // `env`, do not see them.
                if (!field.value) {
                    bindings.emplace_back(field.name, *field_value);
                    continue;
                }
                Value wanted = TRY(eval_at(*field.value, env, row));
                // A comparison that fails or has no answer just rules out this arm, whereas in a
                // plain value pattern below a failed comparison ends the whole match. A failure
                // while evaluating `wanted` itself is returned in any case.
                Result<std::optional<bool>> equal = values_equal(*field_value, wanted);
                if (!equal.ok() || !*equal || !**equal) {
                    matched = false;
                    break;
                }
            }
            if (!matched) continue;
            return eval_at(*arm.body, env.with(std::move(bindings)), row);
        }
        if (arm.type_pattern) {
            if (!value_is_type(subject, arm.type_pattern->ty)) continue;
            if (arm.type_pattern->binding) return eval_at(*arm.body, env.with(*arm.type_pattern->binding, subject), row);
            return eval_at(*arm.body, env, row);
        }
        Value pattern = TRY(eval_at(*arm.pattern, env, row));
        std::optional<bool> equal = TRY(values_equal(subject, pattern));
        // A comparison without an answer counts as no match, and the next arm is tried.
        if (equal && *equal) return eval_at(*arm.body, env, row);
    }
    if (match.catch_all) return eval_at(*match.catch_all, env, row);
    return error_new(
        "No arm of this match matched, and it has no '_' catch-all. This should be unreachable — check_types is "
        "supposed to prove every case is covered before allowing that. Please report this as a bug.",
        expr.pos);
}

Result<Value> eval_block(const Expr& expr, const Environment& env, const RowScope* row) {
    const auto& block = std::get<Expr::Block>(expr.node);
    // Gives the block an environment of its own to set names in. Bindings are evaluated in
    // `scope`, so each sees the earlier ones: x = 2 followed by y = x + 1 gives y = 3.
    Environment scope = env.with(std::vector<std::pair<std::string, Value>>{});
    for (const BlockBinding& binding : block.bindings) {
        Value value = TRY(eval_at(*binding.value, scope, row));
        scope.variables().set(binding.name, std::move(value));
    }
    return eval_at(*block.result, scope, row);
}

Result<Value> eval_catch(const Expr& expr, const Environment& env, const RowScope* row) {
    const auto& node = std::get<Expr::Catch>(expr.node);
    // Only error values reach the handler. A failed result, such as one raised by `try` in the
    // body, leaves through TRY before the handler is considered.
    Value value = TRY(eval_at(*node.body, env, row));
    if (!is_error_value(value)) return value;
    if (node.error_name) return eval_at(*node.handler, env.with(*node.error_name, std::move(value)), row);
    return eval_at(*node.handler, env, row);
}

// One step of the walk, shared by `eval` and `eval_at`.
[[gnu::always_inline]] inline Result<Value> eval_node(const Expr& expr, const Environment& env, const RowScope* row) {
    // Forced inlining puts this switch straight into `eval` and `eval_at`, so a level of nesting
    // does not pay for another call frame.
    switch (expr.kind()) {
        case ExprKind::Literal:
            return std::get<Expr::Literal>(expr.node).value;
        case ExprKind::Identifier:
            return eval_identifier(expr, env);
        case ExprKind::ColumnRef:
            return eval_column_ref(expr, row);
        case ExprKind::Unary:
            return eval_unary(expr, env, row);
        case ExprKind::Binary:
            return eval_binary(expr, env, row);
        case ExprKind::Call:
            return eval_call(expr, env, row);
        case ExprKind::Member:
            return eval_member(expr, env, row);
        case ExprKind::MethodCall:
            return eval_method_call(expr, env, row);
        case ExprKind::StructLiteral:
            return eval_struct_literal(expr, env, row);
        case ExprKind::Match:
            return eval_match(expr, env, row);
        case ExprKind::Closure:
            return eval_closure(expr, env, row);
        case ExprKind::Block:
            return eval_block(expr, env, row);
        case ExprKind::Catch:
            return eval_catch(expr, env, row);
    }
    YOLT_FAULT("unknown expression kind");
}

}  // namespace

bool row_name_is_lower(const Expr& column_ref) {
    // The node's code slot: 1 for a name already in lower case, 2 for one that needs lowering.
    uint8_t& code = column_ref.cache.op_code;
    // Zero means the name has not been examined. Binary and unary nodes use the same slot for
    // their operator code, which does not clash because a node's kind is fixed.
    if (code == 0) {
        const std::string& name = std::get<Expr::ColumnRef>(column_ref.node).name;
        // Bytes from 0x80 up count as needing lowering, so `price` gives 1, while `Price` and a
        // name containing `é` give 2. The `unsigned char` parameter matters: as a signed char such
        // a byte would be negative and pass the `< 0x80` test.
        const bool lower =
            std::all_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x80 && !(c >= 'A' && c <= 'Z'); });
        code = lower ? 1 : 2;
    }
    return code == 1;
}

// Makes no stack check and leaves a missing position missing for `expr` itself; callers that need
// either use `eval_at`.
Result<Value> eval(const Expr& expr, const Environment& env, const RowScope* row) { return eval_node(expr, env, row); }

Result<Value> eval_at(const Expr& expr, const Environment& env, const RowScope* row) {
    // Deep nesting recurses through here; continue on a fresh stack segment when the current
    // one runs low instead of overflowing it.
    Result<Value> result =
        stack_is_low() ? run_with_stack_room([&] { return eval_node(expr, env, row); }) : eval_node(expr, env, row);
    // Inner calls return first, so an outer call finds the position already set and leaves it
    // alone.
    if (!result.ok() && !result.error().position) result.error().position = expr.pos;
    return result;
}

// The pointers must not be null, since they are dereferenced unchecked. An empty list gives an
// empty result, and values computed before a failure are dropped.
Result<ValueList> evaluate_arguments(std::span<const ExprPtr> args, const Environment& env, const RowScope* row) {
    ValueList values;
    values.reserve(args.size());
    for (const ExprPtr& arg : args) values.push_back(TRY(eval_at(*arg, env, row)));
    return values;
}

Type declared_type_value(std::string_view entry_name, const DeclaredItem& item) {
    // There is no generic overload, so a new kind of declared item fails to compile here until its
    // type is decided.
    struct Visitor {
        std::string_view name;
        Type operator()(const DeclaredItem::Struct& s) const { return Type::with_fields(name, clone_named_types(s.fields)); }
        Type operator()(const DeclaredItem::Enum& e) const {
            return e.error_set ? Type::error_set_type(name) : Type::named(name);
        }
        Type operator()(const DeclaredItem::Module& m) const {
            return module_type_named(m.module_name);
        }
        Type operator()(const DeclaredItem::Constant& c) const { return static_type_of(c.value); }
        Type operator()(const DeclaredItem::TypeAlias& a) const { return a.target; }
        Type operator()(const DeclaredItem::TypeVariable& v) const { return v.type; }
    };
    return std::visit(Visitor{entry_name}, item.node);
}

}  // namespace yolt
