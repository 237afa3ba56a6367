#include "cli/driver.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "commands/bench.hpp"
#include "terminal/report.hpp"
#include "engine/ground/error.hpp"
#include "engine/stdlib/random/generator.hpp"
#include "commands/file_commands.hpp"
#include "lsp/lsp_server.hpp"
#include "commands/migrate.hpp"
#include "commands/schema.hpp"
#include "commands/test_runner.hpp"

namespace yolt {

namespace {

// "error: {}\n" around `Message`, made at compile time: when an allocation failed there may be
// no memory left to build a text in.
template <const std::string_view& Message>
constexpr auto error_line() {
    constexpr std::string_view prefix = "error: ";
    std::array<char, prefix.size() + Message.size() + 1> line{};
    auto end = std::copy(prefix.begin(), prefix.end(), line.begin());
    end = std::copy(Message.begin(), Message.end(), end);
    *end = '\n';
    return line;
}
constexpr auto kMemoryErrorLine = error_line<kOutOfMemoryMessage>();
constexpr auto kInternalErrorLine = error_line<kInternalErrorMessage>();

void write_stderr(std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t wrote = ::write(STDERR_FILENO, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        text.remove_prefix(static_cast<size_t>(wrote));
    }
}

// Whether memory is so short that a kibibyte cannot be had. The runtime ends the process
// without an exception when it cannot allocate the exception it is throwing (a failed
// allocation's among them), so a fault without one in that state is the memory error.
bool memory_exhausted() {
    void* probe = std::malloc(1024);
    if (!probe) return true;
    std::free(probe);
    return false;
}

// Nothing here allocates beyond a probe, and only async-signal-safe calls end the process: the
// fault may be a failed allocation (in a static initializer, a destructor, a thread of its
// own), and the process may be in any state.
[[noreturn]] void on_unguarded_fault() {
    if (handling_out_of_memory() || (!std::current_exception() && memory_exhausted())) {
        write_memory_error();
        _exit(1);
    }
    write_stderr(std::string_view(kInternalErrorLine.data(), kInternalErrorLine.size()));
    if (debug_flag()) {
        if (std::optional<std::string> location = take_panic_location()) {
            write_stderr("  cause: ");
            write_stderr(*location);
            write_stderr("\n");
        }
    }
    _exit(1);
}

}  // namespace

void install_panic_hook() { std::set_terminate(on_unguarded_fault); }

void write_memory_error() noexcept { write_stderr(std::string_view(kMemoryErrorLine.data(), kMemoryErrorLine.size())); }

void install_memory_limit() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers reserve address space far beyond what they use.
    return;
#else
    // Without a limit the kernel ends a process that takes all memory without a word; with
    // one, the allocation fails and the run reports it as an error.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return;
    limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(page_size);
    ::setrlimit(RLIMIT_AS, &limit);
#endif
}

void seed_random_generator(uint64_t seed) { seed_random(seed); }

int dispatch_command_line(const CommandLine& line) {
    if (line.lsp) return run_lsp();
    if (line.seed) seed_random_generator(*line.seed);
    switch (line.command) {
        case Subcommand::None: return run_top_level(line);
        case Subcommand::Run: return run_file_entry(line);
        case Subcommand::Schema: return run_schema(line);
        case Subcommand::Test: return run_tests(line);
        case Subcommand::Doc: return run_doc(line);
        case Subcommand::Fmt: return run_fmt(line);
        case Subcommand::Bench: return run_bench(line);
        case Subcommand::Migrate: return run_migrate(line);
    }
    return 1;
}

int run_lsp() {
    Status served = run_lsp_server();
    if (served.ok()) return 0;
    std::string line = "lsp server error: " + served.error().message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}

int run_schema(const CommandLine& line) { return run_schema_command(line.file, std::cout, std::cerr); }
int run_tests(const CommandLine& line) {
    // The same calendar as a run of the current folder: --holidays, else ./holidays.toml.
    if (!configure_holidays(line.holidays, ".")) return 1;
    return run_test_command(line.paths.value_or(std::vector<std::string>{}), line.filter, line.doc, std::cout,
                            std::cerr);
}

int run_doc(const CommandLine& line) {
    if (line.excel) return run_excel_command(*line.excel, std::cout, std::cerr);
    return run_doc_command(line.paths.value_or(std::vector<std::string>{}), line.out, std::cout, std::cerr);
}

int run_fmt(const CommandLine& line) {
    return run_fmt_command(line.paths.value_or(std::vector<std::string>{}), line.check, std::cout, std::cerr);
}

int run_bench(const CommandLine& line) { return run_bench_command(line.rows, line.json, std::cout, std::cerr); }
int run_migrate(const CommandLine& line) { return run_migrate_command(line.files, line.write, std::cout, std::cerr); }

}  // namespace yolt
