// Whole entries through a session: source -> printed value and type, or -> error category,
// message and position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ground/quoting.hpp"
#include "evaluator_test_support.hpp"

namespace yolt::test {
namespace {

// One passing entry; the value and its type are compared as a single printed string, so a right
// value with a wrong type fails as well.
struct ValueCase {
    const char* source;
    const char* printed;  // "value  (type)"
};

TEST(Evaluator, ValuesAndTypes) {
    // Some rows pin less obvious rules. Adding 1.0 to the largest 64-bit integer gives a decimal
    // instead of an overflow. Constants may refer to later ones: B = A + 1 with A = 2 declared
    // after it gives 3. A let gives the value it bound, but an entry ending in a constant
    // declaration gives blank.
    const ValueCase cases[] = {
        {"7 // 2", "3  (int)"},
        {"9223372036854775807 + 1.0", "9,223,372,036,854,775,808.0  (decimal)"},
        {"1 + 2 * 3", "7  (int)"},
        {"-(2 + 3)", "-5  (int)"},
        {"1 = 1", "TRUE  (boolean)"},
        {"1 <> 1", "FALSE  (boolean)"},
        {"1 != 2", "TRUE  (boolean)"},
        {"2 < 3", "TRUE  (boolean)"},
        {"blank()", "blank  (blank)"},
        {"pi()", "3.1415926535897932384626433832  (decimal)"},
        {"1; 2; 3", "3  (int)"},
        {"let x = 2", "2  (int)"},
        {"let x = 2; x * x", "4  (int)"},
        {"let x = 2; let y = x + 1; y", "3  (int)"},
        {"let const K = 3; K + 1", "4  (int)"},
        {"let const B = A + 1; let const A = 2; B", "3  (int)"},
        {"1 + 1; let const K = 3", "blank  (blank)"},
        {"isblank", "<closure function isblank>  (function isblank)"},
        {"let f = isblank; f(1)", "FALSE  (boolean)"},
        {"let f = isblank; let g = f; g(blank())", "TRUE  (boolean)"},
        {"type_of(1)", "int  (type)"},
        {"2.5::INT", "2  (int)"},
        {"match 2 { 1 => \"one\", 2 => \"two\", _ => \"many\" }", "two  (text)"},
        {"match 2 { is int n => n + 1, _ => 0 }", "3  (int)"},
        {"match { 1 > 2 => \"a\", else => \"b\" }", "b  (text)"},
        {"1 is int", "TRUE  (boolean)"},
        // One member node evaluated per element: casts, enum texts and ordinals stay right
        // after the first element.
        {"map(array(1, 22), |x| len(x::TEXT))", "[1, 2]  (array{int})"},
        {"enum Color { Red, Green }; map(array(\"Red\", \"Green\"), |t| t::Color)", "[Color::Red, Color::Green]  (array{Color})"},
        {"enum Color { Red, Green }; map(array(Color::Green, Color::Red), |c| c::INT)", "[1, 0]  (array{int})"},
    };
    for (const ValueCase& c : cases) {
        // Adds the source to the message of any failure in this round, since the comparison alone
        // wouldn't say which row it came from.
        SCOPED_TRACE(c.source);
        EXPECT_EQ(eval_printed(c.source), c.printed);
    }
}

// One failing entry. All three parts of the error are compared, so a change of wording or of the
// place an error points to shows up here.
struct ErrorCase {
    const char* source;
    const char* category;
    const char* message;
    int position;  // -1: none
};

TEST(Evaluator, Errors) {
    // Positions count from 0, and what they point at depends on the error. In "1 + (2 / 0)" it is
    // the operator at 7; for a second let of x it is the name at 15, not the let at 11; for
    // constants that refer to each other it is 0, the start of the first declaration. A builtin
    // called through a variable is reported under its own name, but at the call, offset 17. The
    // names pi and type_of may be bound, while DuplicateKeys may not, and that error points at the
    // let keyword, 29.
    const ErrorCase cases[] = {
        {"2 ^ 100", "OverflowError", "The result is too large to represent.", 2},
        {"1 / 0", "DivisionByZeroError", "Cannot divide by zero.", 2},
        {"1 + (2 / 0)", "DivisionByZeroError", "Cannot divide by zero.", 7},
        {"zzz", "NameError", "Unknown variable \"zzz\".", 0},
        {"1 + zzz", "NameError", "Unknown variable \"zzz\".", 4},
        {"foo(1)", "NameError", "Unknown function: foo().", 0},
        {"\"a\" + 1", "TypeError", "\"+\" is not defined for a text value and a whole number.", 4},
        {"isblank()", "TypeError", "isblank() requires exactly 1 argument.", 0},
        {"isblank(1, 2)", "TypeError", "isblank() requires exactly 1 argument.", 0},
        {"let f = isblank; f(1, 2)", "TypeError", "isblank() requires exactly 1 argument.", 17},
        {"let x = 1; let x = 2", "NameError", "\"x\" is immutable. Declare it with \"let mut\" to rebind it.", 15},
        {"let const Q = Q + 1", "TypeError", "Constant \"Q\" refers to itself.", 0},
        {"let const A = B; let const B = A", "TypeError", "Constants A, B refer to each other.", 0},
        {"let const K = 1; let K = 2", "NameError", "Constant \"K\" cannot be redeclared as a variable.", 21},
        {"let mut x = 1; let const x = 2", "NameError", "\"x\" is already a variable and cannot become a constant.", 25},
        {"let const D = today()", "TypeError",
         "Constant \"D\" must be a constant expression: today() depends on when or where the script runs; bind it with a "
         "plain 'let'.",
         14},
        {"let y = 1; let const X = y", "TypeError",
         "Constant \"X\" must be a constant expression: \"y\" isn't a constant. Use only literals, other constants and "
         "built-in functions.",
         25},
        {"let pi = 3; let type_of = 1; let DuplicateKeys = 2", "TypeError",
         "\"DuplicateKeys\" is already declared as an enum type; it can't also be a variable name.", 29},
        {"stats::mean(1)", "NameError",
         "Unknown function: stats::mean(). \"stats\" isn't an imported module —              import it with 'import "
         "\"stats\" as stats'.",
         5},
        {"[price]", "TypeError",
         "[price] can only be used inside a row/element expression (filter()/extend()/sort() on a table, or "
         "map()/filter()/reduce()/any()/all()/sort() on an array or column).",
         0},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.source);
        ErrorSummary error = eval_error(c.source);
        EXPECT_EQ(error.category, c.category);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.position, c.position);
    }
}

