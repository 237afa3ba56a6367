/*
 * Runs tokenize() on short sources and compares the outcome with hand-written tables. One table
 * holds sources that must succeed: actual and expected tokens are both rendered as text, so kind,
 * offset and spelling are compared together. The other holds sources that must fail, with the
 * exact message and byte offset. A last test pins some kind names, the number of the End kind and
 * the literal test for a few kinds. The tests share no state and can run in any order.
 */
#include "engine/syntax/lexer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ground/quoting.hpp"

namespace yolt {
namespace {

using K = TokenKind;

// The text is the exact slice of the source, and the offset counts bytes, not characters. In
// "a\xC2\xA0" "b" the second identifier is at 3, because U+00A0 takes two bytes.
struct Expected {
    K kind;
    std::string text;
    uint64_t offset;
};

// One source with the tokens it must give.
struct TokensCase {
    std::string source;
    std::vector<Expected> tokens;  // without the End token
    // Rows without a third value drop comments, so a row that expects K::Comment has to set this
    // to true.
    bool keep_comments = false;
};

// Puts all tokens on one line for comparison and for failure messages. The text is quoted, so tabs
// or odd bytes inside a token stay visible.
std::string show(const std::vector<Token>& tokens) {
    std::string out;
    for (const Token& t : tokens) out += std::string(token_kind_name(t.kind)) + "@" + std::to_string(t.offset) + quote_text(t.text) + " ";
    return out;
}

// Each row is scanned once with its own comment setting, and the complete token list has to match,
// not just its beginning.
TEST(Lexer, TokenTables) {
    // Many rows come in pairs around a boundary. "5 USD" is one Currency token, but "5 USDX" and
    // "5 ABC" split into Number and Ident. "5 % 3" has a PercentSign, while "5%3" starts with the
    // literal "5%". In "1...5" the dots divide as ".." at 1 and ".5" at 3. With comments kept, "x;
    // // after" gives a Comment, yet "x // y" gives SlashSlash, because there the slashes follow
    // neither a line start nor a semicolon.
    const std::vector<TokensCase> cases = {
        {"", {}},
        {" \n\t\r\n ", {}},
        {"1..5", {{K::Number, "1", 0}, {K::DotDot, "..", 1}, {K::Number, "5", 3}}},
        {"1...5", {{K::Number, "1", 0}, {K::DotDot, "..", 1}, {K::Number, ".5", 3}}},
        {"1..=5", {{K::Number, "1", 0}, {K::DotDotEq, "..=", 1}, {K::Number, "5", 4}}},
        {"5.", {{K::Number, "5.", 0}}},
        {"1_000 1.5e3 .5 1.e5 1e+", {{K::Number, "1_000", 0}, {K::Number, "1.5e3", 6}, {K::Number, ".5", 12},
                                      {K::Number, "1.e5", 15}, {K::Number, "1", 20}, {K::Ident, "e", 21},
                                      {K::Plus, "+", 22}}},
        {"0x_1", {{K::Number, "0", 0}, {K::Ident, "x_1", 1}}},
        {"0b102", {{K::RadixInt, "0b10", 0}, {K::Number, "2", 4}}},
        {"0xFF 0o17 0B1_0", {{K::RadixInt, "0xFF", 0}, {K::RadixInt, "0o17", 5}, {K::RadixInt, "0B1_0", 10}}},
        {"5d_", {{K::Duration, "5d", 0}, {K::Ident, "_", 2}}},
        {"$5 5 USD $1_000.50", {{K::Currency, "$5", 0}, {K::Currency, "5 USD", 3}, {K::Currency, "$1_000.50", 9}}},
        {"5 USDX", {{K::Number, "5", 0}, {K::Ident, "USDX", 2}}},
        {"5 ABC", {{K::Number, "5", 0}, {K::Ident, "ABC", 2}}},
        {"5\t EUR+", {{K::Currency, "5\t EUR", 0}, {K::Plus, "+", 6}}},
        {"5t 5% 5i 5s,5min", {{K::Tonnage, "5t", 0}, {K::PercentLiteral, "5%", 3}, {K::Imaginary, "5i", 6},
                               {K::Duration, "5s", 9}, {K::Comma, ",", 11}, {K::Duration, "5min", 12}}},
        // Groups separated by blanks or tabs join into one duration.
        {"5s 5min 5", {{K::Duration, "5s 5min", 0}, {K::Number, "5", 8}}},
        {"1h 30min", {{K::Duration, "1h 30min", 0}}},
        {"1h\t30min 2", {{K::Duration, "1h\t30min", 0}, {K::Number, "2", 9}}},
        {"3\xC2\xB5s,5mo,5ms,5mins", {{K::Duration, "3\xC2\xB5s", 0}, {K::Comma, ",", 4}, {K::Duration, "5mo", 5},
                                    {K::Comma, ",", 8}, {K::Duration, "5ms", 9}, {K::Comma, ",", 12},
                                    {K::Duration, "5min", 13}, {K::Ident, "s", 17}}},
        {"5m", {{K::Number, "5", 0}, {K::Ident, "m", 1}}},
        {"5 % 3", {{K::Number, "5", 0}, {K::PercentSign, "%", 2}, {K::Number, "3", 4}}},
        {"5%3", {{K::PercentLiteral, "5%", 0}, {K::Number, "3", 2}}},
        {"5.t", {{K::Tonnage, "5.t", 0}}},
        {"a != b", {{K::Ident, "a", 0}, {K::NotEqual, "!=", 2}, {K::Ident, "b", 5}}},
        {"a <> b", {{K::Ident, "a", 0}, {K::NotEqual, "<>", 2}, {K::Ident, "b", 5}}},
        {"a = b == c", {{K::Ident, "a", 0}, {K::Equal, "=", 2}, {K::Ident, "b", 4}, {K::Equal, "==", 6}, {K::Ident, "c", 9}}},
        {"=> -> |> | ! :: : ^ @ ? ;", {{K::FatArrow, "=>", 0}, {K::Arrow, "->", 3}, {K::PipeForward, "|>", 6},
                                      {K::Bar, "|", 9}, {K::Bang, "!", 11}, {K::ColonColon, "::", 13},
                                      {K::Colon, ":", 16}, {K::Caret, "^", 18}, {K::At, "@", 20},
                                      {K::Question, "?", 22}, {K::Semicolon, ";", 24}}},
        {"<= >= < > + - * / ( ) [ ] { } ,",
         {{K::LessEqual, "<=", 0}, {K::GreaterEqual, ">=", 3}, {K::Less, "<", 6}, {K::Greater, ">", 8},
          {K::Plus, "+", 10}, {K::Minus, "-", 12}, {K::Star, "*", 14}, {K::Slash, "/", 16}, {K::LParen, "(", 18},
          {K::RParen, ")", 20}, {K::LBracket, "[", 22}, {K::RBracket, "]", 24}, {K::LBrace, "{", 26},
          {K::RBrace, "}", 28}, {K::Comma, ",", 30}}},
        {"// note\nx", {{K::Ident, "x", 8}}},
        {"// note\n  // more\nx; // after\n", {{K::Comment, "// note", 0}, {K::Comment, "// more", 10},
                                               {K::Ident, "x", 18}, {K::Semicolon, ";", 19},
                                               {K::Comment, "// after", 21}}, true},
        {"  // lead", {{K::Comment, "// lead", 2}}, true},
        {"x // y", {{K::Ident, "x", 0}, {K::SlashSlash, "//", 2}, {K::Ident, "y", 5}}, true},
        {"x//y\n//z\r\ny", {{K::Ident, "x", 0}, {K::SlashSlash, "//", 1}, {K::Ident, "y", 3},
                            {K::Comment, "//z", 5}, {K::Ident, "y", 10}}, true},
        {"2024-01-15 10:30", {{K::DateTime, "2024-01-15 10:30", 0}}},
        {"2024-01-15 10:30:15.123456789", {{K::DateTime, "2024-01-15 10:30:15.123456789", 0}}},
        {"2024-01-15 24:00", {{K::Date, "2024-01-15", 0}, {K::Time, "24:00", 11}}},
        {"2024-02-30", {{K::Date, "2024-02-30", 0}}},
        {"10:30 23:59:60", {{K::Time, "10:30", 0}, {K::Time, "23:59:60", 6}}},
        {"TQNU1234562 tqnu1234562", {{K::Container, "TQNU1234562", 0}, {K::Container, "tqnu1234562", 12}}},
        {"TQNU12345620 TQNU1234562x TQNU1234562_", {{K::Ident, "TQNU12345620", 0}, {K::Ident, "TQNU1234562x", 13},
                                                    {K::Ident, "TQNU1234562_", 26}}},
        {"b\"0101\" x\"00FF\" b\"\"", {{K::Bytes, "b\"0101\"", 0}, {K::HexBytes, "x\"00FF\"", 8}, {K::Bytes, "b\"\"", 16}}},
        {"\"a \\\"q\\\" $x\"", {{K::String, "\"a \\\"q\\\" $x\"", 0}}},
        {"'a' '\\'' '\\u{41}' '\xC3\xA9'", {{K::Char, "'a'", 0}, {K::Char, "'\\''", 4}, {K::Char, "'\\u{41}'", 9},
                                           {K::Char, "'\xC3\xA9'", 18}}},
        {"\xE2\x88\x9E", {{K::Infinity, "\xE2\x88\x9E", 0}}},
        // Unicode white space separates tokens, U+0085 included.
        {"a\xC2\xA0" "b\xE3\x80\x80" "c\xC2\x85" "d", {{K::Ident, "a", 0}, {K::Ident, "b", 3}, {K::Ident, "c", 7},
                                                   {K::Ident, "d", 10}}},
    };
    for (const TokensCase& c : cases) {
        auto result = tokenize(c.source, c.keep_comments);
        // Fatal, because the tokens of a failed result must not be read below. A token mismatch is
        // not fatal, so the remaining rows still run.
        ASSERT_TRUE(result.ok()) << quote_text(c.source) << ": " << result.error().message;
        std::vector<Token> expected;
        // The fields change order here: Expected is written kind first, Token takes text, offset
        // and then kind.
        for (const Expected& e : c.tokens) expected.push_back(Token{e.text, e.offset, e.kind});
        // Added for each row, so an empty row still demands one End token with no text at the end
        // of the source.
        expected.push_back(Token{"", c.source.size(), K::End});
        EXPECT_EQ(show(*result), show(expected)) << quote_text(c.source);
    }
}

// The source is a std::string so that a row can contain a NUL byte, as the one built with an
// explicit length of 2 does.
struct ErrorCase {
    std::string source;
    std::string message;
    size_t offset;
};

TEST(Lexer, ErrorTables) {
    // Rows with this message expect the offset of the underscore, not of the number. In "x + 1__0"
    // the number starts at 4 and the error is at 5.
    const std::string separator = "A '_' separator must sit between two digits.";
    // Quoted literals that never close properly are reported at their opening quote: "'ab'" fails
    // at 0, since a Char holds one character. Other errors come after valid tokens, which are then
    // lost: in "2024-01-1" followed by an Arabic-Indic digit, nine bytes are scanned before the
    // error at 9. U+200B is no white space and appears in the message as an escape, because it
    // would be invisible.
    const std::vector<ErrorCase> cases = {
        {"1_", separator, 1},
        {"x + 1__0", separator, 5},
        {"$5_", separator, 2},
        {"0x1_", separator, 3},
        {"1._", separator, 2},
        {"$", "Unexpected character '$'.", 0},
        {"a . b", "Unexpected character '.'.", 2},
        {"#", "Unexpected character '#'.", 0},
        {"x = \xC3\xA9", "Unexpected character '\xC3\xA9'.", 4},
        {"'ab'", "Unexpected character '\\''.", 0},
        {"'\\u{41'", "Unexpected character '\\''.", 0},
        {"\"open", "Unexpected character '\"'.", 0},
        {"\\", "Unexpected character '\\\\'.", 0},
        {std::string("a\0", 2), "Unexpected character '\\0'.", 1},
        {"x\xE2\x80\x8B", "Unexpected character '\\u{200b}'.", 1},
        // Digits outside ASCII are no numbers: Arabic-Indic 5, Devanagari 1, full-width 3.
        {"\xD9\xA5", "Unexpected character '\xD9\xA5'.", 0},
        {"x = \xE0\xA5\xA7", "Unexpected character '\xE0\xA5\xA7'.", 4},
        {"1\xEF\xBC\x93", "Unexpected character '\xEF\xBC\x93'.", 1},
        {"2024-01-1\xD9\xA5", "Unexpected character '\xD9\xA5'.", 9},
    };
    for (const ErrorCase& c : cases) {
        auto result = tokenize(c.source, false);
        // Fatal, because error() is read next; the tokens are printed to show what the source was
        // taken for.
        ASSERT_FALSE(result.ok()) << quote_text(c.source) << " lexed as " << show(*result);
        EXPECT_EQ(result.error().message, c.message) << quote_text(c.source);
        // The position is optional, and an empty one differs from every offset, so a missing
        // position fails even in the rows that expect 0.
        EXPECT_EQ(result.error().position, c.offset) << quote_text(c.source);
        // Errors from scanning carry no category, unlike some errors from converting a literal.
        EXPECT_FALSE(result.error().category.has_value()) << quote_text(c.source);
    }
}

TEST(Lexer, KindNamesFollowTheEnum) {
    EXPECT_EQ(token_kind_name(K::Comment), "Comment");
    EXPECT_EQ(token_kind_name(K::Number), "Number");
    EXPECT_EQ(token_kind_name(K::Container), "Container");
    EXPECT_EQ(token_kind_name(K::End), "End");
    // Pins the number as well as the name, so a kind inserted before End without an explicit value
    // is noticed here.
    EXPECT_EQ(static_cast<int>(K::End), 51);
    // Samples both sides of the literal test: two kinds that hold a value and one operator.
    EXPECT_TRUE(is_literal_kind(K::DateTime) && is_literal_kind(K::Number) && !is_literal_kind(K::Caret));
}

}  // namespace
}  // namespace yolt
