/*
 * Checks the input help of the REPL, mostly through functions that get the text and the known
 * names as arguments and keep nothing between calls. A line is first cut into the word before the
 * cursor, which completion matches against a list of names, or into its innermost open call, whose
 * remaining parameters become the hint. The bracket and trailing-operator checks decide whether
 * Enter continues an entry or hands it over. The last tests cover where names and signatures come
 * from: parsed source text and a live session. Positions are byte offsets throughout.
 */
#include "repl/assist.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repl/param_hints.hpp"
#include "repl/signatures.hpp"

namespace yolt {
namespace {

// The count is exact, so adding or removing a function in the table means changing it here too.
TEST(ParamHints, TableHoldsEveryNameOnceAndComparesExactly) {
    EXPECT_EQ(param_hint_count(), 110u);
    auto round = param_hints("round");
    ASSERT_TRUE(round);
    EXPECT_EQ(std::vector<std::string_view>(round->begin(), round->end()),
              (std::vector<std::string_view>{"x: number", "digits: int = 0"}));
    // A function without parameters is present with an empty list, which differs from "Round" and
    // "mean" below, for which the lookup itself finds nothing.
    auto row_number = param_hints("row_number");
    ASSERT_TRUE(row_number);
    EXPECT_TRUE(row_number->empty());
    EXPECT_FALSE(param_hints("Round"));
    EXPECT_FALSE(param_hints("mean"));
    auto conjunction = param_hints("and");
    ASSERT_TRUE(conjunction);
    EXPECT_EQ(std::vector<std::string_view>(conjunction->begin(), conjunction->end()),
              (std::vector<std::string_view>{"condition: bool…"}));
}

// In "x + é1" the "é" takes bytes 4 and 5, so stepping back from 7 must cross a two-byte character
// to reach 4. A colon ends the word, which leaves "mea" of "st::mea". Text after the position
// plays no part: "ab cd" at 2 sees just "ab".
TEST(WordStart, StepsBackOverIdentifierCharacters) {
    struct Case {
        std::string line;
        size_t pos;
        size_t start;
    };
    const Case cases[] = {
        {"qty", 3, 0},      {"1 + qty_b", 9, 4}, {"st::mea", 7, 4}, {"f(", 2, 2},
        {"x + é1", 7, 4},   {"", 0, 0},          {"ab cd", 2, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(word_start(c.line, c.pos), c.start) << c.line;
}

TEST(Completion, OffersNamesStartingWithTheWord) {
    const std::vector<std::string> names = {"_", "qty_a", "qty_b", "round", "st"};
    CompletionAnswer both = repl_complete("1 + qty", 7, names);
    EXPECT_EQ(both.start, 4u);
    EXPECT_EQ(both.candidates, (std::vector<std::string>{"qty_a", "qty_b"}));
    EXPECT_EQ(repl_complete("qty_b", 5, names).candidates, (std::vector<std::string>{"qty_b"}));
    CompletionAnswer member = repl_complete("st::mea", 7, names);
    EXPECT_EQ(member.start, 4u);
    EXPECT_TRUE(member.candidates.empty());
    // An empty word is a prefix of every name, yet the answer is no candidates rather than the
    // whole list.
    CompletionAnswer empty = repl_complete("f(", 2, names);
    EXPECT_EQ(empty.start, 2u);
    EXPECT_TRUE(empty.candidates.empty());
    EXPECT_TRUE(repl_complete("Qty", 3, names).candidates.empty());
}

// Commas count only at the level of the innermost open bracket: in "f(g(1, 2), " the one inside
// the closed g is skipped, so one comma remains and the hint starts at f's second parameter. If
// that bracket is not a call, as in "f(a[1", there is no hint. A last parameter ending in "…"
// repeats, so "max(1, 2, 3, " still shows it, while round has nothing left after two commas.
TEST(Hint, ShowsTheRemainingParametersOfTheInnermostOpenCall) {
    // The entries for round and row_number collide with the built-in table, and the table wins.
    // For row_number it wins even with its empty list, so no hint appears instead of the learned
    // parameter.
    SignatureMap learned = {
        {"f", {"a: int", "b: int"}},
        {"area", {"w: decimal", "h: decimal"}},
        {"m::clamp", {"x: decimal", "lo: decimal", "hi: decimal"}},
        {"round", {"mine: int"}},
        {"row_number", {"learned: int"}},
    };
    struct Case {
        std::string line;
        std::optional<std::string> hint;
    };
    const Case cases[] = {
        {"round(", " x: number, digits: int = 0)"},
        {"round(2.5, ", " digits: int = 0)"},
        {"round(2.5, 1, ", std::nullopt},
        {"max(1, 2, 3, ", " values…)"},
        {"and(a, b, c, ", " condition: bool…)"},
        {"f(g(1, 2), ", " b: int)"},
        {"f(a[1", std::nullopt},
        {"a[f(", " a: int, b: int)"},
        {"row_number(", std::nullopt},
        {"area(", " w: decimal, h: decimal)"},
        {"m::clamp(1, ", " lo: decimal, hi: decimal)"},
        {"f (", std::nullopt},
        {"f(1)", std::nullopt},
        {"unknown(", std::nullopt},
        {"1 + 2", std::nullopt},
        {"f(\"a,b\", ", std::nullopt},  // quotes are not looked at: two commas count
    };
    for (const Case& c : cases) EXPECT_EQ(repl_hint(c.line, c.line.size(), learned), c.hint) << c.line;
    // The cursor is at byte 5, before the bracket, so no call is open to its left.
    EXPECT_EQ(repl_hint("round(", 5, learned), std::nullopt);
}

// Depth adds up all bracket kinds, so "[1, [2" gives 2, and a bracket inside a string does not
// count. A stray ")" stays at 0, which matters because the depth is unsigned. Text that does not
// lex, such as "1 + # 2", counts as complete so that it can run and report its error.
TEST(UnfinishedEntries, BracketsAndTrailingOperatorsAskForMore) {
    struct Case {
        std::string text;
        size_t depth;
        bool incomplete;
    };
    const Case cases[] = {
        {"1 + 2", 0, false},     {"1 +", 0, true},          {"f(", 1, true},
        {"f(g(", 2, true},       {"[1, [2", 2, true},       {"{", 1, true},
        {"f(\"(\"", 1, true},    {"x |>", 0, true},         {"a ==", 0, true},
        {"a =", 0, true},        {"a <>", 0, true},         {"1..", 0, true},
        {"x: ", 0, true},        {"f(1, 2)", 0, false},     {"f(1,", 1, true},
        {")", 0, false},         {"", 0, false},            {"1 + # 2", 0, false},
        {"\"open", 0, false},    {"a // comment", 0, false}, {"a //", 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(open_bracket_depth(c.text), c.depth) << c.text;
        EXPECT_EQ(entry_is_incomplete(c.text), c.incomplete) << c.text;
    }
}

// An entry read a line at a time is lexed a line at a time; at every line its answers are
// those of lexing the whole entry so far.
TEST(UnfinishedEntries, LineByLineScansAgreeWithWholeScans) {
    const std::string entries[] = {
        "f(\n  1,\n  2)",
        "f(\"a\n  (b\")",             // a string across lines
        "x +\n  // note (\n  1",      // a comment after the line break
        "[1,\n  2024-01-01\n  10:00]",  // a date and a time on two lines stay two tokens
        "g(\n  'a'\n)",
        "(\n  12\n  USD\n)",
        "h(\n  1 + #\n  2",            // a line that does not lex
        "k(\"open\n\"\n  , 3",
        "[\n  1e\n  5]",
        "m(\n\n\n",
    };
    for (const std::string& entry : entries) {
        // This scan lives through the whole entry and is fed one line at a time, while a fresh one
        // below rereads everything from the start.
        EntryScan pieces;
        size_t line_end = entry.find('\n');
        pieces.scan(std::string_view(entry).substr(0, line_end));
        while (true) {
            const std::string_view so_far = std::string_view(entry).substr(0, line_end);
            EntryScan whole;
            whole.scan(so_far);
            EXPECT_EQ(pieces.open_depth(), whole.open_depth()) << so_far;
            EXPECT_EQ(pieces.incomplete(), whole.incomplete()) << so_far;
            if (line_end == std::string::npos) break;
            const size_t next_end = entry.find('\n', line_end + 1);
            const std::string_view longer = std::string_view(entry).substr(0, next_end);
            // The added part begins at the line break itself, not after it. For the date entry the
            // first break is at 3 and the next at 16, so bytes 3 to 15 are passed, the break
            // followed by the indented date. On the last line next_end is npos, substr takes the
            // rest, and the loop ends after one more comparison.
            pieces.extend(longer, longer.substr(line_end));
            line_end = next_end;
        }
    }
}

// The inserted text is a line break plus two blanks for each open bracket, so "f(g(" gets four and
// "1 +" none. No insertion goes together with Valid. A line holding only blanks counts as blank,
// and one of them is not enough to close the entry.
TEST(Enter, ContinuesAnUnfinishedEntryIndentedByItsOpenBrackets) {
    struct Case {
        std::string input;
        std::optional<std::string> insert;
        Validation validation;
    };
    const Case cases[] = {
        {"let x = (1 +", "\n  ", Validation::Incomplete},
        {"1 +", "\n", Validation::Incomplete},
        {"f(g(", "\n    ", Validation::Incomplete},
        {"1 + 2", std::nullopt, Validation::Valid},
        {"1 + #", std::nullopt, Validation::Valid},  // does not lex: runs and reports
        {"f(\n  ", "\n  ", Validation::Incomplete},
        {"f(\n  \n", std::nullopt, Validation::Valid},  // two blank lines close it
        {"f(\n\n  ", std::nullopt, Validation::Valid},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(repl_handle_enter(c.input), c.insert) << c.input;
        EXPECT_EQ(repl_validate(c.input), c.validation) << c.input;
    }
    EXPECT_FALSE(input_is_closed(""));  // a single line has no line before it
    EXPECT_TRUE(input_is_closed("\n"));
}

TEST(Signatures, LearnsFunctionsOfParsedSourcesOnly) {
    SignatureMap signatures;
    learn_signatures(signatures, "fn area(w: decimal, h: decimal) -> decimal do w * h end");
    // Presence is checked first because operator[] would add an empty entry for a missing name.
    ASSERT_TRUE(signatures.count("area"));
    EXPECT_EQ(signatures["area"], (std::vector<std::string>{"w: decimal", "h: decimal"}));
    // A later definition of the name replaces the earlier one; an entry that fails its
    // checks is still learned; one that does not parse changes nothing.
    learn_signatures(signatures, "fn area(side: int) -> int do side * \"x\" end");
    EXPECT_EQ(signatures["area"], (std::vector<std::string>{"side: int"}));
    // The parameter list is never closed, so this does not parse and the map keeps its single
    // entry.
    learn_signatures(signatures, "fn broken(a: int -> int do a end");
    EXPECT_EQ(signatures.size(), 1u);
    // Imports of modules that are not written in the language add nothing.
    learn_signatures(signatures, "import \"text\" as t");
    EXPECT_EQ(signatures.size(), 1u);
}

TEST(Signatures, CompletionNamesJoinTheFunctionTableAndTheVariables) {
    Session session = session_new(global_function_table());
    ASSERT_TRUE(session_eval(session, "let qty_a = 1").ok());
    ASSERT_TRUE(session_eval(session, "fn twice(n: int) -> int do n * 2 end").ok());
    ASSERT_TRUE(session_eval(session, "qty_a + 1").ok());
    std::vector<std::string> names = completion_names(session);
    // The order is asserted before it is used: adjacent_find sees all duplicates only in a sorted
    // list, and binary_search needs one too.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    for (const char* expected : {"_", "qty_a", "twice", "round", "sum"})
        EXPECT_TRUE(std::binary_search(names.begin(), names.end(), expected)) << expected;
    for (const std::string& name : names) EXPECT_EQ(name.find("::"), std::string::npos) << name;

    // The cell the editor reads holds the names of the session at its last refresh.
    CompletionNames cell;
    cell.assign({"a"});
    EXPECT_EQ(cell.get(), std::vector<std::string>{"a"});
    cell.refresh(session);
    EXPECT_EQ(cell.get(), names);
    ASSERT_TRUE(session_eval(session, "let qty_b = 2").ok());
    cell.refresh(session);
    // Both calls must refer to the same vector, since iterators taken from two different ones do
    // not form a range.
    EXPECT_TRUE(std::binary_search(cell.get().begin(), cell.get().end(), "qty_b"));
}

}  // namespace
}  // namespace yolt
