// The program entry: install the fault hook, parse the command line, store the `--debug` and
// `--trace` switches, then hand over to the route the command line names, all under the memory guard.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/args.hpp"
#include "terminal/report.hpp"
#include "terminal/text_out.hpp"
#include "cli/driver.hpp"
#include "engine/ground/interrupt.hpp"
#include "engine/stdlib/standard_library.hpp"

namespace {

// Output that could not be written is a failure: flushes standard output and answers the
// status to exit with ("error: couldn't write to standard output: …" and 1 on a failure).
int finish_output(int status) {
    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    // Long prints write past stdio; their first failure is kept.
    if (const std::optional<int> failure = yolt::standard_output_failure()) {
        std::fprintf(stderr, "error: couldn't write to standard output: %s\n", std::strerror(*failure));
        return 1;
    }
    if (flushed && !std::ferror(stdout) && std::cout.good()) return status;
    // The reason is known only when this flush failed; an earlier write's errno is gone.
    if (!flushed && errno != 0)
        std::fprintf(stderr, "error: couldn't write to standard output: %s\n", std::strerror(errno));
    else
        std::fprintf(stderr, "error: couldn't write to standard output\n");
    return 1;
}

// Before every other static initializer of the program, some of which allocate: a failed
// allocation there ends the process with the memory error, not the runtime's abort.
__attribute__((constructor(101))) void install_hook_first() { yolt::install_panic_hook(); }

int run_program(int argc, char** argv) {
    std::vector<std::string> words;
    words.reserve(argc > 0 ? static_cast<size_t>(argc - 1) : 0);
    for (int index = 1; index < argc; ++index) words.emplace_back(argv[index]);

    yolt::ParseOutcome outcome = yolt::parse_command_line(words);
    if (auto* exit = std::get_if<yolt::ParserExit>(&outcome)) {
        std::FILE* stream = exit->to_stderr ? stderr : stdout;
        std::fwrite(exit->text.data(), 1, exit->text.size(), stream);
        if (!exit->to_stderr) return finish_output(exit->status);
        std::fflush(stream);
        return exit->status;
    }
    const yolt::CommandLine& line = std::get<yolt::CommandLine>(outcome);

    // A write past the file-size limit fails with an error instead of ending the process, so a
    // save that can't finish is reported and leaves the file it would replace untouched.
    std::signal(SIGXFSZ, SIG_IGN);
    yolt::install_interrupt_handler();
    yolt::install_standard_library();
    yolt::install_memory_limit();
    yolt::set_debug_flag(line.debug);
    yolt::set_trace_flag(line.trace);
    return finish_output(yolt::dispatch_command_line(line));
}

}  // namespace

int main(int argc, char** argv) {
    return yolt::run_guarding_memory([&] { return run_program(argc, argv); });
}
