/*
 * Tests the type-variable rules behind generic functions, from declaring a variable to using it in
 * operators. unify_types matches a declared type against an actual one and records what T stands
 * for in a TypeBindings map, which substitute_type_vars then applies. check_constraints_met tests
 * a chosen type against the variable's capabilities and accepted types. Unification and constraint
 * checks return an optional message, so an empty result means success and EXPECT_FALSE is the
 * passing case.
 */
#include "engine/check/generics.hpp"

#include "calls_test_support.hpp"

namespace yolt {
namespace {

Type var(std::string_view name, std::vector<std::string> supports = {}, std::vector<Type> accepts = {}) {
    return make_type_var(name, std::move(supports), std::move(accepts));
}

// Works only for a type variable, because as_type_var gives null for other types, as the int check
// below shows.
std::vector<std::string> supports_of(Type type_var) { return as_type_var(type_var)->supports; }

// The list comes out sorted and without duplicates, and ordered brings equal with it: {ordered,
// add} becomes add, equal, ordered.
TEST(Generics, MakeTypeVarSortsCapabilities) {
    EXPECT_EQ(supports_of(var("T", {"ordered", "add"})), (std::vector<std::string>{"add", "equal", "ordered"}));
    EXPECT_EQ(supports_of(var("T", {"equal", "ordered", "equal"})), (std::vector<std::string>{"equal", "ordered"}));
    EXPECT_EQ(fmt_type(var("T")), "T");
    EXPECT_EQ(type_display_name(var("T")), "T");
    EXPECT_EQ(as_type_var(var("T", {}, {Type::int_()}))->accepts, std::vector<Type>{Type::int_()});
    EXPECT_FALSE(as_type_var(Type::int_()));
}

// A binding can widen but does not narrow. T starts as int, becomes decimal on meeting a decimal,
// and stays decimal when another int arrives. int and text have no common type, so the second
// binding set reports a conflict.
TEST(Generics, UnifyWidensIntToDecimal) {
    const Type t = var("T");
    TypeBindings bindings;
    EXPECT_FALSE(unify_types(t, Type::int_(), bindings));
    EXPECT_FALSE(unify_types(t, Type::decimal(), bindings));
    EXPECT_EQ(bindings.at("T"), Type::decimal());
    EXPECT_FALSE(unify_types(t, Type::int_(), bindings));
    EXPECT_EQ(bindings.at("T"), Type::decimal());

    TypeBindings other;
    EXPECT_FALSE(unify_types(t, Type::int_(), other));
    EXPECT_EQ(unify_types(t, Type::text(), other), "int and text do not unify as T");
}

struct UnifyCase {
    Type expected;
    Type actual;
    const char* message;  // null: unifies
};

TEST(Generics, UnifyShapes) {
    const Type t = var("T");
    const Type array_t = Type::with_fields("array", {TypeField{std::nullopt, t}});
    const Type column_int = Type::with_fields("column", {TypeField{std::nullopt, Type::int_()}});
    const Type table_amount = Type::with_fields("table", {TypeField{std::string("amount"), t}});
    const Type table_total = Type::with_fields("table", {TypeField{std::string("total"), Type::int_()}});
    // Unification is stricter than argument passing: a plain decimal does not take an int, and T?
    // does not take a bare int. Table field names may differ, so amount: T matches total: int. A
    // bare T refuses a union such as int?.
    const UnifyCase cases[] = {
        {array_t, column_int, "expected array{T}, got column{int}"},
        {table_amount, table_total, nullptr},
        {Type::decimal(), Type::int_(), "expected decimal, got int"},
        {make_optional(t), Type::int_(), "expected T?, got int"},
        {make_optional(t), make_optional(Type::int_()), nullptr},
        {t, make_optional(Type::int_()), "T can't be the union int?; narrow it first"},
    };
    for (const UnifyCase& c : cases) {
        TypeBindings bindings;
        std::optional<std::string> message = unify_types(c.expected, c.actual, bindings);
        if (c.message) {
            EXPECT_EQ(message, std::string(c.message)) << fmt_type(c.expected);
        } else {
            // The streamed *message is evaluated only when the expectation fails, which is exactly
            // when the optional holds a text.
            EXPECT_FALSE(message) << fmt_type(c.expected) << ": " << *message;
            // A new row with a null message must therefore bind T to int.
            EXPECT_EQ(bindings.at("T"), Type::int_());
        }
    }
}

TEST(Generics, Substitution) {
    const Type t = var("T");
    TypeBindings bindings{{"T", Type::int_()}};
    EXPECT_EQ(substitute_type_vars(make_optional(t), bindings), make_optional(Type::int_()));
    // With no binding for T, the variable is replaced by a plain named type T, which carries no
    // constraints.
    EXPECT_EQ(substitute_type_vars(make_function_type({t}, t), {}), make_function_type({Type::named("T")}, Type::named("T")));
    EXPECT_EQ(substitute_type_vars(Type::error_set_type("Failure"), bindings), Type::error_set_type("Failure"));
    std::vector<Type> found;
    collect_type_vars(make_function_type({t, var("U")}, t), found);
    // T occurs twice in the function type but is collected once, and U follows in order of first
    // appearance.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(type_display_name(found[1]), "U");
    EXPECT_TRUE(contains_type_var(make_function_type({Type::int_()}, t)));
    EXPECT_FALSE(contains_type_var(make_function_type({Type::int_()}, Type::int_())));
}

// The target type comes first and the given type second. Promotion runs one way: an int fits
// decimal, a decimal does not fit int. A type variable takes itself and what its accepts list
// covers.
TEST(Generics, AcceptsWithPromotion) {
    EXPECT_TRUE(accepts_with_promotion(Type::currency(), Type::int_()));
    EXPECT_TRUE(accepts_with_promotion(Type::decimal(), Type::int_()));
    EXPECT_TRUE(accepts_with_promotion(Type::tonnage(), Type::decimal()));
    EXPECT_FALSE(accepts_with_promotion(Type::int_(), Type::decimal()));
    EXPECT_FALSE(accepts_with_promotion(Type::text(), Type::int_()));
    const Type t = var("T", {}, {Type::int_()});
    EXPECT_TRUE(accepts_with_promotion(t, Type::int_()));
    EXPECT_TRUE(accepts_with_promotion(t, t));
    EXPECT_FALSE(accepts_with_promotion(t, Type::text()));
}

TEST(Generics, Capabilities) {
    EXPECT_TRUE(type_supports_capability(Type::int_(), "add"));
    EXPECT_TRUE(type_supports_capability(Type::decimal(), "divide"));
    EXPECT_FALSE(type_supports_capability(Type::int_(), "divide"));  // int / int is a decimal
    EXPECT_TRUE(type_supports_capability(Type::text(), "ordered"));
    EXPECT_TRUE(type_supports_capability(Type::named("Color"), "equal"));
    EXPECT_FALSE(type_supports_capability(Type::text(), "multiply"));
    EXPECT_FALSE(type_supports_capability(Type::int_(), "sing"));
    // Uses the implied capability: only ordered was declared, yet equal holds.
    EXPECT_TRUE(type_supports_capability(var("T", {"ordered"}), "equal"));
}

// Decimal meets "T accepts int" through promotion, without being int itself. When the first type
// is not a variable there is nothing to require, so int against text passes.
TEST(Generics, ConstraintsMet) {
    const Type t = var("T", {}, {Type::int_()});
    EXPECT_FALSE(check_constraints_met(t, Type::decimal()));
    EXPECT_EQ(check_constraints_met(t, Type::text()), "text doesn't accept int (required of T)");
    EXPECT_EQ(check_constraints_met(var("T", {"add"}), Type::boolean()), "boolean doesn't support add (required of T)");
    EXPECT_FALSE(check_constraints_met(Type::int_(), Type::text()));
}

struct OperatorCase {
    const char* op;
    Type left;
    Type right;
    const char* expected;  // result display, "error: ..." or "none"
};

// The answer has three states: no value when neither side is generic, an error, or a result type.
// Division is asymmetric: T / int gives T, but T / T and int / T are refused even though t
// declares divide. For *, the capability is missing from t, and the message names the clause to
// add. Equality works on the ordered variable because ordered implies equal.
TEST(Generics, GenericOperators) {
    const Type t = var("T", {"add", "divide"});
    const Type ordered = var("T", {"ordered"});
    const Type plain = var("T");
    const OperatorCase cases[] = {
        {"+", Type::int_(), Type::int_(), "none"},
        {"+", t, t, "T"},
        {"+", t, Type::int_(), "error: + can't combine T and int."},
        {"/", t, Type::int_(), "T"},
        {"/", t, t, "error: A generic T can only be divided by a plain number (int or decimal), e.g. total / count."},
        {"/", Type::int_(), t, "error: A generic T can only be divided by a plain number (int or decimal), e.g. total / count."},
        {"<", ordered, ordered, "boolean"},
        {"=", ordered, ordered, "boolean"},
        {"*", t, t, "error: T doesn't support * here: declare it with 'where T supports multiply'."},
        {"=", plain, plain, "error: T doesn't support = here: declare it with 'where T supports equal'."},
        {"%", t, t, "error: % can't combine T and T."},
    };
    for (const OperatorCase& c : cases) {
        std::optional<Result<Type>> answer = check_generic_operator(c.op, c.left, c.right);
        // The first star unwraps the optional and the second the Result, so both must be tested
        // first, in this order.
        std::string got = !answer ? "none" : answer->ok() ? fmt_type(**answer) : "error: " + answer->error().message;
        EXPECT_EQ(got, c.expected) << c.op;
    }
}

}  // namespace
}  // namespace yolt
