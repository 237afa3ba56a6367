/*
 * Runs the evaluators for `in` and for the cast(value, type) form directly on parsed expressions.
 * A test builds an environment, parses a source text and hands the tree to eval_in or
 * eval_cast_form with no row. No type check runs first, so the expected errors come from
 * evaluation. shown() turns value or error into one string for the case tables.
 */
#include "engine/run/cast_call.hpp"

#include "calls_test_support.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/values/text_forms/formatting.hpp"

namespace yolt {
namespace {

using test::parse_expr;

// The error position is part of the string, so a case fixes both message and place. 999 marks an
// error without a position and keeps it apart from a real position 0.
std::string shown(const Result<Value>& result) {
    if (!result.ok())
        return "error: " + result.error().message + " @" + std::to_string(result.error().position.value_or(999));
    return format_value(*result);
}

// col is declared as text yet also holds the integer 2, so a membership test on it meets elements
// of two types. m exists to be refused by 'in'.
Environment test_env() {
    Variables variables;
    variables.set("xs", Value::array({Value::integer(1), Value::integer(2), Value::integer(3)}, Type::int_()));
    variables.set("empty", Value::array({}, Type::int_()));
    variables.set("col", Value::column("c", {Value::text("a"), Value::integer(2)}, Type::text()));
    variables.set("m", Value::matrix(Type::int_(), {{Value::integer(1)}}));
    return Environment(variables, global_function_table());
}

struct FormCase {
    const char* source;
    const char* expected;
};

TEST(CastAndIn, MembershipTests) {
    const Environment env = test_env();
    const FormCase cases[] = {
        {"5 in 1..5", "FALSE"},
        {"5 in 1..=5", "TRUE"},
        {"1 in 1..5", "TRUE"},
        {"0 in 1..nothing_defined()", "FALSE"},  // the upper bound is never evaluated
        {"5 in 1..infinity()", "TRUE"},
        {"2 in xs", "TRUE"},
        {"4 in xs", "FALSE"},
        {"1 in empty", "FALSE"},
        {"2 in col", "TRUE"},  // the text element has no equality with an int and is skipped
        {"\"a\" in 1..5", "error: <= is not defined for int and text. @4"},
        {"1 in m", "error: 'in' needs a range, array, or column on its right, got matrix{int}. @2"},
        {"1 in 5", "error: 'in' needs a range, array, or column on its right, got int. @2"},
    };
    for (const FormCase& c : cases) {
        ExprPtr expr = parse_expr(c.source);
        EXPECT_EQ(shown(eval_in(*expr, env, nullptr)), c.expected) << c.source;
    }
}

TEST(CastAndIn, CastForm) {
    Environment env = test_env();
    // A quoted "DECIMAL" is a text value, not a type name, so it gets the same error as a missing
    // second argument.
    const FormCase cases[] = {
        {"cast(3, DECIMAL)", "3.0"},
        {"cast(\"12\", INT)", "12"},
        {"cast(3)", "error: cast() takes a value and a type, e.g. cast(x, DECIMAL) or cast(1, T). @0"},
        {"cast(3, \"DECIMAL\")", "error: cast() takes a value and a type, e.g. cast(x, DECIMAL) or cast(1, T). @0"},
    };
    for (const FormCase& c : cases) {
        ExprPtr expr = parse_expr(c.source);
        EXPECT_EQ(shown(eval_cast_form(*expr, env, nullptr)), c.expected) << c.source;
    }
    // The cached postfix form is reused.
    ExprPtr call = parse_expr("cast(3, DECIMAL)");
    // Addresses are compared because two separately built trees would print alike and hide a lost
    // cache.
    EXPECT_EQ(resolve_cast_target(*call, "DECIMAL").get(), resolve_cast_target(*call, "DECIMAL").get());
    EXPECT_EQ(print_expr(*resolve_cast_target(*call, "DECIMAL")), print_expr(*parse_expr("3::DECIMAL")));
}

TEST(CastAndIn, CastByTypeVariable) {
    // T is bound to a type value under its binding name, so the cast finds its target at run time:
    // with T as decimal, the integer 2 becomes 2.0.
    Environment env = test_env().with(type_var_binding_name("T"), Value::type(Type::decimal()));
    const FormCase cases[] = {
        {"cast(2, T)", "2.0"},
        {"cast(2.5, T)", "2.5"},
        {"cast(today(), T)", "error: Cannot cast date to decimal. @0"},
    };
    for (const FormCase& c : cases) {
        ExprPtr expr = parse_expr(c.source);
        EXPECT_EQ(shown(eval_cast_form(*expr, env, nullptr)), c.expected) << c.source;
    }
    EXPECT_EQ(type_var_binding_name("T"), "%T");
}

}  // namespace
}  // namespace yolt
