// Scalar kernels of int and boolean user functions: the values they compute, the failures
// they hand back to the general evaluation (which must report them as before), and which
// bodies get a kernel at all.
#include <gtest/gtest.h>

#include "engine/modules/user_functions.hpp"
#include "engine/run/scalar_kernel.hpp"
#include "evaluator_test_support.hpp"

namespace yolt::test {
namespace {

std::string run_printed(std::string_view source) {
    Result<RunResult> result = guarded_run_source(source, Variables(), global_function_table(), nullptr);
    if (!result.ok()) return "error: " + result.error().message;
    return printed(*result);
}

TEST(ScalarKernel, ComputesWhatTheGeneralEvaluationComputes) {
    struct Case {
        const char* source;
        const char* expected;
    };
    const Case cases[] = {
        {"fn fib(n: int) -> int = if n < 2 then n else fib(n - 1) + fib(n - 2)\nfib(20)", "6,765  (int)"},
        // Mutual recursion over a boolean result.
        {"fn even(n: int) -> boolean = if n == 0 then true else odd(n - 1)\n"
         "fn odd(n: int) -> boolean = if n == 0 then false else even(n - 1)\neven(10) and not odd(10)",
         "TRUE  (boolean)"},
        // Floor division and truncated remainder with negative operands.
        {"fn f(a: int, b: int) -> int = a // b * 1000 + a % b\narray(f(7, 2), f(-7, 2), f(7, -2), f(-7, -2), f(-7, -1))",
         "[3,001, -4,001, -3,999, 2,999, 7,000]  (array{int})"},
        {"fn f(n: int) -> int do let a = n * 2; let b = a + -n; a * 10 + +b end\nf(4)", "84  (int)"},
        {"fn f(n: int) -> int = match n { 1 => 10, 2 => 20, _ => -1 }\narray(f(1), f(2), f(3))", "[10, 20, -1]  (array{int})"},
        {"fn sign(n: int) -> int = match { n < 0 => -1, n == 0 => 0, _ => 1 }\narray(sign(-5), sign(0), sign(9))",
         "[-1, 0, 1]  (array{int})"},
        // `or` stops before a division by zero, `and` before an overflow.
        {"fn f(n: int) -> boolean = n == 0 or 10 // n > 1\nf(0)", "TRUE  (boolean)"},
        {"fn f(n: int) -> boolean = n < 0 and n * 9223372036854775807 > 0\nf(5)", "FALSE  (boolean)"},
        {"const LIMIT = 3\nfn capped(n: int, on: boolean) -> int = if on and n > LIMIT then LIMIT else n\n"
         "array(capped(5, true), capped(5, false), capped(2, true))",
         "[3, 5, 2]  (array{int})"},
    };
    for (const Case& test : cases) EXPECT_EQ(run_printed(test.source), test.expected) << test.source;
}

TEST(ScalarKernel, FailuresAreReportedByTheGeneralEvaluation) {
    struct Case {
        const char* source;
        const char* category;
        int position;
    };
    const Case cases[] = {
        {"fn big(n: int) -> int = if n == 0 then 9223372036854775807 else big(n - 1) + 1\nbig(3)", "OverflowError", 75},
        {"fn f(n: int) -> int = 10 // (n - n)\nf(4)", "DivisionByZeroError", 25},
        {"fn f(n: int) -> int = -n\nf(-9223372036854775807 - 1)", "OverflowError", 22},
        {"fn deep(n: int) -> int = if n == 0 then 0 else 1 + deep(n - 1)\ndeep(1000)", "RecursionLimitError", 51},
    };
    for (const Case& test : cases) {
        ErrorSummary error = run_error(test.source);
        EXPECT_EQ(error.category, test.category) << test.source << ": " << error.message;
        EXPECT_EQ(error.position, test.position) << test.source;
    }
    EXPECT_EQ(run_printed("fn deep(n: int) -> int = if n == 0 then 0 else 1 + deep(n - 1)\ndeep(999)"), "999  (int)");
    // The trace is the general one: the call that overflowed and its caller.
    Result<RunResult> failed = guarded_run_source(
        "fn big(n: int) -> int = if n == 0 then 9223372036854775807 else big(n - 1) + 1\nbig(2)", Variables(),
        global_function_table(), nullptr);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().trace, (std::vector<std::string>{"big", "big"}));
}

const UserFnDefinition& definition_named(const RunResult& result, const std::string& name) {
    const BuiltinPtr& entry = result.definitions.at(name);
    EXPECT_TRUE(entry->user_definition);
    return *entry->user_definition;
}

TEST(ScalarKernel, OnlyIntAndBooleanBodiesOfKnownFormsGetOne) {
    Result<RunResult> result = guarded_run_source(
        "fn fib(n: int) -> int = if n < 2 then n else fib(n - 1) + fib(n - 2)\n"
        "fn half(n: int) -> decimal = n / 2\n"
        "fn absolute(n: int) -> int = abs(n)\n"
        "fn via(n: int) -> int = absolute(n) + 1\n"
        "fn label(n: int) -> text = n::TEXT\n"
        "fn guarded(n: int) -> int requires n > 0 = n\n"
        "via(-2)",
        Variables(), global_function_table(), nullptr);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_NE(scalar_kernel_of(definition_named(*result, "fib")), nullptr);
    for (const char* refused : {"half", "absolute", "label", "guarded"})
        EXPECT_EQ(scalar_kernel_of(definition_named(*result, refused)), nullptr) << refused;
    // A callee without a kernel leaves its caller without one, after one run through the kernel.
    EXPECT_EQ(printed(*result), "3  (int)");
    const UserFnDefinition& via = definition_named(*result, "via");
    std::vector<Value> args = {Value::integer(5)};
    EXPECT_FALSE(call_scalar_kernel(via, args));
    EXPECT_EQ(via.kernel.state(), ScalarKernelCache::State::Unsupported);
    // Arguments of other kinds are left to the general call.
    std::vector<Value> text_args = {Value::text("5")};
    EXPECT_FALSE(call_scalar_kernel(definition_named(*result, "fib"), text_args));
    std::vector<Value> int_args = {Value::integer(10)};
    EXPECT_EQ(call_scalar_kernel(definition_named(*result, "fib"), int_args)->as_int(), 55);
}

}  // namespace
}  // namespace yolt::test