TEST(Evaluator, StringLiteralsOfOutsideTextReadBackExactly) {
    // Outside text put into source through `string_literal` is that text again, never code.
    const std::vector<std::string> texts = {
        "", "plain", "/tmp/a b/moves.csv", "quote \" and back\\slash", "${1 + 1} and $x", "line\nbreak\ttab",
        "bell\a cr\r nul" + std::string(1, '\0') + "!", "é ∞ 𝄞", "\u200b zero width", "\")); print(1); (\"",
    };
    for (const std::string& text : texts) {
        Result<RunResult> run = run_source(string_literal(text), Variables(), global_function_table(), nullptr);
        // Checked first, because reading the value of a failed run below would not be valid.
        ASSERT_TRUE(run.ok()) << string_literal(text) << ": " << run.error().message;
        ASSERT_TRUE(run->value.is(ValueKind::Text));
        EXPECT_EQ(run->value.as_text(), text);
    }
    // A byte that is no UTF-8 becomes the replacement character.
    Result<RunResult> invalid = run_source(string_literal("a\xFF" "b"), Variables(), global_function_table(), nullptr);
    ASSERT_TRUE(invalid.ok());
    // EF BF BD is U+FFFD in UTF-8. The literal is split before the b because b is a hex digit and
    // would otherwise be read as part of the escape.
    EXPECT_EQ(invalid->value.as_text(), "a\xEF\xBF\xBD" "b");
}

