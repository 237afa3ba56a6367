/*
 * Checks a parser by comparing the printed form of its trees, or an error's message and offset,
 * with expected text. Many tests hand tables of source and expected text to run_cases, which
 * passes each row through parse_text. Where the printed form hides what matters, such as node
 * positions, type values or free names, the tests fetch a tree with parse_one or parse_source and
 * inspect its nodes. Further tests build very deep input and trees to check the nesting limit, the
 * tree walks and the release of nodes. Parser warnings live outside the returned result, so the
 * test that reads them clears them first and takes them after each parse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/syntax/ast.hpp"
#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"
#include "engine/syntax/parser.hpp"

namespace yolt {
namespace {

std::string print_program(const std::vector<Stmt>& stmts) {
    std::string out;
    for (const auto& stmt : stmts) {
        // The separator depends on the text so far, not on an index, so an empty list gives an
        // empty string. A line break and a semicolon in the source both come out as "; ", which
        // means the tables can't tell them apart.
        if (!out.empty()) out += "; ";
        out += print_stmt(stmt);
    }
    return out;
}

// The printed statements, or "error: message @offset".
std::string parse_text(const std::string& source) {
    Result<ParsedSource> parsed = parse_source(source);
    if (!parsed.ok()) {
        // An error without a position prints as @999999, so a lost offset fails its row instead of
        // passing for offset 0.
        return "error: " + parsed.error().message + " @" + std::to_string(parsed.error().position.value_or(999999));
    }
    return print_program(parsed->stmts);
}

// The source must hold exactly one complete expression that parses, because the result is
// dereferenced whether or not the checks pass. The returned tree outlives both the parser and the
// source string.
ExprPtr parse_one(const std::string& source) {
    Result<Parser> parser = new_parser(source);
    // EXPECT is needed here: the ASSERT macros return without a value, which a function returning
    // ExprPtr can't do.
    EXPECT_TRUE(parser.ok());
    Result<ExprPtr> expr = parse_complete_expression(*parser);
    EXPECT_TRUE(expr.ok()) << source << ": " << expr.error().message;
    return *expr;
}

struct Case {
    const char* source;
    // Holds either printed statements or the "error: ... @offset" form, since parse_text folds
    // both outcomes into one string.
    const char* expected;
};

void run_cases(const std::vector<Case>& cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the streamed source tells which row
    // failed.
    for (const auto& c : cases) EXPECT_EQ(parse_text(c.source), c.expected) << c.source;
}

// Power groups to the right and binds tighter than a minus on its left, so "-2 ^ 2" is minus (2 ^
// 2) while "2 ^ -1" still accepts a signed exponent. Postfix "!" and "::" bind tighter again: "3!
// ^ 2" raises the factorial, and "-x::text" negates the cast. "try" covers just the call in "try
// f(x) + 1".
TEST(Parser, Precedence) {
    // The tree uses one spelling per comparison, so "==" prints as "=" and "!=" as "<>". Word
    // operators and ranges print as calls. In "1\n- 2" the minus continues the previous line,
    // which makes one subtraction rather than two statements.
    run_cases({
        {"1 + 2 * 3", "(+ 1 (* 2 3))"},
        {"1 - 2 - 3", "(- (- 1 2) 3)"},
        {"a or b and not c", "(call or a (call and b (call not c)))"},
        {"a or b or c", "(call or (call or a b) c)"},
        {"not x in xs", "(call not (in x xs))"},
        {"not(x)", "(call not x)"},
        {"x is int", "(is x <int>)"},
        {"x is int?", "(is x <int?>)"},
        {"1..10", "(call range 1 10)"},
        {"1..=10", "(call range_inclusive 1 10)"},
        {"-2 ^ 2", "(- (** 2 2))"},
        {"2 ^ 3 ^ 2", "(** 2 (** 3 2))"},
        {"2 ^ -1", "(** 2 (- 1))"},
        {"3! ^ 2", "(** (! 3) 2)"},
        {"x!!", "(! (! x))"},
        {"2 ^ 3!", "(** 2 (! 3))"},
        {"try f(x) + 1", "(+ (try (call f x)) 1)"},
        {"try (x)", "(try x)"},
        {"a // b % c @ d", "(@ (% (// a b) c) d)"},
        {"x == y", "(= x y)"},
        {"x != y", "(<> x y)"},
        {"a <= b", "(<= a b)"},
        {"a >= b", "(>= a b)"},
        {"1\n- 2", "(- 1 2)"},
        {"-x::text", "(- (member x text))"},
    });
}

// A pipe puts its left value in front of the written arguments, so "x |> f(y)" becomes f(x, y).
// Pipe and catch share one level and group from the left: "a catch b |> f()" pipes the caught
// value, and "x |> f() catch 0" catches the piped call.
TEST(Parser, PipeAndCatch) {
    // Addition binds tighter than the pipe, so in "x |> f(y) + 1" the whole sum is the right-hand
    // side and is refused. That error points at the "|>" at offset 2, not at the operand. A name
    // after "catch" becomes the error's name when "do" follows it, and a plain expression there is
    // the fallback value.
    run_cases({
        {"x |> f", "(call f x)"},
        {"x |> f(y)", "(call f x y)"},
        {"x |> stats::mean", "(call stats::mean x)"},
        {"x |> stats::Mean", "(call stats::Mean x)"},
        {"x |> m::g(1)", "(call m::g x 1)"},
        {"x |> f |> g(2)", "(call g (call f x) 2)"},
        {"a catch b |> f()", "(call f (catch a b))"},
        {"x |> f() catch 0", "(catch (call f x) 0)"},
        {"a catch b catch c", "(catch (catch a b) c)"},
        {"risky() catch err do err end", "(catch err (call risky) (do err))"},
        {"x |> f(y) + 1", "error: The right-hand side of '|>' must be a function call. @2"},
        {"x |> 3", "error: The right-hand side of '|>' must be a function call. @2"},
        {"x |> f(1)::b", "error: The right-hand side of '|>' must be a function call. @2"},
        {"risky() catch if do 1 end",
         "error: \"if\" is a reserved word and can't be used as an error's name. @14"},
    });
}

TEST(Parser, LineBreakRuleForInfixKeywords) {
    // A word operator at the start of a line is ambiguous, because it is also a callable name.
    // Directly followed by "(", as in "x\nor(y, z)", it starts a new statement that is a call; in
    // "x\nor y" it continues the line above.
    run_cases({
        {"x\nor(y, z)", "x; (call or y z)"},
        {"x\nor y", "(call or x y)"},
        {"a\nand(b, c)", "a; (call and b c)"},
        {"f()\ncatch(1)", "(call f); (call catch 1)"},
    });
}

// The if-expression and the call if(c, 1, 2) give the same tree. A member written with capitals
// keeps both spellings, so "p::Total" prints as total/Total, while a method call prints the
// lowercase name. Struct field names are lowercased as well.
TEST(Parser, Primaries) {
    // A brace after "geo::Point" opens a struct literal, but "Geo::Point" reads as a member
    // access, which leaves the "{" at offset 11 unexpected. Underscores in numbers are dropped,
    // 0xFF prints as 255, and a decimal prints with a "d" suffix. 9223372036854775808 is one more
    // than the largest signed 64-bit integer, hence the range error.
    run_cases({
        {"true", "true"},
        {"false", "false"},
        {"blank", "blank"},
        {"\"a\\tb\"", "\"a\\tb\""},
        {"if c then 1 else 2", "(call if c 1 2)"},
        {"if(c, 1, 2)", "(call if c 1 2)"},
        {"match", "match"},
        {"p::Total", "(member p total/Total)"},
        {"p::Total(1)", "(method p total 1)"},
        {"a::b::c", "(member (member a b) c)"},
        {"shapes::Circle::area()", "(method (member shapes circle/Circle) area)"},
        {"3::DECIMAL", "(member 3 decimal/DECIMAL)"},
        {"(a + b)::TEXT", "(member (+ a b) text/TEXT)"},
        {"geo::Point { x: 1 }", "(struct geo::Point (x 1))"},
        {"Geo::Point { x: 1 }", "error: Unexpected \"{\". @11"},
        {"Point { X: 1, y: 2, }", "(struct Point (x 1) (y 2))"},
        {"Point { }", "(struct Point)"},
        {"[x] * rate", "(* [x] rate)"},
        {"[_]", "[_]"},
        {"|| 42", "(closure () 42)"},
        {"|x, y: int?| x", "(closure (x y:int?) x)"},
        {"|x: int| x + 1", "(closure (x:int) (+ x 1))"},
        {"f(a, b)", "(call f a b)"},
        {"f()", "(call f)"},
        {"1_000 + 1.5 + 0xFF", "(+ (+ 1000 1.5d) 255)"},
        {"9223372036854775808", "error: Integer literal 9223372036854775808 is out of range. @0"},
        {"x + 2023-02-30", "error: \"2023-02-30\" is not a valid date. @4"},
    });
}

// Offsets point at the token that can't be accepted, or at the end of the source when something is
// missing: "if c then 1" is 11 bytes long and reports @11. A chained comparison is reported at its
// second operator, @6 in "a < b < c".
TEST(Parser, PrimaryErrors) {
    // Field names are compared after lowercasing, so X and x collide at offset 14. A call refuses
    // a trailing comma, unlike a struct literal, so "f(a, )" fails at the closing parenthesis.
    run_cases({
        {"if c then 1", "error: Expected \"else\" to complete the if-expression. @11"},
        {"x::1", "error: Expected a cast target after '::'. @3"},
        {"Point { X: 1, x: 2 }", "error: Duplicate field \"x\". @14"},
        {"Abs(x)", "error: Function names must be lowercase: use \"abs\" instead of \"Abs\". @0"},
        {"f(a, )",
         "error: Expected a number, date, duration, string, variable, function, '[column]', or '('. @5"},
        {"|x,| x", "error: Expected a closure parameter name. @3"},
        {"|x, x| x", "error: Duplicate parameter name \"x\". @4"},
        {"|let| 1", "error: \"let\" is a reserved word and can't be used as a closure parameter name. @1"},
        {"[1]", "error: Expected a column name inside '[...]'. @1"},
        {"(1", "error: Expected ')'. @2"},
        {")", "error: Expected a number, date, duration, string, variable, function, '[column]', or '('. @0"},
        {"a < b < c", "error: Chained comparisons are not supported. @6"},
        {"a < b == c", "error: Chained comparisons are not supported. @6"},
        {"a in b in c", "error: Chained 'in' tests are not supported; combine them with 'and'. @7"},
    });
}

// A source with nothing to evaluate reports its end, after blanks and comments: 3 for three
// spaces, 18 for the comment line. One trailing semicolon is accepted, but "1;;2" fails at the
// second one because a statement is expected there.
TEST(Parser, ProgramStructure) {
    // "//" at the start of a line begins a comment, while after an operand on the same line it is
    // the division operator, as in "x // y". Test blocks need a separator like other statements,
    // so the second "test" at offset 18 is unexpected.
    run_cases({
        {"", "error: Enter an expression. @0"},
        {"   ", "error: Enter an expression. @3"},
        {"// only a comment\n", "error: Enter an expression. @18"},
        {"1 2", "error: Unexpected \"2\". @2"},
        {"1; 2", "1; 2"},
        {"1;", "1"},
        {"1\n2", "1; 2"},
        {"1\n// note\n2", "1; 2"},
        {"1;;2", "error: Expected a number, date, duration, string, variable, function, '[column]', or '('. @2"},
        {"x // y", "(// x y)"},
        {"let let = 1", "error: \"let\" is a reserved word and can't be used as a variable name. @4"},
        {"test \"a\" do 1 end test \"b\" do 2 end", "error: Unexpected \"test\". @18"},
    });
}

TEST(Parser, ErrorsGetSyntaxCategory) {
    Result<ParsedSource> parsed = parse_source("1 2");
    ASSERT_FALSE(parsed.ok());
    // The printed error form leaves out the category, so the tables can't cover it.
    EXPECT_EQ(parsed.error().category, ErrorCategory::Syntax);
}

TEST(Parser, TestBlocks) {
    Result<ParsedSource> parsed = parse_source("test \"a\" do expect 1 == 1 end");
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    // Test blocks are kept apart from the statements, and a source that holds nothing else still
    // yields a program, printed as "blank".
    EXPECT_EQ(print_program(parsed->stmts), "blank");
    ASSERT_EQ(parsed->tests.size(), 1u);
    const TestBlock& block = parsed->tests[0];
    EXPECT_EQ(block.name, "a");
    EXPECT_EQ(block.pos, 0u);
    ASSERT_EQ(block.items.size(), 1u);
    // std::get throws if the item holds another alternative, so this line also checks the kind of
    // item.
    const auto& expect = std::get<TestItem::Expect>(block.items[0].node);
    EXPECT_EQ(expect.text, "1 == 1");
    // The position is that of the "expect" keyword, after the 12 bytes of the block's opening,
    // although the stored text starts at the condition.
    EXPECT_EQ(expect.pos, 12u);

    parsed = parse_source("let x = 1\ntest \"t\" do 1 == 1; let y = 2 end");
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(print_program(parsed->stmts), "(let x 1)");
    const auto& items = parsed->tests.at(0).items;
    ASSERT_EQ(items.size(), 2u);
    const auto& check = std::get<TestItem::Expect>(items[0].node);
    EXPECT_EQ(check.text, "1 == 1");
    // A bare check is stored as an Expect too. Its position is the start of its text, 10 bytes for
    // the first line plus 12 for the opening, and not the "==" operator.
    EXPECT_EQ(check.pos, 22u);
    EXPECT_EQ(std::get<TestItem::Let>(items[1].node).name, "y");

    parsed = parse_source("test \"d\" do let a, b = xs\nexpect a end");
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    // The pattern expands inside a test block as it does elsewhere: one hidden binding for xs, one
    // each for a and b, and the expect line make four items.
    EXPECT_EQ(parsed->tests.at(0).items.size(), 4u);

    // A block without "end" is reported where it starts. A function inside a test is reported at
    // its body, the x at offset 34, rather than at "fn" at 12. An escape error in the test's name
    // points at the string.
    run_cases({
        {"test \"t\" do expect 1", "error: The test \"t\" needs an 'end'. @0"},
        {"test \"t\" do fn f(x: int) -> int = x end",
         "error: A test holds only 'let' bindings, 'expect' lines and checks. @34"},
        {"test \"\\q\" do 1 end", "error: Unknown escape sequence '\\q' in a string literal. @5"},
    });
}

// Each error points at the name, not at the keyword before it, and suggests the name with its
// first character in uppercase. An underscore has no uppercase form, so "_p" is refused and
// suggested unchanged.
TEST(Parser, CapitalisationChecks) {
    run_cases({
        {"struct point { x: int }",
         "error: Struct names must start with an uppercase letter: use \"Point\" instead of \"point\". @7"},
        {"struct _p { x: int }",
         "error: Struct names must start with an uppercase letter: use \"_p\" instead of \"_p\". @7"},
        {"enum color { Red }",
         "error: Enum names must start with an uppercase letter: use \"Color\" instead of \"color\". @5"},
        {"error failure { Bad }",
         "error: Error set names must start with an uppercase letter: use \"Failure\" instead of \"failure\". @6"},
        {"enum Color { red }",
         "error: Variant names must start with an uppercase letter: use \"Red\" instead of \"red\". @13"},
    });
}

// A minus uses one nesting level and a parenthesis two, so the same limit is met by 60 minuses or
// 30 parentheses. Changing the limit or the cost of a level moves every number in this test and
// the counts in the fragment depth test.
TEST(Parser, NestingLimit) {
    auto minuses = [](int count) {
        std::string s;
        // Each piece is two bytes long, which puts the final "1" of sixty pieces at offset 120,
        // where the error is expected.
        for (int i = 0; i < count; ++i) s += "- ";
        return s + "1";
    };
    auto parens = [](int count) { return std::string(count, '(') + "1" + std::string(count, ')'); };
    // With a start position of 0, rfind can match just the beginning of the string, so this reads
    // as "does not start with error".
    EXPECT_EQ(parse_text(minuses(59)).rfind("error", 0), std::string::npos);
    EXPECT_EQ(parse_text(minuses(60)), "error: The expression is nested too deeply. @120");
    // Parentheses group without leaving a node, so 29 of them still print as a bare "1".
    EXPECT_EQ(parse_text(parens(29)), "1");
    EXPECT_EQ(parse_text(parens(30)), "error: The expression is nested too deeply. @30");
}

// Every nested construct passes through a counted level, so none can exhaust the stack.
TEST(Parser, DeepNestingEndsInTheNestingError) {
    const std::string too_deep = "The expression is nested too deeply.";
    auto repeat = [](const std::string& piece, int count) {
        std::string s;
        for (int i = 0; i < count; ++i) s += piece;
        return s;
    };
    // The constructs are left unclosed on purpose: the nesting error has to come before the parser
    // reaches the missing end. The last two rows drive the type grammar, which nests separately
    // from expressions through "array{" and "(".
    std::vector<std::string> sources = {
        repeat("if a then ", 20000) + "1",
        repeat("|x| ", 20000) + "x",
        repeat("match x { 1 => ", 20000) + "1",
        repeat("f(", 20000) + "1",
        repeat("not ", 20000) + "x",
        repeat("try ", 20000) + "x",
        repeat("Point { x: ", 20000) + "1",
        "fn f() -> int = " + repeat("g() catch e do ", 20000) + "1",
        "x is " + repeat("array{", 20000) + "int",
        "x is " + repeat("(", 20000) + "int",
    };
    for (const auto& source : sources) {
        std::string result = parse_text(source);
        // The message is searched for rather than compared whole, since the offset differs by
        // construct. The cut to 200 characters keeps a failure from printing a huge tree.
        EXPECT_NE(result.find(too_deep), std::string::npos) << result.substr(0, 200);
    }
    EXPECT_NE(parse_text(repeat("(", 20000) + "1").find(too_deep), std::string::npos);
}

// Left-associative chains are loops in the parser, and their trees are released without
// recursion.
TEST(Parser, LongChainsParseAndRelease) {
    // Each piece adds one link, so 64 KiB of "+1" gives 32768 additions, far past the 60 levels
    // that stop nested input. A left-associative chain therefore must not use up nesting levels.
    std::string sum = "1";
    while (sum.size() < 64 * 1024) sum += "+1";
    std::string members = "x";
    while (members.size() < 64 * 1024) members += "::a";
    std::string factorials = "x" + std::string(64 * 1024, '!');
    std::string catches = "x";
    while (catches.size() < 64 * 1024) catches += " catch y";
    std::string pipes = "x";
    while (pipes.size() < 64 * 1024) pipes += "|>f";
    for (const auto& source : {sum, members, factorials, catches, pipes}) {
        Result<ParsedSource> parsed = parse_source(source);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message;
        const Expr& expr = *std::get<Stmt::Expression>(parsed->stmts.at(0).node).expr;
        // These walks visit the same long chains, so they too must cope with a depth of tens of
        // thousands of nodes. The tree itself is released when the parsed result goes out of scope
        // at the end of each round.
        EXPECT_FALSE(contains_try(expr));
        NameSet names;
        collect_free_names(expr, names);
        // The catch chain reads x and y, the most of these sources. The f in the pipe chain is a
        // called function's name, which doesn't count as a free name.
        EXPECT_LE(names.size(), 2u);
    }
}

// A chain far deeper than any stack releases in a loop, through every kind of child slot.
TEST(SyntaxTree, ReleasingAMillionDeepChainDoesNotRecurse) {
    ExprPtr chain = make_expr(Expr::Identifier{"x"}, 0);
    for (int index = 0; index < 1000000; ++index) {
        // The remainder rotates through an operand, a left operand, a call argument and a closure
        // body, giving 250000 links of each kind.
        switch (index % 4) {
            // Moving the chain into its new parent leaves each link with a single owner. A
            // leftover copy would keep part of the chain alive, and the final reset would no
            // longer release all of it.
            case 0: chain = make_expr(Expr::Unary{"-", std::move(chain)}, 0); break;
            case 1: chain = make_expr(Expr::Binary{"+", std::move(chain), make_expr(Expr::Identifier{"y"}, 0)}, 0); break;
            case 2: chain = make_expr(Expr::Call{"f", {std::move(chain)}}, 0); break;
            default: chain = make_expr(Expr::Closure{{}, std::move(chain)}, 0); break;
        }
    }
    // A second owner lets the first be reset without tearing the tree down. The use count of one
    // afterwards shows that no hidden owner remains.
    ExprPtr shared_part = chain;
    chain.reset();
    EXPECT_EQ(shared_part.use_count(), 1);
    // The closures declare no parameters, so nothing binds x or y, and both stay free through a
    // million levels. The called name f is not listed.
    EXPECT_EQ(referenced_names(*shared_part), (std::vector<std::string>{"x", "y"}));
    EXPECT_FALSE(contains_try(*shared_part));
    // The last owner goes here, so the whole chain is released at this point.
    shared_part.reset();
}

// "let const" and "const" give the same statement, and "mut" is refused with either, at the offset
// of "mut" itself. Binding an import to a constant equals "import ... as", except that the
// constant form keeps a capital M while "as M" is refused.
TEST(Parser, Statements) {
    // An empty declaration is reported at the statement's start, a duplicate at its second
    // occurrence. Field names are compared in lowercase, so Name and name collide at offset 23.
    // "error" followed by a parenthesis is an ordinary call; followed by a name, it declares an
    // error set.
    run_cases({
        {"let x = 1", "(let x 1)"},
        {"let mut x = 1", "(let mut x 1)"},
        {"let const x = 1", "(const x 1)"},
        {"const x = 1", "(const x 1)"},
        {"let x == 1", "(let x 1)"},
        {"let x: int = 1", "error: Unexpected \"x\". @4"},
        {"let mut const x = 1", "error: A constant cannot be mutable. Remove \"mut\". @4"},
        {"let const mut x = 1", "error: A constant cannot be mutable. Remove \"mut\". @10"},
        {"const mut x = 1", "error: A constant cannot be mutable. Remove \"mut\". @6"},
        {"const if = 1", "error: \"if\" is a reserved word and can't be used as a constant name. @6"},
        {"const m = import \"stats\"", "(import \"stats\" as m)"},
        {"const M = import \"stats\"", "(import \"stats\" as M)"},
        {"import \"stats\" as M", "error: Namespace names must be lowercase: use \"m\" instead of \"M\". @18"},
        {"import \"a\\tb\"", "(import \"a\\tb\")"},
        {"import \"m\" exposing a, b", "(import \"m\" exposing a b)"},
        {"import \"m\" exposing a, a", "error: \"a\" is listed twice. @23"},
        {"import \"m\" exposing a,", "error: Expected a member name after 'exposing'. @22"},
        {"import \"m\" as if", "error: \"if\" is a reserved word and can't be used as a namespace name. @14"},
        {"struct P { Name: text, w: int = 1 + 2, }", "(struct P name:text w:int=(+ 1 2))"},
        {"struct P { Name: text, name: int }", "error: Duplicate field name \"name\". @23"},
        {"struct P {}", "error: A struct needs at least one field. @0"},
        {"struct P { x: int y: int }", "error: Expected '}' to close the struct fields. @18"},
        {"enum E { A, B, }", "(enum E A B)"},
        {"error E { A }", "(error E A)"},
        {"error E {}", "error: An enum needs at least one variant. @0"},
        {"enum E { A, A }", "error: Duplicate variant name \"A\". @12"},
        {"error(\"x\")", "(call error \"x\")"},
        {"type Money = decimal | int", "(type Money decimal | int)"},
        {"type point = int", "error: Unexpected \"point\". @5"},
        {"impl P { fn a(self: P) -> int = 1\n fn b(self: P) -> int = 2 }",
         "(impl P (fn a (self:P) -> int 1) (fn b (self:P) -> int 2))"},
        {"impl P { fn a() -> int = 1; fn b() -> int = 2 }", "(impl P (fn a () -> int 1) (fn b () -> int 2))"},
        {"impl P { fn a() -> int = 1 fn b() -> int = 2 }",
         "error: Expected a newline or ';' between methods. @27"},
        {"impl P { fn a() -> int = 1; fn a() -> int = 2 }", "error: Duplicate method name \"a\". @28"},
        {"impl P { x }", "error: An impl block may only contain 'fn' method definitions. @9"},
        {"impl P { }", "error: An impl block needs at least one method. @0"},
    });
}

// A pattern becomes a hidden binding that holds the value, followed by one plain binding per name
// that reads from it. The value expression therefore appears once. A "_" gets no binding but keeps
// its place, so in "let a, _, c = xs" c reads index 2.
TEST(Parser, Destructuring) {
    // "let _, _ = xs" keeps the hidden binding and its length of 2, though it binds no names. With
    // a struct pattern the written spelling becomes the variable and the lowercase one the field,
    // so "X" reads member x.
    run_cases({
        {"let a, _, c = xs",
         "(let __destructure_0 [3] xs); (let a (call at __destructure_0 0)); (let c (call at __destructure_0 2))"},
        {"let Point { x, _ } = p", "(let __destructure_0 Point{x _} p); (let x (member __destructure_0 x))"},
        {"let Point { X } = p", "(let __destructure_0 Point{X} p); (let X (member __destructure_0 x))"},
        {"let _, _ = xs", "(let __destructure_0 [2] xs)"},
        {"let a, a = xs", "error: \"a\" appears twice in this pattern. @7"},
        {"let point { x } = p",
         "error: Struct names must start with an uppercase letter: use \"Point\" instead of \"point\". @4"},
        {"let a, b xs", "error: Expected '=' after the pattern. @9"},
        {"let a, if = xs", "error: \"if\" is a reserved word and can't be used as a variable name. @7"},
    });
    Result<ParsedSource> parsed = parse_source("1\nlet a, b = xs");
    ASSERT_TRUE(parsed.ok());
    const auto& hidden = std::get<Stmt::Let>(parsed->stmts.at(1).node);
    // The suffix is the statement's offset, 2 after "1\n", which keeps the hidden names of
    // separate statements distinct. The hidden name has no place in the source, so both positions
    // are the statement's start.
    EXPECT_EQ(hidden.name, "__destructure_2");
    EXPECT_EQ(hidden.pos, 2u);
    EXPECT_EQ(hidden.name_pos, 2u);
}

// "many" is a modifier when a type follows it, and otherwise an ordinary type or parameter name. A
// duplicate or misplaced parameter is reported at that parameter.
TEST(Parser, Functions) {
    // A bare "=" ends a requires clause and starts the body, so "requires n = n" has the condition
    // n; comparing with "=" there needs parentheses. Each condition is kept both as a tree and as
    // source text. In a where clause, commas separate capabilities and "and" separates
    // constraints, so ", U accepts" stops the clause at the comma at offset 46.
    run_cases({
        {"fn f() -> int = 1", "(fn f () -> int 1)"},
        {"fn f() = 1", "error: Expected '->' before the return type. @7"},
        {"fn F() -> int = 1", "error: Function names must be lowercase: use \"f\" instead of \"F\". @3"},
        {"fn if() -> int = 1", "error: \"if\" is a reserved word and can't be used as a function name. @3"},
        {"fn f(a: int = 1, b: int) -> int = a",
         "error: Parameter \"b\" has no default, but comes after one that does; defaulted parameters must come last. @17"},
        {"fn f(a: int = 1, xs: many int) -> int = a", "(fn f (a:int=1 xs:many int) -> int a)"},
        {"fn f(xs: many int, y: int) -> int = y", "error: A 'many' parameter (xs) must be the last one. @5"},
        {"fn f(xs: many int = 0) -> int = 0", "error: A 'many' parameter can't have a default. @5"},
        {"fn f(x: many) -> int = 1", "(fn f (x:many) -> int 1)"},
        {"fn f(many: int) -> int = many", "(fn f (many:int) -> int many)"},
        {"fn f(a: int, a: int) -> int = a", "error: Duplicate parameter name \"a\". @13"},
        {"fn f(a: int,) -> int = a", "error: Expected a parameter name. @12"},
        {"fn f(x: T) -> T for any T where T supports add, multiply and T accepts int = x",
         "(fn f (x:T) -> T (for T supports:add supports:multiply accepts:int) x)"},
        {"fn f(x: T) -> T for any T where T supports add, U accepts int = x",
         "error: Expected '=' or 'do' before the function body. @46"},
        {"fn f(x: T) -> T where T supports add = x",
         "error: \"T\" isn't a declared type variable; declare it first with 'for any T'. @22"},
        {"fn f(x: T) -> T for any T where T supports fly = x",
         "error: Unknown capability \"fly\". Available: add, subtract, multiply, divide, equal, ordered. @43"},
        {"fn f(x: T) -> T for any T, T = x", "error: Type variable \"T\" is declared twice. @27"},
        {"fn f(x: T) -> T for any t = x",
         "error: Type variable names must start with an uppercase letter: use \"T\" instead of \"t\". @24"},
        {"fn f(x: T) -> T for any T where T = x", "error: Expected 'supports' or 'accepts' in the where clause. @34"},
        {"fn f(n: int) -> int requires n > 0 requires n < 10 = n",
         "(fn f (n:int) -> int (requires (> n 0) \"n > 0\") (requires (< n 10) \"n < 10\") n)"},
        {"fn f(n: int) -> bool requires n = n", "(fn f (n:int) -> bool (requires n \"n\") n)"},
        {"fn f(n: int) -> bool requires (n = 1) = n == 1",
         "(fn f (n:int) -> bool (requires (= n 1) \"(n = 1)\") (= n 1))"},
        {"fn f(n: int) -> int do let a = n; a end", "(fn f (n:int) -> int (do (let a n) a))"},
        {"fn f(n: int) -> int 1", "error: Expected '=' or 'do' before the function body. @20"},
    });
}

// A do block is a run of bindings followed by one final expression, which may carry a trailing
// semicolon. Without that expression the error points at "do", at offset 14, and not at "end".
// "let const" is stored as a plain let, since bindings in a body are never reassigned.
TEST(Parser, Blocks) {
    auto wrap = [](const std::string& block) { return "fn f() -> int " + block; };
    run_cases({
        {"fn f() -> int do end", "error: A do block needs a final expression before 'end'. @14"},
        {"fn f() -> int do let a = 1; end", "error: A do block needs a final expression before 'end'. @14"},
        {"fn f() -> int do 1 end", "(fn f () -> int (do 1))"},
        {"fn f() -> int do let a = 1\n a end", "(fn f () -> int (do (let a 1) a))"},
        {"fn f() -> int do let a = 1 a end", "error: Expected a newline or ';' after the binding. @27"},
        {"fn f() -> int do let a = 1; let a = 2; a end", "error: \"a\" is already bound in this block. @32"},
        {"fn f() -> int do let mut a = 1; a end",
         "error: 'let mut' isn't allowed in a function body; functions never reassign. @17"},
        {"fn f() -> int do let const a = 1; a end", "(fn f () -> int (do (let a 1) a))"},
        {"fn f() -> int do let if = 1; if end",
         "error: \"if\" is a reserved word and can't be used as a variable name. @21"},
        {"fn f() -> int do let [a, b] = pair; a end", "error: Expected a name after 'let'. @21"},
        {"fn f() -> int do x; end", "(fn f () -> int (do x))"},
        {"fn f() -> int do x y end", "error: Expected 'end' after the block's final expression. @19"},
    });
    // Binding the same name twice is refused within one block, but the catch block is a scope of
    // its own and may bind "a" again.
    EXPECT_EQ(parse_text(wrap("do let a = 1; let b = f(a) catch e do let a = 2; a end; b end")),
              "(fn f () -> int (do (let a 1) (let b (catch e (call f a) (do (let a 2) a))) b))");
}

// Without a subject the match runs against true, each arm's condition is its value, and "else" and
// "_" both give the catch-all. That form must end in a catch-all, because its conditions may all
// fail; with a subject, the catch-all is optional and "else" is refused.
TEST(Parser, Match) {
    // A catch-all alone is not enough, so "match x { _ => 0 }" is refused at the match itself. A
    // struct pattern needs an uppercase name: "point" is read as a value, and the "{" at offset 16
    // then stands where "=>" belongs.
    run_cases({
        {"match x { 1 => a, 2 => b, _ => c }", "(match x (1 => a) (2 => b) (_ => c))"},
        {"match x { 1 => a, }", "(match x (1 => a))"},
        {"match { x > 1 => a, else => b }", "(match true ((> x 1) => a) (_ => b))"},
        {"match { x > 1 => a, _ => b }", "(match true ((> x 1) => a) (_ => b))"},
        {"match x { is int n => n, is text => 0 }", "(match x (is int n => n) (is text => 0))"},
        {"match x { is (int) -> int f => 1 }", "(match x (is (int) -> int f => 1))"},
        {"match p { Point { x, y: 0 } => x }", "(match p (Point {x y:0} => x))"},
        {"match p { Point {} => 1, Point { X, } => 2 }", "(match p (Point {} => 1) (Point {x} => 2))"},
        {"match p { point { x } => 1 }", "error: Expected '=>' after the pattern. @16"},
        {"match x { _ => 0 }", "error: A match needs at least one 'value => …' arm. @0"},
        {"match x { }", "error: A match needs at least one 'value => …' arm. @0"},
        {"match { }",
         "error: A match without a subject needs a final 'else => …' (or '_ => …') arm, for when no condition holds. @0"},
        {"match { else => 0 }", "error: A match needs at least one 'value => …' arm. @0"},
        {"match x { 1 => a 2 => b }", "error: Expected '}' to close the match arms. @17"},
        {"match x { 1 => a, _ => b, _ => c }", "error: A match can have only one '_' catch-all arm. @26"},
        {"match x { 1 => a, _ => b, 2 => c }", "error: The '_' catch-all must be the last arm of a match. @26"},
        {"match x { 1 => a, else => b }",
         "error: 'else =>' is for a match without a subject; here, write '_ =>' for any other value. @18"},
        {"match { x => a, else => b, else => c }", "error: A match can have only one '_' catch-all arm. @27"},
        {"match p { Point { X, x } => 1 }", "error: Field \"x\" appears twice in this pattern. @21"},
        {"match x { is int if => 1 }", "error: \"if\" is a reserved word and can't be used as a pattern binding. @17"},
        {"match x { 1 a }", "error: Expected '=>' after the pattern. @12"},
        {"match x { _ 1 }", "error: Expected '=>' after '_' or 'else'. @12"},
        {"match x { is int 1 }", "error: Expected '=>' after the type pattern. @17"},
        {"match p { P { x } 1 }", "error: Expected '=>' after the struct pattern. @18"},
        {"match p { P { x 1 }", "error: Expected '}' to close the struct pattern. @16"},
        {"match x { 1 => 2", "error: Expected '}' to close the match arms. @16"},
    });
}

// Built-in type names match in any case. Other names keep their spelling when they start with a
// capital, as Number does, and are lowercased otherwise, so myType becomes mytype. In a qualified
// name the namespace parts are lowercased and the final type name is kept. A union drops repeated
// members.
TEST(Parser, Types) {
    // A parenthesis always opens a function type's parameter list here, so "(int)" without "->" is
    // an error and can't be used for grouping.
    run_cases({
        {"x is Int", "(is x <int>)"},
        {"x is INT", "(is x <int>)"},
        {"x is DateTime", "(is x <datetime>)"},
        {"x is Number", "(is x <Number>)"},
        {"x is myType", "(is x <mytype>)"},
        {"x is Self", "(is x <self>)"},
        {"x is int | text | int", "(is x <int | text>)"},
        {"x is array{int}", "(is x <array{int}>)"},
        {"x is table{name: text, qty: tonnage}", "(is x <table{name: text, qty: tonnage}>)"},
        {"x is stats::Summary", "(is x <stats::Summary>)"},
        {"x is Stats::Summary", "(is x <stats::Summary>)"},
        {"x is a::B::C", "(is x <a::b::C>)"},
        {"x is array{}", "error: Expected a type parameter inside '{...}'. @11"},
        {"x is array{int,}", "error: Expected a type parameter inside '{...}'. @15"},
        {"x is table{.., a: int}", "error: '..' must be the last entry of a table schema. @11"},
        {"x is table{A: int, a: text}", "error: Duplicate column \"a\" in the table schema. @19"},
        {"x is table{}", "error: Expected a column name or '..' in the table schema. @11"},
        {"x is (int) int", "error: Expected '->' before the function type's return type. @11"},
        {"x is (int)", "error: Expected '->' before the function type's return type. @10"},
        {"x is 1", "error: Expected a type after 'is'. @5"},
        {"x is int |", "error: Expected a type after '|'. @10"},
        {"x is stats::", "error: Expected a type name after '::'. @12"},
        {"type T = ", "error: Expected a type after '='. @9"},
    });
}

TEST(Parser, TypeValues) {
    // The type on the right of "is" is stored as a literal value, so parsing a small test
    // expression yields the Type object. Comparing objects catches differences in structure that
    // the printed form could hide.
    auto type_of = [](const std::string& source) {
        ExprPtr expr = parse_one("x is " + source);
        return std::get<Expr::Literal>(std::get<Expr::Binary>(expr->node).right->node).value.as_type();
    };
    EXPECT_EQ(type_of("int?"), make_union({Type::int_(), Type::blank()}));
    // The "?" adds blank to the same flat union instead of nesting a second one.
    EXPECT_EQ(type_of("int | text?"), make_union({Type::int_(), Type::text(), Type::blank()}));
    EXPECT_EQ(type_of("(int, text) -> boolean"), make_function_type({Type::int_(), Type::text()}, Type::boolean()));
    EXPECT_EQ(type_of("() -> int"), make_function_type({}, Type::int_()));
    // The "?" belongs to the return type, not to the function type as a whole.
    EXPECT_EQ(type_of("(int) -> int?"), make_function_type({Type::int_()}, make_union({Type::int_(), Type::blank()})));
    Type open = type_of("table{a: int, ..}");
    // The ".." entry is stored as an extra field with that label and the type any, so one real
    // column gives two fields. Code that walks the fields has to allow for it.
    ASSERT_EQ(open.fields().size(), 2u);
    EXPECT_EQ(open.fields()[1].label, std::optional<std::string>(".."));
    EXPECT_EQ(open.fields()[1].ty, Type::named("any"));
    EXPECT_EQ(type_of("table"), Type::named("table"));
    EXPECT_EQ(type_of("column{text?}"),
              Type::with_fields("column", {TypeField{std::nullopt, make_union({Type::text(), Type::blank()})}}));
    // In a closure parameter the bar closes the parameter list.
    EXPECT_EQ(parse_text("|x: int | text| x"), "error: Unexpected \"|\". @14");
}

// A string with fragments becomes a concat call in which each fragment is cast to text; a string
// that is one fragment becomes just the cast. An escaped dollar stays literal, while an escaped
// backslash leaves the fragment after it active. The end of a fragment is found by matching
// braces, so a struct literal fits inside.
TEST(Parser, StringLiterals) {
    // Escape errors are reported at the start of the literal, and errors inside a fragment are
    // wrapped with the fragment's text. D800 is a surrogate and 110000 lies past the last Unicode
    // code point, so neither is a character. A char literal accepts an escaped single quote but
    // not the double quote or dollar escapes.
    run_cases({
        {"\"total: ${n}\"", "(call concat \"total: \" (member n text/TEXT))"},
        {"\"${n}\"", "(member n text/TEXT)"},
        {"\"\\${n}\"", "\"${n}\""},
        {"\"\\\\${n}\"", "(call concat \"\\\\\" (member n text/TEXT))"},
        {"\"cost $5\"", "\"cost $5\""},
        {"\"a ${x} b ${y + 1}\"",
         "(call concat \"a \" (member x text/TEXT) \" b \" (member (+ y 1) text/TEXT))"},
        {"\"${Point { x: 1 }}\"", "(member (struct Point (x 1)) text/TEXT)"},
        {"\"\\u{E9}\"", "\"\xC3\xA9\""},
        {"\"a\\q\"", "error: Unknown escape sequence '\\q' in a string literal. @0"},
        {"\"a\\\xC3\xA9\"", "error: Unknown escape sequence '\\\xC3\xA9' in a string literal. @0"},
        {"\"\\u{1234567}\"", "error: A \\u escape in a string literal is written \\u{41}, with 1 to 6 hex digits. @0"},
        {"\"\\u41\"", "error: A \\u escape in a string literal is written \\u{41}, with 1 to 6 hex digits. @0"},
        {"\"\\u{4\"", "error: A \\u escape in a string literal is written \\u{41}, with 1 to 6 hex digits. @0"},
        {"\"\\u{}\"", "error: \\u{} is not a valid Unicode character. @0"},
        {"\"\\u{D800}\"", "error: \\u{D800} is not a valid Unicode character. @0"},
        {"\"\\u{110000}\"", "error: \\u{110000} is not a valid Unicode character. @0"},
        {"\"${ }\"", "error: Empty '${}' in a string. @0"},
        {"\"${a\"", "error: Unterminated '${' in a string. @0"},
        {"x + \"${1 +}\"",
         "error: In the '${…}' expression \"1 +\": Expected a number, date, duration, string, variable, function, "
         "'[column]', or '('. @4"},
        {"\"${a b}\"", "error: In the '${…}' expression \"a b\": Unexpected \"b\". @0"},
        {"\"${x} \\u{E9}\"", "(call concat (member x text/TEXT) \" \xC3\xA9\")"},
        {"'\\''", "Char(Char { codepoint: 39 })"},
        {"'a'", "Char(Char { codepoint: 97 })"},
        {"'\\u{E9}'", "Char(Char { codepoint: 233 })"},
        {"'\\\"'", "error: Unknown escape sequence '\\\"' in a char literal. @0"},
        {"'\\$'", "error: Unknown escape sequence '\\$' in a char literal. @0"},
    });
    // The token's body ends in a lone backslash with nothing left to escape. Calling the token
    // parser directly brings that case to it without going through the source text.
    EXPECT_EQ(parse_string_token("\"a\\\"", 7).error().message, "Trailing backslash in a string literal.");
}

// Nodes of a `${...}` fragment carry offsets into the whole source.
TEST(Parser, FragmentOffsetsAreInTheOuterSource) {
    ExprPtr expr = parse_one("x + \"ab ${ foo + bar }\"");
    const auto& concat = std::get<Expr::Call>(std::get<Expr::Binary>(expr->node).right->node);
    ASSERT_EQ(concat.args.size(), 2u);
    // The literal part and the added cast have no place of their own in the source, so both take
    // the offset of the opening quote, 4.
    EXPECT_EQ(concat.args[0]->pos, 4u);
    EXPECT_EQ(concat.args[1]->pos, 4u);
    const Expr& sum = *std::get<Expr::Member>(concat.args[1]->node).target;
    // The fragment's text starts after "${" at offset 10, and its plus sign stands 5 bytes further
    // on. Offsets counted from the fragment itself would point error messages at the wrong place.
    EXPECT_EQ(sum.pos, 15u);
    const auto& binary = std::get<Expr::Binary>(sum.node);
    EXPECT_EQ(binary.left->pos, 11u);
    EXPECT_EQ(binary.right->pos, 17u);
}

// A fragment inherits the nesting depth of the expression around it, so nesting through
// `${...}` fragments still meets the limit.
TEST(Parser, FragmentsInheritTheNestingDepth) {
    auto parens = [](int count) { return std::string(count, '(') + "1" + std::string(count, ')'); };
    std::string inner = "\"${" + parens(15) + "}\"";
    EXPECT_EQ(parse_text(parens(20)), "1");
    EXPECT_EQ(parse_text(inner), "(member 1 text/TEXT)");
    // Twenty and fifteen parentheses each pass alone, but together they make 35, past the 29 that
    // fit. The error carries the offset of the string inside the parentheses, 20.
    std::string combined = std::string(20, '(') + inner + std::string(20, ')');
    EXPECT_EQ(parse_text(combined),
              "error: In the '${…}' expression \"" + parens(15) +
                  "\": The expression is nested too deeply. @20");
    EXPECT_TRUE(parse_string_token(inner, 0, 0).ok());
    // The last argument is the depth already used. Starting from 40, fifteen parentheses at two
    // levels each would reach 70, beyond the limit of 60.
    EXPECT_FALSE(parse_string_token(inner, 0, 40).ok());
    // A string inside a fragment is itself interpolated.
    EXPECT_EQ(print_expr(**parse_string_token("\"${\"${x}\"}\"", 0, 0)), "(member (member x text/TEXT) text/TEXT)");
}

TEST(Parser, DeprecatedComparisons) {
    // Warnings outlast a single parse, so those left by earlier tests have to go before the exact
    // lists below can match.
    clear_warnings();
    Result<Parser> parser = new_parser("a = b; a = c; x <> y; x == y; x != y");
    ASSERT_TRUE(parser.ok());
    ASSERT_TRUE(parse_program(*parser).ok());
    // Each deprecated use is recorded with its offset, two "=" and one "<>", but the warnings hold
    // one message per kind, so the second "=" adds none.
    ASSERT_EQ(parser->deprecated_comparisons.size(), 3u);
    EXPECT_EQ(parser->deprecated_comparisons[0].offset, 2u);
    EXPECT_EQ(parser->deprecated_comparisons[2].text, "<>");
    EXPECT_EQ(take_warnings(), (std::vector<std::string>{
                                   "Comparing with '=' is deprecated and will be removed; write '=='.",
                                   "'<>' is deprecated and will be removed; write '!='.",
                               }));
    // Without a space, "x!=y" could also mean the factorial of x compared with y, so the parser
    // warns. A space before the "!" settles the reading, and no warning follows.
    ASSERT_TRUE(parse_source("x!=y").ok());
    EXPECT_EQ(take_warnings(), (std::vector<std::string>{
                                   "'x!=y' now means 'x != y'; for a factorial comparison write '(x!) == y'."}));
    ASSERT_TRUE(parse_source("x !=y").ok());
    EXPECT_TRUE(take_warnings().empty());
}

TEST(Parser, DaynameCalls) {
    Result<Parser> parser = new_parser("dayname(d, \"full\") + dayname_ph(d) + other(\"x\")");
    ASSERT_TRUE(parser.ok());
    ASSERT_TRUE(parse_program(*parser).ok());
    // Calls are collected by name while parsing, so "other" is left out even though it has a
    // string argument.
    ASSERT_EQ(parser->dayname_calls.size(), 2u);
    const DaynameCall& first = parser->dayname_calls[0];
    EXPECT_EQ(first.name.text, "dayname");
    ASSERT_EQ(first.text_args.size(), 1u);
    // Just string literal arguments are listed, each with the offset of its opening quote, so d is
    // skipped. The close offset, 17, is that of the closing parenthesis.
    EXPECT_EQ(first.text_args[0], (std::pair<uint64_t, std::string>{11, "full"}));
    EXPECT_EQ(first.close_offset, 17u);
    EXPECT_TRUE(first.has_args);
    EXPECT_EQ(parser->dayname_calls[1].name.text, "dayname_ph");
    EXPECT_TRUE(parser->dayname_calls[1].text_args.empty());
}

// An operator node sits at its operator, a call at its name, a member at its "::" and a closure at
// its opening bar. Error offsets depend on these choices.
TEST(Parser, Positions) {
    ExprPtr expr = parse_one("f(a) + [c]::X");
    const auto& sum = std::get<Expr::Binary>(expr->node);
    EXPECT_EQ(expr->pos, 5u);
    EXPECT_EQ(sum.left->pos, 0u);
    EXPECT_EQ(sum.right->pos, 10u);
    EXPECT_EQ(std::get<Expr::Member>(sum.right->node).target->pos, 7u);
    EXPECT_EQ(parse_one("a and b")->pos, 2u);
    EXPECT_EQ(parse_one("1..2")->pos, 1u);
    // A piped call keeps the position it would have without the pipe, here the "::" at 6, and not
    // the "|>" at 2.
    EXPECT_EQ(parse_one("x |> m::g(1)")->pos, 6u);
    EXPECT_EQ(parse_one("|x| x")->pos, 0u);
    EXPECT_EQ(parse_one("a catch b")->pos, 2u);
    // The pointer is kept in a variable because the reference taken from its node would dangle
    // once the tree was released.
    const ExprPtr closure_expr = parse_one("| a, b | a");
    const auto& closure = std::get<Expr::Closure>(closure_expr->node);
    EXPECT_EQ(closure.params[1].pos, 5u);
    Result<ParsedSource> parsed = parse_source("\nlet  x = 1");
    ASSERT_TRUE(parsed.ok());
    const auto& let = std::get<Stmt::Let>(parsed->stmts[0].node);
    EXPECT_EQ(let.pos, 1u);
    EXPECT_EQ(let.name_pos, 6u);
}

// ---- Walks ----

TEST(SyntaxTree, ReferencedNames) {
    struct NamesCase {
        const char* source;
        std::vector<std::string> names;
    };
    // Free names come back sorted and without repeats. Closure parameters, caught error names and
    // pattern bindings hide a name just within their own body or arm. In the match case, "y: z"
    // compares field y with the value z, so z is free and y in that arm's body is not bound; n is
    // bound in the second arm but free in the third.
    const std::vector<NamesCase> cases = {
        {"a + b * a", {"a", "b"}},
        {"|x| x + y", {"y"}},
        {"f(x)", {"x"}},
        {"m::g(x)", {"m", "x"}},
        {"p::field", {"p"}},
        {"Point { x: v }", {"v"}},
        {"[price] * rate", {"rate"}},
        {"risky() catch other", {"other"}},
        {"x catch e do e end", {"x"}},
        {"x catch e do other end", {"other", "x"}},
        {"match s { Point { x, y: z } => x + y + w, is int n => n + m, k => n, _ => q }",
         {"k", "m", "n", "q", "s", "w", "y", "z"}},
        {"(|x| x) + x", {"x"}},
        {"\"${ab} ${b}\"", {"ab", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(referenced_names(*parse_one(c.source)), c.names) << c.source;

    // Blocks appear only in function bodies and named catches.
    Result<ParsedSource> parsed = parse_source("fn f() -> int do let a = 1; let b = a + c; b + d end");
    ASSERT_TRUE(parsed.ok());
    const FnDecl& decl = *std::get<Stmt::Fn>(parsed->stmts[0].node).decl;
    EXPECT_EQ(referenced_names(*decl.body), (std::vector<std::string>{"c", "d"}));
    // The right side is read before the name is bound, so the a in "a + 1" refers to an outer
    // variable and stays free.
    parsed = parse_source("fn f() -> int do let a = a + 1; a end");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(referenced_names(*std::get<Stmt::Fn>(parsed->stmts[0].node).decl->body), (std::vector<std::string>{"a"}));
}

// A try inside a closure belongs to the closure and doesn't count for the expression around it. In
// "try - x" the word is not taken as the prefix operator.
TEST(SyntaxTree, ContainsTry) {
    EXPECT_TRUE(contains_try(*parse_one("try f(x) + 1")));
    EXPECT_TRUE(contains_try(*parse_one("g(try f(x))")));
    EXPECT_FALSE(contains_try(*parse_one("|x| try f(x)")));
    EXPECT_FALSE(contains_try(*parse_one("map(xs, |x| try f(x))")));
    EXPECT_FALSE(contains_try(*parse_one("try - x")));
}

TEST(SyntaxTree, ChildrenOrder) {
    // The children are raw pointers into the tree, so the owning pointer must stay alive while
    // they are used.
    ExprPtr match = parse_one("match s { P { a: va } => b1, v => b2, _ => c }");
    std::vector<std::string> printed;
    for (const Expr* child : expr_children(*match)) printed.push_back(print_expr(*child));
    // The subject comes first, then each arm's value and body, then the values inside struct
    // patterns, and the catch-all last. A struct pattern arm has no value of its own, so "blank"
    // fills its slot.
    EXPECT_EQ(printed, (std::vector<std::string>{"s", "blank", "b1", "v", "b2", "va", "c"}));
    EXPECT_TRUE(expr_children(*parse_one("x")).empty());
    ExprPtr method = parse_one("r::m(a, b)");
    printed.clear();
    for (const Expr* child : expr_children(*method)) printed.push_back(print_expr(*child));
    EXPECT_EQ(printed, (std::vector<std::string>{"r", "a", "b"}));
}

TEST(SyntaxTree, CopiesShareAndOutliveTheSource) {
    ExprPtr copy;
    {
        ExprPtr source = parse_one("a + f(b)");
        copy = clone_expr(source);
        // A clone shares the node instead of copying the tree, so a change made through one
        // pointer would show through the other. Once the first owner has gone out of scope, the
        // copy alone keeps the tree alive.
        EXPECT_EQ(copy.get(), source.get());
    }
    EXPECT_EQ(print_expr(*copy), "(+ a (call f b))");
}

}  // namespace
}  // namespace yolt
