// Calls through whole session entries: what a name denotes, arity messages, rewrites,
// narrowing, the cast form and generic functions, checked and run.
#include <gtest/gtest.h>

#include "../evaluator/evaluator_test_support.hpp"

namespace yolt::test {
namespace {

// printed is the value, two spaces and the type in brackets, so a case fails on a wrong type even
// when the value is right.
struct ValueCase {
    const char* source;
    const char* printed;
};

// Several rows pin a rule through their numbers. In the curried closure, f(10) fixes x = 10 and k
// = 1, so g(100) gives 10 + 100 + 1 = 111. The reduce starts from 1 and multiplies to 1 * 2 * 3 =
// 6. add(1, 2.5) widens T from int to decimal, hence 3.5, while add(1, 2) stays int. In tw(1.5), T
// is decimal, so cast(2, T) is 2.0 and the product 3.0. A user function named cast wins over the
// built-in form: 1 + 100 = 101.
TEST(Dispatch, Values) {
    const ValueCase cases[] = {
        {"let dbl = |x: int| x * 2; dbl(3)", "6  (int)"},
        {"let dbl = |x: int| x * 2; dbl", "<closure (int) -> int>  ((int) -> int)"},
        {"let abs = |x: int| x * 2; abs(3)", "6  (int)"},  // a function variable hides a plain builtin
        {"let abs = 5; abs(-3)", "3  (int)"},               // any other variable never does
        {"let g = round; g(2.5)", "3  (int)"},
        {"let f = |x: int| x + 1; let g = f; g(1)", "2  (int)"},
        {"let k = 1; let f = |x: int| |y: int| x + y + k; let g = f(10); g(100)", "111  (int)"},
        {"map(array(1, 2, 3), |x| x * 2)", "[2, 4, 6]  (array{int})"},
        {"map(array(1, -2), abs)", "[1, 2]  (array{int})"},
        {"let f = |a: int, b: int| a * b; reduce(array(2, 3), 1, f)", "6  (int)"},
        {"let xs = array(1, 2); map(xs, |x| map(xs, |y| 10 * x + y))", "[[11, 12], [21, 22]]  (array{array{int}})"},
        {"let fs = array(|x: int| x + 1, |x: int| x * 2); map(fs, |f| f(10))", "[11, 20]  (array{int})"},
        {"let fs = array(|x: int| x + 1, |x: int| x * 2); map(fs, |f| map(array(1, 2), |y| f(y)))",
         "[[2, 3], [2, 4]]  (array{array{int}})"},
        {"cast(3, DECIMAL)", "3.0  (decimal)"},
        {"fn cast(x: int) -> int = x + 100\ncast(1)", "101  (int)"},
        {"5 in 1..=5", "TRUE  (boolean)"},
        {"5 in 1..5", "FALSE  (boolean)"},
        {"let x = 3; if(x is int, x + 1, 0)", "4  (int)"},
        {"fn add(a: T, b: T) -> T for any T where T supports add = a + b\nadd(1, 2.5)", "3.5  (decimal)"},
        {"fn add(a: T, b: T) -> T for any T where T supports add = a + b\nadd(1, 2)", "3  (int)"},
        {"fn tw(a: T) -> T for any T where T supports multiply and T accepts int = cast(2, T) * a\ntw(1.5)",
         "3.0  (decimal)"},
    };
    for (const ValueCase& c : cases) {
        // Ties a failure to the entry being run, which matters because the loop reports the same
        // source line for every case.
        SCOPED_TRACE(c.source);
        EXPECT_EQ(eval_printed(c.source), c.printed);
    }
}

// position is an offset into the whole session entry, earlier statements and the newline included,
// not into the failing statement.
struct ErrorCase {
    const char* source;
    const char* category;
    const char* message;
    int position;
};

// The positions show which node takes the blame. A wrong argument count points at the call (20 in
// the first row), but a wrong argument type for a closure points at the argument (22 in the
// third). For the generic add, both a failed unification and a missing capability point at the
// call, which starts at 63 after the definition and its newline. The generic m fails at the * in
// its own body (30), so the error does not depend on the argument of m(1). Cast target names are
// case-sensitive: Decimal is refused where DECIMAL works.
TEST(Dispatch, Errors) {
    const ErrorCase cases[] = {
        {"let f = |x: int| x; f(1, 2)", "TypeError", "f() requires exactly 1 argument.", 20},
        {"let f = |x: int, y: int| x; f(1)", "TypeError", "f() requires exactly 2 arguments.", 28},
        {"let f = |x: int| x; f(\"a\")", "TypeError", "f() argument 1 must be int, got text.", 22},
        {"abs(1, 2)", "TypeError", "abs() requires exactly 1 argument.", 0},
        {"nothing(1)", "NameError", "Unknown function: nothing().", 0},
        {"let t = \"x\"; t(1)", "NameError", "Unknown function: t().", 13},
        {"map(array(1), |x, y| x)", "TypeError", "map()'s closure takes exactly 1 parameter, not 2.", 14},
        {"reduce(array(1), 0, || 1)", "TypeError", "reduce()'s closure takes 1 or 2 parameters, not 0.", 20},
        {"cast(1, Decimal)", "TypeError",
         "cast()'s target \"Decimal\" isn't a type variable or a built-in cast target (like DECIMAL).", 0},
        {"\"a\" in 1..5", "TypeError",
         "'in' can't test a text value against a range of a whole number to a whole number; they must be comparable"
         "                      with '<='.",
         4},
        {"let x = 3; if(x is int, x, \"a\")", "TypeError",
         "Both branches of if() must have the same type (got int and text).", 11},
        {"let x = 3; x is text", "TypeError", "A value of type int can never be text.", 13},
        {"fn add(a: T, b: T) -> T for any T where T supports add = a + b\nadd(1, \"x\")", "TypeError",
         "add() argument 2 (b) doesn't fit: int and text do not unify as T.", 63},
        {"fn add(a: T, b: T) -> T for any T where T supports add = a + b\nadd(true, false)", "TypeError",
         "add(): boolean doesn't support add (required of T).", 63},
        {"fn m(a: T) -> T for any T = a * a\nm(1)", "TypeError",
         "T doesn't support * here: declare it with 'where T supports multiply'.", 30},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.source);
        ErrorSummary error = eval_error(c.source);
        EXPECT_EQ(error.category, c.category);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.position, c.position);
    }
}

}  // namespace
}  // namespace yolt::test
