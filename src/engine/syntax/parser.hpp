#pragma once
// The recursive-descent parser: tokens to statements, expressions and test blocks.
//
// Every parsing operation works on one `Parser` and answers its node or the first error,
// positioned at the token where the parse failed; there is no recovery. Errors leave the
// parser without a category; `parse_source` (and the evaluator's entry points) make an unset
// category `Syntax`.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/syntax/ast.hpp"
#include "engine/ground/error.hpp"
#include "engine/values/value.hpp"
#include "engine/syntax/lexer.hpp"

namespace yolt {

// One call of `dayname` or `dayname_ph`, kept for the deprecated-syntax rewriter.
struct DaynameCall {
    Token name;
    std::vector<std::pair<uint64_t, std::string>> text_args;  // (offset, text) of text-literal arguments
    uint64_t close_offset = 0;                                // the closing `)`
    bool has_args = false;
};

// At most this many counted levels (operands, prefix operators, parentheses) may be open.
inline constexpr uint32_t kMaxNestingDepth = 60;

struct Parser {
    std::vector<Token> tokens;  // comments dropped, ending with End
    std::string source;
    // Comparison tokens written "=" or "<>", for the deprecated-syntax rewriter.
    std::vector<Token> deprecated_comparisons;
    std::vector<DaynameCall> dayname_calls;
    std::vector<TestBlock> tests;
    size_t pos = 0;
    uint32_t depth = 0;
    bool in_requires = false;
    // Offset of `source` within the text the token offsets count from: 0 for a whole source,
    // the fragment's start for a `${...}` fragment of a string literal.
    uint64_t base = 0;

    const Token& current() const { return tokens[pos]; }
};

struct ParsedSource {
    std::vector<Stmt> stmts;
    std::vector<TestBlock> tests;
};

// ---- Entry points ----

// Tokenizes `source` (comments dropped); a lexer error is returned unchanged.
Result<Parser> new_parser(std::string_view source);
// The whole token list; test blocks go to `parser.tests`.
Result<std::vector<Stmt>> parse_program(Parser& parser);
// `new_parser` + `parse_program`; an unset error category becomes `Syntax`.
Result<ParsedSource> parse_source(std::string_view source);
// One expression that must make up the rest of the input.
Result<ExprPtr> parse_complete_expression(Parser& parser);

// ---- Token cursor ----

const Token& peek_next_token(const Parser& parser);
// The token `k` places ahead of the current one, clamped to End.
const Token& peek_token(const Parser& parser, size_t k);
// The current token, then moves on (never past End).
const Token& advance_token(Parser& parser);
bool accept_comma(Parser& parser);
Result<Token> expect_token(Parser& parser, TokenKind kind, std::string_view what);
bool newline_before_token(const Parser& parser);
// Whether the current token is the identifier `word`.
bool at_keyword(const Parser& parser, std::string_view word);
// Consumes the identifier `word` when it is current.
bool accept_keyword(Parser& parser, std::string_view word);
// "Expected "then" after the if-condition." when the current token is not `keyword`.
Result<Token> expect_keyword(Parser& parser, std::string_view keyword, std::string_view description);
// The source text between two token offsets.
std::string_view source_between(const Parser& parser, uint64_t begin, uint64_t end);
// The end offset (offset + length) of the last consumed token.
uint64_t previous_token_end(const Parser& parser);

// ---- Checks and messages ----

Status check_not_reserved(const Token& token, std::string_view role);
Status check_capitalized(const Token& token, std::string_view kind_word);
bool is_reserved_word(std::string_view text);
std::string ascii_lower(std::string_view text);
bool starts_with_ascii_capital(std::string_view text);
ExpressionError nested_too_deeply(uint64_t offset);

// ---- Expressions (lowest to highest precedence) ----

Result<ExprPtr> parse_expression(Parser& parser);
Result<ExprPtr> parse_catch(Parser& parser, ExprPtr left);
Result<ExprPtr> parse_or(Parser& parser);
Result<ExprPtr> parse_and(Parser& parser);
Result<ExprPtr> parse_not(Parser& parser);
Result<ExprPtr> parse_is_in(Parser& parser);
Result<ExprPtr> parse_range(Parser& parser);
Result<ExprPtr> parse_comparison(Parser& parser);
Result<ExprPtr> parse_additive(Parser& parser);
Result<ExprPtr> parse_multiplicative(Parser& parser);
Result<ExprPtr> parse_prefix(Parser& parser);
Result<ExprPtr> parse_postfix(Parser& parser);
Result<ExprPtr> parse_primary(Parser& parser);

Result<ExprPtr> parse_named_call(Parser& parser, const Token& name);
Result<std::vector<ExprPtr>> parse_call_args(Parser& parser);
Result<ExprPtr> parse_if(Parser& parser);
Result<ExprPtr> parse_struct_literal(Parser& parser, const Token& name);
bool if_has_then(const Parser& parser);
bool match_subject_follows(const Parser& parser);
Result<ExprPtr> parse_block(Parser& parser);
Result<ExprPtr> parse_match(Parser& parser);

// ---- Literals ----

// The current literal token (kinds DateTime..Number, or Container) as an expression.
Result<ExprPtr> parse_literal_token(Parser& parser);
// Unescapes a string literal's token text (quotes included), without interpolation.
Result<std::string> parse_string_literal(std::string_view text, uint64_t offset);
// The character of a char literal's token text (quotes included).
Result<Value> parse_char_literal(std::string_view text, uint64_t offset);
// A string token as an expression: a text literal, or the pieces of its `${...}` parts.
// `depth` is the nesting depth of the enclosing parse, inherited by the fragments.
Result<ExprPtr> parse_string_token(std::string_view text, uint64_t offset, uint32_t depth = 0);

// One `${...}` part of a string token: its text without surrounding white space and the
// offset of that text in the source.
struct InterpolationFragment {
    std::string_view text;
    uint64_t offset = 0;
};
// The `${...}` parts of a string token (quotes included) at `offset`, as the parser reads them;
// the walk stops at an unterminated part.
std::vector<InterpolationFragment> interpolation_fragments(std::string_view text, uint64_t offset);

// ---- Types ----

Result<Type> parse_type(Parser& parser, std::string_view description);
Result<Type> parse_type_atom(Parser& parser, std::string_view description);
Result<Type> parse_table_schema(Parser& parser);
std::string normalize_type_name(std::string_view text);

// ---- Statements ----

Result<Stmt> parse_statement(Parser& parser);
// A destructuring let: the hidden binding, then one binding per name.
Result<std::vector<Stmt>> parse_let(Parser& parser);
Result<FnDecl> parse_fn_decl(Parser& parser);
Result<std::vector<TypeVarDecl>> parse_where_clause(Parser& parser);

}  // namespace yolt
