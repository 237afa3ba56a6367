#pragma once
// The routes of the command line after parsing: the top level (expression, script or REPL),
// the language server and the subcommands. Each route returns the process exit status.
#include <cstdint>
#include <optional>
#include <string>

#include "cli/args.hpp"

namespace yolt {

// For faults that escape every guarded run: the process ends with status 1 after naming
// the internal error (and, with `--debug`, where it happened) on standard error.
void install_panic_hook();
// Caps the address space at the machine's physical memory (when no limit is set), so running
// out of memory is a failed allocation that a run reports, not the process being killed.
void install_memory_limit();

// Seeds the random module, so a run is repeatable.
void seed_random_generator(uint64_t seed);

// Everything after parsing, the hook and the flags: the language server, seeding, then the
// subcommand or the top level.
int dispatch_command_line(const CommandLine& line);

// Installs the public-holiday calendar for the process (`--holidays`, else holidays.toml in
// the project folder, else the built-in one); false after a failure that has been reported.
bool configure_holidays(const std::optional<std::string>& holidays, const std::string& project_dir);

int run_lsp();
int run_top_level(const CommandLine& line);
int run_file_entry(const CommandLine& line);
int run_schema(const CommandLine& line);
int run_tests(const CommandLine& line);
int run_doc(const CommandLine& line);
int run_fmt(const CommandLine& line);
int run_bench(const CommandLine& line);
int run_migrate(const CommandLine& line);

}  // namespace yolt
