#pragma once
// Completion: every global builtin (the file builtins included) and every item the document
// declares, sorted by label.
// The list does not depend on the cursor; the client filters it by what is typed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yolt::lsp {

// Completion item kinds of the protocol.
enum class CompletionKind : int {
    Method = 2,
    Function = 3,
    Variable = 6,
    Enum = 13,
    Struct = 22,
    TypeParameter = 25,
};

struct CompletionItem {
    std::string label;
    CompletionKind kind = CompletionKind::Function;
    std::optional<std::string> detail;
};

// Sorted by label bytes; of items with one label only the first stays (a builtin before a
// document item, document items in document order). A text that does not parse gives the
// builtins only.
std::vector<CompletionItem> completion_items(std::string_view text);

}  // namespace yolt::lsp
