// The regex module: its find-all, split and replacement rules, the pattern checks at check
// time and run time, and the backtracking limit.
#include "engine/stdlib/regex_module.hpp"

#include "stdlib_test_support.hpp"

namespace yolt::testing {
namespace {

// A pattern that backtracks exponentially on this text.
constexpr const char* kRunaway = R"re("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!", "(a+)+$")re";

// Each case pairs a source expression with its printed value and type. The backslashes are doubled
// because the language's own text literals unescape them once more before the pattern is compiled.
// A missing match is blank, while x* on "abc" matches the empty text, which coalesce passes
// through instead of "none".
TEST(RegexModule, MatchesAndFind) {
    const ModuleCase cases[] = {
        {R"re(regex::matches("say hello", "hel+o"))re", "TRUE  (boolean)"},
        {R"re(regex::matches("say hello", "^hel+o"))re", "FALSE  (boolean)"},
        {R"re(regex::matches("abab", "(ab)\\1"))re", "TRUE  (boolean)"},
        {R"re(regex::find("hello world", "(?<=o )w\\w+"))re", "world  (text?)"},
        {R"re(regex::find("abc", "x"))re", "blank  (text?)"},
        {R"re(coalesce(regex::find("abc", "x*"), "none") == "")re", "TRUE  (boolean)"},
        {R"re(regex::find("día", "\\w+"))re", "día  (text?)"},
    };
    run_module_cases("regex", cases);
}

// On "baaac", a* matches empty at 0 and "aaa" from 1 to 4. The empty match at 4 is skipped because
// the previous one ended there, and the one at the end, 5, counts, which makes three. The empty
// pattern advances by characters and not bytes: three Japanese characters have four positions.
TEST(RegexModule, FindAllSkipsAnEmptyMatchWherePreviousEnded) {
    const ModuleCase cases[] = {
        {R"re(regex::find_all("a1 b22 c333", "\\d+"))re", "[1, 22, 333]  (array{text})"},
        {R"re(len(regex::find_all("abc", "\\d")))re", "0  (int)"},
        {R"re(regex::find_all("abc", "\\d"))re", "[]  (array{text})"},
        {R"re(len(regex::find_all("baaac", "a*")))re", "3  (int)"},
        {R"re(regex::find_all("baaac", "a*"))re", "[, aaa, ]  (array{text})"},
        {R"re(len(regex::find_all("日本語", "")))re", "4  (int)"},
        {R"re(len(regex::find_all("", "x*")))re", "1  (int)"},
    };
    run_module_cases("regex", cases);
}

// A split gives one piece more than it has separators, so an empty subject still gives one empty
// piece. For "a1b22c" the separators of \d* are the empty match at 0, "1", "22" and the empty
// match at the end: four separators, five pieces, with the first and last empty.
TEST(RegexModule, SplitKeepsEmptyPieces) {
    const ModuleCase cases[] = {
        {R"re(regex::split("a,b,,d", ","))re", "[a, b, , d]  (array{text})"},
        {R"re(len(regex::split("a,b,,d", ",")))re", "4  (int)"},
        {R"re(len(regex::split(",a", ",")))re", "2  (int)"},
        {R"re(regex::split(",a", ","))re", "[, a]  (array{text})"},
        {R"re(len(regex::split("", ",")))re", "1  (int)"},
        {R"re(regex::split("abc", ";"))re", "[abc]  (array{text})"},
        {R"re(regex::split("a1b22c", "\\d*"))re", "[, a, b, c, ]  (array{text})"},
        {R"re(regex::split("one  two three", "\\s+"))re", "[one, two, three]  (array{text})"},
    };
    run_module_cases("regex", cases);
}

// A group that is unknown or took no part in the match expands to nothing. A bare name runs as far
// as it can, so $n1 asks for a group n1, while braces end the name early and give "a1". A $ that
// starts no reference stays as it is, $$ gives a single one, and a backslash has no special
// meaning in the replacement.
TEST(RegexModule, ReplaceExpandsGroupReferences) {
    const ModuleCase cases[] = {
        {R"re(regex::replace("a.b", "\\.", "{\\}"))re", "a{\\}b  (text)"},
        {R"re(regex::replace("2024-03-05", "(\\d+)-(\\d+)-(\\d+)", "$3/$2/$1"))re", "05/03/2024  (text)"},
        {R"re(regex::replace("2024-03", "(?<y>\\d+)-(?<m>\\d+)", "$m.\${y}"))re", "03.2024  (text)"},
        {R"re(regex::replace("price", "price", "$$5"))re", "$5  (text)"},
        {R"re(regex::replace("ab", "(x)?b", "[$1]"))re", "a[]  (text)"},
        {R"re(regex::replace("abab", "a|(b)", "<$1>"))re", "<><b><><b>  (text)"},
        {R"re(regex::replace("ab", "(?<n>a)", "[$n1][\${n}1][$1a][$9]"))re", "[][a1][][]b  (text)"},
        {R"re(regex::replace("ab", "a", "[$-][$]"))re", "[$-][$]b  (text)"},
        {R"re(regex::replace("aaa", "a*", "-"))re", "-  (text)"},
        {R"re(regex::replace("baaac", "a*", "-"))re", "-b-c-  (text)"},
        {R"re(regex::replace("abc", "", "-"))re", "-a-b-c-  (text)"},
    };
    run_module_cases("regex", cases);
}

// The result of find is an optional text, so passing it on to matches is refused even though this
// call does find something. In the pattern error the quote is escaped for display, but the offset
// counts the pattern itself: a, quote and bracket make 3.
TEST(RegexModule, ArgumentAndPatternErrors) {
    const ModuleCase cases[] = {
        {R"re(regex::matches(regex::find("a", "a"), "a"))re", "! TypeError: regex matches() takes 2 text arguments."},
        {R"re(regex::replace("a", "a", 1))re", "! TypeError: regex replace() takes 3 text arguments."},
        {R"re(regex::split("a", 1))re", "! TypeError: regex split() takes 2 text arguments."},
        {R"re(regex::find("abc", "("))re", "! ValueError: Invalid regex pattern \"(\": missing closing parenthesis at offset 1"},
        {R"re(regex::find("abc", "a\"["))re",
         "! ValueError: Invalid regex pattern \"a\\\"[\": missing terminating ] for character class at offset 3"},
        {R"re(regex::find("abc"))re", "! TypeError: find() requires exactly 2 arguments."},
    };
    run_module_cases("regex", cases);
}

// A constant pattern is compiled while the call is checked (category Value); one held in a
// variable fails only when the call runs, without a category.
TEST(RegexModule, ConstantPatternsFailAtCheckTime) {
    const std::string import = "import \"regex\" as regex; ";
    Result<Type> checked =
        check_source(import + "regex::matches(\"abc\", \"(\")", Variables(), global_function_table(), nullptr);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().category, ErrorCategory::Value);
    EXPECT_EQ(checked.error().message, "Invalid regex pattern \"(\": missing closing parenthesis at offset 1");

