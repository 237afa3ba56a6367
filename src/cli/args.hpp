#pragma once
// The command tree of the `yolt` program and the parser that matches the process's words
// against it. The parser prints nothing: it answers either the parsed `CommandLine` or a
// `ParserExit` (help, version or usage error) that `main` prints and exits with.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace yolt {

// The order is the order of the subcommands in help (`kSubcommandNames` depends on it).
enum class Subcommand : uint8_t { None, Run, Schema, Test, Doc, Fmt, Bench, Migrate };
inline constexpr int kSubcommandCount = 8;
std::string_view subcommand_name(Subcommand command);

inline constexpr size_t kDefaultBenchRows = 100000;

// What `main` reads of the command line. Global options count wherever they stood.
struct CommandLine {
    Subcommand command = Subcommand::None;

    // Global options.
    std::vector<std::string> vars;
    bool bare = false;
    std::optional<std::string> prelude;
    bool no_prelude = false;
    std::optional<uint64_t> seed;
    std::optional<std::string> holidays;
    bool debug = false;
    bool trace = false;

    // Top level only.
    bool lsp = false;
    std::optional<std::string> expression;

    // Top level and `run`: the words after "--".
    std::vector<std::string> script_args;

    // `run`, `schema`.
    std::string file;
    // `test`, `doc`, `fmt`: absent when no PATH was given.
    std::optional<std::vector<std::string>> paths;
    // `test`.
    std::optional<std::string> filter;
    bool doc = false;
    // `doc`: `excel` is the empty text for `--excel` alone.
    std::optional<std::string> out;
    std::optional<std::string> excel;
    // `fmt`.
    bool check = false;
    // `bench`.
    size_t rows = kDefaultBenchRows;
    bool json = false;
    // `migrate`.
    std::vector<std::string> files;
    bool write = false;

    friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// The parser's own end of the process: help and version go to standard output with status 0,
// usage errors to standard error with status 2. `text` ends with a line break.
struct ParserExit {
    int status = 0;
    bool to_stderr = false;
    std::string text;
};

using ParseOutcome = std::variant<CommandLine, ParserExit>;

// `words` are the command-line words after the program name, as raw bytes.
ParseOutcome parse_command_line(std::span<const std::string> words);

// The help pages, as `-h` (short) and `--help` (long) print them; exposed for tests.
std::string render_help(Subcommand command, bool long_help);
inline constexpr std::string_view kVersionText = "yolt " YOLT_VERSION "\n";

}  // namespace yolt
