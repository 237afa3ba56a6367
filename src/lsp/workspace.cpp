/*
 * Turns the client's initialize parameters into workspace folder paths, and a document's URI into
 * the folders searched for its modules and data. Paths are worked out as text alone, brought to
 * one normal form and then compared element by element, so the functions that take `roots` expect
 * them in the form workspace_roots returns. The module walk climbs from the document's folder to
 * the innermost root around it, while the data lookup takes just the two ends of that walk.
 * document_scope joins both results for one document.
 */
#include "lsp/workspace.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>

#include "commands/project_loader.hpp"

namespace yolt::lsp {
namespace {

namespace fs = std::filesystem;

// The path without "." and ".." steps and without a trailing '/'.
fs::path normal_folder(const std::string& path) {
    fs::path normal = fs::path(path).lexically_normal();
    // Normalising keeps a trailing '/' as an empty last element, so "/a/x/../b/" is "/a/b/" here
    // and parent_path drops just that slash. Left in, the extra element would make "/a/b" fail the
    // test of lying within "/a/b/".
    if (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();
    return normal;
}

std::optional<std::string> local_folder_of_uri(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    Result<Uri> uri = parse_uri(value.get<std::string>());
    if (!uri.ok()) return std::nullopt;
    return uri_to_file_path(*uri);
}

// Whether `folder` is `root` or lies below it (both normal and absolute).
bool within(const fs::path& folder, const fs::path& root) {
    // Whole path elements are compared, so "/work/app2" is not within "/work/app". Passing both
    // ends also stops the comparison when `folder` is shorter than `root`.
    return std::mismatch(root.begin(), root.end(), folder.begin(), folder.end()).first == root.end();
}

// The folder of a local document; none for a URI that is not a local file.
std::optional<fs::path> document_folder(const Uri& uri) {
    std::optional<std::string> path = uri_to_file_path(uri);
    if (!path) return std::nullopt;
    fs::path folder = normal_folder(*path).parent_path();
    if (folder.empty()) folder = "/";
    return folder;
}

// The innermost workspace folder that holds `folder`.
std::optional<fs::path> innermost_root(const fs::path& folder, const std::vector<std::string>& roots) {
    std::optional<fs::path> bound;
    for (const std::string& root : roots) {
        fs::path candidate(root);
        if (!within(folder, candidate)) continue;
        // More elements means deeper: for "/w/a/src" with the roots "/w" and "/w/a", the counts 2
        // and 3 pick "/w/a". Of equal roots the first stays.
        if (!bound || std::distance(candidate.begin(), candidate.end()) > std::distance(bound->begin(), bound->end())) {
            bound = candidate;
        }
    }
    return bound;
}

}  // namespace

std::vector<std::string> workspace_roots(const Json& params) {
    std::vector<std::string> roots;
    if (!params.is_object()) return roots;
    if (auto folders = params.find("workspaceFolders"); folders != params.end() && folders->is_array()) {
        for (const Json& folder : *folders) {
            if (!folder.is_object()) continue;
            auto uri = folder.find("uri");
            if (uri == folder.end()) continue;
            if (auto path = local_folder_of_uri(*uri)) roots.push_back(normal_folder(*path).string());
        }
        // An empty list, or one without a usable entry, falls through to the older parameters
        // below.
        if (!roots.empty()) return roots;
    }
    if (auto root_uri = params.find("rootUri"); root_uri != params.end()) {
        if (auto path = local_folder_of_uri(*root_uri)) return {normal_folder(*path).string()};
    }
    if (auto root_path = params.find("rootPath"); root_path != params.end() && root_path->is_string()) {
        std::string path = root_path->get<std::string>();
        if (!path.empty() && path[0] == '/') return {normal_folder(path).string()};
    }
    return roots;
}

std::vector<std::string> document_module_folders(const Uri& uri, const std::vector<std::string>& roots) {
    std::optional<fs::path> found = document_folder(uri);
    if (!found) return {};
    fs::path folder = *found;
    // The innermost workspace folder that holds the document bounds the walk.
    const std::optional<fs::path> bound = innermost_root(folder, roots);
    std::vector<std::string> folders{folder.string()};
    if (!bound) return folders;
    // `bound` holds `folder`, so climbing one parent at a time reaches it: with "/w" as the bound,
    // "/w/a/b" yields "/w/a/b", "/w/a" and "/w". The second test ends the loop at "/", which is
    // its own parent.
    while (folder != *bound && folder.has_relative_path()) {
        folder = folder.parent_path();
        folders.push_back(folder.string());
    }
    return folders;
}

ModuleLoaderPtr document_module_loader(const Uri& uri, const std::vector<std::string>& roots) {
    std::vector<std::string> folders = document_module_folders(uri, roots);
    if (folders.empty()) return nullptr;
    return std::make_shared<ProjectModuleLoader>(std::move(folders));
}

std::vector<std::string> document_data_folders(const Uri& uri, const std::vector<std::string>& roots) {
    std::vector<std::string> folders;
    const std::optional<fs::path> folder = document_folder(uri);
    if (folder) folders.push_back(folder->string());
    std::optional<fs::path> workspace = folder ? innermost_root(*folder, roots) : std::nullopt;
    if (!workspace && !roots.empty()) workspace = fs::path(roots.front());
    const std::string last = workspace ? workspace->string() : std::string();
    // The emptiness test must come first, since a document that is not a local file has left
    // `folders` empty and front() would then be undefined.
    if (folders.empty() || folders.front() != last) folders.push_back(last);
    return folders;
}

DocumentScope document_scope(const Uri& uri, const std::vector<std::string>& roots) {
    std::vector<std::string> folders = document_module_folders(uri, roots);
    ModuleLoaderPtr loader = folders.empty() ? nullptr : std::make_shared<ProjectModuleLoader>(std::move(folders));
    return DocumentScope{std::move(loader), document_data_folders(uri, roots)};
}

}  // namespace yolt::lsp
