#pragma once
// The file bridge's builtins are not in the process-wide registry: the driver adds them to the
// function table of every run it starts (a top-level session, the test runner), and the
// language server adds them, adapted to a document that is only checked, to its own.
#include <vector>

#include "engine/run/builtin.hpp"

namespace yolt {

// The entries of the file builtins, in registration order.
std::vector<Builtin> file_builtin_entries();

// Inserts the file builtins into the table, replacing entries of the same names.
void register_file_builtins(FunctionTable& table);

}  // namespace yolt
