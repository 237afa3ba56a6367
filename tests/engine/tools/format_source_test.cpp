// The source formatter: house-style spacing, kept line structure, idempotence and refusals.
#include <gtest/gtest.h>

#include <string>

#include "engine/tools/format_source.hpp"

namespace yolt {
namespace {

struct FormatCase {
    const char* source;
    const char* formatted;
};

// Each case: a source and its formatted text (or the text itself when already formatted).
const FormatCase kCases[] = {
    {"x=1", "x = 1\n"},
    {"x  =  1", "x = 1\n"},
    {"f ( a ,b )", "f(a, b)\n"},
    {"if (a)", "if (a)\n"},
    {"if(a)", "if(a)\n"},
    {"x = - 1", "x = -1\n"},
    {"a -1", "a - 1\n"},
    {"T :: DECIMAL", "T::DECIMAL\n"},
    {"1 .. 5", "1..5\n"},
    {"1 ..= 5", "1..=5\n"},
    {"n !", "n!\n"},
    {"x : int", "x: int\n"},
    {"p{ x: 1 }", "p{ x: 1 }\n"},
    {"p{x: 1}", "p{x: 1}\n"},
    {"a |> f ( )", "a |> f()\n"},
    {"x[0]", "x [0]\n"},
    {"f(-1, +2)", "f(-1, +2)\n"},
    {"[1,2 ,3]", "[1, 2, 3]\n"},
    {"|x|x+1", "|x|x + 1\n"},
    {"| x | x", "| x | x\n"},
    {"a->b", "a -> b\n"},
    {"x^-2", "x ^ -2\n"},
    {"return -x", "return -x\n"},
    {"m@n", "m @ n\n"},
    {"a//b", "a // b\n"},
    {"a<>b", "a <> b\n"},
    {"x?", "x?\n"},
    {"a ;b", "a; b\n"},
    // Numbers: upper-case exponent letters become lower case; radix digits and codes stay.
    {"1E5", "1e5\n"},
    {"2.5%", "2.5%\n"},
    // An amount has no exponent: this is a number and the `%` operator.
    {"2.5E3%", "2.5e3 %\n"},
    {"0xE5", "0xE5\n"},
    {"1.5E3 EUR", "1.5e3 EUR\n"},
    // Line structure: blank-line runs shrink to one, edges are trimmed, indentation kept.
    {"a\n\n\n\nb", "a\n\nb\n"},
    {"\n\n  a\n\n\n", "  a\n"},
    {"a\n\t  b", "a\n    b\n"},
    {"\ta", "  a\n"},
    {"a   \nb  ", "a\nb\n"},
    {"a\r\nb\r\n", "a\nb\n"},
    // Comments: one space before a trailing one, trailing blanks removed, tabs inside kept.
    {"x;// note   ", "x; // note\n"},
    {"// a\tb  \nx", "// a\tb\nx\n"},
    {"\"a\tb\"  ", "\"a\tb\"\n"},
    // A sign after a comment is a binary minus.
    {"// c\n-1", "// c\n- 1\n"},
    {"let s = \"a  b\"", "let s = \"a  b\"\n"},
    {"", ""},
    {"\n\n  \n", ""},
};

TEST(FormatSource, HouseStyle) {
    for (const FormatCase& c : kCases) {
        Result<std::string> formatted = format_source(c.source);
        ASSERT_TRUE(formatted.ok()) << c.source << ": " << formatted.error().message;
        EXPECT_EQ(*formatted, c.formatted) << "source: " << c.source;
    }
}

TEST(FormatSource, FormattingTwiceChangesNothing) {
    for (const FormatCase& c : kCases) {
        Result<std::string> once = format_source(c.source);
        ASSERT_TRUE(once.ok());
        Result<std::string> twice = format_source(*once);
        ASSERT_TRUE(twice.ok()) << c.source;
        EXPECT_EQ(*twice, *once) << "source: " << c.source;
    }
}

TEST(FormatSource, WholeFileKeepsTokens) {
    const std::string source =
        "//! Module\n"
        "/// Adds.\n"
        "fn add(a:int,b:int)->int =\n"
        "\ta+b\n"
        "\n\n\n"
        "test \"adds\" do\n"
        "  expect add(1,2)==3\n"
        "end\n";
    Result<std::string> formatted = format_source(source);
    ASSERT_TRUE(formatted.ok()) << formatted.error().message;
    EXPECT_EQ(*formatted,
              "//! Module\n"
              "/// Adds.\n"
              "fn add(a: int, b: int) -> int =\n"
              "  a + b\n"
              "\n"
              "test \"adds\" do\n"
              "  expect add(1, 2) == 3\n"
              "end\n");
}

TEST(FormatSource, LexerErrorIsReturned) {
    Result<std::string> formatted = format_source("x = 1 ~ 2");
    ASSERT_FALSE(formatted.ok());
    EXPECT_NE(formatted.error().message.find("Unexpected character"), std::string::npos);
    EXPECT_TRUE(formatted.error().position.has_value());
}

TEST(FormatSource, KeywordTokens) {
    EXPECT_TRUE(is_keyword_token(Token{"match", 0, TokenKind::Ident}));
    EXPECT_TRUE(is_keyword_token(Token{"exposing", 0, TokenKind::Ident}));
    EXPECT_FALSE(is_keyword_token(Token{"fn", 0, TokenKind::Ident}));
    EXPECT_FALSE(is_keyword_token(Token{"if", 0, TokenKind::String}));
    EXPECT_EQ(expand_tabs("\ta\t"), "  a  ");
}

}  // namespace
}  // namespace yolt
