#pragma once
// The declaration pass: every declaration of a statement list is made before any statement
// of it is checked or run, and the statements left to run are handed back.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/syntax/ast.hpp"
#include "engine/run/builtin.hpp"
#include "engine/run/definition_slots.hpp"
#include "engine/run/evaluator.hpp"

namespace yolt {

struct ModuleRecord;  // module_import.hpp

// State shared by a run's pass and the passes of the modules it imports.
struct DeclarationState {
    ModuleLoaderPtr loader;
    std::vector<std::string> warnings;  // the pass's own warnings, each once
    // The run's imports: the paths being loaded (outermost first), every module loaded so far
    // by path, and whether the flat-import warning was given.
    std::vector<std::string> chain{};
    std::map<std::string, std::shared_ptr<const ModuleRecord>> loaded{};
    bool flat_import_warned = false;
    // The definition slots of this pass and of every module it loads.
    std::shared_ptr<DefinitionSlots> slots = std::make_shared<DefinitionSlots>();
};

struct DeclarationContext {
    std::optional<std::string> module_name;  // present for a module text
    FunctionTable* functions = nullptr;      // declared into
    const TypeEnv* variable_types = nullptr;
    DeclarationState* imports = nullptr;
    std::map<std::string, BuiltinPtr>* definitions = nullptr;  // mirrored into when given
    ErrorSourcePtr source = nullptr;  // a module text's name and text (null for the program)
    // A module text's table as its importer handed it over: an entry still the very one found
    // there gives way to the text's own binding of that name.
    const FunctionTable* inherited = nullptr;
};

struct DeclarationResult {
    std::vector<Stmt> statements;  // expression statements and non-constant lets, in order
    std::vector<std::pair<std::string, BuiltinPtr>> declared;
    std::vector<std::pair<std::string, BuiltinPtr>> type_entries;
    std::vector<std::pair<std::string, BuiltinPtr>> flat_members;
    bool ends_with_declaration = false;
};

// Stops at the first failure; entries made before it stay in the context's tables.
Result<DeclarationResult> declare_all(std::vector<Stmt> statements, DeclarationContext& context);

// Places items whose dependencies are placed, lowest number first; on a cycle, the failure
// lists every unplaced item in increasing number.
struct DependencyOrder {
    std::vector<size_t> order;
    std::vector<size_t> unplaced;  // empty on success
};
DependencyOrder dependency_order(const std::vector<std::vector<size_t>>& dependencies);

}  // namespace yolt
