// The test runner's outcomes, the doc-example runner and the report text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/tools/docs.hpp"
#include "commands/test_runner.hpp"

namespace yolt {
namespace {

// Runs script sources held in strings and checks the outcomes, both for test blocks and for the
// fenced examples in doc comments. The helpers unwrap the result: an error is recorded as a test
// failure and becomes an empty list, so tests that expect an error call run_test_file or
// run_doctests directly. Outcomes carry offsets into the source, and the report turns these into
// line numbers, so it must be given the same source text.
std::vector<TestOutcome> outcomes_of(const std::string& source, std::optional<std::string> filter = std::nullopt) {
    Result<std::vector<TestOutcome>> outcomes = run_test_file(source, global_function_table(), nullptr, filter);
    EXPECT_TRUE(outcomes.ok()) << (outcomes.ok() ? "" : outcomes.error().message);
    return outcomes.ok() ? *outcomes : std::vector<TestOutcome>{};
}

// Default styling gives plain text, which lets the tests compare whole reports without escape
// codes.
std::string report_of(const std::string& source, const std::vector<TestOutcome>& outcomes) {
    return print_test_report("t.yolt", source, outcomes, Styling{});
}

// A failed expect does not end its test: all five in "fails" are reported. A comparison shows both
// sides, anything else shows its value, and strings keep their quotes so that "TRUE" differs from
// a boolean. A test without statements passes. The name bound in "binds" is unknown in "reads", so
// tests do not share their bindings.
TEST(TestRunner, OutcomesAndReport) {
    const std::string source =
        "fn add(a: int, b: int) -> int = a + b\n"   // 1
        "test \"passes\" do\n"                       // 2
        "  expect add(1, 2) == 3\n"                  // 3
        "  add(1, 1) == 2\n"                         // 4
        "end\n"                                      // 5
        "test \"empty\" do\n"                        // 6
        "end\n"                                      // 7
        "test \"fails\" do\n"                        // 8
        "  let name = \"Al\"\n"                      // 9
        "  expect 2 + 2 == 5\n"                      // 10
        "  expect false\n"                           // 11
        "  expect name == \"Bob\"\n"                 // 12
        "  expect 3\n"                               // 13
        "  expect \"TRUE\"\n"                        // 14
        "end\n"                                      // 15
        "test \"binds\" do\n"                        // 16
        "  let a = 1\n"                              // 17
        "end\n"                                      // 18
        "test \"reads\" do\n"                        // 19
        "  expect a == 1\n"                          // 20
        "end\n";
    const std::vector<TestOutcome> outcomes = outcomes_of(source);
    // Must stop the test on a mismatch, because outcomes[2] is read below.
    ASSERT_EQ(outcomes.size(), 5u);
    EXPECT_EQ(report_of(source, outcomes),
              "t.yolt\n"
              "  ✔ passes\n"
              "  ✔ empty\n"
              "  ✖ fails\n"
              "      expect 2 + 2 == 5   (line 10)\n"
              "        left:  4\n"
              "        right: 5\n"
              "      expect false   (line 11)\n"
              "        was: FALSE\n"
              "      expect name == \"Bob\"   (line 12)\n"
              "        left:  \"Al\"\n"
              "        right: \"Bob\"\n"
              "      expect 3   (line 13)\n"
              "        was: 3\n"
              "      expect \"TRUE\"   (line 14)\n"
              "        was: \"TRUE\"\n"
              "  ✔ binds\n"
              "  ✖ reads\n"
              "      ✖ NameError: Unknown variable \"a\".   (line 20)");
    // The offset points at the test keyword, not at the name or the first failure.
    EXPECT_EQ(outcomes[2].offset, source.find("test \"fails\""));
}

// The filter is a case-sensitive substring of the test name: "add" selects "adds two numbers" and
// "addition" but not "Add".
TEST(TestRunner, FileStatementsAndFilter) {
    const std::string source =
        "let y = 1 / 0\n"
        "test \"adds two numbers\" do\n  1 == 1\nend\n"
        "test \"addition\" do\n  1 == 1\nend\n"
        "test \"Add\" do\n  1 == 1\nend\n";
    const std::vector<TestOutcome> filtered = outcomes_of(source, "add");
    ASSERT_EQ(filtered.size(), 2u);
    EXPECT_EQ(filtered[0].name, "adds two numbers");
    EXPECT_EQ(filtered[1].name, "addition");
    // A failing file-level binding fails every test, each with its error as the only failure.
    for (const TestOutcome& outcome : filtered) {
        ASSERT_EQ(outcome.failures.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<TestFailure::Error>(outcome.failures[0].node));
    }
    // With no test selected the failing binding yields neither an outcome nor an error.
    EXPECT_TRUE(outcomes_of(source, "nothing").empty());
    // An empty filter is contained in every name, so it selects all three tests.
    EXPECT_EQ(outcomes_of(source, "").size(), 3u);
}

// The file-level y / 0 would fail if it were evaluated, whereas the binding before it does take
// effect and is visible inside the test.
TEST(TestRunner, BareExpressionsAreNotRun) {
    const std::string source = "let y = 2\ny / 0\ntest \"t\" do\n  y == 2\nend\n";
    const std::vector<TestOutcome> outcomes = outcomes_of(source);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].passed());
}

