/*
 * Computes the static type of an expression by walking its tree: check_types switches on the
 * expression kind, and the cases type their children through check_types again, then combine or
 * reject the results. An error travels up as a failed Result, and TRY returns the first one at
 * once, so checking stops there. The variable types, function table and row scope are passed down
 * as arguments. A nested scope gets its own TypeEnv built on the outer one, so a binding made
 * inside it is not seen outside.
 */
#include "engine/check/type_checker.hpp"
#include "engine/ground/stack_room.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include "engine/syntax/binary_spine.hpp"
#include "engine/run/call_dispatch.hpp"
#include "engine/check/match_typing.hpp"
#include "engine/run/members.hpp"
#include "engine/values/casts.hpp"
#include "engine/run/closures.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/check/generics.hpp"
#include "engine/check/special_forms.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/operators/operators.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/check/type_construction.hpp"

namespace yolt {

// ---- TypeEnv ----

TypeEnv TypeEnv::of_variables(Variables variables) {
    TypeEnv env;
    env.m_base = std::move(variables);
    return env;
}

std::optional<Type> TypeEnv::find(std::string_view name) const {
    // Frames are searched from the innermost outwards, and each frame from its newest binding
    // back, so the nearest binding shadows the others. With x bound to a number in the parent
    // frame and to a string in the top one, the string is returned.
    for (const Frame* frame = m_top.get(); frame; frame = frame->parent.get()) {
        for (auto it = frame->bindings.rbegin(); it != frame->bindings.rend(); ++it) {
            if (it->first == name) return it->second;
        }
    }
    // The base comes last, so a binding in any frame hides a base variable of the same name.
    if (const Value* value = m_base.find(name)) return static_type_of(*value);
    return std::nullopt;
}

// Pushes a frame with one binding whose parent is the current top. The existing frames are shared,
// not copied, and this environment stays as it was.
TypeEnv TypeEnv::with(std::string name, Type type) const {
    TypeEnv child;
    auto frame = std::make_shared<Frame>();
    frame->parent = m_top;
    frame->bindings.emplace_back(std::move(name), type);
    child.m_top = std::move(frame);
    child.m_base = m_base;
    return child;
}

void TypeEnv::set(std::string name, Type type) {
    // A use count above one means that another environment or a child frame still points at this
    // frame, and writing to it would change what they see. Without a top frame there is nothing to
    // write to, so an empty one is made.
    if (!m_top || m_top.use_count() > 1) {
        auto frame = std::make_shared<Frame>();
        if (m_top) {
            // The copy takes the old frame's parent, not the old frame itself, so it replaces that
            // frame in the chain and lookups don't pass through the same bindings twice.
            frame->parent = m_top->parent;
            frame->bindings = m_top->bindings;
        }
        m_top = std::move(frame);
    }
    // The cast is valid because frames are created as non-const objects by make_shared<Frame>;
    // only the pointer to them is const.
    auto* top = const_cast<Frame*>(m_top.get());  // sole owner now
    // Rebinding a name overwrites its entry, so repeated calls don't grow the frame. Only the top
    // frame is searched: the same name in a parent or in the base is shadowed, not changed.
    for (auto& binding : top->bindings) {
        if (binding.first == name) {
            binding.second = type;
            return;
        }
    }
    top->bindings.emplace_back(std::move(name), type);
}

// An absent max_args means no upper limit. The singular is used for a count of exactly one, so a
// minimum of 0 without a limit gives "at least 0 arguments", and a range takes the plural.
std::string arity_phrase(const Builtin& entry) {
    const uint32_t min = entry.min_args;
    if (!entry.max_args) return fmt::format("at least {} argument{}", min, min == 1 ? "" : "s");
    if (*entry.max_args == min) return fmt::format("exactly {} argument{}", min, min == 1 ? "" : "s");
    return fmt::format("between {} and {} arguments", min, *entry.max_args);
}

// Table row scopes are keyed by this function's result and column references are looked up by it.
// Both sides have to use it, or [Price] would not find a column labelled PRICE.
std::string lower_row_name(std::string_view name) {
    // A name of ASCII characters without capitals is already lower case and is returned without
    // decoding. A single capital, or a single byte of 0x80 or above, sends the whole name through
    // the slower path.
    bool plain = true;
    for (unsigned char c : name) plain = plain && c < 0x80 && !(c >= 'A' && c <= 'Z');
    if (plain) return std::string(name);
    std::string out;
    out.reserve(name.size());
    for (char32_t c : collect_chars(name)) {
        if (c == 0x130) {  // the one full mapping longer than the simple one
            out += "i\xCC\x87";
            continue;
        }
        append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
    return out;
}

namespace {

std::string description_of(Type type) { return type_description(fmt_type(type)); }

// A variable wins over a table entry of the same name, so the special cases for entries are tried
// only when no variable was found. An entry with a declared type has that type, and one without an
// item becomes a function reference. An item that reaches the last line names a type, so its own
// type is the type of types.
Result<Type> check_identifier(const Expr& expr, const TypeEnv& vars, const FunctionTable& table) {
    const std::string& name = std::get<Expr::Identifier>(expr.node).name;
    std::optional<Type> variable = vars.find(name);
    const Builtin* entry = table.find(name);
    if (!variable && entry) {
        if (entry->item) {
            if (const auto* constant = std::get_if<DeclaredItem::Constant>(&entry->item->node))
                return static_type_of(constant->value);
            if (std::holds_alternative<DeclaredItem::Module>(entry->item->node))
                return error_new(fmt::format("{} is a module, not a value; use its members as{}'{}::name', or inspect "
                                             "it with type_of({}) / members({}).",
                                             quote_text(name), std::string(38, ' '), name, name, name),
                                 expr.pos);
        } else if (!entry->declared_type && (entry->element_arg || entry->is_lazy())) {
            return error_with(ErrorCategory::Type,
                              fmt::format("{}() can't be used as a value, since it controls how its arguments are "
                                          "evaluated; call it directly, or wrap the call in a closure.",
                                          entry->name),
                              expr.pos);
        }
    }
    if (variable) return *variable;
    if (!entry) return error_with(ErrorCategory::Name, fmt::format("Unknown variable {}.", quote_text(name)), expr.pos);
    if (entry->declared_type) return *entry->declared_type;
    if (!entry->item) return fnref_type(name);
    return Type::type();
}

Result<Type> check_column_ref(const Expr& expr, const RowTypes* row) {
    const std::string& name = std::get<Expr::ColumnRef>(expr.node).name;
    // A null row means the expression stands outside any row or element scope.
    if (!row)
        return error_new(fmt::format("[{}] can only be used inside a row/element expression (filter()/extend()/sort() "
                                     "on a table, or map()/filter()/reduce()/any()/all()/sort() on an array or column).",
                                     name),
                         expr.pos);
    auto found = row->find(lower_row_name(name));
    if (found != row->end()) return found->second;
    return error_with(ErrorCategory::Name, fmt::format("Unknown column {} in this row scope.", quote_text(name)),
                      expr.pos);
}

Result<Type> check_unary(const Expr& expr, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row) {
    const auto& unary = std::get<Expr::Unary>(expr.node);
    const Type operand = TRY(check_types(*unary.operand, vars, table, row));
    if (unary.op == "try") {
        // try takes the error members out of its operand, so number | error gives number. An
        // operand without error members is rejected, since there would be nothing to take out.
        std::optional<Type> errors = error_part(operand);
        if (!errors)
            return error_new(
                fmt::format("try needs a value that may be an error (T | error), but this is {}.", fmt_type(operand)),
                expr.pos);
        // The error part is recorded on the per-thread try-type stack, because the type returned
        // from here no longer mentions it.
        record_try_types(*errors);
        std::optional<Type> rest = non_error_part(operand);
        if (!rest) return error_new("try on a value that is always an error never produces anything.", expr.pos);
        return *rest;
    }
    // Generic operands (type variables) are typed by their capabilities.
    if (is_type_var(operand) && unary.op.size() == 1) {
        // Unary plus returns a type variable unchanged and needs no capability, while minus asks
        // for subtract. Any other one-character operator falls through to the ordinary lookup.
        if (unary.op == "+") return operand;
        if (unary.op == "-") {
            if (type_supports_capability(operand, "subtract")) return operand;
            const std::string name = type_display_name(operand);
            return error_new(fmt::format("Negating a generic {} needs 'where {} supports subtract'.", name, name), expr.pos);
        }
    }
    // This stays null both when the text names no unary operator and when the operator has no form
    // for the operand. Both cases end in the same error.
    const ResolvedUnaryOperator* resolved = nullptr;
    if (std::optional<UnaryOp> op = unary_op_from_text(unary.op))
        resolved = resolve_unary_cached(*op, operand, expr.cache.resolved_op, expr.cache.resolved_key);
    if (!resolved)
        return error_new(
            fmt::format("Unary {} cannot be applied to {}.", quote_text(unary.op), description_of(operand)), expr.pos);
    return resolved->result;
}

// One plain binary node whose left operand's type is known.
Result<Type> check_plain_binary(const Expr& expr, Type left, const TypeEnv& vars, const FunctionTable& table,
                                const RowTypes* row) {
    // The left type arrives as an argument, so a chain doesn't type its left side again; only the
    // right operand is visited here.
    const auto& binary = std::get<Expr::Binary>(expr.node);
    const Type right = TRY(check_types(*binary.right, vars, table, row));
    // Generic operands (type variables) are typed by their capabilities.
    if (std::optional<Result<Type>> generic = check_generic_operator(binary.op, left, right)) {
        // The generic check isn't given the expression, so an error without a position gets this
        // node's. One that already has a position keeps it.
        if (!generic->ok() && !generic->error().position) generic->error().position = expr.pos;
        return std::move(*generic);
    }
    const std::optional<BinaryOp> op = binary_op_from_text(binary.op);
    if (op == BinaryOp::Eq || op == BinaryOp::Ne) {
        // check_equality_types is given types and no function table, so this lookup tells it
        // whether a name is declared as an enum.
        auto is_enum = [&table](std::string_view name) {
            const Builtin* entry = table.find(name);
            return entry && entry->item && std::holds_alternative<DeclaredItem::Enum>(entry->item->node);
        };
        // Equality rules come before the operator lookup. When they give no answer, the pair goes
        // on to that lookup like any other operator.
        if (std::optional<Type> result = check_equality_types(left, right, is_enum)) return *result;
    }
    const ResolvedOperator* resolved = nullptr;
    if (op) resolved = resolve_binary_cached(*op, left, right, expr.cache.resolved_op, expr.cache.resolved_key);
    if (resolved) return resolved->result;
    // The advice on narrowing is added only when an operand is a union; for two plain types it
    // would point the user at the wrong cause.
    const bool has_union = is_union_type(left) || is_union_type(right);
    return error_new(fmt::format("{} is not defined for {} and {}.{}", quote_text(binary.op), description_of(left),
                                 description_of(right),
                                 has_union ? " A value that may be blank or an error has to be narrowed first — with "
                                             "'is', match, coalesce(), or try."
                                           : ""),
                     expr.pos);
}

Result<Type> check_binary_node(const Expr& expr, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row) {
    const auto& binary = std::get<Expr::Binary>(expr.node);
    // Both in and is have to be picked out before check_plain_binary, which would type the right
    // operand as an ordinary value and look the operator up in the usual way.
    if (binary.op == "in") return check_in_operator(expr, vars, table, row);
    if (binary.op == "is") {
        const Type subject = TRY(check_types(*binary.left, vars, table, row));
        const auto* literal = binary.right->as<Expr::Literal>();
        if (!literal || !literal->value.is(ValueKind::Type)) YOLT_FAULT("the parser always puts a type literal after 'is'");
        // This only decides whether the test is allowed for the subject's type. The expression
        // itself is boolean whichever type is asked about.
        TRY_STATUS(check_is_test(subject, mark_error_sets(literal->value.as_type(), table), expr.pos));
        return Type::boolean();
    }
    const Type left = TRY(check_types(*binary.left, vars, table, row));
    return check_plain_binary(expr, left, vars, table, row);
}

// Left-deep chains are checked bottom-up in a loop.
Result<Type> check_binary(const Expr& expr, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row) {
    // For a + b + c the bottom node a + b is checked first, and its type becomes the left operand
    // of the node above. A chain of a thousand terms therefore doesn't nest a thousand calls.
    BinarySpine spine(expr);
    if (spine.empty()) return check_binary_node(expr, vars, table, row);
    Result<Type> type = check_binary_node(spine.bottom(), vars, table, row);
    spine.for_each_upward([&](const Expr& node) {
        // After a failure the remaining nodes are skipped, which keeps the first error. Nodes
        // above the bottom go straight to check_plain_binary, so the spine must not hold in or is
        // there.
        if (type.ok()) type = check_plain_binary(node, *type, vars, table, row);
    });
    return type;
}

// Module members, enum variants, fields, columns and casts (members.cpp).
Result<Type> check_member(const Expr& expr, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row) {
    return check_member_expr(expr, vars, table, row);
}

// Works in two passes: the written fields are matched against the declaration and typed in source
// order, then the declared fields are walked to find missing or mistyped ones. An unknown field is
// therefore reported before a missing one.
Result<Type> check_struct_literal(const Expr& expr, const TypeEnv& vars, const FunctionTable& table,
                                  const RowTypes* row) {
    const auto& literal = std::get<Expr::StructLiteral>(expr.node);
    const std::string& name = literal.type_name;
    const Builtin* entry = table.find(name);
    if (!entry)
        return error_new(fmt::format("Unknown struct type {}. Declare it first with 'struct {} {{ field: type, ... }}'.",
                                     quote_text(name), name),
                         expr.pos);
    const DeclaredItem::Struct* declared = entry->item ? std::get_if<DeclaredItem::Struct>(&entry->item->node) : nullptr;
    if (!declared) return error_new(fmt::format("{} is not a struct type.", quote_text(name)), expr.pos);
    std::vector<std::pair<std::string, Type>> written;
    for (const StructLiteralField& field : literal.fields) {
        bool known = false;
        for (const auto& declared_field : declared->fields) known = known || declared_field.first == field.name;
        if (!known) return error_new(fmt::format("{} has no field {}.", quote_text(name), quote_text(field.name)), expr.pos);
        const Type type = TRY(check_types(*field.value, vars, table, row));
        // A field written twice keeps its last type, though both values are checked. With a: 1
        // followed by a: "x", only the string is compared with the declared type of a.
        bool replaced = false;
        for (auto& [written_name, written_type] : written) {
            if (written_name == field.name) {
                written_type = type;
                replaced = true;
            }
        }
        if (!replaced) written.emplace_back(field.name, type);
    }
    for (const auto& [field_name, field_type] : declared->fields) {
        const Type* found = nullptr;
        for (const auto& [written_name, written_type] : written)
            if (written_name == field_name) found = &written_type;
        if (!found) {
            // A field may be left out if the entry holds a default for it. The default's own type
            // is not compared with the field here.
            bool defaulted = false;
            for (const auto& [default_name, value] : entry->field_defaults) defaulted = defaulted || default_name == field_name;
            if (!defaulted)
                return error_new(fmt::format("{}{{...}} is missing field {}.", name, quote_text(field_name)), expr.pos);
            continue;
        }
        if (!type_accepts(field_type, *found))
            return error_new(fmt::format("{}'s {} field must be {}, got {}.", name, quote_text(field_name),
                                         fmt_type(field_type), fmt_type(*found)),
                             expr.pos);
    }
    // The result carries the declared field types, not the written ones: a field declared as
    // number | blank and given 1 keeps number | blank.
    return Type::with_fields(entry->name, clone_named_types(declared->fields));
}

Result<Type> check_block(const Expr& expr, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row) {
    const auto& block = std::get<Expr::Block>(expr.node);
    // Bindings are typed in order, and each sees those before it but not itself. In x = 1 followed
    // by x = x + 1, the second value reads the first x, and the new frame then shadows it.
    TypeEnv scope = vars;
    for (const BlockBinding& binding : block.bindings) {
        const Type type = TRY(check_types(*binding.value, scope, table, row));
        scope = scope.with(binding.name, type);
    }
    return check_types(*block.result, scope, table, row);
}

Result<Type> check_catch(const Expr& expr, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row) {
    const auto& node = std::get<Expr::Catch>(expr.node);
    const Type body = TRY(check_types(*node.body, vars, table, row));
    std::optional<Type> errors = error_part(body);
    if (!errors)
        return error_new(
            fmt::format("catch needs a value that may be an error (T | error), but this is {}.", fmt_type(body)),
            expr.pos);
    // The handler sees the error name bound to the error members alone, so for a body of number |
    // error the name has type error. Without a name it is typed in the outer scope.
    const Type handler = node.error_name ? TRY(check_types(*node.handler, vars.with(*node.error_name, *errors), table, row))
                                         : TRY(check_types(*node.handler, vars, table, row));
    std::optional<Type> rest = non_error_part(body);
    // A body that can only be an error never supplies a value, so the handler alone decides the
    // type.
    if (!rest) return handler;
    // A body of number | error with a blank handler joins to number | blank. A string handler
    // would leave two ordinary types, number and string, which join_types refuses.
    if (std::optional<Type> joined = join_types(*rest, handler)) return *joined;
    return error_new(fmt::format("catch's fallback must be {}, like the value it stands in for, not {}.", fmt_type(*rest),
                                 fmt_type(handler)),
                     node.handler->pos);
}

// Arms, their join and exhaustiveness (match_typing.cpp).
Result<Type> check_match(const Expr& expr, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row) {
    return check_match_expr(expr, vars, table, row);
}

}  // namespace

Result<Type> check_types(const Expr& expr, const TypeEnv& vars, const FunctionTable& table, const RowTypes* row) {
    // Deep chains continue on a fresh stack segment (see `eval_at`).
    if (stack_is_low()) return run_with_stack_room([&] { return check_types(expr, vars, table, row); });
    switch (expr.kind()) {
        case ExprKind::Literal:
            return static_type_of(std::get<Expr::Literal>(expr.node).value);
        case ExprKind::Identifier:
            return check_identifier(expr, vars, table);
        case ExprKind::ColumnRef:
            return check_column_ref(expr, row);
        case ExprKind::Unary:
            return check_unary(expr, vars, table, row);
        case ExprKind::Binary:
            return check_binary(expr, vars, table, row);
        case ExprKind::Call:
            return check_call(expr, vars, table, row);
        case ExprKind::Member:
            return check_member(expr, vars, table, row);
        case ExprKind::MethodCall:
            return check_method_call(expr, vars, table, row);
        case ExprKind::StructLiteral:
            return check_struct_literal(expr, vars, table, row);
        case ExprKind::Match:
            return check_match(expr, vars, table, row);
        case ExprKind::Closure:
            return check_closure(expr, vars, table, row);
        case ExprKind::Block:
            return check_block(expr, vars, table, row);
        case ExprKind::Catch:
            return check_catch(expr, vars, table, row);
    }
    // The switch has no default, so an expression kind without a case of its own ends here.
    YOLT_FAULT("unknown expression kind");
}

}  // namespace yolt
