#include "commands/bench.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "terminal/report.hpp"
#include "engine/ground/error.hpp"
#include "engine/ground/interrupt.hpp"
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

// A new file (one already there is not replaced), written in pieces: after the first failure
// the rest is not written, and `finish` answers the system's text for it.
class NewFile {
public:
    explicit NewFile(const fs::path& path) : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)) {
        if (m_fd < 0) m_problem = system_text(errno);
    }
    ~NewFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // False once a write failed.
    bool write(std::string_view bytes) {
        while (!m_problem && !bytes.empty()) {
            const ssize_t wrote = ::write(m_fd, bytes.data(), bytes.size());
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) m_problem = system_text(wrote < 0 ? errno : EIO);
            if (wrote > 0) bytes.remove_prefix(static_cast<size_t>(wrote));
        }
        return !m_problem;
    }

    // Closes the file once its bytes are on disk; the first failure's text.
    std::optional<std::string> finish() {
        if (!m_problem && ::fdatasync(m_fd) != 0) m_problem = system_text(errno);
        const int fd = std::exchange(m_fd, -1);
        if (fd >= 0 && ::close(fd) != 0 && !m_problem) m_problem = system_text(errno);
        return m_problem;
    }

private:
    int m_fd;
    std::optional<std::string> m_problem;
};

constexpr std::string_view kMovesHeader = "container,customer,vessel,date,tons,status\n";
// moves.csv is written in pieces of this size: its text is never held whole.
constexpr size_t kMovesPieceBytes = size_t{1} << 20;

// Synced: a file still being written back while a stage runs would have the stage share the
// machine with the writing.
std::optional<std::string> write_moves_file(const fs::path& path, uint64_t rows) {
    NewFile file(path);
    std::string piece;
    piece.reserve(kMovesPieceBytes + 64);
    piece += kMovesHeader;
    for (uint64_t i = 0; i < rows; ++i) {
        append_bench_move(piece, i);
        if (piece.size() < kMovesPieceBytes) continue;
        if (!file.write(piece)) break;
        piece.clear();
    }
    file.write(piece);
    return file.finish();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

uint64_t minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_minflt);
}

// What a child writes to its pipe, followed by `message_bytes` of the error's message.
struct ChildRecord {
    uint8_t failed = 0;
    uint8_t category = kNoCategory;
    double seconds = 0;
    uint64_t minor_faults = 0;
    uint32_t message_bytes = 0;
    static constexpr uint8_t kNoCategory = 0xFF;
};

bool write_all(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t wrote = ::write(fd, bytes, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}

std::string read_to_end(int fd) {
    std::string bytes;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return bytes;
        bytes.append(chunk, static_cast<size_t>(got));
    }
}

[[noreturn]] void send_child_record(int fd, ChildRecord record, std::string_view message) {
    record.message_bytes = static_cast<uint32_t>(message.size());
    const bool sent = write_all(fd, &record, sizeof record) && write_all(fd, message.data(), message.size());
    ::_exit(sent ? 0 : 1);
}

// The child's side: a fresh engine, the timed evaluation, the record, and `_exit` (the
// parent's objects and exit handlers are not the child's to run). Nothing may unwind out of
// here into the parent's frames: a failed allocation outside the evaluation (setting up the
// engine) is sent as the memory error, any other exception ends the child without a record.
[[noreturn]] void run_stage_child(const std::string& source, int fd) {
    try {
        clear_file_cache();
        FunctionTable table = global_function_table();
        register_file_builtins(table);
        Session session = session_new(std::move(table));
        const uint64_t faults_before = minor_faults();
        const auto start = std::chrono::steady_clock::now();
        Result<RunResult> result = session_eval(session, source);
        ChildRecord record;
        record.seconds = seconds_since(start);
        record.minor_faults = minor_faults() - faults_before;
        if (result.ok()) send_child_record(fd, record, {});
        record.failed = 1;
        if (result.error().category) record.category = static_cast<uint8_t>(*result.error().category);
        send_child_record(fd, record, result.error().message);
    } catch (...) {
        if (!handling_out_of_memory()) ::_exit(1);
    }
    ChildRecord record;
    record.failed = 1;
    send_child_record(fd, record, kOutOfMemoryMessage);
}

