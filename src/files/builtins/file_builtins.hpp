#pragma once
// The file bridge's builtins are not in the process-wide registry: the driver adds them to the
// function table of every run it starts (a top-level session, the test runner), never to the
// language server's.
#include "engine/run/builtin.hpp"

namespace yolt {

// Inserts the file builtins into the table, replacing entries of the same names.
void register_file_builtins(FunctionTable& table);

}  // namespace yolt
