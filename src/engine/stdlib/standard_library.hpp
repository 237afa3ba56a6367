#pragma once
// Connects the builtins and modules to the engine core, which names none of them itself.

namespace yolt {

// Installs the registrars of the global builtins and the built-in module catalog. Called once
// at start-up, before the first function table is made; calling it again changes nothing.
void install_standard_library();

}  // namespace yolt
