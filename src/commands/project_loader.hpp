#pragma once
// Project modules for the command line: an import name such as "lib/tax" is the file
// lib/tax.yolt below a root folder.
#include <string>
#include <string_view>
#include <vector>

#include "engine/run/evaluator.hpp"

namespace yolt {

class ProjectModuleLoader : public ModuleLoader {
public:
    explicit ProjectModuleLoader(std::vector<std::string> roots) : m_roots(std::move(roots)) {}
    ModuleSource load_module_source(std::string_view name) override;

private:
    std::vector<std::string> m_roots;
};

// The module's text, that no root holds it, or an error message; never leaves the roots.
ModuleSource read_project_module(const std::vector<std::string>& roots, std::string_view name);

// "couldn't read PATH: reason" on failure.
Result<std::string> read_source_file(const std::string& path);
// The path's parent folder, or "." for a bare file name.
std::string project_dir_of(const std::string& path);

}  // namespace yolt
