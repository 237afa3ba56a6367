/*
 * Pushes a text through the parser and then the checker, stopping at the first stage that fails.
 * That failure becomes a diagnostic whose range comes from mapping the error's byte offset to a
 * token. A text that passes every stage gives an empty list.
 */
#include "lsp/diagnostics.hpp"

#include <algorithm>

#include "engine/syntax/parser.hpp"

namespace yolt::lsp {
namespace {

// A continuation byte or invalid lead counts as one byte, so the range still covers something;
// 0xE2 gives 3.
size_t utf8_sequence_length(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0 && lead < 0xF0) return 3;
    if (lead >= 0xC0 && lead < 0xE0) return 2;
    return 1;
}

Diagnostic diagnostic_of(std::string_view text, ExpressionError error) {
    return {error_range(text, error), error.one_line()};
}

}  // namespace

Range error_range(std::string_view text, const ExpressionError& error) {
    // A position in another text (an imported module's) says nothing about this document.
    if (!error.position || error.source) {
        // Without a line break, `find` returns the largest size_t, which `min` turns into the
        // text's end. For "ab\r\nc" the end is 3, then 2 once the "\r" is dropped.
        size_t line_end = std::min(text.find('\n'), text.size());
        if (line_end > 0 && line_end < text.size() && text[line_end - 1] == '\r') --line_end;
        return {Position{0, 0}, offset_to_position(text, line_end)};
    }
    size_t start = std::min(*error.position, text.size());
    size_t end = start;
    std::optional<size_t> token_end;
    // A text that doesn't lex has no tokens to match, so the range falls back to one character.
    if (Result<std::vector<Token>> tokens = document_tokens(text); tokens.ok()) {
        auto found = std::find_if(tokens->begin(), tokens->end(), [&](const Token& token) { return token.offset == start; });
        if (found != tokens->end()) token_end = start + found->text.size();
    }
    if (token_end) {
        end = *token_end;
    } else if (start < text.size()) {
        end = start + utf8_sequence_length(static_cast<unsigned char>(text[start]));
    }
    // A multi-byte character cut off by the end of the text would otherwise reach past it.
    return offset_range(text, start, std::min(end, text.size()));
}

std::vector<Diagnostic> document_diagnostics(std::string_view text, const DocumentScope& scope) {
    Result<Parser> parser = new_parser(text);
    Status parsed = parser.ok() ? Status() : Status(parser.take_failure());
    if (parsed.ok()) {
        Result<std::vector<Stmt>> statements = parse_program(*parser);
        if (!statements.ok()) parsed = statements.take_failure();
    }
    if (!parsed.ok()) {
        ExpressionError& error = parsed.error();
        // Set before the message is built, and only where the engine left the category open.
        if (!error.category) error.category = ErrorCategory::Syntax;
        return {diagnostic_of(text, std::move(error))};
    }
    Result<Type> checked = guarded_check_source(text, Variables(), document_functions(scope.data_folders), scope.loader);
    if (checked.ok()) return {};
    return {diagnostic_of(text, std::move(checked.error()))};
}

}  // namespace yolt::lsp
