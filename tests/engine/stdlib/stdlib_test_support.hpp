#pragma once
// Module functions through whole expressions: each case imports its module under the module's
// own name, so a source reads as a script would write it.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "../functions/function_test_support.hpp"
#include "engine/modules/namespaces.hpp"

namespace yolt::testing {

struct ModuleCase {
    const char* source;
    const char* expected;  // "value  (type)" or "! Category: message"
};

inline std::string eval_in_module(std::string_view module, std::string_view source) {
    return eval_source("import \"" + std::string(module) + "\" as " + std::string(module) + "; " + std::string(source));
}

inline void run_module_cases(std::string_view module, std::span<const ModuleCase> cases) {
    for (const ModuleCase& c : cases) EXPECT_EQ(eval_in_module(module, c.source), c.expected) << c.source;
}

// The entry of a module member, for direct calls with values the language can't write.
inline Builtin module_entry_of(std::string_view module, std::string_view member) {
    for (NamespaceEntry& entry : module_natives(module).value_or(NamespaceEntries{}))
        if (entry.member == member) return std::move(entry.builtin);
    ADD_FAILURE() << "no member " << member << " in " << module;
    return Builtin{};
}

}  // namespace yolt::testing
