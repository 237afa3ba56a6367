#pragma once
// `import` statements: finding a module (built-in natives, an embedded source or a project
// module from the session's loader), loading it at most once per run, declaring its text in a
// table of its own, and binding its names into the importing text by the import's form.
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/syntax/ast.hpp"
#include "engine/run/builtin.hpp"
#include "engine/modules/declarations.hpp"
#include "engine/ground/error.hpp"

namespace yolt {

// The longest chain of project modules each importing the next.
inline constexpr size_t kMaxImportDepth = 100;

// What one loaded module offers its importers; shared by every importer of the run and
// never changed once made.
struct ModuleRecord {
    std::string name;  // the path as written in the import that loaded it
    // Reachable through `as`, `exposing` and flat imports: a text's declarations, then the
    // natives it did not redeclare; a native module's entries in builder order.
    std::vector<std::pair<std::string, BuiltinPtr>> members;
    std::vector<std::pair<std::string, BuiltinPtr>> flat_members;  // bound by the text's flat imports
    std::vector<std::pair<std::string, BuiltinPtr>> type_entries;  // qualified types and methods
};
using ModuleRecordPtr = std::shared_ptr<const ModuleRecord>;

// The text after the last "/", each "-" replaced by "_": lib/date-utils gives date_utils.
std::string module_alias_hint(std::string_view path);

// The module's record, or null for a flat import that closes an import cycle (nothing is
// bound then). Every error is positioned at the import statement.
Result<ModuleRecordPtr> load_module(const Stmt::Import& import, DeclarationContext& context);

// Binds the record's names into the importing pass by the import's form.
Status bind_import(const Stmt::Import& import, const ModuleRecord& record, DeclarationContext& context,
                   DeclarationResult& result);
// The alias as a module entry and every member as "alias::member".
Status bind_module_namespace(std::string_view alias, const ModuleRecord& record, size_t position,
                             DeclarationContext& context);

// The import step of the declaration pass: each import in source order, loaded and bound.
Status declare_imports(std::span<const Stmt::Import* const> imports, DeclarationContext& context,
                       DeclarationResult& result);

// " (line L, column C)" of a byte offset in a module text (limited to the text's end), or
// the empty text when there is no position.
std::string module_error_location(std::string_view text, std::optional<size_t> position);

}  // namespace yolt