// Bindings alone make no outcome, and a file without tests is a success with an empty list, not an
// error.
TEST(TestRunner, EmptyAndCommentOnlyFilesHaveNoTests) {
    EXPECT_TRUE(outcomes_of("").empty());
    EXPECT_TRUE(outcomes_of("\n  \n// a comment\n").empty());
    EXPECT_TRUE(outcomes_of("let a = 1\n").empty());
}

// A syntax error fails the file as a whole, even when it lies inside a test block, so there are no
// outcomes to report.
TEST(TestRunner, ParseAndLexerErrorsAreSyntaxErrors) {
    for (const char* source : {"test \"t\" do\n  1 +\nend\n", "let a = 1 ~ 2\n"}) {
        Result<std::vector<TestOutcome>> outcomes = run_test_file(source, global_function_table(), nullptr, {});
        ASSERT_FALSE(outcomes.ok()) << source;
        EXPECT_EQ(outcomes.error().category, ErrorCategory::Syntax) << source;
    }
}

TEST(TestReport, LinesOfOffsetsAndErrorsWithoutPosition) {
    const std::string source = "a\nb\n";
    std::vector<TestOutcome> outcomes;
    outcomes.push_back({"first", {TestFailure{TestFailure::Expect{"x", "FALSE", std::nullopt, 0}}}, 0});
    outcomes.push_back({"end", {TestFailure{TestFailure::Expect{"y", "FALSE", std::nullopt, 99}}}, 0});
    outcomes.push_back({"bare", {TestFailure{TestFailure::Error{error_new("Oops.")}}}, 0});
    EXPECT_EQ(report_of(source, outcomes),
              "t.yolt\n"
              "  ✖ first\n      expect x   (line 1)\n        was: FALSE\n"
              "  ✖ end\n      expect y   (line 3)\n        was: FALSE\n"
              "  ✖ bare\n      ✖ ValueError: Oops.");
    const std::string coloured = print_test_report("t.yolt", source, {{"ok", {}, 0}}, Styling{true, true});
    // Only the presence of an escape sequence is checked, so the choice of colours can change
    // without breaking this test.
    EXPECT_NE(coloured.find("\x1b["), std::string::npos);
    EXPECT_EQ(report_of(source, {{"ok", {}, 0}}).find('\x1b'), std::string::npos);
}

// Same unwrapping as outcomes_of, but for the examples in doc comments.
std::vector<TestOutcome> doctests_of(const std::string& source, std::optional<std::string> filter = std::nullopt) {
    Result<std::vector<TestOutcome>> outcomes = run_doctests(source, global_function_table(), nullptr, filter);
    EXPECT_TRUE(outcomes.ok()) << (outcomes.ok() ? "" : outcomes.error().message);
    return outcomes.ok() ? *outcomes : std::vector<TestOutcome>{};
}

