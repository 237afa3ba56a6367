#pragma once
// The welcome banner: the name in block letters with a vertical colour gradient, an empty
// line, and a rounded box with the version line and the REPL's commands.
#include <string>
#include <string_view>

namespace yolt {

// With the process's colour decision; every part is plain text of the same layout when
// colour is off. Starts and ends with a line break.
std::string render_banner(std::string_view version);
std::string render_banner(std::string_view version, bool colour);

}  // namespace yolt
