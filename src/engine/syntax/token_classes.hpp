#pragma once
// The classes of the lexer's token kinds: one table that the literal reader, the formatter and
// the REPL's input colouring read instead of listing kinds themselves.
#include <cstdint>

#include "engine/syntax/lexer.hpp"

namespace yolt {

enum class TokenClass : uint8_t {
    Trivia,            // comments and whitespace
    TemporalLiteral,   // dates, times of day, date-times
    ValueLiteral,      // durations, amounts, numbers, radix ints, bitstrings, blobs, infinity
    CharLiteral,
    StringLiteral,
    ContainerLiteral,
    Comparison,        // <= >= != < > =
    Arithmetic,        // // + - * / %
    Symbol,            // ^ :: : -> => |> ..= .. @ !
    Marker,            // the closure bar and `?`
    Bracket,           // ( ) [ ] { }
    Separator,         // , ;
    Identifier,
    End,
};

TokenClass token_class(TokenKind kind);

// A literal that `literal_token_value` reads: temporal, value and container literals.
inline bool is_value_literal_token(TokenKind kind) {
    const TokenClass token = token_class(kind);
    return token == TokenClass::TemporalLiteral || token == TokenClass::ValueLiteral ||
           token == TokenClass::ContainerLiteral;
}

inline bool is_comparison_token(TokenKind kind) { return token_class(kind) == TokenClass::Comparison; }
inline bool is_binary_operator_token(TokenKind kind) {
    const TokenClass token = token_class(kind);
    return token == TokenClass::Comparison || token == TokenClass::Arithmetic;
}

}  // namespace yolt
