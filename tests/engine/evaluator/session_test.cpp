// Sessions: entries are all or nothing, `_` follows the last expression, mutability flags
// decide rebinding across entries.
#include <gtest/gtest.h>

#include "evaluator_test_support.hpp"

namespace yolt::test {
namespace {

// Entries go one at a time into a session, and the rendered answer is compared with the expected
// text. The steps of one table share a single session, so their order matters: each relies on the
// bindings, flags and `_` left by those before it. Other tests hold the session themselves, to
// look at its state or at error categories directly.
struct Step {
    const char* entry;
    const char* expected;  // "value  (type)" or "error: message"
};

std::string run_step(Session& session, const char* entry) { return session_printed(session, entry); }

// A mismatch does not stop the loop, so later steps still run on whatever state the failed one
// left; the first reported step is the one to look at.
void run_steps(std::initializer_list<Step> steps) {
    Session session = session_new(global_function_table());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.entry);
        EXPECT_EQ(run_step(session, step.entry), step.expected);
    }
}

// A let prints its value but leaves `_` unbound, and so does an expression that gives blank: after
// `let y = 1` the earlier 10 is gone, and after `blank()` the 7 is.
TEST(Session, UnderscoreHoldsTheLastNonBlankExpression) {
    run_steps({
        {"2 + 3", "5  (int)"},
        {"_ * 2", "10  (int)"},
        {"let y = 1", "1  (int)"},
        {"_", "error: Unknown variable \"_\"."},
        {"7", "7  (int)"},
        {"blank()", "blank  (blank)"},
        {"_", "error: Unknown variable \"_\"."},
    });
}

// A plain let on a mutable name keeps it mutable, which is why `let n = 3` still works after `let
// n = 2`. Refused steps leave the state alone, so the last step adds K = 1 and n = 3.0 to get 4.0.
// The entry with `a` shows that the type rule also holds between two lets of one entry.
TEST(Session, MutabilityFlagsAcrossEntries) {
    run_steps({
        {"let x = 1", "1  (int)"},
        {"let x = 2", "error: \"x\" is immutable. Declare it with \"let mut\" to rebind it."},
        {"let mut x = 2", "error: \"x\" is immutable. Declare it with \"let mut\" to rebind it."},
        {"let const x = 3", "error: \"x\" is already a variable and cannot become a constant."},
        {"let mut n = 1", "1  (int)"},
        {"let n = 2", "2  (int)"},
        {"let n = 3", "3  (int)"},
        {"let n = 2.5", "error: n is int; changing it to decimal needs an explicit cast, e.g. 'let n = n::DECIMAL'."},
        {"let n = n::DECIMAL", "3.0  (decimal)"},
        {"let const n = 1", "error: \"n\" is already a variable and cannot become a constant."},
        {"let mut a = 1; let a = \"s\"",
         "error: a is int; changing it to text needs an explicit cast, e.g. 'let a = a::TEXT'."},
        {"let const K = 1", "blank  (blank)"},
        {"let K = 2", "error: Constant \"K\" cannot be redeclared as a variable."},
        {"let mut K = 2", "error: Constant \"K\" cannot be redeclared as mutable."},
        {"let const K = 2", "error: Constant \"K\" is already defined and cannot be redefined."},
        {"K + n", "4.0  (decimal)"},
    });
}

TEST(Session, FailedEntryChangesNothing) {
    Session session = session_new(global_function_table());
    ASSERT_EQ(run_step(session, "40 + 2"), "42  (int)");
    // The let comes before the failing division, so this checks that its binding and its
    // mutability flag are both dropped. A flag left behind would make the later `let a = 5` a
    // refused rebinding.
    EXPECT_EQ(run_step(session, "let a = 1; 1 / 0"), "error: Cannot divide by zero.");
    EXPECT_EQ(session.variables.find("a"), nullptr);
    EXPECT_FALSE(session.mutability.contains("a"));
    EXPECT_EQ(run_step(session, "_"), "42  (int)");
    EXPECT_EQ(run_step(session, "let a = 5"), "5  (int)");
}

