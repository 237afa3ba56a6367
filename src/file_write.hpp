#pragma once
// Replacing a file's contents without ever leaving it half written: the bytes go to a
// temporary file in the same folder, which is then renamed over the target.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace yolt {

// Writes `bytes` to `path` through a temporary sibling file and a rename. An existing file
// keeps its permission bits, and a link is followed so the file it names is replaced. A file
// that may not be written is refused as an in-place write would be. A target that is neither
// a regular file nor a folder (a device such as /dev/null, a FIFO) is written in place, since
// a rename would replace it. Answers nothing on
// success, else the system's error text.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace yolt
