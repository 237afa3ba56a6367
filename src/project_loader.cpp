/*
 * Reads UTF-8 source files and looks up project modules in an ordered list of root folders.
 * read_text_file does the file work and puts a failure into its result; its callers turn that into
 * an error naming the path, or into a module that is found, not found or failed. The not_found
 * flag decides whether the search goes on to the next root. A module name is checked segment by
 * segment before it becomes part of a path, so "." and ".." steps do not get through.
 */
#include "project_loader.hpp"

#include <sys/stat.h>
#include <utf8proc.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/ground/quoting.hpp"

namespace yolt {
namespace {

// utf8proc_iterate returns the byte length of one code point, or a negative value for malformed or
// cut-off input. The test for `length <= 0` also makes sure that the loop moves on. Empty text is
// valid.
bool valid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(text.size());
    while (remaining > 0) {
        utf8proc_int32_t cp = 0;
        auto length = utf8proc_iterate(bytes, remaining, &cp);
        if (length <= 0) return false;
        bytes += length;
        remaining -= length;
    }
    return true;
}

// Beyond ASCII, letters, numbers and spacing marks pass, but non-spacing marks do not: "é" as one
// code point is accepted, while 'e' followed by a combining accent is refused.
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

bool valid_segment(std::string_view segment) {
    // Refusing an empty segment is what rules out "/a", "a/" and "a//b".
    if (segment.empty()) return false;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(segment.data());
    utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(segment.size());
    while (remaining > 0) {
        utf8proc_int32_t cp = 0;
        auto length = utf8proc_iterate(bytes, remaining, &cp);
        if (length <= 0 || !is_module_name_char(cp)) return false;
        bytes += length;
        remaining -= length;
    }
    return true;
}

}  // namespace

SourceFile read_text_file(const std::string& path) {
    SourceFile result;
    struct stat info{};
    if (stat(path.c_str(), &info) != 0) {
        // ENOTDIR means that a step of the path is a plain file. It counts as not found, so a root
        // with a file named "lib" does not end the search for "lib/tax".
        result.not_found = errno == ENOENT || errno == ENOTDIR;
        result.text = std::strerror(errno);
        return result;
    }
    // On POSIX systems a directory can often be opened for reading and fails only at the first
    // read, so it is reported before fopen.
    if (S_ISDIR(info.st_mode)) {
        result.text = std::strerror(EISDIR);
        return result;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        result.not_found = errno == ENOENT;
        result.text = std::strerror(errno);
        return result;
    }
    std::string contents;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, got);
    bool failed = std::ferror(file) != 0;
    // fclose may change errno, so the read's error is kept before the file is closed.
    int saved = errno;
    std::fclose(file);
    if (failed) {
        result.text = std::strerror(saved);
        return result;
    }
    if (!valid_utf8(contents)) {
        result.text = "stream did not contain valid UTF-8";
        return result;
    }
    result.ok = true;
    result.text = std::move(contents);
    return result;
}

Result<std::string> read_source_file(const std::string& path) {
    SourceFile file = read_text_file(path);
    if (!file.ok) return error_new("couldn't read " + path + ": " + file.text);
    return std::move(file.text);
}

std::string project_dir_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

ModuleSource read_project_module(const std::vector<std::string>& roots, std::string_view name) {
    constexpr std::string_view kExtension = ".yolt";
    // This goes before the segment check, which would refuse the '.' with a more general message.
    // "lib/tax.yolt" is answered with the advice to import "lib/tax".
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
    for (auto segment : segments) {
        if (!valid_segment(segment)) {
            return {ModuleSource::Kind::Failed,
                    quote_text(name) + " isn't a valid module name — use letters, digits, '_' or '-', with '/' between folders (\"lib/tax\")"};
        }
    }
    std::string relative;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i) relative += '/';
        relative += segments[i];
    }
    relative += kExtension;
    for (const auto& root : roots) {
        std::string full = root + "/" + relative;
        SourceFile file = read_text_file(full);
        if (file.ok) return {ModuleSource::Kind::Found, std::move(file.text)};
        // Only a missing file moves the search to the next root. A file that is there but can't be
        // read, or is not UTF-8, ends it with an error, so a module of the same name in a later
        // root does not silently take its place.
        if (file.not_found) continue;
        return {ModuleSource::Kind::Failed, "couldn't read " + full + ": " + file.text};
    }
    return {ModuleSource::Kind::NotFound, {}};
}

ModuleSource ProjectModuleLoader::load_module_source(std::string_view name) { return read_project_module(m_roots, name); }

}  // namespace yolt