// The dataset's child: both files, then the record (a failed allocation sent as the memory
// error), ending as a stage's child does.
[[noreturn]] void run_dataset_child(const fs::path& folder, uint64_t rows, int fd) {
    try {
        std::optional<std::string> problem = write_moves_file(folder / "moves.csv", rows);
        if (!problem) {
            NewFile rates(folder / "rates.csv");
            rates.write(kRatesCsv);
            problem = rates.finish();
        }
        ChildRecord record;
        record.failed = problem ? 1 : 0;
        send_child_record(fd, record, problem ? std::string_view(*problem) : std::string_view());
    } catch (...) {
        if (!handling_out_of_memory()) ::_exit(1);
    }
    ChildRecord record;
    record.failed = 1;
    send_child_record(fd, record, kOutOfMemoryMessage);
}

ExpressionError child_process_error(std::string_view process, int status) {
    if (WIFSIGNALED(status))
        return error_with(ErrorCategory::Internal, fmt::format("{} was ended by signal {} ({})", process, WTERMSIG(status),
                                                               ::strsignal(WTERMSIG(status))));
    return error_with(ErrorCategory::Internal, fmt::format("{} ended without a result", process));
}

// A child's record and its message.
struct ChildReport {
    ChildRecord record;
    std::string message;
};

// Forks; the child runs `work(fd)`, which sends its record on `fd` and ends the child. The
// record, or an Internal error naming the `process` ("the stage's process") when the child could
// not be started or ended without one.
template <class Work>
Result<ChildReport> run_in_child(std::string_view process, Work&& work) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return error_with(ErrorCategory::Internal, fmt::format("cannot start {}: {}", process, system_text(errno)));
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        const int saved = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return error_with(ErrorCategory::Internal, fmt::format("cannot start {}: {}", process, system_text(saved)));
    }
    if (child == 0) {
        // A signal that ends the parent alone ends the child too, which then removes the files
        // it may have made since the parent removed them.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
        ::close(fds[0]);
        work(fds[1]);
        ::_exit(1);
    }
    ::close(fds[1]);
    const std::string bytes = read_to_end(fds[0]);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ChildReport report;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || bytes.size() < sizeof report.record)
        return child_process_error(process, status);
    std::memcpy(&report.record, bytes.data(), sizeof report.record);
    if (bytes.size() != sizeof report.record + report.record.message_bytes) return child_process_error(process, status);
    report.message = bytes.substr(sizeof report.record);
    return report;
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

Result<StageRun> run_bench_stage(const std::string& source) {
    ChildReport report = TRY(run_in_child("the stage's process", [&](int fd) { run_stage_child(source, fd); }));
    const ChildRecord& record = report.record;
    if (!record.failed) return StageRun{record.seconds, record.minor_faults};
    ExpressionError error = error_new(std::move(report.message));
    if (record.category < kErrorCategoryCount) error.category = static_cast<ErrorCategory>(record.category);
    return error;
}

void remove_bench_scratch(const fs::path& folder) {
    for (std::string_view name : kFileNames) ::unlink((folder / name).c_str());
    ::rmdir(folder.c_str());
}

void append_bench_move(std::string& text, uint64_t i) {
    fmt::format_to(std::back_inserter(text), "C{:07},{},V{},2026-{:02}-{:02},{}.{},{}\n", i, kCustomers[i % 5], i % 37,
                   i % 12 + 1, i % 28 + 1, (i * 7919) % 40 + 5, (i * 31) % 1000, i % 4 == 3 ? "Cancelled" : "Done");
}

