// The expression levels of the parser, lowest precedence first, with their desugaring.
#include <fmt/format.h>

#include "engine/syntax/parser.hpp"
#include "engine/syntax/token_classes.hpp"
#include "engine/ground/quoting.hpp"

namespace yolt {

namespace {

// Counts one nesting level around `parse`; more than `kMaxNestingDepth` open levels fail at
// `offset`. The level is released whether the nested parse succeeded or not.
template <class F>
Result<ExprPtr> counted(Parser& parser, uint64_t offset, F&& parse) {
    // The 61st open level fails, and the counter is put back before returning. A parenthesis costs
    // two levels, one here for itself and one for the operand that holds it: n nested pairs around
    // a number reach 2n + 1, so 29 pairs give 59 and pass, while 30 give 61 and fail.
    if (++parser.depth > kMaxNestingDepth) {
        --parser.depth;
        return nested_too_deeply(offset);
    }
    // The result is held in a variable and not unwrapped with TRY, because an early return would
    // skip the decrement and leave the depth too high for the rest of the parse.
    Result<ExprPtr> result = parse();
    --parser.depth;
    return result;
}

// An infix keyword (`catch`, `or`, `and`, `is`, `in`) is not an operator at the start of a
// line when a `(` follows it: such a line is a call of the builtin of that name.
bool at_infix_keyword(const Parser& parser, std::string_view word) {
    if (!at_keyword(parser, word)) return false;
    return !(newline_before_token(parser) && peek_next_token(parser).kind == TokenKind::LParen);
}

// Shared by the desugarings: `or`, `and`, `not`, ranges, `if` and pipes all become plain calls, so
// later stages meet them under a function name and not as a node kind of their own.
ExprPtr make_call(std::string name, std::vector<ExprPtr> args, uint64_t pos) {
    return make_expr(Expr::Call{std::move(name), std::move(args)}, pos);
}

// The call that `left |> right` stands for.
Result<ExprPtr> pipe_call(ExprPtr left, const ExprPtr& right, uint64_t pipe_offset) {
    // The piped value becomes the first argument and the new call takes the position of the
    // right-hand side. `5 |> f` gives `f(5)`, and `5 |> f(2)` gives `f(5, 2)`. The right node is
    // only read; its argument pointers are copied into the new list.
    switch (right->kind()) {
        case ExprKind::Identifier:
            return make_call(std::get<Expr::Identifier>(right->node).name, {std::move(left)}, right->pos);
        case ExprKind::Call: {
            const auto& call = std::get<Expr::Call>(right->node);
            std::vector<ExprPtr> args;
            args.reserve(call.args.size() + 1);
            args.push_back(std::move(left));
            args.insert(args.end(), call.args.begin(), call.args.end());
            return make_call(call.name, std::move(args), right->pos);
        }
        case ExprKind::Member: {
            const auto& member = std::get<Expr::Member>(right->node);
            // `x |> geo::area` was parsed as a member access on the identifier `geo`, so it is
            // turned back into the qualified function name `geo::area`. A target that isn't a
            // plain identifier can't name a module and ends in the error below.
            const auto* module = member.target->as<Expr::Identifier>();
            if (!module) break;
            return make_call(module->name + "::" + member.written, {std::move(left)}, right->pos);
        }
        case ExprKind::MethodCall: {
            const auto& method = std::get<Expr::MethodCall>(right->node);
            const auto* module = method.receiver->as<Expr::Identifier>();
            if (!module) break;
            std::vector<ExprPtr> args;
            args.reserve(method.args.size() + 1);
            args.push_back(std::move(left));
            args.insert(args.end(), method.args.begin(), method.args.end());
            // method.name was lowercased by parse_colon_chain, whereas the form without
            // parentheses above uses the member's name as written.
            return make_call(module->name + "::" + method.name, std::move(args), right->pos);
        }
        // The remaining kinds are listed with no default, so a compiler that warns about unhandled
        // enum values points here when a kind is added.
        case ExprKind::Literal:
        case ExprKind::ColumnRef:
        case ExprKind::Unary:
        case ExprKind::Binary:
        case ExprKind::StructLiteral:
        case ExprKind::Match:
        case ExprKind::Closure:
        case ExprKind::Block:
        case ExprKind::Catch:
            break;
    }
    return error_new("The right-hand side of '|>' must be a function call.", pipe_offset);
}

// `(` is left out on purpose of the syntax: `not (x)` is read as a call of the function `not`,
// which gives the same call node as the prefix form. When this answers false, `not` is parsed as
// an ordinary name.
bool starts_not_operand(TokenKind kind) {
    return is_literal_kind(kind) || kind == TokenKind::Plus || kind == TokenKind::Minus ||
           kind == TokenKind::LBracket || kind == TokenKind::Container || kind == TokenKind::Ident;
}

// Here `(` counts, so `try (x)` is the prefix operator. Plus and minus don't: in `try - 1` the
// word `try` is read as a name and 1 is subtracted from it.
bool starts_try_operand(TokenKind kind) {
    return is_literal_kind(kind) || kind == TokenKind::LParen || kind == TokenKind::LBracket ||
           kind == TokenKind::Container || kind == TokenKind::Ident;
}

// The tree has one spelling per operator. `!=` and `<>` share a token kind and both become `<>`;
// kinds not listed fall to `=`, so callers must pass a comparison kind.
std::string comparison_op(TokenKind kind) {
    switch (kind) {
        case TokenKind::LessEqual: return "<=";
        case TokenKind::GreaterEqual: return ">=";
        case TokenKind::NotEqual: return "<>";
        case TokenKind::Less: return "<";
        case TokenKind::Greater: return ">";
        default: return "=";
    }
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Doubles as the loop test in parse_multiplicative: nullptr means the token is no operator of this
// level. The strings are literals, so the pointer stays valid after the token is consumed.
const char* multiplicative_op(TokenKind kind) {
    switch (kind) {
        case TokenKind::Star: return "*";
        case TokenKind::Slash: return "/";
        case TokenKind::SlashSlash: return "//";
        case TokenKind::PercentSign: return "%";
        case TokenKind::At: return "@";
        default: return nullptr;
    }
}

Result<ExprPtr> parse_paren(Parser& parser) {
    const Token& open = advance_token(parser);
    // in_requires makes a bare `=` end an expression. Inside parentheses that can't be meant, so
    // the flag is cleared and `=` compares again.
    bool saved = parser.in_requires;
    parser.in_requires = false;
    Result<ExprPtr> inner = counted(parser, open.offset, [&] { return parse_expression(parser); });
    // Restored before the result is unwrapped, so a failed inner parse also leaves the flag as it
    // was found.
    parser.in_requires = saved;
    ExprPtr expr = TRY(std::move(inner));
    TRY(expect_token(parser, TokenKind::RParen, "')'"));
    return expr;
}

Result<ExprPtr> parse_column_ref(Parser& parser) {
    const Token& open = advance_token(parser);
    Token name = TRY(expect_token(parser, TokenKind::Ident, "a column name inside '[...]'"));
    TRY(expect_token(parser, TokenKind::RBracket, "']'"));
    return make_expr(Expr::ColumnRef{std::move(name.text)}, open.offset);
}

Result<ExprPtr> parse_closure(Parser& parser) {
    const Token& open = advance_token(parser);
    std::vector<ClosureParam> params;
    // A second bar straight after the first gives a closure without parameters. After a comma
    // another name is required, so a trailing comma is an error.
    if (parser.current().kind != TokenKind::Bar) {
        while (true) {
            Token name = TRY(expect_token(parser, TokenKind::Ident, "a closure parameter name"));
            TRY_STATUS(check_not_reserved(name, "a closure parameter name"));
            // A linear search over the names so far, compared exactly: `a` and `A` are two
            // different parameters.
            for (const auto& param : params) {
                if (param.name == name.text) {
                    return error_new(fmt::format("Duplicate parameter name {}.", quote_text(name.text)), name.offset);
                }
            }
            std::optional<Type> ty;
            if (parser.current().kind == TokenKind::Colon) {
                advance_token(parser);
                ty = TRY(parse_type_atom(parser, "a parameter type after ':'"));
            }
            params.push_back(ClosureParam{std::move(name.text), ty, name.offset});
            if (!accept_comma(parser)) break;
        }
    }
    TRY(expect_token(parser, TokenKind::Bar, "'|' to close the closure's parameter list"));
    // The body is a full expression and reaches as far as it can: in `|x| x |> f` the pipe belongs
    // to the body and not to the closure as a whole.
    ExprPtr body = TRY(parse_expression(parser));
    return make_expr(Expr::Closure{std::move(params), std::move(body)}, open.offset);
}

// `E::M`, `E::m(args)` and `mod::Type { ... }` after any primary form.
Result<ExprPtr> parse_colon_chain(Parser& parser, ExprPtr expr) {
    while (parser.current().kind == TokenKind::ColonColon) {
        const Token& colons = advance_token(parser);
        Token member = TRY(expect_token(parser, TokenKind::Ident, "a cast target after '::'"));
        // A brace after `::Name` opens a struct literal only if the left side is an all-lowercase
        // identifier and the member begins with a capital without being all capitals. So
        // `geo::Point { x: 1 }` is a struct, while in `match x::USD {` the brace is left to open
        // the match arms. A single capital letter equals its uppercase form and is therefore no
        // struct name here.
        if (const auto* module = expr->as<Expr::Identifier>();
            module && module->name == ascii_lower(module->name) && starts_with_ascii_capital(member.text) &&
            member.text != ascii_upper(member.text) && parser.current().kind == TokenKind::LBrace) {
            // parse_struct_literal skips two tokens, the type name and the brace. The member has
            // been consumed already, so the position steps back onto it; otherwise the first field
            // name would be swallowed.
            --parser.pos;
            // The combined name exists nowhere in the token list, so a token is built for it,
            // placed where the module name starts.
            Token qualified{module->name + "::" + member.text, expr->pos, TokenKind::Ident};
            expr = TRY(parse_struct_literal(parser, qualified));
            continue;
        }
        if (parser.current().kind == TokenKind::LParen) {
            std::vector<ExprPtr> args = TRY(parse_call_args(parser));
            expr = make_expr(Expr::MethodCall{ascii_lower(member.text), std::move(args), std::move(expr)}, colons.offset);
        } else {
            // The lowercase copy is made before the text is moved into the node. Both spellings
            // are kept, since pipe_call needs the written one.
            std::string name = ascii_lower(member.text);
            expr = make_expr(Expr::Member{std::move(name), std::move(member.text), std::move(expr)}, colons.offset);
        }
    }
    return expr;
}

Result<ExprPtr> parse_primary_form(Parser& parser) {
    const Token& token = parser.current();
    if (is_literal_kind(token.kind) || token.kind == TokenKind::Container) return parse_literal_token(parser);
    switch (token.kind) {
        case TokenKind::Bar: return parse_closure(parser);
        case TokenKind::LParen: return parse_paren(parser);
        case TokenKind::LBracket: return parse_column_ref(parser);
        case TokenKind::Ident: {
            // `if` without a matching `then` is no conditional; it falls through to the end of
            // this case, where a following `(` makes it a call of the function `if` and anything
            // else a plain identifier. `match` falls through the same way.
            if (token.text == "if" && if_has_then(parser)) return parse_if(parser);
            if (token.text == "true" || token.text == "false") {
                const Token& word = advance_token(parser);
                return make_expr(Expr::Literal{Value::boolean(word.text == "true")}, word.offset);
            }
            if (token.text == "match" && match_subject_follows(parser)) return parse_match(parser);
            // The capital keeps `match x { ... }` readable: a lowercase `x` stays an identifier
            // and its brace is left for the match arms.
            if (starts_with_ascii_capital(token.text) && peek_next_token(parser).kind == TokenKind::LBrace) {
                Token name = token;
                return parse_struct_literal(parser, name);
            }
            const Token& name = advance_token(parser);
            if (parser.current().kind == TokenKind::LParen) return parse_named_call(parser, name);
            return make_expr(Expr::Identifier{std::move(name.text)}, name.offset);
        }
        default:
            return error_new("Expected a number, date, duration, string, variable, function, '[column]', or '('.",
                             token.offset);
    }
}

}  // namespace

// ---- Levels ----

Result<ExprPtr> parse_expression(Parser& parser) {
    // The null left operand asks parse_catch to parse one itself. In the loop it gets the finished
    // pipe call instead, so in `x |> f() catch 0` the handler covers the whole call `f(x)` and not
    // just the right-hand side.
    ExprPtr left = TRY(parse_catch(parser, nullptr));
    while (parser.current().kind == TokenKind::PipeForward) {
        const Token& pipe = advance_token(parser);
        // The right side stops below `in`, `or` and `catch`, leaving those words unconsumed. It
        // may still be a comparison or a sum, as in `x |> f + 1`; pipe_call then rejects it
        // because the node is a binary one.
        ExprPtr right = TRY(parse_comparison(parser));
        ExprPtr call = TRY(pipe_call(std::move(left), right, pipe.offset));
        left = TRY(parse_catch(parser, std::move(call)));
    }
    return left;
}

Result<ExprPtr> parse_catch(Parser& parser, ExprPtr left) {
    if (!left) left = TRY(parse_or(parser));
    // Groups to the left: `a catch b catch c` lets `c` handle a failure of `a catch b`.
    while (at_infix_keyword(parser, "catch")) {
        const Token& keyword = advance_token(parser);
        const Token& next = parser.current();
        // Two tokens are needed to tell the forms apart. `catch e do` names the error and opens a
        // block, while `catch e` alone uses the value of `e` as the handler.
        if (next.kind == TokenKind::Ident && peek_next_token(parser).kind == TokenKind::Ident &&
            peek_next_token(parser).text == "do") {
            const Token& name = advance_token(parser);
            TRY_STATUS(check_not_reserved(name, "an error's name"));
            // The handler block is not inside any operand, so it counts a level of its own.
            ExprPtr handler = TRY(counted(parser, parser.current().offset, [&] { return parse_block(parser); }));
            left = make_expr(Expr::Catch{std::move(name.text), std::move(left), std::move(handler)}, keyword.offset);
        } else {
            // A handler is parsed at the `or` level, so a following `catch` or pipe isn't taken
            // into it but goes back to the loops of this function and parse_expression.
            ExprPtr handler = TRY(parse_or(parser));
            left = make_expr(Expr::Catch{std::nullopt, std::move(left), std::move(handler)}, keyword.offset);
        }
    }
    return left;
}

// `and` is parsed one level down and so binds tighter: `a or b and c` becomes `or(a, and(b, c))`.
// Repeated operators nest to the left, here and in parse_and.
Result<ExprPtr> parse_or(Parser& parser) {
    ExprPtr left = TRY(parse_and(parser));
    while (at_infix_keyword(parser, "or")) {
        const Token& keyword = advance_token(parser);
        ExprPtr right = TRY(parse_and(parser));
        left = make_call("or", {std::move(left), std::move(right)}, keyword.offset);
    }
    return left;
}

Result<ExprPtr> parse_and(Parser& parser) {
    ExprPtr left = TRY(parse_not(parser));
    while (at_infix_keyword(parser, "and")) {
        const Token& keyword = advance_token(parser);
        ExprPtr right = TRY(parse_not(parser));
        left = make_call("and", {std::move(left), std::move(right)}, keyword.offset);
    }
    return left;
}

Result<ExprPtr> parse_not(Parser& parser) {
    if (!at_keyword(parser, "not") || !starts_not_operand(peek_next_token(parser).kind)) return parse_is_in(parser);
    const Token& keyword = advance_token(parser);
    // Recursing on itself allows `not not x`, and the operand includes tests and comparisons: `not
    // a == b` is `not(a == b)`. Each `not` holds a nesting level open, which bounds the recursion.
    ExprPtr operand = TRY(counted(parser, keyword.offset, [&] { return parse_not(parser); }));
    return make_call("not", {std::move(operand)}, keyword.offset);
}

Result<ExprPtr> parse_is_in(Parser& parser) {
    ExprPtr left = TRY(parse_range(parser));
    if (at_infix_keyword(parser, "is")) {
        const Token& keyword = advance_token(parser);
        Type ty = TRY(parse_type(parser, "a type after 'is'"));
        // The type travels as a literal holding a type value, so `is` fits the same binary node as
        // the other operators.
        ExprPtr right = make_expr(Expr::Literal{Value::type(ty)}, keyword.offset);
        return make_expr(Expr::Binary{"is", std::move(left), std::move(right)}, keyword.offset);
    }
    if (at_infix_keyword(parser, "in")) {
        const Token& keyword = advance_token(parser);
        // The right side is a range, so `x in 1..5` tests against `range(1, 5)` without
        // parentheses.
        ExprPtr right = TRY(parse_range(parser));
        if (at_infix_keyword(parser, "in")) {
            return error_new("Chained 'in' tests are not supported; combine them with 'and'.", parser.current().offset);
        }
        return make_expr(Expr::Binary{"in", std::move(left), std::move(right)}, keyword.offset);
    }
    return left;
}

// At most one range operator is taken. Both ends are comparison-level operands, so `1..n + 1` is
// `range(1, n + 1)`; `..=` selects `range_inclusive` instead.
Result<ExprPtr> parse_range(Parser& parser) {
    ExprPtr left = TRY(parse_comparison(parser));
    TokenKind kind = parser.current().kind;
    if (kind != TokenKind::DotDotEq && kind != TokenKind::DotDot) return left;
    const Token& op = advance_token(parser);
    ExprPtr right = TRY(parse_comparison(parser));
    return make_call(kind == TokenKind::DotDotEq ? "range_inclusive" : "range", {std::move(left), std::move(right)},
                     op.offset);
}

Result<ExprPtr> parse_comparison(Parser& parser) {
    ExprPtr left = TRY(parse_additive(parser));
    // In a requires context a bare `=` belongs to the surrounding syntax and must stay unconsumed.
    // The text is compared as well as the kind, so other spellings of equality still compare.
    auto requires_stop = [&] {
        return parser.in_requires && parser.current().kind == TokenKind::Equal && parser.current().text == "=";
    };
    if (requires_stop() || !is_comparison_token(parser.current().kind)) return left;
    const Token& op = advance_token(parser);
    ExprPtr right = TRY(parse_additive(parser));
    // The three warnings depend on the text as written, because the token kind no longer tells
    // `!=` from `<>`. The first two also record the token for the rewriter, which needs its
    // offset.
    if (op.text == "<>") {
        parser.deprecated_comparisons.push_back(op);
        push_warning("'<>' is deprecated and will be removed; write '!='.");
    } else if (op.text == "=") {
        parser.deprecated_comparisons.push_back(op);
        push_warning("Comparing with '=' is deprecated and will be removed; write '=='.");
    } else if (op.text == "!=" && op.offset > parser.base && op.offset - parser.base <= parser.source.size() &&
               !is_ascii_space(parser.source[op.offset - parser.base - 1])) {
        push_warning("'x!=y' now means 'x != y'; for a factorial comparison write '(x!) == y'.");
    }
    // `a < b < c` is refused and not grouped to the left. A bare `=` in a requires context is
    // exempt, since it ends the expression instead of continuing it.
    if (!requires_stop() && is_comparison_token(parser.current().kind)) {
        return error_new("Chained comparisons are not supported.", parser.current().offset);
    }
    return make_expr(Expr::Binary{comparison_op(op.kind), std::move(left), std::move(right)}, op.offset);
}

Result<ExprPtr> parse_additive(Parser& parser) {
    ExprPtr left = TRY(parse_multiplicative(parser));
    // Looping instead of recursing groups to the left: `10 - 3 - 2` is `(10 - 3) - 2`, or 5.
    // Recursing into the right operand would give 9.
    while (parser.current().kind == TokenKind::Plus || parser.current().kind == TokenKind::Minus) {
        const Token& op = advance_token(parser);
        ExprPtr right = TRY(parse_multiplicative(parser));
        left = make_expr(Expr::Binary{op.text, std::move(left), std::move(right)}, op.offset);
    }
    return left;
}

Result<ExprPtr> parse_multiplicative(Parser& parser) {
    // Each operand takes a nesting level and gives it back when finished, so a long flat product
    // such as `a * b * c` never holds more than one level here; only nesting inside an operand
    // adds up.
    ExprPtr left = TRY(counted(parser, parser.current().offset, [&] { return parse_prefix(parser); }));
    while (const char* op_text = multiplicative_op(parser.current().kind)) {
        const Token& op = advance_token(parser);
        ExprPtr right = TRY(counted(parser, parser.current().offset, [&] { return parse_prefix(parser); }));
        left = make_expr(Expr::Binary{op_text, std::move(left), std::move(right)}, op.offset);
    }
    return left;
}

Result<ExprPtr> parse_prefix(Parser& parser) {
    const Token& token = parser.current();
    bool is_try = at_keyword(parser, "try") && starts_try_operand(peek_next_token(parser).kind);
    // A word `try` that isn't followed by an operand start is left to parse_postfix as a name or a
    // call.
    if (!is_try && token.kind != TokenKind::Plus && token.kind != TokenKind::Minus) return parse_postfix(parser);
    const Token& op = advance_token(parser);
    // The operand is another prefix expression, so signs can stack, and it includes a power:
    // `-2^2` is `-(2^2)`, or -4. The same recursion lets `try` take a signed or nested operand
    // only through its own lookahead test.
    ExprPtr operand = TRY(counted(parser, parser.current().offset, [&] { return parse_prefix(parser); }));
    return make_expr(Expr::Unary{op.text, std::move(operand)}, op.offset);
}

Result<ExprPtr> parse_postfix(Parser& parser) {
    ExprPtr operand = TRY(parse_primary(parser));
    // Factorials are applied before the power is looked for, so `3!^2` is `(3!)^2`, or 36.
    while (parser.current().kind == TokenKind::Bang) {
        const Token& bang = advance_token(parser);
        operand = make_expr(Expr::Unary{"!", std::move(operand)}, bang.offset);
    }
    if (parser.current().kind != TokenKind::Caret) return operand;
    const Token& caret = advance_token(parser);
    // Parsing the exponent as a prefix expression allows `2^-1` and groups to the right: `2^3^2`
    // is `2^(3^2)`, or 512. The counted level bounds long chains, since each further `^` recurses
    // here.
    ExprPtr right = TRY(counted(parser, parser.current().offset, [&] { return parse_prefix(parser); }));
    return make_expr(Expr::Binary{"**", std::move(operand), std::move(right)}, caret.offset);
}

Result<ExprPtr> parse_primary(Parser& parser) {
    ExprPtr expr = TRY(parse_primary_form(parser));
    return parse_colon_chain(parser, std::move(expr));
}

// ---- Primary forms ----

bool if_has_then(const Parser& parser) {
    int depth = 0;
    for (size_t index = parser.pos + 1; index + 1 < parser.tokens.size(); ++index) {
        const Token& token = parser.tokens[index];
        switch (token.kind) {
            case TokenKind::LParen:
            case TokenKind::LBracket:
            case TokenKind::LBrace:
                ++depth;
                break;
            case TokenKind::RParen:
            case TokenKind::RBracket:
            case TokenKind::RBrace:
                // A closing bracket that was never opened after the `if` ends the enclosing
                // construct, so a `then` beyond it belongs to something else.
                if (--depth < 0) return false;
                break;
            case TokenKind::FatArrow:
            case TokenKind::Comma:
                // At depth 0 an arrow or comma separates match arms or arguments and so ends the
                // search; inside brackets both are part of the condition.
                if (depth == 0) return false;
                break;
            case TokenKind::Semicolon:
                return false;
            case TokenKind::Ident:
                if (depth == 0 && token.text == "then") return true;
                break;
            default:
                break;
        }
    }
    return false;
}

// Decides whether the word `match` starts a match or is a plain name. `{` is accepted because a
// match may have no subject.
bool match_subject_follows(const Parser& parser) {
    TokenKind kind = peek_next_token(parser).kind;
    return is_literal_kind(kind) || kind == TokenKind::Plus || kind == TokenKind::Minus || kind == TokenKind::LParen ||
           kind == TokenKind::LBracket || kind == TokenKind::LBrace || kind == TokenKind::Container ||
           kind == TokenKind::Ident;
}

Result<ExprPtr> parse_if(Parser& parser) {
    const Token& keyword = advance_token(parser);
    ExprPtr condition = TRY(parse_expression(parser));
    TRY(expect_keyword(parser, "then", "after the if-condition"));
    ExprPtr then_branch = TRY(parse_expression(parser));
    TRY(expect_keyword(parser, "else", "to complete the if-expression"));
    // The else branch is a full expression, so `else if` chains need no handling of their own, and
    // a pipe or `catch` written after it belongs to that branch.
    ExprPtr else_branch = TRY(parse_expression(parser));
    return make_call("if", {std::move(condition), std::move(then_branch), std::move(else_branch)}, keyword.offset);
}

Result<std::vector<ExprPtr>> parse_call_args(Parser& parser) {
    TRY(expect_token(parser, TokenKind::LParen, "'('"));
    bool saved = parser.in_requires;
    parser.in_requires = false;
    std::vector<ExprPtr> args;
    if (parser.current().kind != TokenKind::RParen) {
        while (true) {
            // Unwrapped by hand and not with TRY, so in_requires is restored on failure too. It is
            // cleared here for the same reason as in parse_paren: inside an argument list `=` is a
            // comparison.
            Result<ExprPtr> arg = parse_expression(parser);
            if (!arg.ok()) {
                parser.in_requires = saved;
                return arg.take_failure();
            }
            args.push_back(std::move(arg).value());
            // After a comma another argument is required, so `f(1, )` fails at the parenthesis.
            // Struct literals and match arms do accept a trailing comma.
            if (!accept_comma(parser)) break;
        }
    }
    parser.in_requires = saved;
    TRY(expect_token(parser, TokenKind::RParen, "')'"));
    return args;
}

Result<ExprPtr> parse_named_call(Parser& parser, const Token& name) {
    std::string lower = ascii_lower(name.text);
    if (lower != name.text) {
        return error_new(fmt::format("Function names must be lowercase: use {} instead of {}.", quote_text(lower),
                                     quote_text(name.text)),
                         name.offset);
    }
    std::vector<ExprPtr> args = TRY(parse_call_args(parser));
    if (name.text == "dayname" || name.text == "dayname_ph") {
        // parse_call_args has just consumed the closing parenthesis, so it is the token before the
        // current position.
        DaynameCall call{name, {}, parser.tokens[parser.pos - 1].offset, !args.empty()};
        for (const auto& arg : args) {
            const auto* literal = arg->as<Expr::Literal>();
            // Only arguments that are text literals are recorded; other arguments still set
            // has_args, so a call with none of them stays distinguishable from an empty one.
            if (literal && literal->value.kind() == ValueKind::Text) {
                call.text_args.emplace_back(arg->pos, literal->value.as_text());
            }
        }
        parser.dayname_calls.push_back(std::move(call));
    }
    return make_call(name.text, std::move(args), name.offset);
}

// The caller must have checked that the type name and a `{` come next, as both are skipped
// untested. The node takes its name from the parameter, which may be a qualified name absent from
// the token list.
Result<ExprPtr> parse_struct_literal(Parser& parser, const Token& name) {
    advance_token(parser);  // the type name
    advance_token(parser);  // {
    std::vector<StructLiteralField> fields;
    // Testing for the brace at the top allows an empty literal and a trailing comma.
    while (parser.current().kind != TokenKind::RBrace) {
        Token field = TRY(expect_token(parser, TokenKind::Ident, "a field name"));
        // Field names are stored and compared in lowercase, so `X: 1, x: 2` is a duplicate; the
        // message quotes the spelling as written.
        std::string lower = ascii_lower(field.text);
        for (const auto& seen : fields) {
            if (seen.name == lower) {
                return error_new(fmt::format("Duplicate field {}.", quote_text(field.text)), field.offset);
            }
        }
        TRY(expect_token(parser, TokenKind::Colon, "':' after the field name"));
        ExprPtr value = TRY(parse_expression(parser));
        fields.push_back(StructLiteralField{std::move(lower), std::move(value)});
        if (!accept_comma(parser)) break;
    }
    TRY(expect_token(parser, TokenKind::RBrace, "'}' to close the struct literal"));
    return make_expr(Expr::StructLiteral{name.text, std::move(fields)}, name.offset);
}

// ---- Blocks ----

Result<ExprPtr> parse_block(Parser& parser) {
    const Token& keyword = advance_token(parser);  // do
    std::vector<BlockBinding> bindings;
    while (true) {
        // Reached both for an empty block and after bindings with nothing behind them, as in `do
        // let x = 1; end`. The error stands at the `do`.
        if (at_keyword(parser, "end")) {
            advance_token(parser);
            return error_new("A do block needs a final expression before 'end'.", keyword.offset);
        }
        if (!at_keyword(parser, "let")) break;
        const Token& let = advance_token(parser);
        if (at_keyword(parser, "mut")) {
            advance_token(parser);
            return error_new("'let mut' isn't allowed in a function body; functions never reassign.", let.offset);
        }
        // `const` is accepted and dropped, so `let const x` and `let x` give the same binding.
        accept_keyword(parser, "const");
        Token name = TRY(expect_token(parser, TokenKind::Ident, "a name after 'let'"));
        TRY_STATUS(check_not_reserved(name, "a variable name"));
        // A name can be bound once per block. Bindings of enclosing blocks aren't searched, so
        // this check doesn't refuse a name already used outside.
        for (const auto& binding : bindings) {
            if (binding.name == name.text) {
                return error_new(fmt::format("{} is already bound in this block.", quote_text(name.text)), name.offset);
            }
        }
        TRY(expect_token(parser, TokenKind::Equal, "'=' after the name"));
        ExprPtr value = TRY(parse_expression(parser));
        bindings.push_back(BlockBinding{std::move(value), std::move(name.text), let.offset});
        // A separator is required even before the final expression; without it `let x = 1 x` is
        // refused at the second `x`.
        if (parser.current().kind == TokenKind::Semicolon) {
            advance_token(parser);
        } else if (!newline_before_token(parser)) {
            return error_new("Expected a newline or ';' after the binding.", parser.current().offset);
        }
    }
    ExprPtr result = TRY(parse_expression(parser));
    if (parser.current().kind == TokenKind::Semicolon) advance_token(parser);
    if (!at_keyword(parser, "end")) {
        return error_new("Expected 'end' after the block's final expression.", parser.current().offset);
    }
    advance_token(parser);
    return make_expr(Expr::Block{std::move(bindings), std::move(result)}, keyword.offset);
}

// ---- Match ----

Result<ExprPtr> parse_match(Parser& parser) {
    const Token& keyword = advance_token(parser);
    bool has_subject = parser.current().kind != TokenKind::LBrace;
    // Without a subject the literal `true` takes its place, so both forms share one node and each
    // arm's condition stands where a value would.
    ExprPtr subject = has_subject ? TRY(parse_expression(parser))
                                  : make_expr(Expr::Literal{Value::boolean(true)}, keyword.offset);
    TRY(expect_token(parser, TokenKind::LBrace, "'{' to open the match arms"));
    std::vector<MatchArm> arms;
    ExprPtr catch_all;
    auto else_arrow = [&] { return at_keyword(parser, "else") && peek_next_token(parser).kind == TokenKind::FatArrow; };
    while (parser.current().kind != TokenKind::RBrace) {
        const Token& first = parser.current();
        // `else =>` counts as the catch-all only without a subject. This branch comes before the
        // general catch_all test, so a second catch-all gets its own message.
        if (at_keyword(parser, "_") || (!has_subject && else_arrow())) {
            const Token& word = advance_token(parser);
            if (catch_all) return error_new("A match can have only one '_' catch-all arm.", word.offset);
            TRY(expect_token(parser, TokenKind::FatArrow, "'=>' after '_' or 'else'"));
            catch_all = TRY(parse_expression(parser));
        } else if (has_subject && else_arrow()) {
            return error_new("'else =>' is for a match without a subject; here, write '_ =>' for any other value.",
                             first.offset);
        } else if (catch_all) {
            return error_new("The '_' catch-all must be the last arm of a match.", first.offset);
        } else if (at_keyword(parser, "is") && (peek_next_token(parser).kind == TokenKind::Ident ||
                                                peek_next_token(parser).kind == TokenKind::LParen)) {
            const Token& is = advance_token(parser);
            Type ty = TRY(parse_type(parser, "a type after 'is'"));
            std::optional<std::string> binding;
            if (parser.current().kind == TokenKind::Ident) {
                const Token& name = advance_token(parser);
                TRY_STATUS(check_not_reserved(name, "a pattern binding"));
                binding = std::move(name.text);
            }
            TRY(expect_token(parser, TokenKind::FatArrow, "'=>' after the type pattern"));
            ExprPtr body = TRY(parse_expression(parser));
            // The blank literal only fills the value slot; the type pattern in the third member is
            // what marks this as a type arm. Struct arms do the same with the fourth member, and a
            // value arm leaves both empty.
            arms.push_back(MatchArm{make_expr(Expr::Literal{Value::blank()}, is.offset), std::move(body),
                                    TypePattern{ty, std::move(binding), is.offset}, std::nullopt});
        } else if (first.kind == TokenKind::Ident && starts_with_ascii_capital(first.text) &&
                   peek_next_token(parser).kind == TokenKind::LBrace) {
            const Token& name = advance_token(parser);
            advance_token(parser);  // {
            StructPattern pattern{name.text, {}, name.offset};
            while (parser.current().kind != TokenKind::RBrace) {
                Token field = TRY(expect_token(parser, TokenKind::Ident, "a field name"));
                std::string lower = ascii_lower(field.text);
                for (const auto& seen : pattern.fields) {
                    if (seen.name == lower) {
                        return error_new(fmt::format("Field {} appears twice in this pattern.", quote_text(field.text)),
                                         field.offset);
                    }
                }
                // A null value means the field binds its own name. In `Point { x: 1, y }` the
                // field `x` has a value to match and `y` has none, which is also why the
                // reserved-word check applies to `y` alone.
                ExprPtr value;
                if (parser.current().kind == TokenKind::Colon) {
                    advance_token(parser);
                    // Parsed at the `or` level, so a pipe or `catch` in a field's value needs
                    // parentheses.
                    value = TRY(parse_or(parser));
                } else {
                    TRY_STATUS(check_not_reserved(field, "a pattern binding"));
                }
                pattern.fields.push_back(StructPatternField{std::move(lower), std::move(value)});
                if (!accept_comma(parser)) break;
            }
            TRY(expect_token(parser, TokenKind::RBrace, "'}' to close the struct pattern"));
            TRY(expect_token(parser, TokenKind::FatArrow, "'=>' after the struct pattern"));
            ExprPtr body = TRY(parse_expression(parser));
            arms.push_back(MatchArm{make_expr(Expr::Literal{Value::blank()}, name.offset), std::move(body),
                                    std::nullopt, std::move(pattern)});
        } else {
            ExprPtr pattern = TRY(parse_expression(parser));
            TRY(expect_token(parser, TokenKind::FatArrow, "'=>' after the pattern"));
            ExprPtr body = TRY(parse_expression(parser));
            arms.push_back(MatchArm{std::move(pattern), std::move(body), std::nullopt, std::nullopt});
        }
        if (!accept_comma(parser)) break;
    }
    TRY(expect_token(parser, TokenKind::RBrace, "'}' to close the match arms"));
    // Checked before the empty-arms test, so `match { }` is told about the missing `else` first.
    if (!has_subject && !catch_all) {
        return error_new(
            "A match without a subject needs a final 'else => …' (or '_ => …') arm, for when no condition holds.",
            keyword.offset);
    }
    // The catch-all isn't in the arm list, so a match holding nothing but `_ => …` fails here as
    // well.
    if (arms.empty()) return error_new("A match needs at least one 'value => …' arm.", keyword.offset);
    return make_expr(Expr::Match{std::move(arms), std::move(subject), std::move(catch_all)}, keyword.offset);
}

}  // namespace yolt
