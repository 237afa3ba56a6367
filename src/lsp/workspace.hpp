#pragma once
// Where a document's imports of project modules are looked for: its own folder, then the
// folders above it up to the workspace folder that holds it, never higher. A document outside
// every workspace folder sees its own folder only; a document that is not a local file, none.
#include <string>
#include <vector>

#include "engine/run/evaluator.hpp"
#include "lsp/document_scope.hpp"
#include "lsp/json_rpc.hpp"
#include "lsp/uri.hpp"

namespace yolt::lsp {

// The local folders of the client's workspace, from the initialize parameters:
// `workspaceFolders`, else `rootUri`, else `rootPath`. Entries that are not local folders are
// left out.
std::vector<std::string> workspace_roots(const Json& initialize_params);

// The folders searched for a document's imports, nearest first; empty when the URI is not a
// local file.
std::vector<std::string> document_module_folders(const Uri& uri, const std::vector<std::string>& roots);

// A project module loader over `document_module_folders`; null when there are none.
ModuleLoaderPtr document_module_loader(const Uri& uri, const std::vector<std::string>& roots);

// The folders a document's relative data paths are looked for in, in order: the document's
// own folder (when it is a local file), then the workspace folder, as a run from there reads
// them: the innermost workspace folder that holds the document, else the client's first one,
// else the server's working folder (""). Listed once when the two are the same.
std::vector<std::string> document_data_folders(const Uri& uri, const std::vector<std::string>& roots);

// That loader (none when the URI is not a local file) and those data folders.
DocumentScope document_scope(const Uri& uri, const std::vector<std::string>& roots);

}  // namespace yolt::lsp
