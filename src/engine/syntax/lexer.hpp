#pragma once
// Tokens and the hand-written scanner that produces them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// Numbered 0-51; the numbering is part of the token contract (kinds 2-16 are the literal
// kinds, tested as a range by the parser), and `kTokenKindNames` follows it.
enum class TokenKind : uint8_t {
    Comment,
    Whitespace,
    DateTime,
    Date,
    Time,
    Duration,
    Currency,
    Tonnage,
    PercentLiteral,
    Imaginary,
    Infinity,
    String,
    Char,
    RadixInt,
    Bytes,
    HexBytes,
    Number,
    Caret,
    ColonColon,
    Colon,
    Arrow,
    FatArrow,
    PipeForward,
    Bar,
    DotDotEq,
    DotDot,
    At,
    Bang,
    SlashSlash,
    LessEqual,
    GreaterEqual,
    NotEqual,
    Less,
    Greater,
    Equal,
    Plus,
    Minus,
    Star,
    Slash,
    PercentSign,
    LParen,
    RParen,
    LBracket,
    RBracket,
    LBrace,
    RBrace,
    Comma,
    Semicolon,
    Question,
    Container,
    Ident,
    End,
};
inline constexpr int kTokenKindCount = 52;
std::string_view token_kind_name(TokenKind kind);
inline bool is_literal_kind(TokenKind kind) {
    return kind >= TokenKind::DateTime && kind <= TokenKind::Number;
}

struct Token {
    std::string text;
    uint64_t offset = 0;
    TokenKind kind = TokenKind::End;
};

// The whole source as tokens, ending with the End token. Comments are dropped unless kept.
Result<std::vector<Token>> tokenize(std::string_view source, bool keep_comments);

}  // namespace yolt
