/*
 * Reads a whole cell as one literal and gives its value, or none when the tokens don't fit. The
 * text is tokenized, an optional minus is folded into the first literal, and what follows may be
 * the imaginary part of a complex number or further duration groups, joined through the language's
 * operator table. Other operators between literals aren't evaluated, so 1+2 gives none.
 */
#include "files/loading/cells/cell_literals.hpp"

#include <string>
#include <vector>

#include "engine/operators/operators.hpp"
#include "engine/syntax/lexer.hpp"
#include "engine/syntax/literal_tokens.hpp"
#include "engine/syntax/parser.hpp"
#include "engine/syntax/token_classes.hpp"

namespace yolt {
namespace {

std::optional<Value> value_of(Result<Value> result) {
    if (!result.ok()) return std::nullopt;
    return std::move(*result);
}

std::optional<Value> token_value(const Token& token) {
    switch (token.kind) {
        case TokenKind::String: {
            // An interpolated string is an expression.
            if (token.text.find("${") != std::string::npos) return std::nullopt;
            Result<std::string> text = parse_string_literal(token.text, 0);
            if (!text.ok()) return std::nullopt;
            return Value::text(std::move(*text));
        }
        case TokenKind::Char: return value_of(parse_char_literal(token.text, 0));
        // Without the deprecation warning of a container literal in source.
        case TokenKind::Container: return value_of(parse_container_literal(token.text, 0));
        case TokenKind::Ident:
            // Other names are refused. The match is case-sensitive, so True is refused too.
            if (token.text != "true" && token.text != "false") return std::nullopt;
            return Value::boolean(token.text == "true");
        default:
            if (!is_value_literal_token(token.kind)) return std::nullopt;
            return value_of(literal_token_value(token));
    }
}

// `left + right` or `left - right` by the language's operator table.
std::optional<Value> joined(const Value& left, TokenKind sign, const Value& right) {
    const BinaryOp op = sign == TokenKind::Plus ? BinaryOp::Add : BinaryOp::Sub;
    // The operator is looked up by the types of both operands; a pair that has none gives no
    // value, as does an operation that fails.
    const ResolvedOperator* resolved = find_binary_operator(op, static_type_of(left), static_type_of(right));
    if (!resolved) return std::nullopt;
    return value_of((*resolved)(left, right));
}

}  // namespace

std::optional<Value> cell_literal(std::string_view text) {
    Result<std::vector<Token>> lexed = tokenize(text, false);
    if (!lexed.ok()) return std::nullopt;
    std::vector<Token>& tokens = *lexed;
    if (!tokens.empty() && tokens.back().kind == TokenKind::End) tokens.pop_back();
    size_t next = 0;
    const bool negative = !tokens.empty() && tokens[0].kind == TokenKind::Minus;
    if (negative) ++next;
    // An empty cell and a lone minus both stop here, before a token is read.
    if (next == tokens.size()) return std::nullopt;
    std::optional<Value> value = token_value(tokens[next++]);
    // The minus goes to the first literal alone: in -3+4i it makes the 3 negative and leaves 4i as
    // it is.
    if (value && negative) value = fold_negation(*value);
    if (!value || next == tokens.size()) return value;
    const TokenKind sign = tokens[next].kind;
    // Exactly a sign and an imaginary token must remain. 3+4i passes, while 3+4i+1 goes on to the
    // duration test, which refuses it.
    if ((value->is_int() || value->is_decimal()) && next + 2 == tokens.size() &&
        (sign == TokenKind::Plus || sign == TokenKind::Minus) && tokens[next + 1].kind == TokenKind::Imaginary) {
        std::optional<Value> imaginary = token_value(tokens[next + 1]);
        if (!imaginary) return std::nullopt;
        return joined(*value, sign, *imaginary);
    }
    if (!value->is(ValueKind::Duration)) return std::nullopt;
    // Each round takes a minus and a duration: 1mo -1d starts from 1mo and subtracts 1d. A minus
    // at the end is caught before the token after it is read.
    for (; next < tokens.size(); next += 2) {
        if (tokens[next].kind != TokenKind::Minus || next + 1 == tokens.size() ||
            tokens[next + 1].kind != TokenKind::Duration)
            return std::nullopt;
        std::optional<Value> group = token_value(tokens[next + 1]);
        if (group) value = joined(*value, TokenKind::Minus, *group);
        if (!group || !value) return std::nullopt;
    }
    return value;
}

}  // namespace yolt