bool bench_moves_fit(uint64_t rows) {
    // About 40 bytes a row; a count whose text no memory could hold fails here.
    constexpr uint64_t kBytesPerRowAtMost = 48;
    if (rows > (std::string().max_size() - 64) / kBytesPerRowAtMost) return false;
    // Asked of the system as an allocation of the whole text would be, and given back untouched.
    const size_t bytes = 64 + rows * 42;
    void* probe = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) throw std::bad_alloc();
    ::munmap(probe, bytes);
    return true;
}

std::optional<std::string> write_bench_dataset(const fs::path& folder, uint64_t rows) {
    Result<ChildReport> report = run_in_child("the dataset's process", [&](int fd) { run_dataset_child(folder, rows, fd); });
    if (!report.ok()) return report.error().message;
    if (report->record.failed) return std::move(report->message);
    return std::nullopt;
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

// Removes the scratch folder however the command ends: with its result, an error, or a failed
// allocation on its way to the memory error.
class ScratchRemoval {
public:
    explicit ScratchRemoval(fs::path folder) : m_folder(std::move(folder)) {}
    ~ScratchRemoval() { remove_bench_scratch(m_folder); }
    ScratchRemoval(const ScratchRemoval&) = delete;
    ScratchRemoval& operator=(const ScratchRemoval&) = delete;

private:
    fs::path m_folder;
};

int run_bench_command(uint64_t rows, bool json, std::ostream& out, std::ostream& err) {
    // The dataset's size first: a count beyond memory is refused before any folder is made.
    if (!bench_moves_fit(rows)) {
        err << "error: " << fmt::format("--rows {} is too large: the dataset does not fit in memory", rows) << "\n";
        return 1;
    }
    std::error_code temp_error;
    fs::path temp = fs::temp_directory_path(temp_error);
    if (temp_error) temp = "/tmp";
    const BenchScratch scratch = make_bench_scratch(temp, static_cast<long>(::getpid()));
    if (!scratch.folder) {
        err << "error: " << scratch.problem << "\n";
        return 1;
    }
    const fs::path& folder = *scratch.folder;
    const ScratchRemoval removal(folder);
    const fs::path moves_path = folder / "moves.csv";
    const fs::path rates_path = folder / "rates.csv";
    const fs::path out_path = folder / "out.json";
    // Ctrl-C ends the command with the scratch folder removed (files first, then the folder).
    const PendingRemoval folder_removal(folder.string(), PendingRemoval::Kind::Folder);
    const PendingRemoval moves_removal(moves_path.string());
    const PendingRemoval rates_removal(rates_path.string());
    const PendingRemoval out_removal(out_path.string());
    if (auto problem = write_bench_dataset(folder, rows)) {
        err << "error: " << *problem << "\n";
        return 1;
    }

    std::vector<std::string> sources;
    for (std::string_view stage : kBenchStages)
        sources.push_back(bench_stage_source(stage, moves_path.string(), rates_path.string(), out_path.string()));

    // The parent only forks: it loads nothing, so every child starts from the same untouched
    // memory and no stage's time profits from an earlier one. An untimed load comes first, so
    // that the first timed stage, like every later one, follows a load and not the seconds of
    // writing: where the host of a virtual machine takes back memory its guest left free for a
    // while, fresh pages cost several times as much to fault in after those seconds.
    if (Result<StageRun> warm_up = run_bench_stage(sources[0]); !warm_up.ok()) {
        err << "bench stage " << kBenchStages[0] << " failed: " << format_error_line(warm_up.error()) << "\n";
        return 1;
    }
    std::vector<double> seconds;
    for (size_t index = 0; index < sources.size(); ++index) {
        Result<StageRun> run = run_bench_stage(sources[index]);
        if (!run.ok()) {
            err << "bench stage " << kBenchStages[index] << " failed: " << format_error_line(run.error()) << "\n";
            return 1;
        }
        seconds.push_back(run->seconds);
    }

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
