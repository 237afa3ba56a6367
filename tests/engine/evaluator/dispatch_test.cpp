// Call dispatch with hand-made entries: eager and lazy invocation, function variables and
// references, the fault guards, and the per-thread call stack and try-type stack.
#include <gtest/gtest.h>

#include "engine/check/type_construction.hpp"
#include "evaluator_test_support.hpp"

namespace yolt::test {
namespace {

// A table with a lazy `first_ok(a, b)` that evaluates `b` only when `a` fails, an eager
// `twice(n)` counting its calls, and `boom()` that hits an internal fault.
struct Fixture {
    int twice_calls = 0;
    FunctionTable table = global_function_table();

    Fixture() {
        // The lambda keeps a pointer to this fixture, so the fixture must outlive every use of the
        // entry and stay where it is: the entry in a copied fixture would still count in the
        // original.
        table.insert("twice", builtin_new("twice", 1, 1, fixed_result_type("int"), [this](std::span<Value> args) -> Result<Value> {
                         ++twice_calls;
                         return Value::integer(args[0].as_int() * 2);
                     }));
        // The entry gets unevaluated expressions with the environment and row of the call, and
        // evaluates them itself. A failure of the first argument is dropped; a failure of the
        // second is returned as it is.
        table.insert("first_ok", builtin_lazy("first_ok", 2, 2, fixed_result_type("int"),
                                              [](std::span<const ExprPtr> args, const Environment& env,
                                                 const RowScope* row) -> Result<Value> {
                                                  Result<Value> first = eval_at(*args[0], env, row);
                                                  if (first.ok()) return first;
                                                  return eval_at(*args[1], env, row);
                                              }));
        table.insert("boom", builtin_new("boom", 0, 0, fixed_result_type("int"), [](std::span<Value>) -> Result<Value> {
                         YOLT_FAULT("boom was called");
                     }));
    }

    // Each call gets a new session, so a let doesn't reach the next call, while twice_calls keeps
    // adding up over the fixture's life. A failure comes back as text holding only its message.
    std::string run(std::string_view source) {
        Session session = session_new(table);
        Result<RunResult> result = session_eval(session, source);
        if (!result.ok()) return "error: " + result.error().message;
        return printed(*result);
    }
};

TEST(Dispatch, EagerAndLazyInvocation) {
    Fixture fixture;
    EXPECT_EQ(fixture.run("twice(21)"), "42  (int)");
    EXPECT_EQ(fixture.twice_calls, 1);
    // The lazy entry never evaluates its second argument here.
    EXPECT_EQ(fixture.run("first_ok(1, twice(1))"), "1  (int)");
    EXPECT_EQ(fixture.twice_calls, 1);
    // 1 / 0 fails, so the second argument runs: 4 * 2 = 8, and twice_calls goes from 1 to 2.
    EXPECT_EQ(fixture.run("first_ok(1 / 0, twice(4))"), "8  (int)");
    // Arguments of an eager call stop at the first failure, positioned at that argument.
    Session session = session_new(fixture.table);
    ErrorSummary error = summarize(session_eval(session, "twice(1 // 0) + twice(2)").error());
    EXPECT_EQ(error.category, "DivisionByZeroError");
    // Counted from 0, offset 8 is the // operator inside the first call.
    EXPECT_EQ(error.position, 8);
    // Still 2: the left call never ran because its argument failed, and the right one was not
    // reached.
    EXPECT_EQ(fixture.twice_calls, 2);
}

TEST(Dispatch, FunctionVariablesAndReferences) {
    Fixture fixture;
    EXPECT_EQ(fixture.run("let t = twice; t(5)"), "10  (int)");
    EXPECT_EQ(fixture.run("let t = twice; t"), "<closure function twice>  (function twice)");
    // A lazy builtin controls its arguments and is no value.
    EXPECT_EQ(fixture.run("let f = first_ok"),
              "error: first_ok() can't be used as a value, since it controls how its arguments are evaluated; call it "
              "directly, or wrap the call in a closure.");
    // A variable holding a reference to the builtin it hides calls that builtin, once.
    EXPECT_EQ(fixture.run("let twice = twice; twice(3)"), "6  (int)");
    // Both variables end up holding the reference to the builtin twice, so the sum is 4 + 6 = 10;
    // the variable named isblank wins over the builtin of that name.
    EXPECT_EQ(fixture.run("let isblank = twice; let twice = isblank; isblank(2) + twice(3)"), "10  (int)");
    // A non-function variable never hides an entry.
    EXPECT_EQ(fixture.run("let twice = 1; twice(3) + twice"), "7  (int)");
    // An integer variable can't be called, and with no table entry named n the call is reported as
    // an unknown function rather than a type error.
    EXPECT_EQ(fixture.run("let n = 1; n(2)"), "error: Unknown function: n().");
}

TEST(Dispatch, InternalFaultsBecomeTheInternalError) {
    Fixture fixture;
    Result<RunResult> result = guarded_run_source("1 + boom()", Variables(), fixture.table, nullptr);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().category, ErrorCategory::Internal);
    // The user-facing message is the fixed one; the text of the fault is kept apart in detail.
    EXPECT_EQ(result.error().message, kInternalErrorMessage);
    ASSERT_TRUE(result.error().detail);
    EXPECT_NE(result.error().detail->find("boom was called"), std::string::npos);
    Session session = session_new(fixture.table);
    // A plain session_eval has to turn the fault into an error too, instead of letting it escape
    // to the caller.
    Result<RunResult> entry = session_eval(session, "boom()");
    ASSERT_FALSE(entry.ok());
    EXPECT_EQ(entry.error().category, ErrorCategory::Internal);
}

TEST(Dispatch, CheckSourceSurfacesConstantFailures) {
    const FunctionTable table = global_function_table();
    Result<Type> type = guarded_check_source("let a = 2\na * (1 / 0)", Variables(), table, nullptr);
    ASSERT_FALSE(type.ok());
    EXPECT_EQ(type.error().message, "Cannot divide by zero.");
    // The first line takes offsets 0 to 8 and the line break 9, so 17 is the division sign on the
    // second line.
    EXPECT_EQ(type.error().position, 17u);
    type = guarded_check_source("let a = 2\na * 1.5", Variables(), table, nullptr);
    ASSERT_TRUE(type.ok());
    EXPECT_EQ(fmt_type(*type), "decimal");
    type = guarded_check_source("1; let const K = 2", Variables(), table, nullptr);
    ASSERT_TRUE(type.ok());
    // A source ending in a constant declaration has the type blank, whatever the statement before
    // it gave.
    EXPECT_TRUE(type->is(TypeKind::Blank));
    // The constant declared by the checked source stays out of the caller's table.
    EXPECT_FALSE(table.contains("K"));
}

TEST(RunState, CallStackLimit) {
    // The names alternate from f at depth 0, so the trace in the message below can be told apart
    // entry by entry.
    for (size_t depth = 0; depth < kMaxCallDepth; ++depth) ASSERT_TRUE(enter_function_call(depth % 2 ? "g" : "f").ok());
    Status refused = enter_function_call("h");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().category, ErrorCategory::RecursionLimit);
    // The trace shows the last eight names entered and then the refused h, with the older ones cut
    // to an ellipsis.
    EXPECT_EQ(refused.error().message,
              "More than 1000 nested function calls. Most recent: … → f → g → f → g → f → g → f → g → h");
    EXPECT_FALSE(refused.error().position);
    // The refused call was not pushed, so exactly kMaxCallDepth leaves empty the stack again. It
    // is per-thread state that outlives this test, and anything left on it would count against
    // later calls on the thread.
    EXPECT_EQ(call_depth(), kMaxCallDepth);
    for (size_t depth = 0; depth < kMaxCallDepth; ++depth) leave_function_call();
    leave_function_call();  // harmless on an empty stack
    ASSERT_TRUE(enter_function_call("f").ok());
    ASSERT_TRUE(enter_function_call("g").ok());
    EXPECT_EQ(current_call_trace(), (std::vector<std::string>{"f", "g"}));
    leave_function_call();
    leave_function_call();
}

