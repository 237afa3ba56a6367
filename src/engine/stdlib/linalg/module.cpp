/*
 * Describes the linalg functions to the engine as namespace entries, each pairing a type check
 * with an evaluation. During the check an argument rule maps the argument types to the result
 * type, or answers nothing, which becomes the error quoting the signature. During evaluation a
 * wrapper reads one number class per argument from the values and hands both to the operation. The
 * two sides work separately, so a rule's result type and what its operation returns have to be
 * kept in step. Reshape has its own check and evaluation and takes no part in the number classes.
 */
#include "engine/stdlib/linalg/module.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/stdlib/linalg/operations.hpp"
#include "engine/values/constructors.hpp"

namespace yolt {
namespace {

// An argument rule answers the result type for the argument types, or nothing.
using ArgumentRule = std::optional<Type> (*)(std::span<const Type> args);
using Operation = Result<Value> (*)(std::span<Value> args, linalg::Classes classes);

// The element type sits in a single unnamed field, the shape that matrix_element and
// classify_linalg_operand look for when they test for exactly one field.
Type array_of(Type element) { return Type::with_fields("array", {TypeField{std::nullopt, element}}); }
Type matrix_of(Type element) { return Type::with_fields("matrix", {TypeField{std::nullopt, element}}); }

// The element type of a matrix type; nothing for any other type.
std::optional<Type> matrix_element(Type type) {
    // The element may be of any type, not just a number, which lets row, col and flatten work on
    // matrices of other values.
    if (type.kind() != TypeKind::Matrix || type.fields().size() != 1) return std::nullopt;
    return type.fields()[0].ty;
}

// Compares the whole type, where classify_linalg_operand looks at the element's kind alone.
bool is_plain_int(Type type) { return type == Type::int_(); }

// Decimal if either is decimal, else fraction if either is fraction, else int.
NumberClass wider(NumberClass a, NumberClass b) {
    if (a == NumberClass::Decimal || b == NumberClass::Decimal) return NumberClass::Decimal;
    if (a == NumberClass::Fraction || b == NumberClass::Fraction) return NumberClass::Fraction;
    return NumberClass::Int;
}

// Fraction only when a fraction takes part and no decimal does.
NumberClass exact_with_fraction(NumberClass a, NumberClass b) {
    // Two int operands also end up decimal, because these results come from divisions: solving 2x
    // = 1 over ints has no int answer.
    return wider(a, b) == NumberClass::Fraction ? NumberClass::Fraction : NumberClass::Decimal;
}

// The rules index `args` without looking at its size, so the arity registered in linalg_functions
// must cover the highest index a rule reads, here 1.
std::optional<std::pair<NumberClass, NumberClass>> two_vectors(std::span<const Type> args) {
    const auto a = classify_linalg_operand(args[0], OperandKind::Vector);
    const auto b = classify_linalg_operand(args[1], OperandKind::Vector);
    if (!a || !b) return std::nullopt;
    return std::pair{*a, *b};
}

// Products and sums stay within the wider class: int with fraction gives fraction, int with
// decimal gives decimal.
std::optional<Type> dot_rule(std::span<const Type> args) {
    const auto classes = two_vectors(args);
    if (!classes) return std::nullopt;
    return number_class_type(wider(classes->first, classes->second));
}

// Each component is a difference of products, so its class is the one of dot. An array type
// carries no length, so the three numbers that the signature asks for can't be tested here.
std::optional<Type> cross_rule(std::span<const Type> args) {
    const auto scalar = dot_rule(args);
    if (!scalar) return std::nullopt;
    return array_of(*scalar);
}

// The classification only serves as a test; the result is decimal even for ints, because a length
// is a square root.
std::optional<Type> vector_to_decimal_rule(std::span<const Type> args) {
    if (!classify_linalg_operand(args[0], OperandKind::Vector)) return std::nullopt;
    return Type::decimal();
}

std::optional<Type> vector_to_decimals_rule(std::span<const Type> args) {
    if (!classify_linalg_operand(args[0], OperandKind::Vector)) return std::nullopt;
    return array_of(Type::decimal());
}

std::optional<Type> two_vectors_to_decimal_rule(std::span<const Type> args) {
    if (!two_vectors(args)) return std::nullopt;
    return Type::decimal();
}

std::optional<Type> project_rule(std::span<const Type> args) {
    const auto classes = two_vectors(args);
    if (!classes) return std::nullopt;
    return array_of(number_class_type(exact_with_fraction(classes->first, classes->second)));
}

std::optional<Type> identity_rule(std::span<const Type> args) {
    if (!is_plain_int(args[0])) return std::nullopt;
    return matrix_of(Type::int_());
}

// Tests the kind alone and hands the type back unchanged, so a matrix of any element type is
// accepted.
std::optional<Type> transpose_rule(std::span<const Type> args) {
    if (args[0].kind() != TypeKind::Matrix) return std::nullopt;
    return args[0];
}

// Shared by determinant and trace, which keep the class of the matrix: ints give an int.
std::optional<Type> matrix_scalar_rule(std::span<const Type> args) {
    const auto matrix = classify_linalg_operand(args[0], OperandKind::Matrix);
    if (!matrix) return std::nullopt;
    return number_class_type(*matrix);
}

// An int matrix gives decimals, since the inverse of [[2]] is [[0.5]]; only a fraction matrix
// stays exact in its type.
std::optional<Type> inverse_rule(std::span<const Type> args) {
    const auto matrix = classify_linalg_operand(args[0], OperandKind::Matrix);
    if (!matrix) return std::nullopt;
    return matrix_of(*matrix == NumberClass::Fraction ? Type::fraction() : Type::decimal());
}

// The matrix and the right-hand side decide together: an int matrix with a fraction vector gives
// fractions, and a decimal on either side gives decimals.
std::optional<Type> solve_rule(std::span<const Type> args) {
    const auto matrix = classify_linalg_operand(args[0], OperandKind::Matrix);
    const auto rhs = classify_linalg_operand(args[1], OperandKind::Vector);
    if (!matrix || !rhs) return std::nullopt;
    return array_of(number_class_type(exact_with_fraction(*matrix, *rhs)));
}

std::optional<Type> rank_rule(std::span<const Type> args) {
    if (!classify_linalg_operand(args[0], OperandKind::Matrix)) return std::nullopt;
    return Type::int_();
}

// Serves row and col alike. The index is known only by type here, so its range is no matter for
// this rule.
std::optional<Type> matrix_line_rule(std::span<const Type> args) {
    const auto element = matrix_element(args[0]);
    if (!element || !is_plain_int(args[1])) return std::nullopt;
    return array_of(*element);
}

std::optional<Type> flatten_rule(std::span<const Type> args) {
    const auto element = matrix_element(args[0]);
    if (!element) return std::nullopt;
    return array_of(*element);
}

CheckFn linalg_signature_check(std::string member, std::string signature, ArgumentRule rule) {
    // The message is formatted once, when the entry is made, and captured with the rule; only the
    // position comes from the call being checked.
    return [message = fmt::format("linalg::{} takes {}.", member, signature), rule](std::span<const Type> args,
                                                                                   const Expr& call) -> Result<Type> {
        if (std::optional<Type> result = rule(args)) return *result;
        return error_with(ErrorCategory::Type, message, call.pos);
    };
}

// The operation sees one number class per argument, read from the values themselves.
EagerFn linalg_eval_wrapper(Operation operation) {
    return [operation](std::span<Value> args) -> Result<Value> {
        // Built anew for each call and in argument order, so classes[i] belongs to args[i].
        std::vector<NumberClass> classes;
        classes.reserve(args.size());
        for (const Value& arg : args) classes.push_back(number_class_of(arg));
        return operation(args, classes);
    };
}

NamespaceEntry new_linalg_function(std::string name, uint32_t arity, std::string signature, ArgumentRule rule,
                                   Operation operation) {
    // `name` is still read twice in this statement, so it may be moved only in the one after it.
    Builtin builtin = builtin_new(name, arity, arity, linalg_signature_check(name, std::move(signature), rule),
                                  linalg_eval_wrapper(operation));
    return NamespaceEntry{std::move(name), std::move(builtin)};
}

// ---- reshape ----

Result<Type> linalg_reshape_check(std::span<const Type> args, const Expr& call) {
    const Type values = args[0];
    const bool sequence = values.kind() == TypeKind::Array || values.kind() == TypeKind::Column;
    // The element type is passed on whatever it is, so an array of texts can be reshaped too;
    // new_linalg_function isn't used because no number class is needed.
    if (sequence && values.fields().size() == 1 && is_plain_int(args[1]) && is_plain_int(args[2]))
        return matrix_of(values.fields()[0].ty);
    return error_with(ErrorCategory::Type, "linalg::reshape takes (values: array, rows: int, cols: int).", call.pos);
}

Result<Value> linalg_reshape(std::span<Value> args) {
    // Lasts beyond the call, so the reference below can bind to it without a copy when the
    // argument has no cells.
    static const Elements kNoCells;
    const Elements* found = vector_elements(args[0]);
    const Elements& cells = found ? *found : kNoCells;
    const int64_t rows = args[1].as_int();
    const int64_t cols = args[2].as_int();
    int64_t count = 0;
    // The order matters. The sign tests come first, as -2 and -3 would also multiply to 6, and the
    // product is compared only if it didn't overflow. Six values fit 2×3 and five don't; no values
    // never fit, because the product is at least 1. It also keeps the division by `cols` further
    // down from dividing by zero.
    const bool fits = rows >= 1 && cols >= 1 && !__builtin_mul_overflow(rows, cols, &count) &&
                      count == static_cast<int64_t>(cells.size());
    if (!fits)
        return error_with(ErrorCategory::Value, fmt::format("linalg::reshape can't make a {}\u00d7{} matrix from {} values.",
                                                            rows, cols, cells.size()));
    // The argument's own element type, so a blank first value of an optional array still
    // gives the matrix the type the check promised.
    Type element_type = Type::blank();
    // A value of another kind has no cells and was refused above, so one of these two lines sets
    // the type.
    if (args[0].is(ValueKind::Array)) element_type = args[0].as_array().element_type;
    if (args[0].is(ValueKind::Column)) element_type = args[0].as_column().element_type;
    std::vector<ValueList> matrix(static_cast<size_t>(rows));
    // Fills row by row: with 3 columns, index 4 goes to row 4 / 3 = 1 as its second cell. Rising
    // indexes keep each row in order, and the exact count leaves every row full.
    for (size_t index = 0; index < cells.size(); ++index)
        matrix[index / static_cast<size_t>(cols)].push_back(cells.at(index));
    return make_matrix(element_type, std::move(matrix));
}

NamespaceEntry reshape_entry() {
    return NamespaceEntry{"reshape", builtin_new("reshape", 3, 3, linalg_reshape_check, linalg_reshape)};
}

}  // namespace

// Nothing means the operand is refused: wrong shape, no element type, or an element that is not
// one of the three number kinds.
std::optional<NumberClass> classify_linalg_operand(Type type, OperandKind kind) {
    const bool shape = kind == OperandKind::Vector ? type.kind() == TypeKind::Array || type.kind() == TypeKind::Column
                                                   : type.kind() == TypeKind::Matrix;
    if (!shape || type.fields().size() != 1) return std::nullopt;
    const TypeKind element = type.fields()[0].ty.kind();
    if (element == TypeKind::Int) return NumberClass::Int;
    if (element == TypeKind::Decimal) return NumberClass::Decimal;
    if (element == TypeKind::Fraction) return NumberClass::Fraction;
    return std::nullopt;
}

// Ties each name to its arity, signature text, rule and operation. A changed signature or arity
// needs the matching change in the rule, since nothing here compares them.
NamespaceEntries linalg_functions() {
    constexpr const char* kTwoVectors = "(a: array of numbers, b: array of numbers)";
    // Text for the error message only: a matrix type carries no dimensions, so the rules accept
    // matrices that aren't square.
    constexpr const char* kSquare = "(m: square matrix of numbers)";
    NamespaceEntries entries;
    entries.push_back(new_linalg_function("dot", 2, kTwoVectors, dot_rule, linalg::dot));
    entries.push_back(new_linalg_function("cross", 2, "(a: array of 3 numbers, b: array of 3 numbers)", cross_rule,
                                          linalg::cross));
    entries.push_back(new_linalg_function("norm", 1, "(v: array of numbers)", vector_to_decimal_rule, linalg::norm));
    entries.push_back(
        new_linalg_function("normalize", 1, "(v: array of numbers)", vector_to_decimals_rule, linalg::normalize));
    entries.push_back(new_linalg_function("distance", 2, "(p: array of numbers, q: array of numbers)",
                                          two_vectors_to_decimal_rule, linalg::distance));
    entries.push_back(new_linalg_function("angle", 2, kTwoVectors, two_vectors_to_decimal_rule, linalg::angle));
    entries.push_back(new_linalg_function("project", 2, "(a: array of numbers, onto: array of numbers)", project_rule,
                                          linalg::project));
    entries.push_back(new_linalg_function("identity", 1, "(n: int)", identity_rule, linalg::identity));
    entries.push_back(new_linalg_function("transpose", 1, "(m: matrix)", transpose_rule, linalg::transpose));
    entries.push_back(new_linalg_function("determinant", 1, kSquare, matrix_scalar_rule, linalg::determinant));
    entries.push_back(new_linalg_function("inverse", 1, kSquare, inverse_rule, linalg::inverse));
    entries.push_back(new_linalg_function("solve", 2, "(m: square matrix of numbers, b: array of numbers)", solve_rule,
                                          linalg::solve));
    entries.push_back(new_linalg_function("trace", 1, kSquare, matrix_scalar_rule, linalg::trace));
    entries.push_back(new_linalg_function("rank", 1, "(m: matrix of numbers)", rank_rule, linalg::rank));
    entries.push_back(new_linalg_function("row", 2, "(m: matrix, i: int)", matrix_line_rule, linalg::row));
    entries.push_back(new_linalg_function("col", 2, "(m: matrix, j: int)", matrix_line_rule, linalg::col));
    entries.push_back(reshape_entry());
    entries.push_back(new_linalg_function("flatten", 1, "(m: matrix)", flatten_rule, linalg::flatten));
    return entries;
}

}  // namespace yolt