    // The same pattern passes the check once it sits in a variable, although the variable is set
    // from a literal in the same source.
    EXPECT_TRUE(check_source(import + "let p = \"(\"; regex::matches(\"abc\", p)", Variables(), global_function_table(),
                             nullptr)
                    .ok());
    // Calling the entry directly goes around the checker, so the error seen here is the one raised
    // while running, with neither category nor position.
    ValueList args = {Value::text("abc"), Value::text("(")};
    Result<Value> evaluated = module_entry_of("regex", "matches").eager(args);
    ASSERT_FALSE(evaluated.ok());
    EXPECT_FALSE(evaluated.error().category.has_value());
    EXPECT_FALSE(evaluated.error().position.has_value());
    EXPECT_EQ(evaluated.error().message, "Invalid regex pattern \"(\": missing closing parenthesis at offset 1");
}

TEST(RegexModule, BacktrackingLimitFailsEveryFunction) {
    // Each further "a" doubles the ways (a+)+ can divide the run, and the final "!" makes every
    // one of them fail. The outcome must be an error, since reporting no match would be a wrong
    // answer. The constant holds both arguments, quotes and comma included, so it fits straight
    // between the parentheses.
    for (const std::string call : {"matches", "find", "find_all", "split"})
        EXPECT_EQ(eval_in_module("regex", "regex::" + call + "(" + kRunaway + ")"),
                  "! ValueError: The regex failed to run: match limit exceeded")
            << call;
    // Replace takes a third argument, so it can't share the loop above.
    EXPECT_EQ(eval_in_module("regex", std::string("regex::replace(") + kRunaway + ", \"x\")"),
              "! ValueError: The regex failed to run: match limit exceeded");
}

// A subject with a malformed byte matches on both sides of it; long subjects are checked once,
// not once per search.
TEST(RegexModule, MalformedSubjectsMatchAroundTheirBadBytes) {
    const NamespaceEntries entries = regex_functions();
    // Entries are picked by position below, so this stops the test if the order changes.
    ASSERT_EQ(entries[2].member, "find_all");
    // The literal is split after \xff because "b" and "a" are hex digits too and would be read as
    // part of the escape.
    std::vector<Value> args{Value::text("a\xff" "ba"), Value::text("a")};
    Result<Value> found = entries[2].builtin.eager(args);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->as_array().elements.size(), 2u);
    // The subject is 400,000 bytes long and is searched about 200,000 times, so checking it again
    // for each search would make the cost grow with the square of its length.
    const ModuleCase cases[] = {
        {R"re(import "text" as t; len(regex::find_all(t::repeat("ab", 200000), "a")))re", "200,000  (int)"},
    };
    run_module_cases("regex", cases);
}

TEST(RegexModule, EntriesAndTextValues) {
    const NamespaceEntries entries = regex_functions();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[3].member, "replace");
    EXPECT_EQ(entries[3].builtin.name, "replace");
    // The three required arguments are the subject, the pattern and the replacement.
    EXPECT_EQ(entries[3].builtin.min_args, 3u);
    // This callback is how an entry gets its constant arguments looked at before the call runs.
    EXPECT_TRUE(static_cast<bool>(entries[0].builtin.literal_check));
    const ValueList values = texts_to_values({"a", ""});
    ASSERT_EQ(values.size(), 2u);
    // An empty text stays a text and doesn't turn into blank.
    EXPECT_EQ(values[1].as_text(), "");
}

}  // namespace
}  // namespace yolt::testing
