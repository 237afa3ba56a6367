#pragma once
// Hover texts: the doc comment of a documented item, the arity of a global builtin, or the
// static type of the document's result, for the token under the cursor.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/run/builtin.hpp"
#include "lsp/document_scope.hpp"
#include "lsp/positions.hpp"

namespace yolt::lsp {

struct Hover {
    std::string markdown;
    Range range;  // the whole token under the cursor
};

// The token under the cursor is one of the document's own tokens: anywhere inside a string
// literal, its `${...}` parts included, it is the whole string. Nothing when the text does not
// lex, when no token holds the position (white space, a comment, past the end), or when the
// fallback check of the document fails.
std::optional<Hover> hover_markdown(std::string_view text, uint32_t line, uint32_t character,
                                    const DocumentScope& scope);

// "2 argument(s)", "1–3 arguments" or "1+ arguments".
std::string arity_text(const Builtin& builtin);

}  // namespace yolt::lsp
