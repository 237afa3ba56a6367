/*
 * Defines the random module's natives, each made of a rule that types the call and an evaluator
 * that draws. At check time the rule sees only argument types and gives the result type or
 * refuses. At run time the evaluator reads lengths and bounds, reports bad ones as Value errors,
 * and then draws from the shared generator. The evaluators read arguments without testing their
 * kind again, so they depend on the rules, and the rules index types by position, so they depend
 * on the argument counts registered at the end.
 */
#include "engine/stdlib/random/module.hpp"

#include <fmt/format.h>

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/functions/builtin_args.hpp"
#include "engine/stdlib/random/generator.hpp"
#include "engine/values/constructors.hpp"

namespace yolt {
namespace {

// A member's own argument rule: its result type, or nothing to refuse the arguments.
using RandomArgumentCheck = std::optional<Type> (*)(std::span<const Type> types);

bool is_int_type(Type type) { return type == Type::int_(); }
bool is_plain_number_type(Type type) { return type == Type::int_() || type == Type::decimal(); }
// True for an empty list as well. The rules that use it belong to members with a fixed number of
// arguments, so it needs no count test.
bool all_ints(std::span<const Type> types) {
    for (Type type : types)
        if (!is_int_type(type)) return false;
    return true;
}

Type array_of(Type element) { return Type::with_fields("array", {TypeField{std::nullopt, element}}); }
Type matrix_of(Type element) { return Type::with_fields("matrix", {TypeField{std::nullopt, element}}); }

// The element type of an array or column type that carries exactly one element type.
std::optional<Type> random_values_argument(Type type) {
    if (!type.is_composite(TypeKind::Array) && !type.is_composite(TypeKind::Column)) return std::nullopt;
    if (type.fields().size() != 1) return std::nullopt;
    return type.fields()[0].ty;
}

CheckFn random_signature_check(RandomArgumentCheck rule, std::string member, std::string signature) {
    // The message is composed once, when the entry is built, and kept in the closure for each
    // refused call.
    std::string message = fmt::format("random::{} takes {}.", member, signature);
    return [rule, message = std::move(message)](std::span<const Type> types, const Expr& call) -> Result<Type> {
        if (std::optional<Type> result = rule(types)) return *result;
        return error_with(ErrorCategory::Type, message, call.pos);
    };
}

// The builtin carries the qualified name, such as random::rand, while the entry keeps the bare
// member name. The member is therefore read twice before it is moved in the return.
NamespaceEntry new_random_function(std::string member, uint32_t min_args, uint32_t max_args, std::string signature,
                                   RandomArgumentCheck rule, EagerFn evaluate) {
    Builtin builtin = builtin_new("random::" + member, min_args, max_args,
                                  random_signature_check(rule, member, std::move(signature)), std::move(evaluate));
    // Never a constant: every call draws anew.
    builtin.varies_each_run = true;
    return NamespaceEntry{std::move(member), std::move(builtin)};
}

// ---- Argument readers (every test precedes the first draw) ----

Decimal bound_decimal(const Value& value) {
    // Anything that isn't an int is read as a decimal, which holds because the rules admit only
    // those two types as bounds.
    return value.is_int() ? Decimal::from_int(value.as_int()) : value.as_decimal();
}

struct DecimalBounds {
    Decimal lo;
    Decimal hi;
};

Result<DecimalBounds> read_bounds(const Value& lo_value, const Value& hi_value) {
    const Decimal lo = bound_decimal(lo_value);
    const Decimal hi = bound_decimal(hi_value);
    // Both bounds are compared as decimals, so an int and a decimal can be mixed, as in 1 and 2.5.
    // Equal bounds pass, and the range is then a single value.
    if (Decimal::compare(lo, hi) > 0) {
        return error_with(ErrorCategory::Value, fmt::format("random: the low bound {} is above the high bound {}.",
                                                            lo.to_plain_string(), hi.to_plain_string()));
    }
    return DecimalBounds{lo, hi};
}

// The default when an array or matrix is asked for without bounds. These draws go through the
// bounded path and so come out normalised.
DecimalBounds unit_bounds() { return DecimalBounds{Decimal::from_int(0), Decimal::from_int(1)}; }

// Ints are compared directly, without a detour through decimals. Passing this test is what fulfils
// random_uniform_int's demand that lo is not above hi.
Status check_int_bounds(int64_t lo, int64_t hi) {
    if (lo <= hi) return {};
    return error_with(ErrorCategory::Value, fmt::format("random: the low bound {} is above the high bound {}.", lo, hi));
}

// A count from 0 to the limit; a negative count reads as a huge unsigned one.
Result<size_t> read_length(const Value& value, std::string_view description) {
    const int64_t count = value.as_int();
    // One unsigned comparison covers both ends: -1 becomes 2^64 - 1 and fails like any count that
    // is too large. The message still shows the signed number.
    if (static_cast<uint64_t>(count) > kRandomMaxValues) {
        return error_with(ErrorCategory::Value,
                          fmt::format("random: {} must be 0 to {}, got {}.", description, kRandomMaxValues, count));
    }
    return static_cast<size_t>(count);
}

struct MatrixShape {
    size_t rows;
    size_t cols;
};

// Rows and cols of 0 count as 1.
Result<MatrixShape> read_matrix_shape(const Value& rows_value, const Value& cols_value) {
    // The range test runs before the minimum of 1 is applied, so a negative size is refused rather
    // than raised. A request for 0 by 5 becomes a 1 by 5 matrix.
    const size_t rows = std::max<size_t>(TRY(read_length(rows_value, "rows")), 1);
    const size_t cols = std::max<size_t>(TRY(read_length(cols_value, "cols")), 1);
    return MatrixShape{rows, cols};
}

Status check_matrix_size(const MatrixShape& shape) {
    // Each side has already passed the limit on its own, but two allowed sides can still multiply
    // to more than it, for instance the limit itself by 2.
    if (shape.rows * shape.cols <= kRandomMaxValues) return {};
    return error_with(ErrorCategory::Value, fmt::format("random: a matrix can hold at most {} values.", kRandomMaxValues));
}

const Elements& collection_elements(const Value& value) {
    // A static empty collection gives the returned reference something that outlives the call. In
    // the other case the reference points into the argument, so it must not be kept longer than
    // that value.
    static const Elements kNone;
    const Elements* elements = sequence_elements(value);
    return elements ? *elements : kNone;
}

// ---- Checks ----

std::optional<Type> rand_rule(std::span<const Type> types) {
    // The registered range is 0 to 2 arguments, which lets a single bound through the count test;
    // it is refused here because neither size matches.
    if (types.empty()) return Type::decimal();
    if (types.size() == 2 && is_plain_number_type(types[0]) && is_plain_number_type(types[1])) return Type::decimal();
    return std::nullopt;
}

std::optional<Type> randint_rule(std::span<const Type> types) {
    if (all_ints(types)) return Type::int_();
    return std::nullopt;
}

// The result is the element type itself, which may be any type, since choosing does no arithmetic
// on the value.
std::optional<Type> choose_rule(std::span<const Type> types) { return random_values_argument(types[0]); }

std::optional<Type> sample_rule(std::span<const Type> types) {
    const std::optional<Type> element = random_values_argument(types[0]);
    // The element type is tested first and the count second; either failure gives the same
    // signature message.
    if (!element || !is_int_type(types[1])) return std::nullopt;
    return array_of(*element);
}

std::optional<Type> shuffle_rule(std::span<const Type> types) {
    const std::optional<Type> element = random_values_argument(types[0]);
    if (!element) return std::nullopt;
    return array_of(*element);
}

std::optional<Type> rand_array_rule(std::span<const Type> types) {
    // Bounds come as a pair, so a length with one bound is refused. What remains is a length alone
    // or with two bounds, and only the second case reads types[1] and types[2].
    if (!is_int_type(types[0]) || types.size() == 2) return std::nullopt;
    if (types.size() == 3 && !(is_plain_number_type(types[1]) && is_plain_number_type(types[2]))) return std::nullopt;
    return array_of(Type::decimal());
}

std::optional<Type> randint_array_rule(std::span<const Type> types) {
    if (all_ints(types)) return array_of(Type::int_());
    return std::nullopt;
}

std::optional<Type> rand_matrix_rule(std::span<const Type> types) {
    // The same pairing rule as for arrays, two places further on: 2 or 4 arguments are accepted
    // and 3 are refused.
    if (!is_int_type(types[0]) || !is_int_type(types[1]) || types.size() == 3) return std::nullopt;
    if (types.size() == 4 && !(is_plain_number_type(types[2]) && is_plain_number_type(types[3]))) return std::nullopt;
    return matrix_of(Type::decimal());
}

std::optional<Type> randint_matrix_rule(std::span<const Type> types) {
    if (all_ints(types)) return matrix_of(Type::int_());
    return std::nullopt;
}

// ---- Evaluations ----

Result<Value> random_rand(std::span<Value> args) {
    // Without bounds the draw keeps all 18 places, trailing zeros included. With bounds the result
    // is normalised, so rand() and rand(0, 1) can show the same number differently.
    if (args.empty()) return Value::decimal(random_next_unit_decimal());
    const DecimalBounds bounds = TRY(read_bounds(args[0], args[1]));
    return Value::decimal(TRY(random_uniform_decimal(bounds.lo, bounds.hi)));
}

Result<Value> random_randint(std::span<Value> args) {
    const int64_t lo = args[0].as_int();
    const int64_t hi = args[1].as_int();
    // Returns before any draw when the bounds are reversed, so a failed call doesn't advance a
    // seeded sequence.
    TRY_STATUS(check_int_bounds(lo, hi));
    return Value::integer(random_uniform_int(lo, hi));
}

Result<Value> random_choose(std::span<Value> args) {
    const Elements& values = collection_elements(args[0]);
    // An empty collection has no valid index: the range below would run from 0 to -1, which
    // random_uniform_int doesn't allow.
    if (values.empty()) return error_with(ErrorCategory::Value, "random::choose from an empty collection.");
    const int64_t index = random_uniform_int(0, static_cast<int64_t>(values.size()) - 1);
    return values.at(static_cast<size_t>(index));
}

// Shuffles and samples keep the collection's own element type, so an optional element type
// stays optional whichever value comes first.
Result<Value> random_sample(std::span<Value> args) {
    // The size is held to the general limit first and to the collection's size afterwards, so a
    // negative or huge size is reported as such even for an empty collection.
    const size_t count = TRY(read_length(args[1], "the sample size"));
    const Elements& values = collection_elements(args[0]);
    // Elements are taken without putting any back, so no more than the collection holds can be
    // asked for. This also secures the shuffle's precondition that count is at most the size.
    if (count > values.size()) {
        return error_with(ErrorCategory::Value, fmt::format("random::sample can't take {} different elements from {}.",
                                                            count, values.size()));
    }
    return random_shuffle_values(values, count, sequence_value_element_type(args[0]));
}

Result<Value> random_shuffle(std::span<Value> args) {
    const Elements& values = collection_elements(args[0]);
    // A full shuffle is a sample of every element. The count is the collection's own size, so it
    // needs no test, and an empty collection gives an empty array without a draw.
    return random_shuffle_values(values, values.size(), sequence_value_element_type(args[0]));
}

Result<std::vector<Decimal>> uniform_decimals(size_t count, const DecimalBounds& bounds) {
    std::vector<Decimal> draws;
    draws.reserve(count);
    // The first failing draw ends the loop and its error replaces the whole list; the caller never
    // sees a partly filled one.
    for (size_t index = 0; index < count; ++index) draws.push_back(TRY(random_uniform_decimal(bounds.lo, bounds.hi)));
    return draws;
}

// Matrix rows are lists of individual values, so the plain decimals are wrapped one by one. Arrays
// skip this step and hand over the whole vector.
ValueList decimal_values(std::span<const Decimal> decimals) {
    ValueList values;
    values.reserve(decimals.size());
    for (const Decimal& decimal : decimals) values.push_back(Value::decimal(decimal));
    return values;
}

// Returns a plain vector because it can't fail once the bounds are in order: each draw lies
// between two ints and so can't overflow.
std::vector<int64_t> uniform_ints(size_t count, int64_t lo, int64_t hi) {
    std::vector<int64_t> draws;
    draws.reserve(count);
    for (size_t index = 0; index < count; ++index) draws.push_back(random_uniform_int(lo, hi));
    return draws;
}

ValueList int_values(std::span<const int64_t> ints) {
    ValueList values;
    values.reserve(ints.size());
    for (int64_t item : ints) values.push_back(Value::integer(item));
    return values;
}

Result<Value> random_rand_array(std::span<Value> args) {
    const size_t count = TRY(read_length(args[0], "the length"));
    // Testing for exactly 3 is enough, as the rule has already refused 2. With a length of 0 the
    // bounds are still read, so reversed ones fail even when nothing is drawn.
    const DecimalBounds bounds = args.size() == 3 ? TRY(read_bounds(args[1], args[2])) : unit_bounds();
    std::vector<Decimal> draws = TRY(uniform_decimals(count, bounds));
    return Value::array(Elements::from_decimals(std::move(draws)), Type::decimal());
}

Result<Value> random_randint_array(std::span<Value> args) {
    const size_t count = TRY(read_length(args[0], "the length"));
    const int64_t lo = args[1].as_int();
    const int64_t hi = args[2].as_int();
    TRY_STATUS(check_int_bounds(lo, hi));
    // The ints go straight into typed storage, without a separate value for each item.
    return Value::array(Elements::from_ints(uniform_ints(count, lo, hi)), Type::int_());
}

Result<Value> random_rand_matrix(std::span<Value> args) {
    const MatrixShape shape = TRY(read_matrix_shape(args[0], args[1]));
    const DecimalBounds bounds = args.size() == 4 ? TRY(read_bounds(args[2], args[3])) : unit_bounds();
    // Comes before the rows are reserved, so an oversized request fails before memory is set aside
    // for it. Since the bounds are read first, reversed bounds are the error reported when both
    // are wrong.
    TRY_STATUS(check_matrix_size(shape));
    std::vector<ValueList> rows;
    rows.reserve(shape.rows);
    // Rows are filled one after another, left to right. That order decides which draw lands in
    // which cell, so changing it would give a different matrix for the same seed.
    for (size_t row = 0; row < shape.rows; ++row) {
        const std::vector<Decimal> draws = TRY(uniform_decimals(shape.cols, bounds));
        rows.push_back(decimal_values(draws));
    }
    return Value::matrix(Type::decimal(), std::move(rows));
}

Result<Value> random_randint_matrix(std::span<Value> args) {
    const MatrixShape shape = TRY(read_matrix_shape(args[0], args[1]));
    const int64_t lo = args[2].as_int();
    const int64_t hi = args[3].as_int();
    TRY_STATUS(check_int_bounds(lo, hi));
    // Each side was limited separately when the shape was read; this tests their product before
    // any row is built.
    TRY_STATUS(check_matrix_size(shape));
    std::vector<ValueList> rows;
    rows.reserve(shape.rows);
    // Same row-by-row order as the decimal matrix, with one int range shared by all cells.
    for (size_t row = 0; row < shape.rows; ++row) rows.push_back(int_values(uniform_ints(shape.cols, lo, hi)));
    return Value::matrix(Type::int_(), std::move(rows));
}

}  // namespace

NamespaceEntries random_functions() {
    // In each line below, the two numbers are the least and most arguments, and they must fit the
    // rule beside them: a rule reads types[0] without a test because at least one argument is
    // required. The signature text appears only in the refusal message, so it has to be kept in
    // step by hand.
    NamespaceEntries entries;
    entries.push_back(new_random_function("rand", 0, 2, "() or (lo: number, hi: number)", rand_rule, random_rand));
    entries.push_back(new_random_function("randint", 2, 2, "(lo: int, hi: int)", randint_rule, random_randint));
    entries.push_back(new_random_function("choose", 1, 1, "(values: array or column)", choose_rule, random_choose));
    entries.push_back(
        new_random_function("sample", 2, 2, "(values: array or column, n: int)", sample_rule, random_sample));
    entries.push_back(new_random_function("shuffle", 1, 1, "(values: array or column)", shuffle_rule, random_shuffle));
    // The range 1 to 3 includes a count of 2, which the rule turns down; a plain range can't
    // express "1 or 3".
    entries.push_back(new_random_function("rand_array", 1, 3, "(n: int[, lo: number, hi: number])", rand_array_rule,
                                          random_rand_array));
    entries.push_back(new_random_function("randint_array", 3, 3, "(n: int, lo: int, hi: int)", randint_array_rule,
                                          random_randint_array));
    entries.push_back(new_random_function("rand_matrix", 2, 4, "(rows: int, cols: int[, lo: number, hi: number])",
                                          rand_matrix_rule, random_rand_matrix));
    entries.push_back(new_random_function("randint_matrix", 4, 4, "(rows: int, cols: int, lo: int, hi: int)",
                                          randint_matrix_rule, random_randint_matrix));
    return entries;
}

}  // namespace yolt
