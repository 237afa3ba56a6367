/*
 * Finds script files below the given paths and reads one as checked text. collect_all_script_files
 * tests each argument with unreadable_root first, because the walk in collect_into passes over
 * whatever it can't open without a word. read_source_text does the reading, and read_script_file
 * turns its outcome into a Result for callers that want the whole file or an error.
 */
#include "commands/script_files.hpp"
#include "engine/ground/file_reading.hpp"
#include "engine/ground/text_helpers.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <set>
#include <string_view>
#include <system_error>

namespace yolt {

namespace fs = std::filesystem;

namespace {

// Takes the last extension, with case counting: "a.test.yolt" passes, "a.YOLT" and "a.yolt.bak"
// don't.
bool is_script_file_name(const fs::path& path) {
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    // A name whose only '.' is its first character has no extension.
    if (dot == std::string::npos || dot == 0) return false;
    return name.compare(dot + 1, std::string::npos, "yolt") == 0;
}

bool is_skipped_folder_name(const std::string& name) {
    if (name.empty()) return false;
    return name[0] == '.' || name == "node_modules" || name == "target";
}

// `active` holds the real paths of the folders being walked, so a link back to one of them
// ends the walk there instead of looping.
void collect_into(const fs::path& path, std::vector<fs::path>& out, std::set<fs::path>& active) {
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        if (is_script_file_name(path)) out.push_back(path);
        return;
    }
    // Anything that isn't a folder, or can't be listed, fails here and adds nothing.
    fs::directory_iterator listing(path, error);
    if (error) return;
    fs::path real = fs::canonical(path, error);
    if (error || !active.insert(real).second) return;

    std::vector<fs::path> entries;
    for (auto it = listing; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        entries.push_back(it->path());
    }
    // A folder lists in no fixed order; sorting by bytes makes the result repeatable, with
    // "B.yolt" ahead of "a.yolt".
    std::stable_sort(entries.begin(), entries.end(),
                     [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    for (const fs::path& entry : entries) {
        std::error_code entry_error;
        // The folder-name test covers entries only, so a root such as "." or "target" is walked
        // when named outright.
        if (!fs::is_regular_file(entry, entry_error) && is_skipped_folder_name(entry.filename().string())) continue;
        collect_into(entry, out, active);
    }
    // Leaving the folder frees it again: a second link to it elsewhere is walked too, and only
    // links back to a folder still being walked are cut.
    active.erase(real);
}

// Why a PATH argument names nothing that can be read; none for a file (of any extension) or
// a folder that lists.
std::optional<std::string> unreadable_root(const fs::path& root) {
    std::error_code error;
    const fs::file_status status = fs::status(root, error);
    // The status call follows links, so a broken link is reported as missing; ENOENT is used when
    // the call gives no error number.
    if (error || !fs::exists(status)) return system_error_text(error ? error.value() : ENOENT);
    if (fs::is_regular_file(status)) return std::nullopt;
    if (!fs::is_directory(status)) return "not a regular file";
    fs::directory_iterator listing(root, error);
    if (error) return system_error_text(error.value());
    return std::nullopt;
}

}  // namespace

std::vector<fs::path> default_paths() { return {fs::path(".")}; }

void collect_script_files(const fs::path& path, std::vector<fs::path>& out) {
    std::set<fs::path> active;
    collect_into(path, out, active);
}

// Files aren't deduplicated across arguments: a folder and a file inside it put that file in the
// list twice.
ScriptFileList collect_all_script_files(const std::vector<std::string>& paths) {
    std::vector<fs::path> roots;
    if (paths.empty()) {
        roots = default_paths();
    } else {
        for (const std::string& path : paths) roots.emplace_back(path);
    }
    ScriptFileList list;
    for (const fs::path& root : roots) {
        if (std::optional<std::string> reason = unreadable_root(root)) {
            list.missing.push_back("couldn't read " + root.string() + ": " + *reason);
            continue;
        }
        collect_script_files(root, list.files);
    }
    return list;
}

bool report_missing_paths(const ScriptFileList& list, std::ostream& err) {
    for (const std::string& missing : list.missing) err << "error: " << missing << "\n";
    return !list.missing.empty();
}

std::string system_error_text(int error_number) { return std::strerror(error_number); }

SourceFile read_source_text(const fs::path& path) {
    SourceFile result;
    // Room for a byte-order mark and one byte past the limit, which the size check reports.
    RegularFileBytes file = read_regular_file(path.string(), kMaxSourceBytes + 4);
    if (!file.ok) {
        result.not_found = file.not_found;
        result.text = std::move(file.text);
        return result;
    }
    std::string& bytes = file.text;
    if (bytes.starts_with(kByteOrderMark)) {
        bytes.erase(0, kByteOrderMark.size());
        result.had_byte_order_mark = true;
    }
    // The mark is already gone, so it doesn't count towards the limit. An over-long text is cut
    // and skips the UTF-8 check, as the cut may fall inside a character; it still ends with `ok`
    // true, so `ok` alone doesn't mean the text is whole.
    if (bytes.size() > kMaxSourceBytes) {
        bytes.resize(kMaxSourceBytes + 1);
        result.too_long = true;
    } else if (!is_valid_utf8(bytes)) {
        result.text = "stream did not contain valid UTF-8";
        return result;
    }
    result.ok = true;
    result.text = std::move(bytes);
    return result;
}

Result<std::string> read_script_file(const fs::path& path, const std::string& display, bool* had_byte_order_mark) {
    SourceFile file = read_source_text(path);
    // Set before the checks, so the caller's flag has a value on failure too.
    if (had_byte_order_mark) *had_byte_order_mark = file.had_byte_order_mark;
    if (!file.ok) return error_new("couldn't read " + display + ": " + file.text);
    if (file.too_long) return error_new(display + ": " + std::string(kSourceTooLongMessage));
    return std::move(file.text);
}

}  // namespace yolt