// Seven fenced blocks give seven outcomes in source order, those in //! comments first and the one
// above twice last. Examples can use the file's own bindings and functions: twice(limit) is 3 * 2
// = 6. The bare 1 / 0 at the end of the file is not run.
TEST(DocExamples, ChecksAndRuns) {
    const std::string source =
        "//! ```yolt\n"
        "//! let x = 2\n"
        "//! x * 3\n"
        "//! // => 6\n"
        "//! // => 7\n"
        "//! ```\n"
        "//! ```yolt\n"
        "//! \"hi\"\n"
        "//! // => hi\n"
        "//! // => \"hi\"\n"
        "//! let y = 1\n"
        "//! // => \"hi\"\n"
        "//! let z = 1\n"
        "//! let w = 2\n"
        "//! ```\n"
        "//! ```yolt\n"
        "//! nosuch(1)\n"
        "//! // => 1\n"
        "//! // => 2\n"
        "//! ```\n"
        "//! ```yolt\n"
        "//! // => 1\n"
        "//! ```\n"
        "//! ```yolt\n"
        "//!\n"
        "//! ```\n"
        "//! ```yolt\n"
        "//! twice(limit)\n"
        "//! // => 6\n"
        "//! nosuch()\n"
        "//! ```\n"
        "let limit = 3\n"
        "/// ```yolt\n"
        "/// twice(1)\n"
        "/// //=> 5\n"
        "/// //  => 5\n"
        "/// ```\n"
        "fn twice(x: int) -> int = x * 2\n"
        "1 / 0\n";
    const std::vector<TestOutcome> outcomes = doctests_of(source);
    ASSERT_EQ(outcomes.size(), 7u);
    EXPECT_EQ(outcomes[0].name, "doc: module");
    // Both checks compare the same value, 6, so only the one expecting 7 fails.
    ASSERT_EQ(outcomes[0].failures.size(), 1u);
    const auto& unmet = std::get<TestFailure::Expect>(outcomes[0].failures[0].node);
    EXPECT_EQ(unmet.text, "x * 3");
    // The first operand is the value the code gave, the second the text the check expected.
    EXPECT_EQ(unmet.operands, std::make_pair(std::string("6"), std::string("7")));
    EXPECT_EQ(unmet.offset, 0u);
    // A string matches its check with or without quotes, and the binding of y leaves "hi" as the
    // value for the third check.
    EXPECT_TRUE(outcomes[1].passed()) << outcomes[1].name;
    // One failing call is reported once for each of the two checks that follow it.
    ASSERT_EQ(outcomes[2].failures.size(), 2u);
    for (const TestFailure& failure : outcomes[2].failures) {
        const auto& error = std::get<TestFailure::Error>(failure.node).error;
        // The error carries no position, so the report shows no line for it.
        EXPECT_FALSE(error.position.has_value());
    }
    ASSERT_EQ(outcomes[3].failures.size(), 1u);
    // A check with no code before it is an error, while the next block, with neither code nor
    // checks, passes.
    EXPECT_EQ(std::get<TestFailure::Error>(outcomes[3].failures[0].node).error.message, "Enter an expression.");
    EXPECT_TRUE(outcomes[4].passed());
    EXPECT_TRUE(outcomes[5].passed()) << "code after the last check never runs";
    EXPECT_EQ(outcomes[6].name, "doc: twice");
    EXPECT_TRUE(outcomes[6].passed()) << "\"//=>\" is a comment, not a check";

    // The filter looks at the outcome's name, not its code: the module example that calls twice is
    // not selected.
    const std::vector<TestOutcome> filtered = doctests_of(source, "twice");
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0].name, "doc: twice");
}

// A binding gives no value of its own. With no expression at all, the check sees blank; in the
// second example the value stays 2 + 1 = 3 although let b follows it.
TEST(DocExamples, ValueOfTheLastExpressionStatement) {
    const std::string source =
        "//! ```yolt\n//! let only = 2\n//! // => blank\n//! ```\n"
        "//! ```yolt\n//! let a = 2\n//! a + 1\n//! let b = 5\n//! // => 3\n//! ```\n";
    const std::vector<TestOutcome> outcomes = doctests_of(source);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[0].passed());
    EXPECT_TRUE(outcomes[1].passed());
}

// The broken let on the last line makes the file unparsable. When the filter selects no example
// that goes unnoticed and the list is empty; once an example is selected, the same source is a
// syntax error.
TEST(DocExamples, ParseErrorsOnlyMatterWithSelectedExamples) {
    const std::string source = "/// ```yolt\n/// f()\n/// ```\nfn f() -> int = 1\nlet = \n";
    EXPECT_TRUE(doctests_of(source, "other").empty());
    Result<std::vector<TestOutcome>> outcomes = run_doctests(source, global_function_table(), nullptr, {});
    ASSERT_FALSE(outcomes.ok());
    EXPECT_EQ(outcomes.error().category, ErrorCategory::Syntax);
}

}  // namespace
}  // namespace yolt
