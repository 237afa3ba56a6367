/*
 * Carries a test from text to text: operand() builds a value from a short spelling, apply_binary
 * or apply_unary picks an overload by the values' types and runs it, and show() renders the value
 * or the error on one line. The result spelling adds the kind, so show() output is not valid input
 * for operand(). Malformed spellings are not turned into test failures with a message, so operands
 * should follow the forms listed below. The remaining helpers build the collection values and
 * types that have no short spelling.
 */
#pragma once
// Shared helpers of the operator tests: operands written as short texts and results shown
// with their kind, so that scale and int/decimal differences stay visible.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "engine/ground/error.hpp"
#include "engine/operators/operators.hpp"
#include "engine/values/numbers/fraction.hpp"
#include "engine/values/value.hpp"

namespace yolt::test {

// "5" an int, "5.0" a decimal, "inf"/"-inf" the infinities, "max"/"min" the int64 limits,
// "big" the largest finite decimal magnitude below infinity, "f1/3" a fraction (reduced),
// "'a" a text, "true"/"false" booleans, "_" blank.
inline Value operand(std::string_view text) {
    // The fixed words are matched first, since whatever falls through is read by its prefix or as
    // a number.
    if (text == "inf") return Value::decimal(Decimal::infinity(false));
    if (text == "-inf") return Value::decimal(Decimal::infinity(true));
    if (text == "max") return Value::integer(std::numeric_limits<int64_t>::max());
    if (text == "min") return Value::integer(std::numeric_limits<int64_t>::min());
    // One below the largest mantissa, because a finite result that reaches the largest one is
    // treated as an overflow.
    if (text == "big") return Value::decimal(Decimal::from_parts(Decimal::kMaxMantissa - 1, 0, false));
    // Has to come before the test for a leading f, which would otherwise take "false" for a
    // fraction.
    if (text == "true" || text == "false") return Value::boolean(text == "true");
    if (text == "_") return Value::blank();
    // Just the leading quote is removed and there is no closing one: "'a" gives the text a.
    if (text.starts_with('\'')) return Value::text(std::string(text.substr(1)));
    if (text.starts_with('f')) {
        const size_t slash = text.find('/');
        // For "f1/3" the slash is at index 2, so the numerator is the one character from index 1
        // and the denominator starts at index 3. The slash is required.
        const int64_t n = std::stoll(std::string(text.substr(1, slash - 1)));
        const int64_t d = std::stoll(std::string(text.substr(slash + 1)));
        Result<Fraction> f = make_fraction(n, d);
        // The result is used unchecked, so the spelling must be one that make_fraction accepts.
        return Value::fraction(f.value());
    }
    // The dot alone decides the kind: "5" is an int and "5.0" a decimal. The text goes to parse
    // unchanged, so the written scale can survive.
    if (text.find('.') != std::string_view::npos) return Value::decimal(*Decimal::parse(text));
    // std::stoll throws for a word it cannot read and for a number beyond the int64 range, so a
    // misspelled operand ends the test with an exception.
    return Value::integer(std::stoll(std::string(text)));
}

// "none" keeps a missing category visible in the expected texts.
inline std::string category_text(const ExpressionError& error) {
    return error.category ? std::string(category_name(error.category)) : std::string("none");
}

// Declared ahead because show_list and show call each other for nested values.
inline std::string show(const Value& value);

inline std::string show_list(const ValueList& values) {
    std::string out = "[";
    for (size_t index = 0; index < values.size(); ++index) {
        // The separator goes before each element but the first, so an empty list reads "[]".
        if (index) out += ", ";
        out += show(values[index]);
    }
    return out + "]";
}

// "int 5", "decimal 3.50", "fraction 1/2", "boolean true", "[int 1, int 2]", "col(x)[...]".
inline std::string show(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Number:
            // Ints and decimals share one kind, so is_int() must be asked before as_decimal() is
            // used.
            if (value.is_int()) return "int " + std::to_string(value.as_int());
            // Infinities are caught before to_plain_string and written with the same words that
            // operand() reads.
            if (value.as_decimal().is_infinite()) return value.as_decimal().negative() ? "decimal -inf" : "decimal inf";
            return "decimal " + value.as_decimal().to_plain_string();
        case ValueKind::Bool: return value.as_bool() ? "boolean true" : "boolean false";
        case ValueKind::Fraction:
            return "fraction " + std::to_string(value.as_fraction().numerator) + "/" +
                   std::to_string(value.as_fraction().denominator);
        case ValueKind::Text: return "text " + value.as_text();
        case ValueKind::Array: return show_list(value.as_array().elements.to_values());
        case ValueKind::Column: return "col(" + value.as_column().name + ")" + show_list(value.as_column().elements.to_values());
        case ValueKind::Matrix: {
            std::string out = "{";
            // Rows follow one another without a separator, as in "{[int 1][int 2]}".
            for (const ValueList& row : value.as_matrix().rows) out += show_list(row);
            return out + "}";
        }
        // Kinds without a case here, such as enums and quantities, use the engine's own debug
        // text.
        default: return value_debug(value);
    }
}

inline std::string show(const Result<Value>& result) {
    if (result.ok()) return show(result.value());
    return "error " + category_text(result.error()) + ": " + result.error().message;
}

inline Value int_array(std::initializer_list<int64_t> items) {
    ValueList values;
    for (int64_t item : items) values.push_back(Value::integer(item));
    // The element type is stated and not derived from the items, so an empty list is still an
    // array of int.
    return Value::array(std::move(values), Type::int_());
}

inline Type array_of(Type element) { return Type::with_fields("array", {TypeField{std::nullopt, element}}); }
inline Type matrix_of(Type element) { return Type::with_fields("matrix", {TypeField{std::nullopt, element}}); }
// The label sits in the field's name, which arrays and matrices leave empty. ValueIsType relies on
// it to tell price from cost.
inline Type column_of(std::string label, Type element) {
    return Type::with_fields("column", {TypeField{std::move(label), element}});
}

// Resolves `op` on the operands' run-time types and applies it, as the evaluator does.
inline Result<Value> apply_binary(std::string_view op, const Value& left, const Value& right) {
    std::optional<ResolvedOperator> resolved = resolve_binary_operator(op, static_type_of(left), static_type_of(right));
    // A missing overload becomes an ordinary error result, so the caller's text comparison fails
    // readably instead of dereferencing an empty optional.
    if (!resolved) return error_new("no overload");
    return (*resolved)(left, right);
}

inline Result<Value> apply_unary(std::string_view op, const Value& operand) {
    // Follows the same path as apply_binary, with the operand's own type as the key.
    std::optional<ResolvedUnaryOperator> resolved = resolve_unary_operator(op, static_type_of(operand));
    if (!resolved) return error_new("no overload");
    return (*resolved)(operand);
}

}  // namespace yolt::test
