#pragma once
// The process's address space now, as an address-space limit (RLIMIT_AS) counts it: for tests
// that set a limit just above it.
#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace yolt {

inline size_t address_space_bytes() {
    size_t pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
    std::fclose(statm);
    return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace yolt
