/*
 * Reformats source by printing its tokens again with new white space between them. Line breaks and
 * indentation come from the source, with tabs expanded and runs of blank lines shortened, while
 * the spacing inside a line follows from the neighbouring token kinds. Token texts change only in
 * exponent letters and in white space at the end of comments. The result is then tokenized again
 * and compared with what was meant to be printed, and a difference gives an error instead of text.
 */
#include "engine/tools/format_source.hpp"

#include <array>
#include <utility>
#include <vector>

#include "engine/syntax/token_classes.hpp"

namespace yolt {

namespace {

// These words reach the formatter as Ident tokens. Listing one has two effects: a parenthesis
// after it keeps its gap, unlike a call's, and a plus or minus after it counts as a sign.
constexpr std::array<std::string_view, 27> kLayoutKeywords = {
    "if",    "or",    "in",    "is",    "do",     "as",     "and",      "not",      "try",
    "end",   "let",   "mut",   "any",   "for",    "then",   "else",     "many",     "match",
    "const", "where", "catch", "return", "expect", "import", "requires", "supports", "exposing",
};

bool is_one_of(TokenKind kind, std::initializer_list<TokenKind> kinds) {
    for (TokenKind candidate : kinds) {
        if (candidate == kind) return true;
    }
    return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_number_kind(TokenKind kind) {
    return is_one_of(kind, {TokenKind::Number, TokenKind::Currency, TokenKind::Tonnage, TokenKind::PercentLiteral,
                            TokenKind::Imaginary});
}

// An upper-case exponent letter stands after a digit (or the point or a separator of the
// mantissa) and before the exponent's digits; the letters of a currency code never do.
std::string lower_exponent(std::string_view text) {
    std::string out(text);
    for (size_t index = 1; index < out.size(); ++index) {
        if (out[index] != 'E') continue;
        const char before = out[index - 1];
        if (!is_digit(before) && before != '.' && before != '_') continue;
        size_t digits = index + 1;
        if (digits < out.size() && (out[digits] == '+' || out[digits] == '-')) ++digits;
        // A digit must follow, after an optional sign. "1.5E-3" becomes "1.5e-3", but in "5EUR"
        // the E is followed by U and stays.
        if (digits < out.size() && is_digit(out[digits])) out[index] = 'e';
    }
    return out;
}

std::string_view trim_trailing_whitespace(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        const char c = text[end - 1];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
            --end;
            continue;
        }
        // Unicode white space that can end a comment: NBSP, the U+2000 block, U+3000 and friends.
        if (end >= 2 && static_cast<unsigned char>(text[end - 2]) == 0xC2 &&
            (static_cast<unsigned char>(text[end - 1]) == 0xA0 || static_cast<unsigned char>(text[end - 1]) == 0x85)) {
            end -= 2;
            continue;
        }
        if (end >= 3) {
            const auto b0 = static_cast<unsigned char>(text[end - 3]);
            const auto b1 = static_cast<unsigned char>(text[end - 2]);
            const auto b2 = static_cast<unsigned char>(text[end - 1]);
            // UTF-8 forms of U+2000 to U+200A, U+2028, U+2029 and U+202F. The zero-width space
            // U+200B lies just past the range and is kept.
            const bool space_block = b0 == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF);
            const bool other = (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) || (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) ||
                               (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80);
            if (space_block || other) {
                end -= 3;
                continue;
            }
        }
        break;
    }
    return text.substr(0, end);
}

std::string printed_text(const Token& token) {
    if (token.kind == TokenKind::Comment) return std::string(trim_trailing_whitespace(token.text));
    if (is_number_kind(token.kind)) return lower_exponent(token.text);
    return token.text;
}

// The separator between two tokens of one line, by the first rule that applies.
std::string_view same_line_separator(const Token& prev, const Token& cur, bool prev_is_sign, bool gap_empty) {
    // Where a rule returns this, the source decides whether there is a space, but a wider gap
    // still shrinks to one.
    const std::string_view keep = gap_empty ? "" : " ";
    const TokenKind p = prev.kind;
    const TokenKind c = cur.kind;
    if (c == TokenKind::Comment) return " ";
    if (is_one_of(p, {TokenKind::ColonColon, TokenKind::DotDotEq, TokenKind::DotDot})) return "";
    if (is_one_of(c, {TokenKind::ColonColon, TokenKind::Colon, TokenKind::DotDotEq, TokenKind::DotDot, TokenKind::Bang,
                      TokenKind::RParen, TokenKind::RBracket, TokenKind::Comma, TokenKind::Semicolon,
                      TokenKind::Question}))
        return "";
    if (p == TokenKind::LParen || p == TokenKind::LBracket) return "";
    // Has to come before the operator rule below, which would put a space between a sign and its
    // operand.
    if (prev_is_sign) return "";
    if (is_one_of(p, {TokenKind::Comma, TokenKind::Semicolon, TokenKind::Colon})) return " ";
    if (p == TokenKind::LBrace || c == TokenKind::LBrace || c == TokenKind::RBrace || c == TokenKind::Bar ||
        p == TokenKind::Bar)
        return keep;
    if (is_binary_operator_token(p)) return " ";
    if (is_one_of(p, {TokenKind::Caret, TokenKind::Arrow, TokenKind::FatArrow, TokenKind::PipeForward, TokenKind::At}))
        return " ";
    if (c != TokenKind::LParen) return " ";
    if (p != TokenKind::Ident) return keep;
    if (is_keyword_token(prev)) return keep;
    // Only a plain name is pulled against its parenthesis: `f (x)` becomes `f(x)`, while `if (x)`
    // and `if(x)` both stay as they are.
    return "";
}

