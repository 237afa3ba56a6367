/*
 * Finds the token under the cursor and describes it from the first source that knows it: the
 * document's own doc comments, then the function table, then the checked type of the whole
 * document. The order matters, because a documented item hides a builtin of the same name. Every
 * answer carries the range of that token.
 */
#include "lsp/hover.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "engine/tools/docs.hpp"
#include "engine/values/type.hpp"

namespace yolt::lsp {

// A missing maximum means there is no upper limit.
std::string arity_text(const Builtin& builtin) {
    if (!builtin.max_args) return fmt::format("{}+ arguments", builtin.min_args);
    if (*builtin.max_args == builtin.min_args) return fmt::format("{} argument(s)", builtin.min_args);
    return fmt::format("{}–{} arguments", builtin.min_args, *builtin.max_args);
}

std::optional<Hover> hover_markdown(std::string_view text, uint32_t line, uint32_t character,
                                    const DocumentScope& scope) {
    size_t offset = position_to_offset(text, line, character);
    // The lexer's own tokens: a string literal is one token, its interpolated parts with it.
    Result<std::vector<Token>> tokens = tokenize(text, false);
    if (!tokens.ok()) return std::nullopt;
    // Spans are half-open: a cursor right after a word is not on it.
    auto token = std::find_if(tokens->begin(), tokens->end(), [&](const Token& candidate) {
        // A three-byte token at offset 4 holds offsets 4 to 6. The end token is left out because
        // it stands for no text.
        return candidate.kind != TokenKind::End && candidate.offset <= offset &&
               offset < candidate.offset + candidate.text.size();
    });
    if (token == tokens->end()) return std::nullopt;
    Range range = offset_range(text, token->offset, token->offset + token->text.size());

    // If the docs can't be extracted, the search goes on with the builtins.
    if (Result<ModuleDocs> docs = extract_docs(text); docs.ok()) {
        for (const DocItem& item : docs->items) {
            // Matches by text alone, so a use of the name shows the docs just as its definition
            // does.
            if (item.name == token->text) return Hover{fmt::format("```yolt\n{}\n```\n\n{}", item.signature, item.doc), range};
        }
    }
    FunctionTable table = document_functions(scope.data_folders);
    if (const Builtin* builtin = table.find(token->text)) {
        return Hover{fmt::format("```yolt\n{}(…)\n```\n\nbuilt-in function — {}", token->text, arity_text(*builtin)),
                     range};
    }
    // The type belongs to the whole document, although the range is still the token's.
    Result<Type> checked = guarded_check_source(text, Variables(), table, scope.loader);
    if (!checked.ok()) return std::nullopt;
    return Hover{fmt::format("script result type: `{}`", fmt_type(*checked)), range};
}

}  // namespace yolt::lsp
