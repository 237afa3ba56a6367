// Parser frame: entry points, token cursor, the statement loop, test blocks and name checks.
#include "engine/syntax/parser.hpp"

#include "engine/ground/quoting.hpp"

#include <array>

#include <fmt/format.h>

namespace yolt {

namespace {

// Names that check_not_reserved refuses, compared case-sensitively, so `Let` passes. Other words
// the parser reacts to, such as `do`, `end`, `test`, `expect` and `catch`, are absent and so pass
// that check as names; they are recognised by where they stand.
constexpr std::array<std::string_view, 15> kReservedWords = {
    "let", "mut", "try", "fn", "if", "struct", "import", "const",
    "match", "false", "enum", "impl", "then", "else", "true",
};

// `let NAME {` or `let NAME ,`: a destructuring let.
bool at_destructuring_let(const Parser& parser) {
    // peek_token clamps at End, so looking two tokens ahead needs no length check. `let x = 1` has
    // `=` as its third token and is left to parse_statement.
    if (!at_keyword(parser, "let") || peek_token(parser, 1).kind != TokenKind::Ident) return false;
    TokenKind after = peek_token(parser, 2).kind;
    return after == TokenKind::LBrace || after == TokenKind::Comma;
}

// The first three advances are unchecked: parse_program calls this only after seeing `test`, a
// string and `do`. The references they return point into parser.tokens, so that vector must not
// grow while a block is being parsed.
Result<TestBlock> parse_test_block(Parser& parser) {
    const Token& test = advance_token(parser);
    const Token& name_token = advance_token(parser);
    std::string name = TRY(parse_string_literal(name_token.text, name_token.offset));
    advance_token(parser);  // do
    TestBlock block{std::move(name), {}, test.offset};
    while (!at_keyword(parser, "end")) {
        // Tested before an item is parsed, so an unclosed block is reported by name at its `test`
        // word and not as a failed expression at the end of the input.
        if (parser.current().kind == TokenKind::End) {
            return error_new(fmt::format("The test {} needs an 'end'.", quote_text(block.name)), test.offset);
        }
        if (at_destructuring_let(parser)) {
            std::vector<Stmt> lets = TRY(parse_let(parser));
            for (auto& stmt : lets) block.items.push_back(TestItem{std::get<Stmt::Let>(std::move(stmt.node))});
        } else if (at_keyword(parser, "expect")) {
            const Token& expect = advance_token(parser);
            // The check keeps its source text beside the tree. The slice runs from the first token
            // of the expression to the end of the last consumed one, so `expect a + b;` stores `a
            // + b` without the semicolon.
            uint64_t start = parser.current().offset;
            ExprPtr expr = TRY(parse_expression(parser));
            std::string text(source_between(parser, start, previous_token_end(parser)));
            block.items.push_back(TestItem{TestItem::Expect{std::move(expr), std::move(text), expect.offset}});
        } else {
            uint64_t start = parser.current().offset;
            Stmt stmt = TRY(parse_statement(parser));
            // A bare expression is a check too. It has no `expect` word to point at, so its own
            // start serves as the position.
            if (auto* expression = std::get_if<Stmt::Expression>(&stmt.node)) {
                std::string text(source_between(parser, start, previous_token_end(parser)));
                block.items.push_back(TestItem{TestItem::Expect{std::move(expression->expr), std::move(text), start}});
            } else if (auto* let = std::get_if<Stmt::Let>(&stmt.node)) {
                block.items.push_back(TestItem{std::move(*let)});
            } else {
                // The statement has already been consumed, so the error stands at its last token.
                return error_new("A test holds only 'let' bindings, 'expect' lines and checks.",
                                 parser.tokens[parser.pos - 1].offset);
            }
        }
        // The semicolon is optional and no newline is required either; the next item starts
        // wherever the previous parse stopped.
        if (parser.current().kind == TokenKind::Semicolon) advance_token(parser);
    }
    advance_token(parser);  // end
    return block;
}

}  // namespace

// ---- Checks and messages ----

std::string ascii_lower(std::string_view text) {
    // Works on bytes and ignores the locale: bytes outside A to Z, including those of multi-byte
    // UTF-8 characters, stay as they are and the length never changes.
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool starts_with_ascii_capital(std::string_view text) { return !text.empty() && text[0] >= 'A' && text[0] <= 'Z'; }

bool is_reserved_word(std::string_view text) {
    for (std::string_view word : kReservedWords) {
        if (word == text) return true;
    }
    return false;
}

Status check_not_reserved(const Token& token, std::string_view role) {
    if (!is_reserved_word(token.text)) return {};
    return error_new(fmt::format("{} is a reserved word and can't be used as {}.", quote_text(token.text), role),
                     token.offset);
}

Status check_capitalized(const Token& token, std::string_view kind_word) {
    if (starts_with_ascii_capital(token.text)) return {};
    std::string suggestion = token.text;
    // Only a first letter from a to z can be raised for the suggestion: `point` gives `Point`.
    if (!suggestion.empty() && suggestion[0] >= 'a' && suggestion[0] <= 'z') {
        suggestion[0] = static_cast<char>(suggestion[0] - 'a' + 'A');
    }
    return error_new(fmt::format("{} names must start with an uppercase letter: use {} instead of {}.", kind_word,
                                 quote_text(suggestion), quote_text(token.text)),
                     token.offset);
}

ExpressionError nested_too_deeply(uint64_t offset) { return error_new("The expression is nested too deeply.", offset); }

// ---- Token cursor ----

const Token& peek_token(const Parser& parser, size_t k) {
    // The subtraction needs at least one token, which the closing End provides. With 5 tokens, pos
    // 3 and k 4, the index is min(7, 4) = 4, the End token.
    size_t index = std::min(parser.pos + k, parser.tokens.size() - 1);
    return parser.tokens[index];
}

const Token& peek_next_token(const Parser& parser) { return peek_token(parser, 1); }

const Token& advance_token(Parser& parser) {
    const Token& token = parser.tokens[parser.pos];
    // At End the position stays put and the same token comes back on each call, so a loop that
    // advances must test for End itself or it won't finish.
    if (parser.pos + 1 < parser.tokens.size()) ++parser.pos;
    return token;
}

bool accept_comma(Parser& parser) {
    if (parser.current().kind != TokenKind::Comma) return false;
    advance_token(parser);
    return true;
}

// Answers a copy, unlike advance_token, so callers may move the text out of it without touching
// the token list. On a mismatch nothing is consumed.
Result<Token> expect_token(Parser& parser, TokenKind kind, std::string_view what) {
    if (parser.current().kind != kind) return error_new(fmt::format("Expected {}.", what), parser.current().offset);
    return advance_token(parser);
}

bool at_keyword(const Parser& parser, std::string_view word) {
    const Token& token = parser.current();
    // Keywords are ordinary identifier tokens, so the kind is tested as well as the text; a token
    // of another kind with the same text doesn't match.
    return token.kind == TokenKind::Ident && token.text == word;
}

bool accept_keyword(Parser& parser, std::string_view word) {
    if (!at_keyword(parser, word)) return false;
    advance_token(parser);
    return true;
}

Result<Token> expect_keyword(Parser& parser, std::string_view keyword, std::string_view description) {
    if (at_keyword(parser, keyword)) return advance_token(parser);
    return error_new(fmt::format("Expected \"{}\" {}.", keyword, description), parser.current().offset);
}

// Offsets count from the enclosing text, so base is subtracted first. With base 10 and a source of
// 6 bytes, 12 to 20 becomes 2 to 6 after clamping. A reversed or outside span gives an empty view.
// The view points into parser.source and must not outlive it.
std::string_view source_between(const Parser& parser, uint64_t begin, uint64_t end) {
    if (begin < parser.base || end < begin) return {};
    uint64_t from = begin - parser.base;
    uint64_t to = std::min<uint64_t>(end - parser.base, parser.source.size());
    if (from >= to) return {};
    return std::string_view(parser.source).substr(from, to - from);
}

uint64_t previous_token_end(const Parser& parser) {
    if (parser.pos == 0) return parser.base;
    const Token& previous = parser.tokens[parser.pos - 1];
    return previous.offset + previous.text.size();
}

bool newline_before_token(const Parser& parser) {
    if (parser.pos == 0) return false;
    // Looks at the raw gap between the two tokens. Comments are dropped from the token list but
    // remain in this gap, so a newline belonging to one counts.
    return source_between(parser, previous_token_end(parser), parser.current().offset).find('\n') !=
           std::string_view::npos;
}

// ---- Entry points ----

Result<Parser> new_parser(std::string_view source) {
    Parser parser;
    parser.tokens = TRY(tokenize(source, false));
    parser.source = std::string(source);
    return parser;
}

Result<std::vector<Stmt>> parse_program(Parser& parser) {
    if (parser.current().kind == TokenKind::End) return error_new("Enter an expression.", parser.current().offset);
    std::vector<Stmt> stmts;
    while (true) {
        if (at_destructuring_let(parser)) {
            std::vector<Stmt> lets = TRY(parse_let(parser));
            // One destructuring let yields several statements, which is why it can't go through
            // parse_statement, whose result is a single one.
            for (auto& stmt : lets) stmts.push_back(std::move(stmt));
        } else if (at_keyword(parser, "test") && peek_token(parser, 1).kind == TokenKind::String &&
                   peek_token(parser, 2).kind == TokenKind::Ident && peek_token(parser, 2).text == "do") {
            parser.tests.push_back(TRY(parse_test_block(parser)));
        } else {
            stmts.push_back(TRY(parse_statement(parser)));
        }
        // Statements need a `;` or a newline between them. In `1 2` neither follows the first, so
        // the loop ends and the check after it reports `2` as unexpected. At the end of the input
        // without a newline the same break ends the loop normally.
        if (parser.current().kind == TokenKind::Semicolon) {
            advance_token(parser);
        } else if (!newline_before_token(parser)) {
            break;
        }
        if (parser.current().kind == TokenKind::End) break;
    }
    // A source made up of test blocks alone still yields one statement, a blank literal, so
    // callers never receive an empty list on success.
    if (stmts.empty()) stmts.push_back(Stmt{Stmt::Expression{make_expr(Expr::Literal{Value::blank()}, 0)}});
    if (parser.current().kind != TokenKind::End) {
        return error_new(fmt::format("Unexpected {}.", quote_text(parser.current().text)), parser.current().offset);
    }
    return stmts;
}

Result<ParsedSource> parse_source(std::string_view source) {
    // TRY returns from the enclosing function, so the steps sit in a lambda: failures from both
    // the lexer and the parser then arrive at one place, where an unset category is filled in and
    // one already set is kept.
    auto run = [&]() -> Result<ParsedSource> {
        Parser parser = TRY(new_parser(source));
        std::vector<Stmt> stmts = TRY(parse_program(parser));
        return ParsedSource{std::move(stmts), std::move(parser.tests)};
    };
    Result<ParsedSource> result = run();
    if (!result.ok() && !result.error().category) result.error().category = ErrorCategory::Syntax;
    return result;
}

Result<ExprPtr> parse_complete_expression(Parser& parser) {
    if (parser.current().kind == TokenKind::End) return error_new("Enter an expression.", parser.current().offset);
    ExprPtr expr = TRY(parse_expression(parser));
    // parse_expression stops quietly at the first token it can't use, so leftovers such as the `2`
    // in `1 2` have to be caught here.
    if (parser.current().kind != TokenKind::End) {
        return error_new(fmt::format("Unexpected {}.", quote_text(parser.current().text)), parser.current().offset);
    }
    return expr;
}

}  // namespace yolt
