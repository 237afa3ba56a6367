#pragma once
// The operator tables and their resolution. Every operator on plain values is an overload:
// (operator, operand type names) -> result type and a shared implementation. The binary and
// unary tables are filled once per process and then only read, without a lock, from flat
// arrays indexed by operator and scalar type. Element-wise forms over columns, arrays and
// matrices, and the matrix product `@`, are built on demand from the element resolution and
// memoised by operand type ids (types are immortal), so every answer lives for the process
// and a syntax-tree node may cache a plain pointer to it.
//
// The checker resolves with static types, the evaluator with `static_type_of` of the operand
// values; both see the same answers.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/operators/number_arithmetic.hpp"
#include "engine/values/value.hpp"

namespace yolt {

struct Expr;

// ---- Implementations ----

// A shared operator implementation. Errors it returns carry no position; the caller adds the
// operator node's offset.
class BinaryImplementation {
public:
    virtual ~BinaryImplementation() = default;
    virtual Result<Value> apply(const Value& left, const Value& right) const = 0;
};
class UnaryImplementation {
public:
    virtual ~UnaryImplementation() = default;
    virtual Result<Value> apply(const Value& operand) const = 0;
};
using BinaryImpl = std::shared_ptr<const BinaryImplementation>;
using UnaryImpl = std::shared_ptr<const UnaryImplementation>;

using BinaryKernel = Result<Value> (*)(const Value& left, const Value& right);
// A kernel shared by several operators: it receives the operator fixed at registration.
using CapturedBinaryKernel = Result<Value> (*)(BinaryOp op, const Value& left, const Value& right);
using UnaryKernel = Result<Value> (*)(const Value& operand);

BinaryImpl make_binary_impl(BinaryKernel kernel);
BinaryImpl make_binary_impl(CapturedBinaryKernel kernel, BinaryOp captured);
UnaryImpl make_unary_impl(UnaryKernel kernel);
// The implementation of a mirrored entry: calls `wrapped` with the operands swapped, so every
// kernel receives its operands in the order of its registration.
BinaryImpl swap_operands_op(BinaryImpl wrapped);

// ---- Registration (only while `init_operator_table` runs) ----

// A result-type rule: receives the display texts of the two operand types.
using ResultTypeRule = std::string_view (*)(std::string_view left, std::string_view right);

struct OperatorResult {
    std::string_view fixed;  // the result type name when `rule` is null
    ResultTypeRule rule = nullptr;
    static OperatorResult named(std::string_view name) { return {name, nullptr}; }
    static OperatorResult by_rule(ResultTypeRule rule) { return {{}, rule}; }
};

// Registers (op, left, right) for every expansion of "number" on either side, and with
// `commutative` also the mirrored key (op, right, left) around `swap_operands_op`. A later
// registration of a key replaces the earlier one.
void register_binary_operator(std::string_view op, std::string_view left, std::string_view right,
                              OperatorResult result, BinaryImpl implementation, bool commutative);
// No expansion of "number" here.
void register_unary_operator(std::string_view op, std::string_view operand, std::string_view result,
                             UnaryImpl implementation);

// "number" gives ["int", "decimal"]; any other name itself.
std::vector<std::string_view> expand_type_name(std::string_view name);
// "int" when both display texts are "int", otherwise "decimal".
std::string_view arith_result_type(std::string_view left, std::string_view right);

// Fills both tables; runs once per process (later calls return at once). Every resolution
// calls it first.
void init_operator_table();
// The number of keys in each table (after initialisation).
size_t binary_operator_key_count();
size_t unary_operator_key_count();

// ---- Resolution ----

struct ResolvedOperator {
    Type result;
    BinaryImpl implementation;
    Result<Value> operator()(const Value& left, const Value& right) const { return implementation->apply(left, right); }
};
struct ResolvedUnaryOperator {
    Type result;
    UnaryImpl implementation;
    Result<Value> operator()(const Value& operand) const { return implementation->apply(operand); }
};

// A table entry looked up by its exact key of type names, without element-wise forms.
std::optional<ResolvedOperator> lookup_binary_entry(std::string_view op, std::string_view left,
                                                    std::string_view right);
std::optional<ResolvedUnaryOperator> lookup_unary_entry(std::string_view op, std::string_view operand);

// The answer for an operator and operand types, or null when none exists. The pointer stays
// valid for the life of the process.
const ResolvedOperator* find_binary_operator(BinaryOp op, Type left, Type right);
const ResolvedUnaryOperator* find_unary_operator(UnaryOp op, Type operand);

// The same by operator text; any text outside the tables (and "@" for unary) answers none.
std::optional<ResolvedOperator> resolve_binary_operator(std::string_view op, Type left, Type right);
std::optional<ResolvedUnaryOperator> resolve_unary_operator(std::string_view op, Type operand);
std::optional<ResolvedOperator> resolve_matrix_product(Type left, Type right);

// Resolution through a node's one-entry cache: `slot` holds the last answer and `key` the
// operand type ids it was found for. A miss resolves and refills both. Not synchronised:
// a node is evaluated by one thread at a time.
const ResolvedOperator* resolve_binary_cached(BinaryOp op, Type left, Type right, const void*& slot,
                                              uint64_t& key);
const ResolvedUnaryOperator* resolve_unary_cached(UnaryOp op, Type operand, const void*& slot, uint64_t& key);

// ---- Collection operands ----

enum class CollectionKind : uint8_t { Array, Matrix, Column };

struct ColumnOperandField {
    std::string_view label;
    Type element;
};
// A "column" type with exactly one labelled field.
std::optional<ColumnOperandField> column_operand_field(Type type);

struct CollectionOperandElement {
    CollectionKind kind;  // Array or Matrix
    Type element;
};
// An "array" or "matrix" type with exactly one unlabelled field.
std::optional<CollectionOperandElement> collection_operand_element(Type type);

// The element-wise forms: the one broadcasting helper lifts an element implementation over
// the captured collection kind. `label` names a result column.
BinaryImpl make_elementwise_binary(CollectionKind kind, std::string label, Type element_result,
                                   BinaryImpl element);
UnaryImpl make_elementwise_unary(CollectionKind kind, std::string label, Type element_result, UnaryImpl element);
// `@` with the element operators `*` and `+`; for number cells each sum starts from `zero`.
BinaryImpl make_matrix_product(Type element_result, BinaryImpl multiply, BinaryImpl add,
                               std::optional<Value> zero);

// ---- Run-time equality, membership and type tests ----

// `=` between two values: a truth value, none when no equality exists for the two types, or
// the error of the equality's implementation. Two values of one enum compare structurally.
Result<std::optional<bool>> values_equal(const Value& left, const Value& right);
// A comparison applied to two values and read as a truth value (the range tests of `in`).
// Without an overload: "{} is not defined for {} and {}." at `position`.
Result<bool> apply_binary_operator(size_t position, std::string_view op, const Value& left, const Value& right);
// `is` and type patterns: whether a member of `type` accepts the value.
bool value_is_type(const Value& value, Type type);

// ---- Check-time helpers ----

// Whether a type name denotes an enum declaration (an ordinary enum or an error set) in the
// function table of the check.
using EnumDeclarationLookup = std::function<bool(std::string_view type_name)>;
// The result type of an equality between two static types, or none.
std::optional<Type> check_equality_types(Type left, Type right, const EnumDeclarationLookup& is_enum_declaration);

// The value of a declared constant of that name, or none for any other name.
using ConstantLookup = std::function<std::optional<Value>(std::string_view name)>;
// An argument expression reduced to a constant: a literal, a declared constant, or unary
// minus of a foldable operand (a failing negation counts as not constant).
std::optional<Value> fold_constant_expr(const Expr& expr, const ConstantLookup& constant_of);
// Unary minus of a folded value through the unary table; none without an entry or on failure.
std::optional<Value> fold_negation(const Value& value);

}  // namespace yolt
