#pragma once
// The interactive loop: reads entries through the line editor, runs colon commands, and
// evaluates everything else in the session, printing a one-line summary of what each
// entry defined or produced.
#include <optional>
#include <string>

#include "engine/run/evaluator.hpp"

namespace yolt {

// Takes over the session (prelude and `--var` bindings already in it); the prelude's text
// is read for function signatures only. Returns the exit status.
int run_repl(Session session, std::optional<std::string> prelude_text);

}  // namespace yolt
