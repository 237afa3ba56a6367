#pragma once
// The `fmt` and `doc` subcommands (with `doc --excel`). Each takes its command-line values
// as plain parameters, writes results to `out` and messages to `err`, and answers the exit
// status.
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace yolt {

// `fmt [PATH...] [--check]`; an empty `paths` means the current folder.
int run_fmt_command(const std::vector<std::string>& paths, bool check, std::ostream& out, std::ostream& err);

// `doc [PATH...] [--out DIR]`.
int run_doc_command(const std::vector<std::string>& paths, const std::optional<std::string>& out_dir,
                    std::ostream& out, std::ostream& err);

// `doc --excel [NAME]`; `name` is empty for `--excel` alone.
int run_excel_command(const std::string& name, std::ostream& out, std::ostream& err);

}  // namespace yolt
