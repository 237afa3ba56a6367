#pragma once
// The console and raw-byte builtins print, input, args, read_bytes and write_bytes, and the
// script arguments that args() reads. Each depends on the run's circumstances, so none may
// stand in a constant.
#include <string>
#include <vector>

#include "engine/run/builtin.hpp"

namespace yolt {

Builtin make_print_builtin();
Builtin make_input_builtin();
Builtin make_args_builtin();
Builtin make_read_bytes_builtin();
Builtin make_write_bytes_builtin();

// Replaces the process's script arguments (the words after "--"); args() gives them in order.
void set_script_args(std::vector<std::string> words);

}  // namespace yolt