TEST(Session, RebindingRulesHoldTheWholeEntryBeforeItRuns) {
    // The name rules read no types, so a refused rebinding late in an entry is reported
    // before the division of an earlier statement runs.
    Session session = session_new(global_function_table());
    ASSERT_EQ(run_step(session, "let x = 1"), "1  (int)");
    // With n = 0 the division would fail if it ran, so getting the rebinding message shows the
    // name check came first. The failed entry does not keep `n` either, which lets the entries
    // below declare it again.
    EXPECT_EQ(run_step(session, "let n = 0; let a = 1 // n; let x = 2"),
              "error: \"x\" is immutable. Declare it with \"let mut\" to rebind it.");
    // A type change is found when its let is checked, after the statements before it ran.
    ASSERT_EQ(run_step(session, "let mut m = 1"), "1  (int)");
    EXPECT_EQ(run_step(session, "let n = 0; let a = 1 // n; let m = \"s\""), "error: Cannot divide by zero.");
    // The same let of `m` as above, but with n = 1 the division is gone and execution reaches the
    // type check.
    EXPECT_EQ(run_step(session, "let n = 1; let m = \"s\""),
              "error: m is int; changing it to text needs an explicit cast, e.g. 'let m = m::TEXT'.");
}

TEST(Session, ErrorCategoriesOfTheStaticPass) {
    Session session = session_new(global_function_table());
    Result<RunResult> clash = session_eval(session, "let DuplicateKeys = 1");
    ASSERT_FALSE(clash.ok());
    // The static pass reaches the clash first and leaves the category open: Type here,
    // Name in a program run.
    EXPECT_EQ(clash.error().category, ErrorCategory::Type);
    // The same source as the session entry above, run as a program.
    EXPECT_EQ(run_error("let DuplicateKeys = 1").category, "NameError");
    Result<RunResult> syntax = session_eval(session, "(1 +");
    ASSERT_FALSE(syntax.ok());
    EXPECT_EQ(syntax.error().category, ErrorCategory::Syntax);
}

TEST(Session, ClearKeepsDeclarations) {
    Session session = session_new(global_function_table());
    ASSERT_EQ(run_step(session, "let const K = 2"), "blank  (blank)");
    ASSERT_EQ(run_step(session, "let x = 1"), "1  (int)");
    ASSERT_EQ(run_step(session, "x + 1"), "2  (int)");
    // Drops `_` and `x` but keeps the constant K. `x` loses its flag and type as well as its
    // value: it was an immutable int, and can now be declared as text.
    session_clear(session);
    EXPECT_EQ(run_step(session, "_"), "error: Unknown variable \"_\".");
    EXPECT_EQ(run_step(session, "x"), "error: Unknown variable \"x\".");
    EXPECT_EQ(run_step(session, "let x = \"again\""), "again  (text)");
    EXPECT_EQ(run_step(session, "K"), "2  (int)");
}

// The call takes no session, so there is nowhere for `a` to be bound; a semicolon separates the
// two statements counted here.
TEST(Session, ParseReplInputRunsNothing) {
    Result<std::vector<Stmt>> statements = parse_repl_input("let a = 1; a + 1");
    ASSERT_TRUE(statements.ok());
    EXPECT_EQ(statements->size(), 2u);
    Result<std::vector<Stmt>> broken = parse_repl_input("(1 + 2");
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().category, ErrorCategory::Syntax);
}

TEST(Session, EntriesShareNoStateWithTheirCopies) {
    // A copied session is independent: scopes and tables are O(1) copies that never alias
    // changes.
    Session first = session_new(global_function_table());
    ASSERT_EQ(run_step(first, "let a = 1"), "1  (int)");
    // Copied after `a` is bound, so both sessions see a = 1. What the copy then adds, b = 2 and C
    // = 3, must stay unknown to the first, while the copy itself sums all three to 6.
    Session second = first;
    ASSERT_EQ(run_step(second, "let b = a + 1"), "2  (int)");
    ASSERT_EQ(run_step(second, "let const C = 3"), "blank  (blank)");
    EXPECT_EQ(run_step(first, "b"), "error: Unknown variable \"b\".");
    EXPECT_EQ(run_step(first, "C"), "error: Unknown variable \"C\".");
    EXPECT_EQ(run_step(second, "a + b + C"), "6  (int)");
}

}  // namespace
}  // namespace yolt::test
