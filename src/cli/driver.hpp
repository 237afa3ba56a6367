#pragma once
// The routes of the command line after parsing: the top level (expression, script or REPL),
// the language server and the subcommands. Each route returns the process exit status.
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "cli/args.hpp"

namespace yolt {

// For faults that escape every guarded run: the process ends with status 1 after naming
// the internal error (and, with `--debug`, where it happened) on standard error, or the memory
// error for a failed allocation.
void install_panic_hook();

// Writes "error: There is not enough memory to finish this computation." and a line feed on
// standard error in one write, allocating nothing.
void write_memory_error() noexcept;

// The one guard around everything the program does: a failed allocation that no run turned
// into its own error (parsing the command line, setting up the engine, reading files, printing
// results and reports, a subcommand's own work) ends `program` with the memory error on
// standard error and status 1, its frames unwound (temporary files removed, output flushed).
// Other exceptions pass on to the fault hook.
template <class Program>
int run_guarding_memory(Program&& program) {
    try {
        return program();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    write_memory_error();
    return 1;
}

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