TEST(Evaluator, RebindingInOneEntryRecordsTheFirstLet) {
    Session session = session_new(global_function_table());
    Result<RunResult> result = session_eval(session, "let x = 1\nlet x = 2");
    ASSERT_FALSE(result.ok());
    // The second line starts at 10, so 14 is the second x; first_defined is 0, the start of the
    // first let and not of its name at 4.
    EXPECT_EQ(result.error().position, 14u);
    EXPECT_EQ(result.error().first_defined, 0u);
}

TEST(Evaluator, ProgramRunsAllowPlainShadowing) {
    // Within one program (not a session) a plain let may shadow a plain let.
    Result<RunResult> result = run_source("let x = 1\nlet x = x + 1\nx * 10", Variables(), global_function_table(), nullptr);
    // The second let reads the old x before replacing it: 1 + 1 = 2, then 2 * 10 = 20. Only one
    // binding is left for the name, and bound_name stays empty because the last statement is an
    // expression.
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(format_value(result->value), "20");
    EXPECT_EQ(result->bindings.size(), 1u);
    EXPECT_FALSE(result->bound_name);
}

TEST(Evaluator, ProgramRunRebindingReportsFirstDefinition) {
    Result<RunResult> result =
        run_source("let mut x = 1\nlet const x = 2", Variables(), global_function_table(), nullptr);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().category, ErrorCategory::Name);
    // The first line takes offsets 0 to 12 and its line break 13, so the second let starts at 14
    // and its name is at 24. Even a let mut can't be turned into a constant.
    EXPECT_EQ(result.error().position, 24u);
    EXPECT_EQ(result.error().first_defined, 0u);
}

TEST(Evaluator, SourceSizeLimitComesBeforeParsing) {
    // 65,536 bytes run; one byte more is refused before lexing, so even a source that would
    // not lex reports only the size.
    std::string source(kMaxSourceBytes, ' ');
    source[0] = '1';
    // The trailing spaces count towards the size though they add nothing to the program, so this
    // source sits exactly on the limit.
    EXPECT_EQ(eval_printed(source), "1  (int)");
    std::string too_long(kMaxSourceBytes + 1, ' ');
    too_long[0] = '1';
    too_long[1] = '"';  // an unterminated string, never lexed
    push_warning("kept");
    // The two helpers must report the same error, and without a position, since the size belongs
    // to the source as a whole and not to a place in it.
    for (ErrorSummary error : {eval_error(too_long), run_error(too_long)}) {
        EXPECT_EQ(error.category, "ValueError");
        EXPECT_EQ(error.message, "The expression is too long.");
        EXPECT_EQ(error.position, -1);
    }
    // The warning queued before the refused runs is still there, and they added none of their own.
    EXPECT_EQ(take_warnings(), std::vector<std::string>{"kept"});
}

TEST(Evaluator, LongLeftDeepChainsDoNotRecurse) {
    // A chain of 32,767 additions fills the whole size limit; checking, running, the constant
    // check and the constant pass walk it in loops.
    std::string sum = "1";
    // This makes 1 + 2 * 32,767 = 65,535 bytes and a sum of 32,768.
    for (int index = 0; index < 32767; ++index) sum += "+1";
    EXPECT_EQ(eval_printed(sum), "32,768  (int)");
    // The cut keeps the first 1 and 29,999 whole "+1" pieces, 59,999 bytes. An odd length is
    // needed, or the source would end in a plus sign.
    EXPECT_EQ(eval_printed("let const K = " + sum.substr(0, 59999) + "\nK"), "30,000  (int)");
    std::string chain = "let x = 2\n1";
    // The division by zero sits deep in the chain and has a variable on its left, so the check
    // below passes and only the run fails.
    for (int index = 0; index < 30000; ++index) chain += index == 20000 ? "+x / 0" : "+x";
    Result<Type> checked = guarded_check_source(chain, Variables(), global_function_table(), nullptr);
    ASSERT_TRUE(checked.ok()) << checked.error().message;
    EXPECT_EQ(eval_error(chain).message, "Cannot divide by zero.");
    std::string constant_chain = "1";
    // The same chain made of literals only: here the division is a constant expression, so the
    // check itself finds the failure without a run.
    for (int index = 0; index < 30000; ++index) constant_chain += index == 20000 ? "+1 // 0" : "+1";
    checked = guarded_check_source(constant_chain, Variables(), global_function_table(), nullptr);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().message, "Cannot divide by zero.");
}

