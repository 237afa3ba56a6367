#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lsp/positions.hpp"

namespace yolt::lsp {
namespace {

struct OffsetCase {
    std::string text;
    size_t offset;
    Position expected;
};

TEST(Positions, OffsetsBecomeLinesAndUtf16Characters) {
    const std::vector<OffsetCase> cases = {
        {"\xC3\xA9", 2, {0, 1}},                // é: two bytes, one unit
        {"\xF0\x9F\x98\x80", 4, {0, 2}},        // above U+FFFF: two units
        {"ab\ncd", 3, {1, 0}},
        {"ab\ncd", 5, {1, 2}},
        {"ab\r\ncd", 3, {0, 3}},                // '\r' is an ordinary character
        {"ab\ncd", 99, {1, 2}},                 // clamped to the text
        {"", 0, {0, 0}},
        {"x\n\xF0\x9F\x98\x80y", 7, {1, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(offset_to_position(c.text, c.offset), c.expected) << c.text << " @" << c.offset;
}

struct PositionCase {
    std::string text;
    uint32_t line;
    uint32_t character;
    size_t expected;
};

TEST(Positions, PositionsBecomeOffsetsClampedToLinesAndText) {
    const std::vector<PositionCase> cases = {
        {"ab\ncd", 0, 99, 2},  // past the line's end: on its '\n'
        {"ab\ncd", 5, 0, 3},   // past the last line: the last line
        {"ab\ncd", 1, 1, 4},
        {"ab\ncd", 1, 9, 5},
        {"ab\n", 3, 0, 3},     // a final '\n' starts an empty last line
        {"", 4, 4, 0},
        {"\xF0\x9F\x98\x80x", 0, 1, 4},  // inside a surrogate pair: after the character
        {"\xF0\x9F\x98\x80x", 0, 2, 4},
        {"\xC3\xA9x", 0, 1, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(position_to_offset(c.text, c.line, c.character), c.expected) << c.text << " " << c.line << ":" << c.character;
    }
}

TEST(Positions, InterpolatedPartsGiveTheirTokensBeforeTheStringAtDocumentOffsets) {
    const std::string text = "let s = \"a${ len(x) }b\"\n// note";
    auto tokens = document_tokens(text);
    ASSERT_TRUE(tokens.ok());
    std::vector<std::pair<std::string, uint64_t>> seen;
    for (const auto& token : *tokens) seen.emplace_back(token.text, token.offset);
    const std::vector<std::pair<std::string, uint64_t>> expected = {
        {"let", 0}, {"s", 4}, {"=", 6}, {"len", 13}, {"(", 16}, {"x", 17}, {")", 18}, {"\"a${ len(x) }b\"", 8},
    };
    EXPECT_EQ(seen, expected);
    for (const auto& [token_text, offset] : seen) EXPECT_EQ(text.substr(offset, token_text.size()), token_text);
}

TEST(Positions, AStringWithoutInterpolationOrWithAnEscapedDollarStaysOneToken) {
    for (std::string text : {"\"plain ${\"", "\"\\${x}\"", "\"${ }\""}) {
        auto tokens = document_tokens(text);
        ASSERT_TRUE(tokens.ok()) << text;
        ASSERT_EQ(tokens->size(), 1u) << text;
    }
}

}  // namespace
}  // namespace yolt::lsp
