#pragma once
// The script files named by the PATH arguments of `test`, `doc` and `fmt`, and the reading of
// one such file as text.
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ground/error.hpp"
#include "engine/run/evaluator.hpp"

namespace yolt {

// The PATH list of a file subcommand given none: the current folder.
std::vector<std::filesystem::path> default_paths();

// Appends every `.yolt` file at or below `path`, depth first in byte order of the entry names,
// skipping sub-folders named ".*", "node_modules" and "target". A path naming nothing, or a
// file with another extension, adds nothing.
void collect_script_files(const std::filesystem::path& path, std::vector<std::filesystem::path>& out);

// The files of `default_paths()` when `paths` is empty, else of every argument in order; an
// argument that names nothing readable (missing, a link loop, a folder that can't be listed,
// neither a file nor a folder) is listed in `missing` as "couldn't read {path}: {reason}".
struct ScriptFileList {
    std::vector<std::filesystem::path> files;
    std::vector<std::string> missing;
};
ScriptFileList collect_all_script_files(const std::vector<std::string>& paths);
// Writes an "error: {}" line per entry of `missing`; true when there was one.
bool report_missing_paths(const ScriptFileList& list, std::ostream& err);

// The system's text for an error number, e.g. "No such file or directory".
std::string system_error_text(int error_number);

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A source file (script, module, test file, prelude) as text. Only a regular file is read, and
// at most one byte past the source-size limit (`too_long` then, and the text is cut there for
// the size check of whoever runs it); a leading byte-order mark is dropped.
struct SourceFile {
    bool ok = false;
    bool not_found = false;
    bool too_long = false;
    bool had_byte_order_mark = false;
    std::string text;  // the contents, or the failure's description
};
SourceFile read_source_text(const std::filesystem::path& path);

// The whole file as text, for the file subcommands. The error message is
// "couldn't read {display}: {system text}", or "{display}: The expression is too long.".
// `had_byte_order_mark`, when given, tells whether the file started with one.
Result<std::string> read_script_file(const std::filesystem::path& path, const std::string& display,
                                     bool* had_byte_order_mark = nullptr);

}  // namespace yolt
