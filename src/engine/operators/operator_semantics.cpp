// Equality, comparisons read as truth values, type tests and constant folding: the places
// that compare values or types outside a plain binary expression. All of them resolve through
// the operator tables, so they agree with `=` and `<` in expressions.
#include <fmt/format.h>

#include "engine/syntax/ast.hpp"
#include "engine/operators/operators.hpp"

namespace yolt {

namespace {

// A value that is not a boolean counts as false and is not an error.
bool is_true(const Value& value) { return value.is(ValueKind::Bool) && value.as_bool(); }

// The run-time type of a column as a type test sees it besides its static type: "column"
// with one unlabelled field holding the element type.
bool is_unlabelled_column_type_of(Type member, const Value& value) {
    if (!value.is(ValueKind::Column) || member.kind() != TypeKind::Column || !member.has_fields()) return false;
    // The element type is compared exactly, and a labelled field or an error set rules the member
    // out.
    std::span<const TypeField> fields = member.fields();
    return fields.size() == 1 && !fields[0].label && fields[0].ty == value.as_column().element_type &&
           !member.error_set();
}

bool member_accepts(Type member, const Value& value) {
    if (value.is(ValueKind::Enum)) {
        const EnumPayload& e = value.as_enum();
        // A value of an error set is matched by type name alone. If the name differs, the tests
        // below still get their turn.
        if (e.error_set && !member.has_fields() && member.name() == e.type_name) return true;
    }
    // A bare blank member is decided completely here, so a non-blank value does not reach the type
    // comparison at the end.
    if (!member.has_fields() && member.kind() == TypeKind::Blank) {
        if (value.is_blank()) return true;
        return false;
    }
    if (!member.has_fields() && !member.error_set() && member.kind() == TypeKind::Error) {
        // The plain error member accepts any struct whose type name is "error", whatever fields it
        // carries.
        return value.is(ValueKind::Struct) && value.as_struct().type_name == "error";
    }
    if (is_unlabelled_column_type_of(member, value)) return true;
    // What remains must be the same type exactly, with no widening: an int value is not accepted
    // by a decimal member.
    return member == static_type_of(value);
}

}  // namespace

Result<std::optional<bool>> values_equal(const Value& left, const Value& right) {
    if (left.is(ValueKind::Enum) && right.is(ValueKind::Enum)) {
        const EnumPayload& a = left.as_enum();
        const EnumPayload& b = right.as_enum();
        // Values of one enum are answered without the operator table and must agree in error set,
        // variant and ordinal. Enums with different names go on to the lookup, which may find no
        // equality.
        if (a.type_name == b.type_name)
            return std::optional<bool>(a.error_set == b.error_set && a.variant == b.variant && a.ordinal == b.ordinal);
    }
    const ResolvedOperator* equality = find_binary_operator(BinaryOp::Eq, static_type_of(left), static_type_of(right));
    if (!equality) return std::optional<bool>();
    Value answer = TRY((*equality)(left, right));
    return std::optional<bool>(is_true(answer));
}

Result<bool> apply_binary_operator(size_t position, std::string_view op, const Value& left, const Value& right) {
    const Type left_type = static_type_of(left);
    const Type right_type = static_type_of(right);
    const std::optional<BinaryOp> parsed = binary_op_from_text(op);
    // An unknown operator text and a missing overload both leave `resolved` null and so share one
    // error message.
    const ResolvedOperator* resolved = parsed ? find_binary_operator(*parsed, left_type, right_type) : nullptr;
    if (!resolved)
        return error_new(fmt::format("{} is not defined for {} and {}.", op, fmt_type(left_type), fmt_type(right_type)),
                         position);
    Value answer = TRY((*resolved)(left, right));
    // The answer is read through `is_true`, so an operator with a non-boolean result, such as `+`
    // on ints, would yield false.
    return is_true(answer);
}

bool value_is_type(const Value& value, Type type) {
    for (Type member : union_members_or_self(type))
        if (member_accepts(member, value)) return true;
    return false;
}

std::optional<Type> check_equality_types(Type left, Type right, const EnumDeclarationLookup& is_enum_declaration) {
    // Static counterpart of the enum shortcut in `values_equal`, so that both agree on enums
    // without a table entry. The lookup may be empty, in which case only the table decides.
    if (left == right && is_enum_declaration && is_enum_declaration(left.name())) return Type::boolean();
    const ResolvedOperator* equality = find_binary_operator(BinaryOp::Eq, left, right);
    if (!equality) return std::nullopt;
    return equality->result;
}

std::optional<Value> fold_negation(const Value& value) {
    const ResolvedUnaryOperator* negate = find_unary_operator(UnaryOp::Neg, static_type_of(value));
    if (!negate) return std::nullopt;
    Result<Value> answer = (*negate)(value);
    // A failed negation, such as that of the most negative int, becomes none, which
    // `fold_constant_expr` reports as not constant.
    if (!answer.ok()) return std::nullopt;
    return std::move(answer).value();
}

// A chain of minus signs is folded from the innermost operand outwards, without recursion.
std::optional<Value> fold_constant_expr(const Expr& expr, const ConstantLookup& constant_of) {
    size_t negations = 0;
    const Expr* node = &expr;
    while (const Expr::Unary* unary = node->as<Expr::Unary>()) {
        // Any other unary operator ends the folding, so `+5` is not constant here although its
        // operand is a literal.
        if (unary->op != "-" || !unary->operand) return std::nullopt;
        ++negations;
        node = unary->operand.get();
    }
    std::optional<Value> value;
    if (const Expr::Literal* literal = node->as<Expr::Literal>()) {
        value = literal->value;
    } else if (const Expr::Identifier* identifier = node->as<Expr::Identifier>()) {
        // With no lookup supplied, an identifier is simply not constant.
        if (constant_of) value = constant_of(identifier->name);
    }
    // Applies one negation for each minus counted on the way down: `--5` counts two and goes 5,
    // -5, 5. The loop stops at the first failure, since `value` is then empty.
    for (; value && negations > 0; --negations) value = fold_negation(*value);
    return value;
}

}  // namespace yolt
