#pragma once
// The script files named by the PATH arguments of `test`, `doc` and `fmt`, and the reading of
// one such file as text.
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ground/error.hpp"

namespace yolt {

// The PATH list of a file subcommand given none: the current folder.
std::vector<std::filesystem::path> default_paths();

// Appends every `.yolt` file at or below `path`, depth first in byte order of the entry names,
// skipping sub-folders named ".*", "node_modules" and "target". A path naming nothing, or a
// file with another extension, adds nothing.
void collect_script_files(const std::filesystem::path& path, std::vector<std::filesystem::path>& out);

// `default_paths()` when `paths` is empty, else every argument in order.
std::vector<std::filesystem::path> collect_all_script_files(const std::vector<std::string>& paths);

// The system's text for an error number, e.g. "No such file or directory".
std::string system_error_text(int error_number);

// The whole file as bytes. The error message is "couldn't read {display}: {system text}".
Result<std::string> read_script_file(const std::filesystem::path& path, const std::string& display);

}  // namespace yolt
