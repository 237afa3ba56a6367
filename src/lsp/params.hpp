#pragma once
// The typed parameters of the methods the server handles, read from a message's JSON
// parameters. A failure describes the method and what is wrong with the parameters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/ground/error.hpp"
#include "lsp/json_rpc.hpp"
#include "lsp/uri.hpp"

namespace yolt::lsp {

inline constexpr std::string_view kHoverMethod = "textDocument/hover";
inline constexpr std::string_view kCompletionMethod = "textDocument/completion";
inline constexpr std::string_view kDidOpenMethod = "textDocument/didOpen";
inline constexpr std::string_view kDidChangeMethod = "textDocument/didChange";
inline constexpr std::string_view kDidCloseMethod = "textDocument/didClose";
inline constexpr std::string_view kPublishDiagnosticsMethod = "textDocument/publishDiagnostics";

// A document's URI, parsed, and its canonical text: the key of the open documents.
struct DocumentUri {
    Uri uri;
    std::string key;
};

struct HoverParams {
    DocumentUri document;
    uint32_t line = 0;
    uint32_t character = 0;
};

struct OpenParams {
    DocumentUri document;
    std::string text;
};

// `text` is the last content change's text; nothing when the list of changes is empty.
struct ChangeParams {
    DocumentUri document;
    std::optional<std::string> text;
};

Result<HoverParams> read_hover_params(const Json& params);
// Completion reads only the document; the position and the context are not used.
Result<DocumentUri> read_completion_params(const Json& params);
Result<OpenParams> read_open_params(const Json& params);
Result<ChangeParams> read_change_params(const Json& params);
Result<DocumentUri> read_close_params(const Json& params);

// Whether `note` is a well-formed didOpen or didChange that gives the document `key` a whole
// new text, or a didClose of it: what a check of its earlier text would be overtaken by.
bool replaces_document(const Notification& note, std::string_view key);

}  // namespace yolt::lsp
