#pragma once
// The JSON form of what the server sends: capabilities, ranges, diagnostics, hovers and
// completion items. Members the server does not set are left out, never sent as null.
#include <optional>
#include <string>
#include <vector>

#include "lsp/completion.hpp"
#include "lsp/diagnostics.hpp"
#include "lsp/hover.hpp"
#include "lsp/json_rpc.hpp"

namespace yolt::lsp {

// Full-text sync, hover, and completion without trigger characters or a resolve step.
Json server_capabilities();
Json range_json(const Range& range);
// The publishDiagnostics parameters {"uri", "diagnostics"}, without a version.
Json diagnostics_params(const std::string& uri, const std::vector<Diagnostic>& diagnostics);
// Null when there is no hover.
Json hover_json(const std::optional<Hover>& hover);
Json completion_json(const std::vector<CompletionItem>& items);

}  // namespace yolt::lsp
