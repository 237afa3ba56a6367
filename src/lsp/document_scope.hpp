#pragma once
// What a document's check sees of the place it lies in: the project modules it may import, the
// folder its data files are read from, and the function table that follows from them.
#include <string>
#include <vector>

#include "engine/run/builtin.hpp"
#include "engine/run/evaluator.hpp"

namespace yolt::lsp {

struct DocumentScope {
    ModuleLoaderPtr loader;                 // null: an import of a project module fails
    std::vector<std::string> data_folders;  // "" is the working folder; none: paths as given
};

// The builtin registry plus the file builtins, with the checks a run's table has. A relative
// path of a file builtin names a file in the first of `data_folders` that holds it (in the
// first one when none does), and the messages about it show the path as written. The server never runs a document: the file builtins that a check could not fold
// anyway (those that write, print, read standard input or depend on the run) refuse to be
// evaluated, and only the reading ones a run's check folds (`load`, `load_sheet`, `sheets`,
// `schema_of`) read their file, through the same file cache and readers as a run.
FunctionTable document_functions(const std::vector<std::string>& data_folders);

}  // namespace yolt::lsp
