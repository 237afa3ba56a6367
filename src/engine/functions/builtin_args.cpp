/*
 * Reads literal arguments out of call nodes, and elements or element types out of sequences, for
 * the builtins' checks and evaluations. None of these readers reports an error: input of the wrong
 * shape gives an empty span, an empty optional, false, a null pointer or the blank type, and the
 * caller words the message.
 */
#include "engine/functions/builtin_args.hpp"

namespace yolt {

std::span<const ExprPtr> call_args(const Expr& call) {
    // The span views the node's own list, so it is valid only as long as the call node.
    if (const auto* node = call.as<Expr::Call>()) return node->args;
    return {};
}

std::optional<std::string_view> literal_text_arg(const Expr& call, size_t index) {
    std::span<const ExprPtr> args = call_args(call);
    if (index >= args.size() || !args[index]) return std::nullopt;
    const auto* literal = args[index]->as<Expr::Literal>();
    if (!literal || !literal->value.is(ValueKind::Text)) return std::nullopt;
    return std::string_view(literal->value.as_text());
}

bool is_literal_infinity_arg(const Expr& call, size_t index) {
    std::span<const ExprPtr> args = call_args(call);
    if (index >= args.size() || !args[index]) return false;
    const auto* literal = args[index]->as<Expr::Literal>();
    return literal && literal->value.is_decimal() && literal->value.as_decimal().is_infinite();
}

std::optional<Type> numbers_type(std::span<const Type> types) {
    bool any_decimal = false;
    for (Type type : types) {
        const bool is_decimal = type.is(TypeKind::Decimal);
        // One other type settles the answer, wherever it stands: int, decimal, text gives none.
        if (!is_decimal && !type.is(TypeKind::Int)) return std::nullopt;
        any_decimal = any_decimal || is_decimal;
    }
    return any_decimal ? Type::decimal() : Type::int_();
}

std::optional<Type> sequence_element_type(Type type) {
    if (!is_sequence_type(type) || !type.has_fields() || type.fields().size() != 1) return std::nullopt;
    return type.fields()[0].ty;
}

bool is_sequence_type(Type type) { return type.kind() == TypeKind::Array || type.kind() == TypeKind::Column; }

// The pointer leads into the value's payload, so the value must outlive its use.
const Elements* sequence_elements(const Value& value) {
    if (value.is(ValueKind::Array)) return &value.as_array().elements;
    if (value.is(ValueKind::Column)) return &value.as_column().elements;
    return nullptr;
}

Type sequence_value_element_type(const Value& value) {
    if (value.is(ValueKind::Array)) return value.as_array().element_type;
    if (value.is(ValueKind::Column)) return value.as_column().element_type;
    return Type::blank();
}

Elements one_collection(std::span<const Value> args) {
    if (args.size() == 1) {
        // Two arrays are not flattened; they become a run of two array elements.
        if (const Elements* elements = sequence_elements(args[0])) return *elements;
    }
    return Elements::from_values(ValueList(args.begin(), args.end()));
}

}  // namespace yolt
