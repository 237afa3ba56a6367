/*
 * Checks which problems the language server finds in a document and how they are written for the
 * client. Most tests pass a text to document_diagnostics and compare the count, message or range
 * of what comes back; the range used for an error without a position and the published JSON are
 * tested directly. No server process is started. Positions count lines and characters from 0,
 * characters in UTF-16 units, and a range's end is the first position after the token. Message
 * texts are compared in full, so rewording an error means changing it here too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lsp/diagnostics.hpp"
#include "lsp/hover.hpp"
#include "lsp/protocol_json.hpp"

namespace yolt::lsp {
namespace {

// One text and the single diagnostic expected for it. In a case with an empty message the range is
// left at its default and is not compared.
struct DiagnosticCase {
    std::string name;
    std::string text;
    std::string message;  // empty: no diagnostic
    Range range;
};

// The ranges show the counting. The two-byte character at 2 is one UTF-16 unit and ends at 3,
// while the four-byte emoji at the start of a line is two units and ends at 2. In the interpolated
// string the quotation mark is at 8, so nope covers 13 to 17, counted in the whole line and not
// from the start of the part. Where a text holds two errors, one diagnostic is still expected, and
// an unreadable character is reported ahead of an unknown name.
TEST(Diagnostics, TheFirstErrorBecomesOneDiagnosticOverItsToken) {
    const std::vector<DiagnosticCase> cases = {
        {"clean", "let x = 2\nx * 3", "", {}},
        {"parse error at a keyword", "let x = 1 let y", "SyntaxError: Unexpected \"let\".", {{0, 10}, {0, 13}}},
        {"unknown character of two bytes", "1 \xC2\xA4 2", "SyntaxError: Unexpected character '\xC2\xA4'.", {{0, 2}, {0, 3}}},
        {"error at the end of the text", "1 +",
         "SyntaxError: Expected a number, date, duration, string, variable, function, '[column]', or '('.", {{0, 3}, {0, 3}}},
        {"type error", "1 + true", "TypeError: \"+\" is not defined for a whole number and a boolean.", {{0, 2}, {0, 3}}},
        {"only the first of two errors", "fn f(x: int) -> int = x\nf(true) + nope",
         "TypeError: f() argument 1 (x) must be int, got boolean.", {{1, 0}, {1, 1}}},
        {"name error on the second line", "let a = 1\n\xF0\x9F\x98\x80 + nope",
         "SyntaxError: Unexpected character '\xF0\x9F\x98\x80'.", {{1, 0}, {1, 2}}},
        {"name inside an interpolated part", "let s = \"\xC3\xA9${ nope }\"", "NameError: Unknown variable \"nope\".",
         {{0, 13}, {0, 17}}},
        {"type error inside an interpolated part", "\"${1 + true}\"",
         "TypeError: \"+\" is not defined for a whole number and a boolean.", {{0, 5}, {0, 6}}},
        // The whole document is checked without running it: the division never runs.
        {"a later statement's error past a division that a run would stop at", "let n = 0\nlet a = 1 // n\n1 + true",
         "TypeError: \"+\" is not defined for a whole number and a boolean.", {{2, 2}, {2, 3}}},
    };
    for (const auto& c : cases) {
        auto diagnostics = document_diagnostics(c.text, {});
        // A case without a message ends here, because there is no first diagnostic to read below.
        if (c.message.empty()) {
            EXPECT_TRUE(diagnostics.empty()) << c.name;
            continue;
        }
        // ASSERT leaves the test on a wrong count, so that the reads of element 0 below stay
        // within the vector.
        ASSERT_EQ(diagnostics.size(), 1u) << c.name;
        EXPECT_EQ(diagnostics[0].message, c.message) << c.name;
        EXPECT_EQ(diagnostics[0].range, c.range) << c.name << ": " << diagnostics[0].range.start.character << "-"
                                                 << diagnostics[0].range.end.character;
    }
}

// A CR LF pair is a line break and is left out, so the first range ends at 2. A CR at the end of
// the text with no LF after it is counted as a character, which gives 3. An empty text gets an
// empty range at its start.
TEST(Diagnostics, AnErrorWithoutPositionCoversTheFirstLineWithoutItsBreak) {
    ExpressionError error = error_new("no place");
    EXPECT_EQ(error_range("ab\r\ncd", error), (Range{{0, 0}, {0, 2}}));
    EXPECT_EQ(error_range("ab\r", error), (Range{{0, 0}, {0, 3}}));
    EXPECT_EQ(error_range("", error), (Range{{0, 0}, {0, 0}}));
    // A text too long to check is such an error.
    std::string long_text = "ab\r\n";
    // This makes 4 + 35000 * 2 = 70004 bytes. The first line is "ab", so the range expected below
    // ends at character 2, before the CR.
    for (int line = 0; line < 35000; ++line) long_text += "1\n";
    auto diagnostics = document_diagnostics(long_text, {});
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].message, "ValueError: The expression is too long.");
    EXPECT_EQ(diagnostics[0].range, (Range{{0, 0}, {0, 2}}));
}

// Long chains of one-operand nodes are checked on fresh stack segments, not by a recursion that
// overflows the server's stack.
TEST(Diagnostics, LongPostfixAndMemberChainsAreCheckedWithoutOverflow) {
    // Since 0! is 1 and 1! is 1, the value stays small through all 60000 steps, and neither an
    // overflow of the number nor the length of the text may produce a diagnostic.
    const std::string factorials = "0" + std::string(60000, '!');
    EXPECT_TRUE(document_diagnostics(factorials, {}).empty());
    // The mismatch sits at the plus sign, whose left operand is the whole chain of minus signs, so
    // the operand's type has to come back through 30000 nodes.
    const std::string negations = std::string(30000, '-') + "1 + true";
    ASSERT_EQ(document_diagnostics(negations, {}).size(), 1u);
}

// The thirteen window functions inside extend, at top level and in a function body: the
// check-time evaluation of constant parts leaves window calls to extend, as a run does.
TEST(Diagnostics, WindowCallsInsideExtendGetNoneAndHoverAnswers) {
    // Pairs of a column name and a window call, written as the trailing arguments of extend so
    // that the same list can be spliced into two places of the document below.
    const std::string calls =
        "\"p\", lag([v]), \"q\", lead([v], 1, 0), \"rs\", running_sum([v]), \"lo\", running_min([v]), "
        "\"hi\", running_max([v]), \"av\", running_avg([v]), \"al\", running_all([ok]), \"an\", running_any([ok]), "
        "\"n\", row_number(), \"r\", rank([v]), \"dr\", dense_rank([v], \"desc\"), \"pr\", percent_rank([v]), "
        "\"b\", ntile(2)";
    const std::string document =
        "let t = table(column(\"g\", \"a\", \"a\", \"b\"), column(\"v\", 1, 2, 3), column(\"ok\", true, false, true))\n"
        "fn windows(t: table{g: text, v: int, ok: boolean}) -> int = rowcount(extend(t, array(\"g\"), " + calls + "))\n"
        "let w = extend(t, array(\"g\"), " + calls + ")\n"
        "windows(t) + rowcount(extend(t, \"n\", row_number() * 2))";
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"all thirteen", document},
             {"row_number in a function", "fn numbered(t: table{v: int}) -> int = rowcount(extend(t, \"n\", row_number()))\n"
                                          "numbered(table(column(\"v\", 1, 2)))"},
             {"ntile in a function", "fn tiles(t: table{v: int}) -> int = rowcount(extend(t, \"q\", ntile(2)))"},
             {"row_number over a variable", "let t = table(column(\"g\", \"a\", \"b\"))\n"
                                            "rowcount(extend(t, array(\"g\"), \"n\", row_number()))"}}) {
        const std::vector<Diagnostic> diagnostics = document_diagnostics(text, {});
        EXPECT_TRUE(diagnostics.empty()) << name << ": " << (diagnostics.empty() ? "" : diagnostics[0].message);
    }
    const std::optional<Hover> hover = hover_markdown(document, 3, 0, {});
    ASSERT_TRUE(hover);
    EXPECT_EQ(hover->markdown, "script result type: `int`");
    // Outside extend the call is still refused.
    const std::vector<Diagnostic> outside = document_diagnostics("row_number() + 1", {});
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_EQ(outside[0].message, "TypeError: row_number() is only valid inside extend(), where it reads neighbouring rows.");
}

// A window call belongs to the extend it is written in: a nested extend's own calls check, and
// one in a nested filter's row expression or in a closure given to map is refused by name, at
// the call, as a run refuses it.
TEST(Diagnostics, WindowCallsStayWithTheExtendTheyAreWrittenIn) {
    const std::string table = "let t = table(column(\"v\", 5, 7, 6))\n";
    EXPECT_TRUE(document_diagnostics(table + "extend(t, \"n\", rowcount(extend(t, \"m\", row_number())))", {}).empty());
    // Here row_number() stands in the filter's table argument, not in its row expression, so it
    // still belongs to the surrounding extend and is accepted.
    EXPECT_TRUE(document_diagnostics(table + "extend(t, \"n\", rowcount(filter(take(t, row_number()), [v] > 5)))", {}).empty());
    const std::vector<DiagnosticCase> refused = {
        {"in a nested filter", table + "extend(t, \"n\", rowcount(filter(t, [v] > row_number())))",
         "TypeError: row_number() is only valid inside extend(), where it reads neighbouring rows.", {{1, 40}, {1, 50}}},
        {"in a closure given to map", table + "extend(t, \"n\", sum(map(array(1, 2), |x| x * ntile(2))))",
         "TypeError: ntile() is only valid inside extend(), where it reads neighbouring rows.", {{1, 44}, {1, 49}}},
    };
    for (const auto& c : refused) {
        const std::vector<Diagnostic> diagnostics = document_diagnostics(c.text, {});
        ASSERT_EQ(diagnostics.size(), 1u) << c.name;
        EXPECT_EQ(diagnostics[0].message, c.message) << c.name;
        EXPECT_EQ(diagnostics[0].range, c.range) << c.name << ": " << diagnostics[0].range.start.character << "-"
                                                 << diagnostics[0].range.end.character;
    }
}

// The dumped text is compared whole, so an extra member or another member order fails the test.
// Severity 1 is the protocol's number for an error.
TEST(Diagnostics, PublishedParametersHoldTheProtocolMembersOnly) {
    auto diagnostics = document_diagnostics("1 + true", {});
    EXPECT_EQ(diagnostics_params("file:///a.yolt", diagnostics).dump(),
              R"({"uri":"file:///a.yolt","diagnostics":[{"range":{"start":{"line":0,"character":2},"end":{"line":0,"character":3}},)"
              R"("severity":1,"source":"yoltrun","message":"TypeError: \"+\" is not defined for a whole number and a boolean."}]})");
    // Without diagnostics the list is sent as an empty array, which is what makes a client drop
    // the ones it shows.
    EXPECT_EQ(diagnostics_params("file:///a.yolt", {}).dump(), R"({"uri":"file:///a.yolt","diagnostics":[]})");
}

}  // namespace
}  // namespace yolt::lsp
