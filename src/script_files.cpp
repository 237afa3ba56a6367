/*
 * Finds the script files under the given paths and reads one as UTF-8 text.
 * `collect_all_script_files` walks each root in the order given through `collect_script_files`,
 * and `collect_into` does the recursion. The walk reports no errors: what it cannot open adds
 * nothing. `read_script_file` instead returns an error with the reason.
 */
#include "script_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string_view>
#include <system_error>

namespace yolt {

namespace fs = std::filesystem;

namespace {

bool is_script_file_name(const fs::path& path) {
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    // A name whose only '.' is its first character has no extension.
    if (dot == std::string::npos || dot == 0) return false;
    // The last extension decides, and case counts: `a.yolt` passes, `a.yolt.bak` and `a.YOLT` do
    // not.
    return name.compare(dot + 1, std::string::npos, "yolt") == 0;
}

bool is_skipped_folder_name(const std::string& name) {
    if (name.empty()) return false;
    // Tested on the entries of a folder, not on a root; otherwise the default root "." would
    // itself be skipped.
    return name[0] == '.' || name == "node_modules" || name == "target";
}

// `active` holds the real paths of the folders being walked, so a link back to one of them
// ends the walk there instead of looping.
void collect_into(const fs::path& path, std::vector<fs::path>& out, std::set<fs::path>& active) {
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        // A file named directly as a root needs the extension too, or it is left out without a
        // message.
        if (is_script_file_name(path)) out.push_back(path);
        return;
    }
    fs::directory_iterator listing(path, error);
    if (error) return;
    fs::path real = fs::canonical(path, error);
    if (error || !active.insert(real).second) return;

    std::vector<fs::path> entries;
    for (auto it = listing; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        entries.push_back(it->path());
    }
    // A directory is listed in no set order, so the entries are gathered and sorted by bytes to
    // give the same result each time. A folder's files come at the folder's place in that order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    for (const fs::path& entry : entries) {
        std::error_code entry_error;
        // The name test is for folders: a regular file such as `.x.yolt` is still collected.
        if (!fs::is_regular_file(entry, entry_error) && is_skipped_folder_name(entry.filename().string())) continue;
        collect_into(entry, out, active);
    }
    // Only the folders above the current one stay in the set, so a link to a finished sibling
    // folder is walked again and its files are listed under both paths.
    active.erase(real);
}

bool is_valid_utf8(std::string_view text) {
    size_t index = 0;
    while (index < text.size()) {
        const auto lead = static_cast<unsigned char>(text[index]);
        if (lead < 0x80) {
            ++index;
            continue;
        }
        size_t length = 0;
        uint32_t min = 0;
        uint32_t code = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, min = 0x80, code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, min = 0x800, code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, min = 0x10000, code = lead & 0x07;
        } else {
            return false;
        }
        // Must come before the loop below, which reads `length` bytes without checking the end.
        if (index + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[index + k]);
            if ((next & 0xC0) != 0x80) return false;
            // Each continuation byte adds 6 bits: E2 82 AC goes from 2 to 130 to 8364, which is
            // U+20AC.
            code = (code << 6) | (next & 0x3F);
        }
        // `min` refuses longer forms than needed, such as C0 80 for 0; the rest refuses surrogates
        // and codes past the Unicode range, such as F4 90 80 80.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        index += length;
    }
    return true;
}

}  // namespace

std::vector<fs::path> default_paths() { return {fs::path(".")}; }

void collect_script_files(const fs::path& path, std::vector<fs::path>& out) {
    // A fresh set for each root: overlapping roots list their shared files more than once.
    std::set<fs::path> active;
    collect_into(path, out, active);
}

std::vector<fs::path> collect_all_script_files(const std::vector<std::string>& paths) {
    std::vector<fs::path> roots;
    if (paths.empty()) {
        roots = default_paths();
    } else {
        for (const std::string& path : paths) roots.emplace_back(path);
    }
    std::vector<fs::path> files;
    for (const fs::path& root : roots) collect_script_files(root, files);
    return files;
}

std::string system_error_text(int error_number) { return std::strerror(error_number); }

Result<std::string> read_script_file(const fs::path& path, const std::string& display) {
    auto failure = [&](int error_number) {
        return error_new("couldn't read " + display + ": " + system_error_text(error_number));
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure(errno);
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            // `close` may change `errno`, so the reason is saved first.
            const int saved = errno;
            ::close(fd);
            return failure(saved);
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    // Checked on the whole content, as a sequence may be split between two reads.
    if (!is_valid_utf8(bytes)) return error_new("couldn't read " + display + ": stream did not contain valid UTF-8");
    return bytes;
}

}  // namespace yolt
