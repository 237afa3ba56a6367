#pragma once
// Reading a regular file whole, for every reader of scripts, modules and settings files.
#include <cstddef>
#include <string>

namespace yolt {

// The first bytes of a regular file, at most `max_bytes` of them, or the system's description
// of why it can't be read. The file is opened without blocking, so a FIFO never hangs the
// reader; a folder or any other file that isn't regular is refused.
struct RegularFileBytes {
    bool ok = false;
    bool not_found = false;  // no such file, or a path through something that isn't a folder
    std::string text;        // the bytes, or the failure's description
};
RegularFileBytes read_regular_file(const std::string& path, size_t max_bytes);

}  // namespace yolt