TEST(Evaluator, RunResultFields) {
    // The run starts with x already bound to 4, as a caller handing over its own variables would
    // do.
    Variables given = Variables().with("x", Value::integer(4));
    Result<RunResult> result = run_source("let y = x + 1", given, global_function_table(), nullptr);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->bound_name, "y");
    // Only x is listed, since it was read from the given variables; y is defined by the run itself
    // and is found in bindings, as 4 + 1 = 5.
    EXPECT_EQ(result->used_names, std::vector<std::string>{"x"});
    EXPECT_EQ(format_value(result->bindings.at("y")), "5");

    result = run_source("let x = x + 1", given, global_function_table(), nullptr);
    ASSERT_TRUE(result.ok());
    // Here x is read and bound again by the same statement, and it is not reported as used.
    EXPECT_TRUE(result->used_names.empty());

    result = run_source("let const K = 3", Variables(), global_function_table(), nullptr);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->value.is_blank());
    EXPECT_TRUE(result->value_type.is(TypeKind::Blank));
    // A constant is not a bound variable: bound_name stays empty and K is found in definitions
    // instead.
    EXPECT_FALSE(result->bound_name);
    EXPECT_TRUE(result->definitions.contains("K"));
}

TEST(Evaluator, ARunChecksEachStatementAfterTheOnesBeforeItRan) {
    // The run stops at the division of the second statement before the third is checked;
    // the static pass runs nothing and finds the third statement's type error.
    constexpr std::string_view kSource = "let n = 0; let a = 1 // n; 1 + true";
    // Offset 21 is the // operator. n is a variable holding 0, so the division fails only when it
    // runs.
    for (const ErrorSummary& run : {run_error(kSource), eval_error(kSource)}) {
        EXPECT_EQ(run.category, "DivisionByZeroError");
        EXPECT_EQ(run.position, 21);
    }
    Result<Type> checked = guarded_check_source(kSource, Variables(), global_function_table(), nullptr);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(summarize(checked.error()).category, "TypeError");
    // Offset 29 is the plus sign of the third statement, which the check reaches because it
    // doesn't stop at the division.
    EXPECT_EQ(checked.error().position, 29u);
    Session session = session_new(global_function_table());
    // The session's own check has to agree with the check of a plain source, down to the position.
    Status session_checked = guarded_session_check(session, kSource);
    ASSERT_FALSE(session_checked.ok());
    EXPECT_EQ(session_checked.error().position, 29u);
    // A statement is checked against the type an earlier let gave its name.
    EXPECT_EQ(eval_printed("let a = 1; let b = a + 0.5; b"), "1.5  (decimal)");
}

TEST(Evaluator, EvaluationErrorsArePositionedAtTheStatement) {
    // An error raised without a position by the expression of a let lands on that expression.
    Result<RunResult> result = run_source("let a = 1\nlet b = 2 ^ 100", Variables(), global_function_table(), nullptr);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().category, ErrorCategory::Overflow);
    // The second line starts at 10, so 20 is the ^ operator, not the let at 10 or the start of the
    // expression at 18.
    EXPECT_EQ(result.error().position, 20u);
}

}  // namespace
}  // namespace yolt::test
