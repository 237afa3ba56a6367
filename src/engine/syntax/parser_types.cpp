// Written types: names, parameterised types, table schemas, function types, unions, `T?`.
#include <array>

#include <fmt/format.h>

#include "engine/syntax/parser.hpp"
#include "engine/ground/quoting.hpp"

namespace yolt {

namespace {

// Words whose capitalised spelling normalize_type_name folds to lower case. Entries must be lower
// case themselves, as they are compared with lowered text, and the array size must be kept in step
// with the list.
constexpr std::array<std::string_view, 26> kBuiltinTypeWords = {
    "int",     "map",     "date",     "time",     "text",     "char",     "type",      "blob",     "blank",
    "error",   "color",   "array",    "table",    "column",   "matrix",   "decimal",   "boolean",  "tonnage",
    "percent", "complex", "datetime", "duration", "currency", "fraction", "container", "bitstring",
};

// Types nest through function types and type parameters; they share the expression nesting
// limit so that no written type can exhaust the stack.
template <class F>
Result<Type> counted_type(Parser& parser, uint64_t offset, F&& parse) {
    // The depth goes back down on both paths. Errors inside parse come back as a Result, so an
    // early return there still passes through the decrement below.
    if (++parser.depth > kMaxNestingDepth) {
        --parser.depth;
        return nested_too_deeply(offset);
    }
    Result<Type> result = parse();
    --parser.depth;
    return result;
}

Result<Type> parse_atom_body(Parser& parser, std::string_view description) {
    Type atom;
    // A parenthesis always opens a function type, never a grouping, so `(int)` without `->` is an
    // error. The return type is read by parse_type and takes any `?` or `|` that follows: `(int)
    // -> text?` returns an optional text.
    if (parser.current().kind == TokenKind::LParen) {
        TRY(expect_token(parser, TokenKind::LParen, "'(' to start a function type"));
        std::vector<Type> params;
        if (parser.current().kind != TokenKind::RParen) {
            while (true) {
                params.push_back(TRY(parse_type(parser, "a parameter type")));
                if (!accept_comma(parser)) break;
            }
        }
        TRY(expect_token(parser, TokenKind::RParen, "')' to close the function type's parameters"));
        TRY(expect_token(parser, TokenKind::Arrow, "'->' before the function type's return type"));
        Type result = TRY(parse_type(parser, "the function type's return type"));
        atom = make_function_type(std::move(params), result);
    } else {
        Token first = TRY(expect_token(parser, TokenKind::Ident, description));
        std::string name = normalize_type_name(first.text);
        // Everything before the last `::` is lowered and the last segment is normalised by itself,
        // so `Geo::Point` becomes `geo::Point` and `Geo::Text` becomes `geo::text`.
        while (parser.current().kind == TokenKind::ColonColon) {
            advance_token(parser);
            Token segment = TRY(expect_token(parser, TokenKind::Ident, "a type name after '::'"));
            name = ascii_lower(name) + "::" + normalize_type_name(segment.text);
        }
        if (parser.current().kind == TokenKind::LBrace) {
            advance_token(parser);
            // Tested on the normalised name, so `Table{...}` is a schema as well.
            // parse_table_schema consumes the closing brace itself; the other branch does it here.
            if (name == "table") {
                atom = TRY(parse_table_schema(parser));
            } else {
                std::vector<TypeField> fields;
                // Needs at least one parameter, so `array{}` is an error.
                while (true) {
                    fields.push_back(TypeField{std::nullopt, TRY(parse_type(parser, "a type parameter inside '{...}'"))});
                    if (!accept_comma(parser)) break;
                }
                TRY(expect_token(parser, TokenKind::RBrace, "'}' to close the type parameters"));
                atom = Type::with_fields(name, std::move(fields));
            }
        } else {
            atom = Type::named(name);
        }
    }
    // Applies to this atom alone: in `int | text?` the blank is joined to `text` before parse_type
    // builds the outer union.
    if (parser.current().kind == TokenKind::Question) {
        advance_token(parser);
        return make_union({atom, Type::blank()});
    }
    return atom;
}

}  // namespace

// A name with a lower-case first letter is lowered throughout. A capitalised one is lowered if it
// is `Self` or a built-in word, so `Int` gives `int`; otherwise it is kept as written, so `Point`
// stays a user type.
std::string normalize_type_name(std::string_view text) {
    if (!starts_with_ascii_capital(text)) return ascii_lower(text);
    if (text == "Self") return "self";
    std::string lower = ascii_lower(text);
    for (std::string_view word : kBuiltinTypeWords) {
        if (word == lower) return lower;
    }
    return std::string(text);
}

// A lone atom is returned as it is, and make_union is called only once a `|` has been seen. The
// description words the error for the first atom; later ones have their own.
Result<Type> parse_type(Parser& parser, std::string_view description) {
    Type first = TRY(parse_type_atom(parser, description));
    if (parser.current().kind != TokenKind::Bar) return first;
    std::vector<Type> members{first};
    while (parser.current().kind == TokenKind::Bar) {
        advance_token(parser);
        members.push_back(TRY(parse_type_atom(parser, "a type after '|'")));
    }
    return make_union(std::move(members));
}

// Every atom counts as one nesting level and gives it back when done, so a long union `int | text
// | date` does not add up, but nested parameters do.
Result<Type> parse_type_atom(Parser& parser, std::string_view description) {
    return counted_type(parser, parser.current().offset, [&] { return parse_atom_body(parser, description); });
}

// Expects `{` to be consumed already and takes the `}` itself. At least one entry is needed;
// `{..}` alone is enough. The `..` entry is stored as a last field labelled `..` of type `any`.
Result<Type> parse_table_schema(Parser& parser) {
    std::vector<TypeField> fields;
    while (true) {
        if (parser.current().kind == TokenKind::DotDot) {
            const Token& dots = advance_token(parser);
            fields.push_back(TypeField{std::string(".."), Type::named("any")});
            if (parser.current().kind != TokenKind::RBrace) {
                return error_new("'..' must be the last entry of a table schema.", dots.offset);
            }
            break;
        }
        Token column = TRY(expect_token(parser, TokenKind::Ident, "a column name or '..' in the table schema"));
        std::string lower = ascii_lower(column.text);
        for (const auto& field : fields) {
            // Labels are compared without regard to case but stored as written, so `Name: text,
            // name: int` is a duplicate.
            if (field.label && ascii_lower(*field.label) == lower) {
                return error_new(fmt::format("Duplicate column {} in the table schema.", quote_text(column.text)),
                                 column.offset);
            }
        }
        TRY(expect_token(parser, TokenKind::Colon, "':' after the column name"));
        Type ty = TRY(parse_type(parser, "a column type after ':'"));
        fields.push_back(TypeField{std::move(column.text), ty});
        if (!accept_comma(parser)) break;
    }
    TRY(expect_token(parser, TokenKind::RBrace, "'}' to close the table schema"));
    return Type::with_fields("table", std::move(fields));
}

}  // namespace yolt