// Whether `cur`, a `+` or `-`, stands as a prefix sign after `prev` (null for the first token).
bool is_sign(const Token* prev, const Token& cur) {
    if (cur.kind != TokenKind::Plus && cur.kind != TokenKind::Minus) return false;
    if (prev == nullptr) return true;
    if (is_binary_operator_token(prev->kind)) return true;
    if (is_one_of(prev->kind, {TokenKind::Caret, TokenKind::Colon, TokenKind::Arrow, TokenKind::FatArrow,
                               TokenKind::PipeForward, TokenKind::Bar, TokenKind::DotDotEq, TokenKind::DotDot,
                               TokenKind::At, TokenKind::LParen, TokenKind::LBracket, TokenKind::LBrace,
                               TokenKind::Comma, TokenKind::Semicolon}))
        return true;
    // After a keyword an operand must start, so the minus in `return -1` is a sign. After a name,
    // a number or a closing parenthesis it is binary, as in `a - 1`.
    return is_keyword_token(*prev);
}

using TokenSignature = std::vector<std::pair<TokenKind, std::string>>;

}  // namespace

std::string expand_tabs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // A tab is two spaces whatever its column, with no alignment to tab stops.
        if (c == '\t') {
            out += "  ";
        } else {
            out += c;
        }
    }
    return out;
}

bool is_keyword_token(const Token& token) {
    if (token.kind != TokenKind::Ident) return false;
    for (std::string_view word : kLayoutKeywords) {
        if (token.text == word) return true;
    }
    return false;
}

Result<std::string> format_source(std::string_view source) {
    // Of the text between two tokens only white space is written back, so comments have to arrive
    // as tokens to survive.
    std::vector<Token> tokens = TRY(tokenize(source, true));
    tokens.pop_back();  // End

    std::string out;
    out.reserve(source.size());
    TokenSignature expected;
    expected.reserve(tokens.size());
    const Token* prev = nullptr;
    bool prev_is_sign = false;
    for (const Token& cur : tokens) {
        if (prev == nullptr) {
            // Only the first token's own line is looked at, so blank lines at the top of the
            // source disappear.
            const std::string_view before = source.substr(0, cur.offset);
            const size_t newline = before.rfind('\n');
            out += expand_tabs(newline == std::string_view::npos ? before : before.substr(newline + 1));
        } else {
            // Measured with the token's source text, not its printed text, which can be shorter
            // for a comment.
            const size_t gap_start = prev->offset + prev->text.size();
            const std::string_view gap = source.substr(gap_start, cur.offset - gap_start);
            size_t newlines = 0;
            for (char c : gap) newlines += c == '\n' ? 1 : 0;
            if (newlines > 0) {
                // Two line breaks make one blank line, so five in a row come out as two. White
                // space at line ends goes too, since only what follows the last break is kept.
                out.append(newlines > 2 ? 2 : newlines, '\n');
                out += expand_tabs(gap.substr(gap.rfind('\n') + 1));
            } else {
                out += same_line_separator(*prev, cur, prev_is_sign, gap.empty());
            }
        }
        std::string text = printed_text(cur);
        out += text;
        expected.emplace_back(cur.kind, std::move(text));
        // Worked out before prev moves on, because the sign test needs the token before cur. The
        // next round reads it when it spaces the operand.
        prev_is_sign = is_sign(prev, cur);
        prev = &cur;
    }
    // Source without tokens gives an empty result, not a lone line break.
    if (!out.empty()) out += '\n';

    // Guards against spacing that changes meaning, such as two tokens fusing once the gap between
    // them is gone. The token count, each kind and each text must agree.
    std::vector<Token> reread = TRY(tokenize(out, true));
    reread.pop_back();
    bool same = reread.size() == expected.size();
    for (size_t index = 0; same && index < reread.size(); ++index) {
        same = reread[index].kind == expected[index].first &&
               trim_trailing_whitespace(reread[index].text) == expected[index].second;
    }
    if (!same) return error_new(std::string(kFormatRefusedMessage));
    return out;
}

}  // namespace yolt
