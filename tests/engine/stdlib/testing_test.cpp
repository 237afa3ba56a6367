// The testing module: equality by value (collections, structs and container numbers too),
// blanks, expected errors and the static rewrite of expect_error's first argument.
#include "engine/stdlib/testing_module.hpp"

#include "stdlib_test_support.hpp"

namespace yolt::testing {
namespace {

// The first argument is the expected value and the second the actual one, which fixes the order in
// the messages. An int and a decimal compare as numbers, so 1 equals 1.0, but arrays must agree in
// element type before their elements count: array{int} against array{decimal} is a TypeError.
// Scale doesn't matter within one type, as 1.50 and 1.5 show.
TEST(TestingModule, ExpectEqualComparesByValue) {
    // Raw strings pass quotes and backslashes on to the language, so "a\nb" becomes a newline
    // there and is escaped again in the message. Text inside a printed table is neither quoted nor
    // escaped.
    const ModuleCase cases[] = {
        {R"(testing::expect_equal(1, 1.0))", "TRUE  (boolean)"},
        {R"(testing::expect_equal(1, 2))", "! ValueError: expected 1, got 2."},
        {R"(testing::expect_equal("ab", "ac"))", "! ValueError: expected \"ab\", got \"ac\"."},
        {R"(testing::expect_equal("a\nb", "a"))", "! ValueError: expected \"a\\nb\", got \"a\"."},
        {R"(testing::expect_equal(array(1, 2), array(1, 2)))", "TRUE  (boolean)"},
        {R"(testing::expect_equal(array(1, 2), array(2, 1)))", "! ValueError: expected [1, 2], got [2, 1]."},
        {R"(testing::expect_equal(array(1.50), array(1.5)))", "TRUE  (boolean)"},
        {R"(testing::expect_equal(column("c", 1, 2), column("c", 1, 2)))", "TRUE  (boolean)"},
        {R"(testing::expect_equal(table(column("c", 1, 2)), table(column("c", 1, 2))))", "TRUE  (boolean)"},
        {R"(testing::expect_equal(table(column("c", 1, 2)), table(column("c", 1, 3))))",
         "! ValueError: expected c\n-\n1\n2, got c\n-\n1\n3."},
        {R"(testing::expect_equal(matrix(array(1, 2)), matrix(array(1, 2))))", "TRUE  (boolean)"},
        {R"(struct P { x: int }; testing::expect_equal(P { x: 1 }, P { x: 1 }))", "TRUE  (boolean)"},
        {R"(struct P { x: int }; testing::expect_equal(P { x: 1 }, P { x: 2 }))", "! ValueError: expected P { x: 1 }, got P { x: 2 }."},
        {R"(testing::expect_equal("TQNU1234562"::CONTAINER, "tqnu1234562"::CONTAINER))", "TRUE  (boolean)"},
        {R"(testing::expect_equal(blank(), blank()))", "TRUE  (boolean)"},
        {R"(testing::expect_equal(1, "a"))", "! TypeError: testing::expect_equal can't compare int with text."},
        {R"(testing::expect_equal(array(1), array(1.0)))",
         "! TypeError: testing::expect_equal can't compare array{int} with array{decimal}."},
        {R"(testing::expect_blank(blank()))", "TRUE  (boolean)"},
        {R"(testing::expect_blank(0))", "! ValueError: expected blank, got 0."},
        {R"(testing::expect_blank("x"))", "! ValueError: expected blank, got \"x\"."},
    };
    run_module_cases("testing", cases);
}

// The second argument can fail in two ways, and the messages keep them apart: a raised diagnostic
// reads "got", while an ordinary value or an error value reads "but it produced". So 1 // 0
// matches DivisionByZeroError but not error, and error("boom") matches error but not ValueError. A
// member of an error set matches both its set and the general error.
TEST(TestingModule, ExpectErrorMatchesCategoriesAndErrorValues) {
    // A bare name is checked against the known categories and error sets, so the enum Shade is
    // refused with the list. Quoted text isn't checked that way: "Nope" is accepted as a name and
    // simply fails to match.
    const ModuleCase cases[] = {
        {R"(testing::expect_error(CastError, "x"::INT))", "TRUE  (boolean)"},
        {R"(testing::expect_error(TypeError, "x"::INT))",
         "! ValueError: expected TypeError, got CastError: x is not a valid integer."},
        {R"(testing::expect_error(DivisionByZeroError, 1 // 0))", "TRUE  (boolean)"},
        {R"(testing::expect_error(error, error("boom")))", "TRUE  (boolean)"},
        {R"(testing::expect_error(error, 1 // 0))", "! ValueError: expected error, got DivisionByZeroError: Cannot divide by zero."},
        {R"(testing::expect_error(ValueError, 5))", "! ValueError: expected ValueError, but it produced 5."},
        {R"(testing::expect_error(ValueError, error("boom")))",
         "! ValueError: expected ValueError, but it produced error: boom."},
        {R"(error Oops { Bad }; testing::expect_error(Oops, Oops::Bad))", "TRUE  (boolean)"},
        {R"(error Oops { Bad }; testing::expect_error(error, Oops::Bad))", "TRUE  (boolean)"},
        {R"(error Oops { Bad }; testing::expect_error("Oops", Oops::Bad))", "TRUE  (boolean)"},
        {R"(error Oops { Bad }; testing::expect_error(CastError, Oops::Bad))",
         "! ValueError: expected CastError, but it produced Oops::Bad."},
        {R"(testing::expect_error("Nope", 1 // 0))", "! ValueError: expected Nope, got DivisionByZeroError: Cannot divide by zero."},
        {R"(testing::expect_error(1, 1))", "! ValueError: expect_error's first argument must name a category."},
        {R"(testing::expect_error())",
         "! TypeError: expect_error's first argument names what to expect, e.g. CastError, error, or an error set."},
        {R"(testing::expect_error(1 + 1, 2))",
         "! TypeError: expect_error's first argument names what to expect, e.g. CastError, error, or an error set."},
        {R"(enum Shade { Dark }; testing::expect_error(Shade, 1))",
         "! TypeError: \"Shade\" isn't a diagnostic category, 'error', or an error set. Categories: SyntaxError, "
         "TypeError, NameError, ImportError, LoadSchemaError, CastError, ValueError, IndexError, OverflowError, "
         "DivisionByZeroError, ConstraintError, RecursionLimitError, InternalError."},
    };
    run_module_cases("testing", cases);
}

// Evaluated directly: an error without a category counts as ValueError, and an error that
// passes on an error value goes through unchanged.
TEST(TestingModule, ExpectErrorOnRaisedErrorsWithoutCategoryOrWithAPropagatedValue) {
    const Builtin expect_error = module_entry_of("testing", "expect_error");
    // The function must receive its arguments unevaluated. If they were evaluated first, the error
    // it is meant to expect would end the call before it ran.
    ASSERT_TRUE(expect_error.expects_error);
    ASSERT_TRUE(expect_error.is_lazy());
    FunctionTable table = global_function_table();
    // This error has a message but no category, the case that is to count as ValueError.
    table.insert("fail_plain", builtin_new("fail_plain", 0, 0, fixed_result_type("int"),
                                           [](std::span<Value>) -> Result<Value> { return error_new("plain"); }));
    table.insert("fail_passing", builtin_new("fail_passing", 0, 0, fixed_result_type("int"),
                                             [](std::span<Value>) -> Result<Value> {
                                                 // The error carries a value in propagated. It has no
                                                 // category either, so without special treatment it
                                                 // would match ValueError and the test would see TRUE
                                                 // instead of a failure.
                                                 ExpressionError passing = error_new("passed on");
                                                 passing.propagated = std::make_shared<Value>(Value::integer(1));
                                                 return passing;
                                             }));
    // Both failing functions are in the table by now, so the calls below can find them by name.
    const Environment env(Variables(), table);
    // A direct call skips the static rewrite, so the category is given in its rewritten form, as
    // literal text.
    const ExprPtr plain[] = {literal(Value::text("ValueError")), call_node("fail_plain", {})};
    EXPECT_EQ(shown(expect_error.lazy(plain, env, nullptr)), "TRUE  (boolean)");
    const ExprPtr passing[] = {literal(Value::text("ValueError")), call_node("fail_passing", {})};
    Result<Value> passed = expect_error.lazy(passing, env, nullptr);
    ASSERT_FALSE(passed.ok());
    EXPECT_EQ(passed.error().message, "passed on");
    // The carried value must survive as well as the message, or the error would lose what it was
    // passing on.
    EXPECT_TRUE(passed.error().propagated != nullptr);
}

// The check works on the syntax tree alone and nothing is evaluated. A bare CastError is parsed as
// a variable, so it has to become text before evaluation could try to look it up.
TEST(TestingModule, ExpectErrorCheckRewritesTheName) {
    const FunctionTable table = global_function_table();
    // The alias t and the position 4 are chosen to differ from the module's own name and from a
    // default position, so that losing either one shows.
    const ExprPtr call = call_node("t::expect_error", {variable("CastError"), literal(Value::integer(1))}, 4);
    Result<ExprPtr> rewritten = expect_error_check(*call, table);
    ASSERT_TRUE(rewritten.ok());
    const auto& node = std::get<Expr::Call>((*rewritten)->node);
    EXPECT_EQ(node.name, "t::expect_error");
    EXPECT_EQ((*rewritten)->pos, 4u);
    ASSERT_TRUE(node.args[0]->is<Expr::Literal>());
    EXPECT_EQ(node.args[0]->as<Expr::Literal>()->value.as_text(), "CastError");
    // The second argument is the very same node, not a copy; only the first one is replaced.
    EXPECT_EQ(node.args[1], std::get<Expr::Call>(call->node).args[1]);
    // The three are expect_equal, expect_blank and expect_error; adding a function to the module
    // means raising this count.
    EXPECT_EQ(testing_functions().size(), 3u);
}

}  // namespace
}  // namespace yolt::testing
