/*
 * Registers build_builtin_registry by address, without running it here, and passes on the catalog
 * that builtin_module_catalog returns.
 */
#include "engine/stdlib/standard_library.hpp"

#include "engine/tables/builtin_registry.hpp"
#include "engine/modules/namespaces.hpp"
#include "engine/run/builtin.hpp"
#include "engine/stdlib/module_catalog.hpp"

namespace yolt {

void install_standard_library() {
    install_registry_filler(&build_builtin_registry);
    install_builtin_modules(builtin_module_catalog());
}

}  // namespace yolt
