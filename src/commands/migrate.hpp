#pragma once
// The deprecated-syntax rewriter of `migrate`: comparisons written `=` or `<>`, and the old
// argument forms of `dayname` and `dayname_ph`. Every other byte of the source stays as it is.
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ground/error.hpp"

namespace yolt {

struct MigratedSource {
    std::string text;
    size_t rewrites = 0;
};

// The rewritten text and the number of rewrites; the lexer's or parser's error for a source
// that does not parse. A source without any token needs nothing.
Result<MigratedSource> migrate_source(std::string_view source);

// `migrate FILE... [--write]`: one line per file on `out`, errors on `err`; the exit status.
int run_migrate_command(const std::vector<std::string>& files, bool write, std::ostream& out, std::ostream& err);

}  // namespace yolt
