// Statements and declarations: bindings, destructuring, functions, structs, enums, impls,
// imports and type aliases.
#include <array>

#include <fmt/format.h>

#include "engine/syntax/parser.hpp"
#include "engine/ground/quoting.hpp"

namespace yolt {

namespace {

// Listed in this order in the unknown-capability message.
constexpr std::array<std::string_view, 6> kCapabilities = {"add", "subtract", "multiply", "divide", "equal", "ordered"};

// Matches exactly, case included, so `Add` is not a capability. parse_where_clause uses it both to
// reject an unknown word and to decide whether a comma continues a capability list.
bool is_capability(std::string_view word) {
    for (std::string_view capability : kCapabilities) {
        if (capability == word) return true;
    }
    return false;
}

// Looks ahead without consuming; k = 1 is the token after the current one. parse_statement relies
// on this to choose a form before any token is taken.
bool kind_at(const Parser& parser, size_t k, TokenKind kind) { return peek_token(parser, k).kind == kind; }
// Keywords arrive from the lexer as ordinary Ident tokens, so a keyword test has to compare the
// text as well as the kind.
bool word_at(const Parser& parser, size_t k, std::string_view word) {
    const Token& token = peek_token(parser, k);
    return token.kind == TokenKind::Ident && token.text == word;
}

// Callers pass the offset of the `mut` token itself, in whichever order the two words were
// written, so the error points at the word to delete.
ExpressionError mutable_constant_error(uint64_t offset) {
    return error_with(ErrorCategory::Syntax, "A constant cannot be mutable. Remove \"mut\".", offset);
}

// `let`/`let mut`/`let const`/`const` NAME = value, with the keywords not yet consumed;
// `keywords` is how many precede the name.
Result<Stmt> parse_binding(Parser& parser, size_t keywords, bool is_mutable, bool is_constant) {
    // Nothing is checked while consuming, because parse_statement has already peeked at the name
    // and the `=`. For `let mut x = 1`, keywords is 2: this call takes `let`, the loop runs once
    // for `mut`, then come `x` and `=`. The token references are read again after later advances,
    // so tokens must stay in place while parsing.
    const Token& first = advance_token(parser);
    for (size_t index = 1; index < keywords; ++index) advance_token(parser);
    const Token& name = advance_token(parser);
    advance_token(parser);  // =
    // The name is checked before the value is parsed, so a reserved name is reported ahead of any
    // error in the value.
    TRY_STATUS(check_not_reserved(name, is_constant ? "a constant name" : "a variable name"));
    // `const geo = import "path"` yields the same Import node as `import "path" as geo`, not a
    // LetDecl. Without a string right after `import`, the value goes through parse_expression like
    // any other.
    if (is_constant && at_keyword(parser, "import") && kind_at(parser, 1, TokenKind::String)) {
        advance_token(parser);
        const Token& path_token = advance_token(parser);
        std::string path = TRY(parse_string_literal(path_token.text, path_token.offset));
        return Stmt{Stmt::Import{ImportKind{ImportKind::Alias{std::move(name.text)}}, std::move(path), first.offset}};
    }
    ExprPtr value = TRY(parse_expression(parser));
    return Stmt{LetDecl{std::move(name.text), std::nullopt, std::move(value), first.offset, name.offset, is_mutable,
                        is_constant}};
}

// Parses `struct Name { field: type = default, ... }`. The loop tests for `}` before each field,
// which permits a trailing comma and also lets `{}` through to the emptiness check after the
// closing brace.
Result<Stmt> parse_struct_decl(Parser& parser) {
    const Token& keyword = advance_token(parser);
    Token name = TRY(expect_token(parser, TokenKind::Ident, "a struct name after 'struct'"));
    TRY_STATUS(check_capitalized(name, "Struct"));
    TRY(expect_token(parser, TokenKind::LBrace, "'{' after the struct name"));
    std::vector<StructFieldDecl> fields;
    while (parser.current().kind != TokenKind::RBrace) {
        Token field = TRY(expect_token(parser, TokenKind::Ident, "a field name"));
        // Field names are compared and stored in lower case, so `X: int, x: int` is a duplicate,
        // reported at the second field with the spelling the user wrote. parse_let lowers names
        // the same way when it reads fields.
        std::string lower = ascii_lower(field.text);
        for (const auto& seen : fields) {
            if (seen.name == lower) {
                return error_new(fmt::format("Duplicate field name {}.", quote_text(field.text)), field.offset);
            }
        }
        TRY(expect_token(parser, TokenKind::Colon, "':' after the field name"));
        Type ty = TRY(parse_type(parser, "a field type after ':'"));
        // Stays null when no `=` follows the type, which is how a field without a default is
        // represented.
        ExprPtr default_value;
        if (parser.current().kind == TokenKind::Equal) {
            advance_token(parser);
            default_value = TRY(parse_or(parser));
        }
        fields.push_back(StructFieldDecl{std::move(default_value), std::move(lower), ty});
        if (!accept_comma(parser)) break;
    }
    TRY(expect_token(parser, TokenKind::RBrace, "'}' to close the struct fields"));
    if (fields.empty()) return error_new("A struct needs at least one field.", keyword.offset);
    return Stmt{Stmt::Struct{std::move(name.text), std::move(fields), keyword.offset}};
}

// Serves both `enum` and `error` declarations, which share one grammar. The opening word decides
// the is_error_set flag and the wording of the capitalisation error.
Result<Stmt> parse_enum_decl(Parser& parser) {
    const Token& keyword = advance_token(parser);
    bool is_error_set = keyword.text == "error";
    Token name = TRY(expect_token(parser, TokenKind::Ident, "a name after 'enum'"));
    TRY_STATUS(check_capitalized(name, is_error_set ? "Error set" : "Enum"));
    TRY(expect_token(parser, TokenKind::LBrace, "'{' after the enum name"));
    std::vector<std::string> variants;
    while (parser.current().kind != TokenKind::RBrace) {
        Token variant = TRY(expect_token(parser, TokenKind::Ident, "a variant name"));
        TRY_STATUS(check_capitalized(variant, "Variant"));
        // Unlike struct fields, variants are compared and stored as written, so `Red` and `RED`
        // count as two different variants.
        for (const auto& seen : variants) {
            if (seen == variant.text) {
                return error_new(fmt::format("Duplicate variant name {}.", quote_text(variant.text)), variant.offset);
            }
        }
        variants.push_back(std::move(variant.text));
        if (!accept_comma(parser)) break;
    }
    TRY(expect_token(parser, TokenKind::RBrace, "'}' to close the enum variants"));
    if (variants.empty()) return error_new("An enum needs at least one variant.", keyword.offset);
    return Stmt{Stmt::Enum{std::move(name.text), std::move(variants), keyword.offset, is_error_set}};
}

// Parses `impl Name { fn ... }`. The struct name is only checked for capitalisation here; whether
// such a struct exists is not looked up.
Result<Stmt> parse_impl(Parser& parser) {
    const Token& keyword = advance_token(parser);
    Token name = TRY(expect_token(parser, TokenKind::Ident, "a struct name after 'impl'"));
    TRY_STATUS(check_capitalized(name, "Struct"));
    TRY(expect_token(parser, TokenKind::LBrace, "'{' after the impl target"));
    std::vector<FnDeclPtr> methods;
    while (parser.current().kind != TokenKind::RBrace) {
        // Checks the whole `fn name(` opening before calling parse_fn_decl, since that function
        // consumes its first token without looking at it. Anything else in the block gets the
        // impl-specific message.
        if (!(at_keyword(parser, "fn") && kind_at(parser, 1, TokenKind::Ident) && kind_at(parser, 2, TokenKind::LParen))) {
            return error_new("An impl block may only contain 'fn' method definitions.", parser.current().offset);
        }
        FnDecl method = TRY(parse_fn_decl(parser));
        for (const auto& seen : methods) {
            // Exact comparison is enough, because parse_fn_decl has already rejected names
            // containing upper-case letters.
            if (seen->name == method.name) {
                return error_new(fmt::format("Duplicate method name {}.", quote_text(method.name)), method.pos);
            }
        }
        methods.push_back(std::make_shared<const FnDecl>(std::move(method)));
        // After a method comes `}`, one `;` or a newline. The closing brace is tested first so
        // that the last method needs no separator, as in `{ fn a() -> int = 1 }`. A second `;` in
        // a row would reach the `fn` check at the top of the loop and fail there.
        if (parser.current().kind == TokenKind::RBrace) break;
        if (parser.current().kind == TokenKind::Semicolon) {
            advance_token(parser);
        } else if (!newline_before_token(parser)) {
            return error_new("Expected a newline or ';' between methods.", parser.current().offset);
        }
    }
    TRY(expect_token(parser, TokenKind::RBrace, "'}' to close the impl block"));
    if (methods.empty()) return error_new("An impl block needs at least one method.", keyword.offset);
    return Stmt{Stmt::Impl{std::move(name.text), std::move(methods), keyword.offset}};
}

// The caller must have seen `import` followed by a string, as both are consumed unchecked. With no
// suffix the import stays Flat; `as` and `exposing` exclude each other because one if/else chain
// handles them.
Result<Stmt> parse_import(Parser& parser) {
    const Token& keyword = advance_token(parser);
    const Token& path_token = advance_token(parser);
    std::string path = TRY(parse_string_literal(path_token.text, path_token.offset));
    ImportKind kind{ImportKind::Flat{}};
    if (accept_keyword(parser, "as")) {
        Token name = TRY(expect_token(parser, TokenKind::Ident, "a namespace name after 'as'"));
        TRY_STATUS(check_not_reserved(name, "a namespace name"));
        // The name is rejected, not silently lowered, and the message offers the lower-case
        // spelling. Written types lower the part before `::`, so a namespace with capitals could
        // not match them.
        std::string lower = ascii_lower(name.text);
        if (lower != name.text) {
            return error_new(fmt::format("Namespace names must be lowercase: use {} instead of {}.", quote_text(lower),
                                         quote_text(name.text)),
                             name.offset);
        }
        kind.node = ImportKind::Alias{std::move(name.text)};
    } else if (accept_keyword(parser, "exposing")) {
        std::vector<std::string> names;
        // At least one name is required, and a trailing comma is an error because every pass
        // expects an identifier. Duplicates are found by exact spelling.
        while (true) {
            Token name = TRY(expect_token(parser, TokenKind::Ident, "a member name after 'exposing'"));
            for (const auto& seen : names) {
                if (seen == name.text) {
                    return error_new(fmt::format("{} is listed twice.", quote_text(name.text)), name.offset);
                }
            }
            names.push_back(std::move(name.text));
            if (!accept_comma(parser)) break;
        }
        kind.node = ImportKind::Exposing{std::move(names)};
    }
    return Stmt{Stmt::Import{std::move(kind), std::move(path), keyword.offset}};
}

// Takes `type`, the name and `=` without checks; parse_statement has confirmed all three,
// including the capital first letter. The target may be any written type, unions included.
Result<Stmt> parse_type_alias(Parser& parser) {
    const Token& keyword = advance_token(parser);
    const Token& name = advance_token(parser);
    advance_token(parser);  // =
    Type target = TRY(parse_type(parser, "a type after '='"));
    return Stmt{Stmt::TypeAlias{std::move(name.text), target, keyword.offset}};
}

}  // namespace

// Picks the statement form by peeking, and consumes nothing until a form has matched. Keywords are
// therefore contextual: `struct` not followed by a name and `{` is no declaration, and falls
// through to the expression parser at the end. The parse functions it calls depend on these peeks,
// so loosening a condition here breaks their unchecked advances.
Result<Stmt> parse_statement(Parser& parser) {
    const Token& token = parser.current();
    bool ident1 = kind_at(parser, 1, TokenKind::Ident);
    if (token.kind == TokenKind::Ident) {
        const std::string& word = token.text;
        if (word == "let") {
            // Both `mut`/`const` mixes must be tested before the binding forms. `const` and `mut`
            // are Ident tokens too, so `let mut const = 3` would otherwise match the `let mut NAME
            // =` case and bind a variable called `const`.
            if (word_at(parser, 1, "mut") && word_at(parser, 2, "const")) {
                return mutable_constant_error(peek_token(parser, 1).offset);
            }
            if (word_at(parser, 1, "const") && word_at(parser, 2, "mut")) {
                return mutable_constant_error(peek_token(parser, 2).offset);
            }
            if (word_at(parser, 1, "const") && kind_at(parser, 2, TokenKind::Ident) &&
                kind_at(parser, 3, TokenKind::Equal)) {
                return parse_binding(parser, 2, false, true);
            }
            if (word_at(parser, 1, "mut") && kind_at(parser, 2, TokenKind::Ident) && kind_at(parser, 3, TokenKind::Equal)) {
                return parse_binding(parser, 2, true, false);
            }
            // Reached when neither modifier form matched, so in `let mut = 5` the word `mut` is
            // itself taken as the name, and check_not_reserved decides whether it may be used.
            if (ident1 && kind_at(parser, 2, TokenKind::Equal)) return parse_binding(parser, 1, false, false);
        } else if (word == "const") {
            // An identifier must follow `mut` for this error. `const mut = 1` has `=` there
            // instead and is treated as a constant named `mut`.
            if (word_at(parser, 1, "mut") && kind_at(parser, 2, TokenKind::Ident)) {
                return mutable_constant_error(peek_token(parser, 1).offset);
            }
            if (ident1 && kind_at(parser, 2, TokenKind::Equal)) return parse_binding(parser, 1, false, true);
        } else if (word == "fn") {
            if (ident1 && kind_at(parser, 2, TokenKind::LParen)) {
                FnDecl decl = TRY(parse_fn_decl(parser));
                return Stmt{Stmt::Fn{std::make_shared<const FnDecl>(std::move(decl))}};
            }
        } else if (word == "struct") {
            if (ident1 && kind_at(parser, 2, TokenKind::LBrace)) return parse_struct_decl(parser);
        } else if (word == "enum" || word == "error") {
            if (ident1 && kind_at(parser, 2, TokenKind::LBrace)) return parse_enum_decl(parser);
        } else if (word == "impl") {
            if (ident1 && kind_at(parser, 2, TokenKind::LBrace)) return parse_impl(parser);
        } else if (word == "import") {
            if (kind_at(parser, 1, TokenKind::String)) return parse_import(parser);
        } else if (word == "type") {
            // The capital letter is part of the match, so a lower-case name after `type` leads to
            // the expression parser and not to an alias error.
            if (ident1 && starts_with_ascii_capital(peek_token(parser, 1).text) && kind_at(parser, 2, TokenKind::Equal)) {
                return parse_type_alias(parser);
            }
        }
    }
    // Everything that matched no form above is parsed as an expression, including a keyword whose
    // following tokens did not fit.
    ExprPtr expr = TRY(parse_expression(parser));
    return Stmt{Stmt::Expression{std::move(expr)}};
}

Result<std::vector<Stmt>> parse_let(Parser& parser) {
    // Turns one destructuring `let` into several plain ones. With `let` at offset 40, `let a, _, b
    // = f()` becomes `__destructure_40 = f()`, `a = at(__destructure_40, 0)` and `b =
    // at(__destructure_40, 2)`. The value is thus evaluated once, and the statements must run in
    // the returned order. The caller must be positioned on `let`.
    const Token& let = advance_token(parser);
    uint64_t at = let.offset;
    std::vector<Token> names;
    std::optional<DestructurePattern> pattern;
    // An identifier directly followed by `{` selects the struct pattern, such as `Point{x, y}`;
    // any other start is read as a positional list of names.
    if (parser.current().kind == TokenKind::Ident && kind_at(parser, 1, TokenKind::LBrace)) {
        const Token& type_name = advance_token(parser);
        TRY_STATUS(check_capitalized(type_name, "Struct"));
        advance_token(parser);  // {
        while (true) {
            names.push_back(TRY(expect_token(parser, TokenKind::Ident, "a field name")));
            // A trailing comma is allowed before `}`, but `Point{}` is not, since the first pass
            // demands a field name. The positional list below has no such allowance.
            if (!accept_comma(parser) || parser.current().kind == TokenKind::RBrace) break;
        }
        TRY(expect_token(parser, TokenKind::RBrace, "'}' to close the field names"));
        std::vector<std::string> texts;
        for (const auto& name : names) texts.push_back(name.text);
        pattern = DestructurePattern{DestructurePattern::Struct{std::move(type_name.text), std::move(texts)}};
    } else {
        while (true) {
            names.push_back(TRY(expect_token(parser, TokenKind::Ident, "a name")));
            if (!accept_comma(parser)) break;
        }
        // The size counts `_` entries as well, so `a, _, b` describes three elements.
        pattern = DestructurePattern{DestructurePattern::Array{names.size()}};
    }
    TRY(expect_token(parser, TokenKind::Equal, "'=' after the pattern"));
    ExprPtr value = TRY(parse_expression(parser));

    // Two destructuring lets in one source start at different offsets, so their hidden names
    // differ.
    std::string hidden = fmt::format("__destructure_{}", at);
    // Read now because the next statement moves the pattern into the hidden LetDecl.
    bool is_struct = std::holds_alternative<DestructurePattern::Struct>(pattern->node);
    std::vector<Stmt> out;
    out.push_back(Stmt{LetDecl{hidden, std::move(pattern), std::move(value), at, at, false, false}});
    for (size_t index = 0; index < names.size(); ++index) {
        const Token& name = names[index];
        // `_` binds nothing and skips the reserved and duplicate checks, so it may be repeated.
        // The index still advances, which keeps later names at their own positions.
        if (name.text == "_") continue;
        TRY_STATUS(check_not_reserved(name, "a variable name"));
        for (size_t earlier = 0; earlier < index; ++earlier) {
            if (names[earlier].text == name.text) {
                return error_new(fmt::format("{} appears twice in this pattern.", quote_text(name.text)), name.offset);
            }
        }
        // Built afresh on each pass, because the node is moved into that name's member access or
        // call.
        ExprPtr source = make_expr(Expr::Identifier{hidden}, at);
        ExprPtr part;
        if (is_struct) {
            // The field is read in lower case to match how parse_struct_decl stores it, while the
            // variable keeps the written spelling: `Point{X}` reads field `x` into variable `X`.
            std::string field = ascii_lower(name.text);
            part = make_expr(Expr::Member{field, field, std::move(source)}, name.offset);
        } else {
            // Positions passed to `at` start from zero, so the first name gets 0.
            ExprPtr position = make_expr(Expr::Literal{Value::integer(static_cast<int64_t>(index))}, name.offset);
            part = make_expr(Expr::Call{"at", {std::move(source), std::move(position)}}, name.offset);
        }
        out.push_back(Stmt{LetDecl{name.text, std::nullopt, std::move(part), at, at, false, false}});
    }
    return out;
}

// ---- Functions ----

Result<FnDecl> parse_fn_decl(Parser& parser) {
    // Reads the parts in a fixed order: name, parameters, `->` and return type, type variables,
    // any `requires` clauses, then the body. parse_impl uses it for methods too. The first token
    // is consumed unchecked and supplies decl.pos, so callers must have seen `fn`.
    FnDecl decl;
    decl.pos = advance_token(parser).offset;
    Token name = TRY(expect_token(parser, TokenKind::Ident, "a function name after 'fn'"));
    TRY_STATUS(check_not_reserved(name, "a function name"));
    std::string lower = ascii_lower(name.text);
    if (lower != name.text) {
        return error_new(fmt::format("Function names must be lowercase: use {} instead of {}.", quote_text(lower),
                                     quote_text(name.text)),
                         name.offset);
    }
    decl.name = std::move(name.text);
    TRY(expect_token(parser, TokenKind::LParen, "'(' after the function name"));
    // `()` skips the loop entirely. Once inside, each comma must be followed by another parameter,
    // so a trailing comma is an error.
    if (parser.current().kind != TokenKind::RParen) {
        while (true) {
            Token param_name = TRY(expect_token(parser, TokenKind::Ident, "a parameter name"));
            TRY_STATUS(check_not_reserved(param_name, "a parameter name"));
            for (const auto& seen : decl.params) {
                if (seen.name == param_name.text) {
                    return error_new(fmt::format("Duplicate parameter name {}.", quote_text(param_name.text)),
                                     param_name.offset);
                }
            }
            TRY(expect_token(parser, TokenKind::Colon, "':' after the parameter name"));
            FnParam param;
            param.name = std::move(param_name.text);
            param.pos = param_name.offset;
            // `many` is a modifier only when a type can follow it. In `xs: many int` it marks the
            // parameter; in `x: many` the next token is `,`, `)` or `=`, and the word is left for
            // parse_type to read as a type name.
            if (at_keyword(parser, "many") &&
                (kind_at(parser, 1, TokenKind::LParen) || kind_at(parser, 1, TokenKind::Ident))) {
                advance_token(parser);
                param.many = true;
            }
            param.ty = TRY(parse_type(parser, "a parameter type after ':'"));
            if (parser.current().kind == TokenKind::Equal) {
                advance_token(parser);
                param.default_value = TRY(parse_expression(parser));
            }
            // Ordering is checked against the previous parameter alone, which suffices because
            // each one was checked as it was added. A misplaced `many` is noticed when its
            // successor arrives but reported at its own position. In `(a: int = 1, b: int)` the
            // error is at `b`, whereas `(a: int = 1, rest: many int)` passes, as a `many`
            // parameter may follow defaults.
            if (!decl.params.empty()) {
                const FnParam& previous = decl.params.back();
                if (previous.many) {
                    return error_new(fmt::format("A 'many' parameter ({}) must be the last one.", previous.name),
                                     previous.pos);
                }
                if (!param.many && !param.default_value && previous.default_value) {
                    return error_new(fmt::format("Parameter {} has no default, but comes after one that does; "
                                                 "defaulted parameters must come last.",
                                                 quote_text(param.name)),
                                     param.pos);
                }
            }
            if (param.many && param.default_value) {
                return error_new("A 'many' parameter can't have a default.", param.pos);
            }
            decl.params.push_back(std::move(param));
            if (!accept_comma(parser)) break;
        }
    }
    TRY(expect_token(parser, TokenKind::RParen, "')' after the parameters"));
    TRY(expect_token(parser, TokenKind::Arrow, "'->' before the return type"));
    decl.return_type = TRY(parse_type(parser, "a return type after '->'"));
    // Type variables are declared after the signature that uses them. That works because
    // parse_type records names without checking that they exist.
    decl.type_vars = TRY(parse_where_clause(parser));
    // Each `requires` clause loops back for more, and `do` or `=` ends the loop with the body. A
    // clause written after the body is therefore not part of the function.
    while (true) {
        if (at_keyword(parser, "do")) {
            decl.body = TRY(parse_block(parser));
            break;
        }
        if (at_keyword(parser, "requires")) {
            const Token& keyword = advance_token(parser);
            // Taken after the keyword is consumed, so the saved text for `requires n > 0` is the
            // condition `n > 0` without the keyword.
            uint64_t start = parser.current().offset;
            parser.in_requires = true;
            Result<ExprPtr> condition = parse_expression(parser);
            // Cleared before TRY can return, so a condition that fails to parse does not leave the
            // flag set for whatever is parsed next.
            parser.in_requires = false;
            ExprPtr parsed = TRY(std::move(condition));
            std::string text(source_between(parser, start, previous_token_end(parser)));
            decl.requires_clauses.push_back(RequiresClause{std::move(parsed), std::move(text), keyword.offset});
            continue;
        }
        TRY(expect_token(parser, TokenKind::Equal, "'=' or 'do' before the function body"));
        decl.body = TRY(parse_expression(parser));
        break;
    }
    return decl;
}

// Handles `for any T, U where T supports add, ordered and U accepts int`. Both parts are optional
// and the result is empty if neither is present. A `where` without `for any` always fails, because
// no variable has been declared for it to name.
Result<std::vector<TypeVarDecl>> parse_where_clause(Parser& parser) {
    std::vector<TypeVarDecl> vars;
    if (at_keyword(parser, "for") && word_at(parser, 1, "any")) {
        advance_token(parser);
        advance_token(parser);
        while (true) {
            Token name = TRY(expect_token(parser, TokenKind::Ident, "a type variable name after 'for any'"));
            TRY_STATUS(check_capitalized(name, "Type variable"));
            for (const auto& seen : vars) {
                if (seen.name == name.text) {
                    return error_new(fmt::format("Type variable {} is declared twice.", quote_text(name.text)),
                                     name.offset);
                }
            }
            vars.push_back(TypeVarDecl{std::move(name.text), {}, {}, name.offset});
            if (!accept_comma(parser)) break;
        }
    }
    if (!accept_keyword(parser, "where")) return vars;
    while (true) {
        Token name = TRY(expect_token(parser, TokenKind::Ident, "a type variable in the where clause"));
        // Points into vars, which is safe to hold because the vector no longer grows once the
        // where clause begins.
        TypeVarDecl* var = nullptr;
        for (auto& candidate : vars) {
            if (candidate.name == name.text) var = &candidate;
        }
        if (!var) {
            return error_new(fmt::format("{} isn't a declared type variable; declare it first with 'for any {}'.",
                                         quote_text(name.text), name.text),
                             name.offset);
        }
        if (accept_keyword(parser, "supports")) {
            while (true) {
                Token capability = TRY(expect_token(parser, TokenKind::Ident, "a capability after 'supports'"));
                // Reached with an unknown word only directly after `supports`; later words are
                // tested before their comma is consumed.
                if (!is_capability(capability.text)) {
                    std::string available;
                    for (std::string_view word : kCapabilities) {
                        if (!available.empty()) available += ", ";
                        available += word;
                    }
                    return error_new(fmt::format("Unknown capability {}. Available: {}.", quote_text(capability.text),
                                                 available),
                                     capability.offset);
                }
                var->supports.push_back(std::move(capability.text));
                // Takes the comma only if a capability follows it. In `supports add, ordered` both
                // are stored, while any other comma is left unread for the calling code.
                if (parser.current().kind == TokenKind::Comma && kind_at(parser, 1, TokenKind::Ident) &&
                    is_capability(peek_token(parser, 1).text)) {
                    advance_token(parser);
                    continue;
                }
                break;
            }
        } else if (accept_keyword(parser, "accepts")) {
            // One type per `accepts`, though it may be a union. Naming the variable again after
            // `and` adds to its list: `T accepts int and T accepts text` stores two entries.
            var->accepts.push_back(TRY(parse_type(parser, "a type after 'accepts'")));
        } else {
            return error_new("Expected 'supports' or 'accepts' in the where clause.", parser.current().offset);
        }
        if (!accept_keyword(parser, "and")) break;
    }
    return vars;
}

}  // namespace yolt
