/*
 * Holds the one table of built-in modules, each row joining an import name to the function that
 * builds its native entries. The rows for math, stats, finance and calendar also carry embedded
 * source and have their flag set; the others have the flag cleared and no source. Builders are
 * named here, not called, so making the table builds no entries.
 */
#include "engine/stdlib/module_catalog.hpp"

#include "engine/stdlib/calculus/module.hpp"
#include "engine/stdlib/calendar/module.hpp"
#include "engine/stdlib/color_module.hpp"
#include "engine/stdlib/engineering/module.hpp"
#include "engine/stdlib/finance/module.hpp"
#include "engine/stdlib/fx_module.hpp"
#include "engine/stdlib/linalg/module.hpp"
#include "engine/stdlib/math/module.hpp"
#include "engine/stdlib/random/module.hpp"
#include "engine/stdlib/stats/module.hpp"
#include "engine/stdlib/bitstring_module.hpp"
#include "engine/stdlib/blob_module.hpp"
#include "engine/stdlib/regex_module.hpp"
#include "engine/stdlib/shipping_module.hpp"
#include "engine/stdlib/testing_module.hpp"
#include "engine/stdlib/text_module.hpp"

namespace yolt {

// A module joins by naming its builder in its row (and, with a source, its .yolt file next to
// this one). A row whose builder is null is refused at import.
const BuiltinModuleCatalog& builtin_module_catalog() {
    // Built on the first call and shared by all later ones. Initialisation of a local static is
    // thread-safe in C++, and the returned reference stays valid until the statics are destroyed
    // at exit. The embedded sources are looked up during that first call.
    static const BuiltinModuleCatalog catalog = {{
        {"math", math_functions, true, embedded_stdlib_source("math")},
        {"stats", stats_functions, true, embedded_stdlib_source("stats")},
        {"finance", finance_functions, true, embedded_stdlib_source("finance")},
        {"fx", fx_functions, false, std::nullopt},
        {"calendar", calendar_functions, true, embedded_stdlib_source("calendar")},
        {"linalg", linalg_functions, false, std::nullopt},
        {"calculus", calculus_functions, false, std::nullopt},
        {"random", random_functions, false, std::nullopt},
        {"text", text_functions, false, std::nullopt},
        {"engineering", engineering_functions, false, std::nullopt},
        {"color", color_functions, false, std::nullopt},
        {"regex", regex_functions, false, std::nullopt},
        {"shipping", shipping_functions, false, std::nullopt},
        {"bitstring", bitstring_functions, false, std::nullopt},
        {"blob", blob_functions, false, std::nullopt},
        {"testing", testing_functions, false, std::nullopt},
    }};
    return catalog;
}

}  // namespace yolt
