/*
 * Pins down the operator tables: their size, the type names that have an entry, the result type of
 * an entry, and the lookups built on top. lookup_binary_entry and lookup_unary_entry take type
 * names as text, while the resolve functions take Type values and match them by display name. The
 * later tests cover what callers rely on after a lookup: shared implementations, stable addresses,
 * operand swapping and a one-entry cache held by the caller. Adding or removing an overload
 * changes the totals in KeyCounts, and a change of result type can show up in the key tables.
 */
#include <gtest/gtest.h>

#include "operator_test_support.hpp"

namespace yolt::test {
namespace {

// Every row of the overload list.
TEST(OperatorTable, KeyCounts) {
    // These are totals of exact keys. A family name can stand for several: number expands to int
    // and decimal, so a row for number with number covers 2 x 2 = 4 keys.
    EXPECT_EQ(binary_operator_key_count(), 228u);
    EXPECT_EQ(unary_operator_key_count(), 16u);
}

// The unary table below reuses this type and leaves right as an empty text.
struct KeyCase {
    const char* op;
    const char* left;
    const char* right;
    const char* result;  // nullptr: no entry
};

TEST(OperatorTable, ExactKeys) {
    // Lookup is exact, with no widening or fallback: int and decimal are keys, number is not. An
    // entry for one operator says nothing about its relatives. Duration has = but no <, and a
    // fraction can be added to a decimal but not ordered against it. Powers accept a fraction as
    // base with an int exponent, not the reverse.
    const KeyCase cases[] = {
        {"+", "int", "int", "int"},
        {"+", "int", "decimal", "decimal"},
        {"+", "decimal", "int", "decimal"},
        {"*", "decimal", "decimal", "decimal"},
        {"/", "int", "int", "decimal"},
        {"//", "int", "int", "int"},
        {"%", "int", "int", "int"},
        {"%", "int", "decimal", "decimal"},
        {"**", "int", "int", "decimal"},
        {"+", "number", "number", nullptr},
        {"+", "text", "text", nullptr},
        {"<", "text", "text", "boolean"},
        {"<", "char", "char", "boolean"},
        {">=", "date", "date", "boolean"},
        {"<", "duration", "duration", nullptr},
        {"=", "duration", "duration", "boolean"},
        {"<>", "color", "color", "boolean"},
        {"=", "int", "decimal", "boolean"},
        {"=", "int", "text", nullptr},
        {"<", "boolean", "boolean", nullptr},
        {"+", "fraction", "int", "fraction"},
        {"+", "decimal", "fraction", "decimal"},
        {"**", "fraction", "int", "fraction"},
        {"**", "fraction", "decimal", nullptr},
        {"**", "int", "fraction", nullptr},
        {"//", "fraction", "fraction", nullptr},
        {"<=", "int", "fraction", "boolean"},
        {"<", "fraction", "decimal", nullptr},
        {"@", "int", "int", nullptr},
    };
    for (const KeyCase& c : cases) {
        std::optional<ResolvedOperator> entry = lookup_binary_entry(c.op, c.left, c.right);
        if (!c.result) {
            EXPECT_FALSE(entry.has_value()) << c.op << " " << c.left << " " << c.right;
            // Skips the checks below, which would dereference the empty optional.
            continue;
        }
        ASSERT_TRUE(entry.has_value()) << c.op << " " << c.left << " " << c.right;
        EXPECT_EQ(fmt_type(entry->result), c.result) << c.op << " " << c.left << " " << c.right;
        EXPECT_FALSE(entry->result.has_fields());
    }
}

TEST(OperatorTable, UnaryKeys) {
    const KeyCase cases[] = {
        {"-", "int", "", "int"},          {"-", "decimal", "", "decimal"}, {"+", "int", "", "int"},
        {"-", "fraction", "", "fraction"}, {"+", "fraction", "", nullptr},  {"!", "int", "", "int"},
        {"!", "decimal", "", nullptr},     {"+", "duration", "", "duration"}, {"+", "percent", "", "percent"},
        {"-", "text", "", nullptr},
    };
    for (const KeyCase& c : cases) {
        std::optional<ResolvedUnaryOperator> entry = lookup_unary_entry(c.op, c.left);
        // One comparison covers both directions: an entry that should exist and one that should
        // not.
        EXPECT_EQ(entry.has_value(), c.result != nullptr) << c.op << " " << c.left;
        // EXPECT does not stop the test, so a wrong row still gets here and must not dereference a
        // missing entry.
        if (entry && c.result) {
            EXPECT_EQ(fmt_type(entry->result), c.result);
        }
    }
}

TEST(OperatorTable, ResolutionUsesDisplayTexts) {
    // An optional int is no key and no collection.
    EXPECT_FALSE(resolve_binary_operator("+", make_optional(Type::int_()), Type::int_()).has_value());
    // Number is replaced by its members in the keys, so an operand known just as number finds
    // nothing.
    EXPECT_FALSE(resolve_binary_operator("+", Type::number(), Type::number()).has_value());
    // `in`, `is` and unknown texts are outside the tables.
    EXPECT_FALSE(resolve_binary_operator("in", Type::int_(), Type::int_()).has_value());
    // Equality is spelled with a single = in this language.
    EXPECT_FALSE(resolve_binary_operator("==", Type::int_(), Type::int_()).has_value());
    EXPECT_FALSE(resolve_unary_operator("not", Type::boolean()).has_value());
    // Structs and enums have no operators.
    const Type point = Type::with_fields("Point", {TypeField{std::string("x"), Type::int_()}});
    EXPECT_FALSE(resolve_binary_operator("=", point, point).has_value());
    EXPECT_FALSE(resolve_binary_operator("+", point, Type::int_()).has_value());
    // A bare type named like a scalar but marked as an error set displays as that name.
    std::optional<ResolvedOperator> flagged = resolve_binary_operator("=", Type::error_set_type("text"), Type::text());
    // The lookup has to go by display text for this to hold; comparing whole Type values would
    // tell the error set and the scalar apart.
    EXPECT_TRUE(flagged.has_value());
}

TEST(OperatorTable, ImplementationsAreShared) {
    std::optional<ResolvedOperator> first = resolve_binary_operator("+", Type::int_(), Type::int_());
    std::optional<ResolvedOperator> second = resolve_binary_operator("+", Type::int_(), Type::int_());
    ASSERT_TRUE(first && second);
    // The two resolutions are separate objects, so it is the implementation pointer inside them
    // that must be the same.
    EXPECT_EQ(first->implementation.get(), second->implementation.get());
    const ResolvedOperator* found = find_binary_operator(BinaryOp::Add, Type::int_(), Type::decimal());
    // Repeated lookups must return the same address, because the cache tested below stores such a
    // pointer.
    EXPECT_EQ(found, find_binary_operator(BinaryOp::Add, Type::int_(), Type::decimal()));
}

TEST(OperatorTable, SwappedOperandsReachTheKernelInRegisteredOrder) {
    const BinaryImpl subtract = make_binary_impl(op_sub_numbers);
    // Subtraction shows the order because it is not symmetric: applied to 2 and 10, the swapped
    // form computes 10 - 2 = 8, where a plain call would give -8.
    const BinaryImpl mirrored = swap_operands_op(subtract);
    EXPECT_EQ(show(mirrored->apply(operand("2"), operand("10"))), "int 8");
}

TEST(OperatorTable, RegistrationOutsideInitialisationIsAFault) {
    // Text has no unary minus entry, as UnaryKeys shows, so the throw cannot come from a clash
    // with an existing key.
    EXPECT_THROW(register_unary_operator("-", "text", "text", make_unary_impl(op_unary_plus)), InternalFault);
    take_panic_location();
}

TEST(OperatorTable, NodeCacheKeepsTheLastResolution) {
    // A null slot with key 0 is the empty cache. The caller owns both variables and passes them by
    // reference to be filled.
    const void* slot = nullptr;
    uint64_t key = 0;
    const ResolvedOperator* ints = resolve_binary_cached(BinaryOp::Add, Type::int_(), Type::int_(), slot, key);
    ASSERT_NE(ints, nullptr);
    EXPECT_EQ(slot, ints);
    EXPECT_EQ(resolve_binary_cached(BinaryOp::Add, Type::int_(), Type::int_(), slot, key), ints);
    // The cache holds one entry, so other operand types replace the int pair instead of joining
    // it.
    const ResolvedOperator* mixed = resolve_binary_cached(BinaryOp::Add, Type::int_(), Type::decimal(), slot, key);
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(fmt_type(mixed->result), "decimal");
    EXPECT_EQ(slot, mixed);
    // A miss leaves the cache as it was.
    EXPECT_EQ(resolve_binary_cached(BinaryOp::Add, Type::text(), Type::text(), slot, key), nullptr);
    // Keeping the old entry lets the node go on serving the types it resolved before.
    EXPECT_EQ(slot, mixed);

    // The slot is an untyped pointer that cannot tell a binary resolution from a unary one, so the
    // unary lookup gets its own pair.
    const void* unary_slot = nullptr;
    uint64_t unary_key = 0;
    const ResolvedUnaryOperator* negate = resolve_unary_cached(UnaryOp::Neg, array_of(Type::int_()), unary_slot, unary_key);
    ASSERT_NE(negate, nullptr);
    // The array type is built anew for each call, so the match must come from its content and not
    // from the object's address.
    EXPECT_EQ(resolve_unary_cached(UnaryOp::Neg, array_of(Type::int_()), unary_slot, unary_key), negate);
}

TEST(OperatorTable, ArithResultTypeAndExpansion) {
    // The result is decimal as soon as one side is decimal.
    EXPECT_EQ(arith_result_type("int", "int"), "int");
    EXPECT_EQ(arith_result_type("int", "decimal"), "decimal");
    EXPECT_EQ(arith_result_type("decimal", "decimal"), "decimal");
    // The order counts, since whole vectors are compared. A name that is no family expands to
    // itself.
    EXPECT_EQ(expand_type_name("number"), (std::vector<std::string_view>{"int", "decimal"}));
    EXPECT_EQ(expand_type_name("date"), (std::vector<std::string_view>{"date"}));
}

}  // namespace
}  // namespace yolt::test
