#include "commands/bench.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <vector>

#include "terminal/report.hpp"
#include "engine/ground/error.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/run/evaluator.hpp"
#include "files/builtins/file_builtins.hpp"
#include "files/loading/file_cache.hpp"

namespace yolt {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> kCustomers = {"KVB", "JVX", "TQN", "VOLMAR", "ZEP"};
constexpr std::string_view kRatesCsv = "customer,rate\nKVB,45.5\nJVX,40\nTQN,42.25\nVOLMAR,39\nZEP,41\n";
constexpr std::string_view kFileNames[] = {"moves.csv", "rates.csv", "out.json"};

std::string system_text(int error_number) { return std::strerror(error_number); }


// One new file with the whole text in one write; the system's error text on failure.
std::optional<std::string> write_new_file(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return system_text(errno);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            return system_text(saved);
        }
        done += static_cast<size_t>(wrote);
    }
    if (::close(fd) != 0) return system_text(errno);
    return std::nullopt;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

}  // namespace

BenchScratch make_bench_scratch(const fs::path& temp, long pid) {
    std::error_code error;
    fs::create_directories(temp, error);
    const fs::path wanted = temp / fmt::format("yoltrun_bench_{}", pid);
    if (::mkdir(wanted.c_str(), 0700) == 0) return {wanted, {}};
    if (errno != EEXIST) return {std::nullopt, system_text(errno)};
    std::string pattern = wanted.string() + "_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return {std::nullopt, system_text(errno)};
    return {fs::path(pattern), {}};
}

void remove_bench_scratch(const fs::path& folder) {
    for (std::string_view name : kFileNames) ::unlink((folder / name).c_str());
    ::rmdir(folder.c_str());
}

void append_bench_move(std::string& text, uint64_t i) {
    fmt::format_to(std::back_inserter(text), "C{:07},{},V{},2026-{:02}-{:02},{}.{},{}\n", i, kCustomers[i % 5], i % 37,
                   i % 12 + 1, i % 28 + 1, (i * 7919) % 40 + 5, (i * 31) % 1000, i % 4 == 3 ? "Cancelled" : "Done");
}

std::optional<std::string> bench_moves_csv(uint64_t rows) {
    try {
        std::string text;
        // About 40 bytes a row; a count too large for memory fails here, before any writing.
        constexpr uint64_t kBytesPerRowAtMost = 48;
        if (rows > (text.max_size() - 64) / kBytesPerRowAtMost) return std::nullopt;
        text.reserve(64 + rows * 42);
        text += "container,customer,vessel,date,tons,status\n";
        for (uint64_t i = 0; i < rows; ++i) append_bench_move(text, i);
        return text;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

std::string_view bench_rates_csv() { return kRatesCsv; }

std::string bench_stage_source(std::string_view stage, const std::string& moves, const std::string& rates,
                               const std::string& out) {
    const std::string prefix = fmt::format("let moves = load({})", string_literal(moves));
    if (stage == "load") return prefix + "; rowcount(moves)";
    if (stage == "filter")
        return prefix + "; rowcount(filter(moves, [status] != \"Cancelled\" and [tons] >= 10.0))";
    if (stage == "sort") return prefix + "; rowcount(sort(moves, [customer], [tons], \"desc\"))";
    if (stage == "summarize")
        return prefix + "; rowcount(summarize(moves, array(\"customer\"), \"tons\", sum([tons]), \"n\", count()))";
    if (stage == "join")
        return prefix + fmt::format("; rowcount(left_join(moves, load({}), \"customer\"))", string_literal(rates));
    if (stage == "extend")
        return prefix + "; rowcount(extend(moves, array(\"vessel\"), \"run\", running_sum([tons])))";
    return prefix + fmt::format("; save(moves, {})", string_literal(out));
}

int run_bench_command(uint64_t rows, bool json, std::ostream& out, std::ostream& err) {
    std::error_code temp_error;
    fs::path temp = fs::temp_directory_path(temp_error);
    if (temp_error) temp = "/tmp";
    const BenchScratch scratch = make_bench_scratch(temp, static_cast<long>(::getpid()));
    if (!scratch.folder) {
        err << "error: " << scratch.problem << "\n";
        return 1;
    }
    const fs::path& folder = *scratch.folder;
    std::optional<std::string> moves = bench_moves_csv(rows);
    if (!moves) {
        err << "error: " << fmt::format("--rows {} is too large: the dataset does not fit in memory", rows) << "\n";
        remove_bench_scratch(folder);
        return 1;
    }
    const fs::path moves_path = folder / "moves.csv";
    const fs::path rates_path = folder / "rates.csv";
    const fs::path out_path = folder / "out.json";
    for (const auto& [path, bytes] : {std::pair<fs::path, std::string_view>{moves_path, *moves}, {rates_path, kRatesCsv}}) {
        if (auto problem = write_new_file(path, bytes)) {
            err << "error: " << *problem << "\n";
            return 1;
        }
    }
    moves.reset();

    std::vector<std::string> sources;
    for (std::string_view stage : kBenchStages)
        sources.push_back(bench_stage_source(stage, moves_path.string(), rates_path.string(), out_path.string()));

    std::vector<double> seconds;
    for (size_t index = 0; index < sources.size(); ++index) {
        clear_file_cache();
        FunctionTable table = global_function_table();
        register_file_builtins(table);
        Session session = session_new(std::move(table));
        const auto start = std::chrono::steady_clock::now();
        Result<RunResult> result = session_eval(session, sources[index]);
        const double elapsed = seconds_since(start);
        clear_warnings();
        if (!result.ok()) {
            err << "bench stage " << kBenchStages[index] << " failed: " << format_error_line(result.error()) << "\n";
            clear_file_cache();
            remove_bench_scratch(folder);
            return 1;
        }
        seconds.push_back(elapsed);
    }
    clear_file_cache();
    remove_bench_scratch(folder);

    if (json) {
        std::string line = fmt::format("{{\"rows\": {}, \"seconds\": {{", rows);
        for (size_t index = 0; index < seconds.size(); ++index)
            line += fmt::format("{}\"{}\": {:.4f}", index ? ", " : "", kBenchStages[index], seconds[index]);
        out << line << "}}\n";
        return 0;
    }
    out << fmt::format("yoltrun bench — {} rows (each stage includes loading the file)\n", rows);
    for (size_t index = 0; index < seconds.size(); ++index)
        out << fmt::format("  {:<10} {:>9.3f} s\n", kBenchStages[index], seconds[index]);
    return 0;
}

}  // namespace yolt
