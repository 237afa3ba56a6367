/*
 * Turns an import name into a file below one of the root folders and reads it. read_project_module
 * checks the name first, so only well-formed relative paths reach the file system, then tries the
 * roots in order and checks where the found file really lies before handing out its text.
 * ProjectModuleLoader is the evaluator's way in and holds nothing but the roots.
 */
#include "commands/project_loader.hpp"

#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <utf8proc.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/ground/quoting.hpp"
#include "commands/script_files.hpp"
#include "engine/ground/text_helpers.hpp"

namespace yolt {
namespace {


// ASCII is decided by plain ranges, other code points by Unicode category: letters, numbers and
// spacing marks pass. Nonspacing marks don't, so "é" passes as one code point but not as "e" with
// a combining accent.
bool is_module_name_char(utf8proc_int32_t cp) {
    if (cp == '-' || cp == '_') return true;
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NO: case UTF8PROC_CATEGORY_MC:
            return true;
        default:
            return false;
    }
}

// Whether `file`, links resolved, lies inside `root`, links resolved: a link may not lead
// an import out of the project folder.
bool resolves_inside(const std::string& root, const std::string& file) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path real_root = fs::canonical(root, error);
    if (error) return false;
    const fs::path real_file = fs::canonical(file, error);
    if (error) return false;
    // With root /p, /p/lib/tax.yolt gives lib/tax.yolt and passes, while /q/tax.yolt gives
    // ../q/tax.yolt and fails on its first part. Whole path parts are compared, so /p2 doesn't
    // count as inside /p.
    const fs::path inside = real_file.lexically_relative(real_root);
    return !inside.empty() && *inside.begin() != "..";
}

// An empty segment fails, which refuses "", "/a", "a//b" and "a/"; '.' is no name character, which
// refuses ".." too.
bool valid_segment(std::string_view segment) {
    if (segment.empty()) return false;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(segment.data());
    utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(segment.size());
    while (remaining > 0) {
        utf8proc_int32_t cp = 0;
        auto length = utf8proc_iterate(bytes, remaining, &cp);
        // utf8proc_iterate answers a negative length for malformed UTF-8; stopping there also
        // keeps the loop from running without progress.
        if (length <= 0 || !is_module_name_char(cp)) return false;
        bytes += length;
        remaining -= length;
    }
    return true;
}

}  // namespace

Result<std::string> read_source_file(const std::string& path) {
    SourceFile file = read_source_text(path);
    if (!file.ok) return error_new("couldn't read " + path + ": " + file.text);
    return std::move(file.text);
}

std::string project_dir_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // A slash at 0 is the root folder itself; substr would give an empty path for it.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

ModuleSource read_project_module(const std::vector<std::string>& roots, std::string_view name) {
    constexpr std::string_view kExtension = ".yolt";
    // Tested before the segments, since the '.' would otherwise lead to the general invalid-name
    // message.
    if (name.size() >= kExtension.size() && name.substr(name.size() - kExtension.size()) == kExtension) {
        return {ModuleSource::Kind::Failed, "write the module name without its extension: import \"" +
                                                std::string(name.substr(0, name.size() - kExtension.size())) + "\""};
    }
    std::vector<std::string_view> segments;
    size_t start = 0;
    while (true) {
        size_t slash = name.find('/', start);
        segments.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    const ModuleSource invalid_name{
        ModuleSource::Kind::Failed,
        quote_text(name) + " isn't a valid module name — use letters, digits, '_' or '-', with '/' between folders (\"lib/tax\")"};
    for (auto segment : segments) {
        if (!valid_segment(segment)) return invalid_name;
    }
    std::string relative;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i) relative += '/';
        relative += segments[i];
    }
    relative += kExtension;
    for (const auto& root : roots) {
        std::string full = root + "/" + relative;
        SourceFile file = read_source_text(full);
        // Only a missing file moves on to the next root; one that exists but can't be read ends
        // the search, so a later root can't quietly supply another module of that name.
        if (file.not_found) continue;
        if (!file.ok) return {ModuleSource::Kind::Failed, "couldn't read " + full + ": " + file.text};
        if (!resolves_inside(root, full))
            return {ModuleSource::Kind::Failed, "the module file " + full + " links outside the project folder"};
        return {ModuleSource::Kind::Found, std::move(file.text)};
    }
    return {ModuleSource::Kind::NotFound, {}};
}

ModuleSource ProjectModuleLoader::load_module_source(std::string_view name) { return read_project_module(m_roots, name); }

}  // namespace yolt
