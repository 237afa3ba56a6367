/*
 * Creates closures from source text and checks their inferred type, what they capture and how they
 * are refused. make_closure parses and evaluates a closure expression into a function value, and
 * call runs the builtin definition inside that value. The last test goes through check_closure
 * instead, which types a closure against a function table without creating one.
 */
#include "engine/run/closures.hpp"

#include "calls_test_support.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/values/text_forms/formatting.hpp"

namespace yolt {
namespace {

using test::parse_expr;

// The parsed tree is a temporary and the caller gets no handle on it, so the returned function has
// to keep what it needs of the body itself.
Result<Value> make_closure(const std::string& source, const Environment& env, const RowScope* row = nullptr) {
    return eval_closure(*parse_expr(source), env, row);
}

// Goes straight to the eager implementation and skips definition.check, so callers must pass
// arguments of the right count and type.
Result<Value> call(const Value& function, ValueList args) {
    return function.as_function().definition->eager(args);
}

TEST(Closures, TypeAndCall) {
    const Environment env(Variables(), global_function_table());
    Result<Value> doubler = make_closure("|x: int| x * 2", env);
    ASSERT_TRUE(doubler.ok()) << doubler.error().message;
    EXPECT_EQ(fmt_type(doubler->as_function().function_type), "(int) -> int");
    const Builtin& definition = *doubler->as_function().definition;
    EXPECT_EQ(definition.name, "<closure>");
    EXPECT_EQ(definition.min_args, 1u);
    EXPECT_EQ(definition.max_args, 1u);
    EXPECT_EQ(definition.declared_type, doubler->as_function().function_type);
    EXPECT_FALSE(definition.is_plain_builtin());
    Result<Value> six = call(*doubler, {Value::integer(3)});
    ASSERT_TRUE(six.ok());
    EXPECT_EQ(format_value(*six), "6");

    // The call node only supplies a place: the refusal carries its position 42, while the message
    // says "closure argument 1" and not the callee name f.
    const Expr site(Expr::Call{"f", {}}, 42);
    std::vector<Type> args{Type::text()};
    Result<Type> refused = definition.check(args, site);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "closure argument 1 must be int, got text.");
    EXPECT_EQ(refused.error().position, 42u);
}

// With k = 10 at creation, calling with 1 gives 1 + 10 = 11. Reading k late would give 1001, and
// letting the outer x = 100 win over the parameter would give 110.
TEST(Closures, CapturesAtCreation) {
    Variables variables;
    variables.set("k", Value::integer(10));
    variables.set("x", Value::integer(100));
    Environment env(variables, global_function_table());
    Result<Value> add_k = make_closure("|x: int| x + k", env);
    ASSERT_TRUE(add_k.ok());
    env.variables().set("k", Value::integer(1000));  // rebinding after creation is not seen
    EXPECT_EQ(format_value(*call(*add_k, {Value::integer(1)})), "11");

    // A closure calling a function held by an outer variable.
    env.variables().set("f", *add_k);
    Result<Value> twice = make_closure("|y: int| f(f(y))", env);
    ASSERT_TRUE(twice.ok()) << twice.error().message;
}

// call() has no way to pass a row, so [_] can only come from the row given at creation: 1 + 7 = 8.
TEST(Closures, KeepsTheRowOfItsCreation) {
    const Environment env(Variables(), global_function_table());
    RowScope row = RowScope::for_element(Value::integer(7));
    Result<Value> reads_row = make_closure("|x: int| x + [_]", env, &row);
    ASSERT_TRUE(reads_row.ok()) << reads_row.error().message;
    EXPECT_EQ(format_value(*call(*reads_row, {Value::integer(1)})), "8");
}

TEST(Closures, CheckedForm) {
    const FunctionTable table = test::declared_table();
    struct CheckCase {
        const char* source;
        const char* expected;
    };
    // Positions are offsets into the closure source. A parameter problem points at the parameter
    // (1), but the refused try points at the closure itself (0), although the word try stands at
    // offset 9.
    const CheckCase cases[] = {
        {"|x: int| x + 1", "(int) -> int"},
        {"|c: Customer| c", "(Customer{name: text, rate: currency}) -> Customer{name: text, rate: currency}"},
        {"|x| x + 1",
         "error: Closure parameter \"x\" needs a type annotation (x: type) \u2014 there's no argument type here to infer "
         "it from. @1"},
        {"|x: integer| x", "error: Unknown or unsupported closure parameter \"x\" type integer. @1"},
        {"|x: int| try x", "error: try isn't supported inside a closure yet; use it in a fn whose return type includes "
                           "error. @0"},
    };
    for (const CheckCase& c : cases) {
        Result<Type> typed = check_closure(*parse_expr(c.source), TypeEnv(), table, nullptr);
        std::string got = typed.ok() ? fmt_type(*typed)
                                     : "error: " + typed.error().message + " @" +
                                           std::to_string(typed.error().position.value_or(999));
        EXPECT_EQ(got, c.expected) << c.source;
    }
}

}  // namespace
}  // namespace yolt