TEST(RunState, TryTypeFrames) {
    record_try_types(Type::error());  // no frame: ignored
    EXPECT_TRUE(pop_try_type_frame().empty());
    push_try_type_frame();
    const Type first = Type::error_set_type("E1");
    const Type second = Type::error_set_type("E2");
    record_try_types(make_union({first, second}));
    record_try_types(first);
    // The union is recorded as its separate members, in order, and a repeated type is kept: E1 and
    // E2 from the union, then E1 again.
    EXPECT_EQ(pop_try_type_frame(), (std::vector<Type>{first, second, first}));
}

TEST(TypeConstruction, JoinsAndParts) {
    const Type optional_int = make_optional(Type::int_());
    EXPECT_EQ(join_types(Type::int_(), Type::int_()), Type::int_());
    EXPECT_EQ(join_types(Type::int_(), Type::blank()), optional_int);
    EXPECT_EQ(join_types(optional_int, Type::int_()), optional_int);
    // Types with no common form give an empty result instead of a union, while blank and error can
    // be joined to int.
    EXPECT_FALSE(join_types(Type::int_(), Type::text()));
    EXPECT_EQ(fmt_type(*join_types(optional_int, Type::error())), "int? | error");
    const Type failing = make_union({Type::int_(), Type::error()});
    EXPECT_EQ(non_error_part(failing), Type::int_());
    EXPECT_EQ(error_part(failing), Type::error());
    EXPECT_FALSE(error_part(Type::int_()));
    // An error set has no part that isn't an error, so the result is empty, just as int has no
    // error part.
    EXPECT_FALSE(non_error_part(Type::error_set_type("E")));
    // A union of int and error doesn't count here; an error set on its own does.
    EXPECT_FALSE(type_may_be_error(failing));
    EXPECT_TRUE(type_may_be_error(Type::error_set_type("E")));
    EXPECT_EQ(union_difference(make_union({Type::int_(), Type::text(), Type::blank()}), Type::blank()),
              make_union({Type::int_(), Type::text()}));
    // Taking away the only member leaves no type at all, hence an empty result.
    EXPECT_FALSE(union_difference(Type::int_(), Type::int_()));
    EXPECT_EQ(fmt_type(fnref_type("total")), "function total");
    EXPECT_EQ(fnref_target(fnref_type("total")), "total");
    EXPECT_TRUE(is_function_like(make_function_type({}, Type::int_())));
    // Being named "function" is not enough: the kind of the type decides, not its name.
    EXPECT_FALSE(is_function_like(Type::named("function")));
}

}  // namespace
}  // namespace yolt::test
