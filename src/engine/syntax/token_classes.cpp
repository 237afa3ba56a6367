/*
 * Sorts a token kind into one coarse class through a single switch and keeps no state. The inline
 * predicates in the header call it and compare the class they get back, so moving a kind to
 * another group here also changes what they accept as a value literal, a comparison or a binary
 * operator.
 */
#include "engine/syntax/token_classes.hpp"

namespace yolt {

TokenClass token_class(TokenKind kind) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point at
    // a kind that was added to the lexer but not classed here.
    switch (kind) {
        case TokenKind::Comment:
        case TokenKind::Whitespace: return TokenClass::Trivia;
        case TokenKind::DateTime:
        case TokenKind::Date:
        case TokenKind::Time: return TokenClass::TemporalLiteral;
        case TokenKind::Duration:
        case TokenKind::Currency:
        case TokenKind::Tonnage:
        case TokenKind::PercentLiteral:
        case TokenKind::Imaginary:
        case TokenKind::Infinity:
        case TokenKind::RadixInt:
        case TokenKind::Bytes:
        case TokenKind::HexBytes:
        case TokenKind::Number: return TokenClass::ValueLiteral;
        case TokenKind::Char: return TokenClass::CharLiteral;
        case TokenKind::String: return TokenClass::StringLiteral;
        case TokenKind::Container: return TokenClass::ContainerLiteral;
        case TokenKind::LessEqual:
        case TokenKind::GreaterEqual:
        case TokenKind::NotEqual:
        case TokenKind::Less:
        case TokenKind::Greater:
        case TokenKind::Equal: return TokenClass::Comparison;
        case TokenKind::SlashSlash:
        case TokenKind::Plus:
        case TokenKind::Minus:
        case TokenKind::Star:
        case TokenKind::Slash:
        // The percent sign used as an operator belongs here, while PercentLiteral above is a
        // value.
        case TokenKind::PercentSign: return TokenClass::Arithmetic;
        case TokenKind::Caret:
        case TokenKind::ColonColon:
        case TokenKind::Colon:
        case TokenKind::Arrow:
        case TokenKind::FatArrow:
        case TokenKind::PipeForward:
        case TokenKind::DotDotEq:
        case TokenKind::DotDot:
        case TokenKind::At:
        // Caret sits in this group and not in Arithmetic, so is_binary_operator_token answers
        // false for it.
        case TokenKind::Bang: return TokenClass::Symbol;
        case TokenKind::Bar:
        case TokenKind::Question: return TokenClass::Marker;
        case TokenKind::LParen:
        case TokenKind::RParen:
        case TokenKind::LBracket:
        case TokenKind::RBracket:
        case TokenKind::LBrace:
        case TokenKind::RBrace: return TokenClass::Bracket;
        case TokenKind::Comma:
        case TokenKind::Semicolon: return TokenClass::Separator;
        case TokenKind::Ident: return TokenClass::Identifier;
        case TokenKind::End: return TokenClass::End;
    }
    // Reached only when the value matches no case; it then gets the same class as End.
    return TokenClass::End;
}

}  // namespace yolt
