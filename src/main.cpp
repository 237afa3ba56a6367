// The program entry: parse the command line, install the fault hook, store the `--debug`
// and `--trace` switches, then hand over to the route the command line names.
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "cli_args.hpp"
#include "cli_report.hpp"
#include "driver.hpp"
#include "engine/stdlib/standard_library.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> words;
    words.reserve(argc > 0 ? static_cast<size_t>(argc - 1) : 0);
    for (int index = 1; index < argc; ++index) words.emplace_back(argv[index]);

    yolt::ParseOutcome outcome = yolt::parse_command_line(words);
    if (auto* exit = std::get_if<yolt::ParserExit>(&outcome)) {
        std::FILE* stream = exit->to_stderr ? stderr : stdout;
        std::fwrite(exit->text.data(), 1, exit->text.size(), stream);
        std::fflush(stream);
        return exit->status;
    }
    const yolt::CommandLine& line = std::get<yolt::CommandLine>(outcome);

    yolt::install_standard_library();
    yolt::install_panic_hook();
    yolt::set_debug_flag(line.debug);
    yolt::set_trace_flag(line.trace);
    int status = yolt::dispatch_command_line(line);
    std::fflush(stdout);
    return status;
}
