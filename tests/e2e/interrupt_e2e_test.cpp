// Ctrl-C outside the REPL: an expression or a script run ends as SIGINT ends a process (a shell
// reports status 130), and a save in progress leaves the old file and no temporary file, as
// SIGTERM and SIGHUP do too. Inside the REPL it stops the entry at once (a load, a sort).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../files/xls_test_support.hpp"
#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using yolt_test::FixtureCopy;

// Starts yolt with `args` in `folder`, output discarded (or written to `out`), SIGINT at its
// default action and `ignored` ignored (as nohup ignores SIGHUP); with `own_group`, in a process
// group of its own (as a terminal's Ctrl-C reaches its children too).
pid_t start_yolt(const fs::path& folder, const std::vector<std::string>& args, bool own_group = false,
                 const fs::path& out = "/dev/null", int ignored = 0) {
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        if (ignored != 0) signal(ignored, SIG_IGN);
        if (own_group) setpgid(0, 0);
        if (chdir(folder.c_str()) != 0) _exit(127);
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out_fd < 0 || dup2(out_fd, STDOUT_FILENO) < 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(YOLT_BINARY), const_cast<char*>("--no-prelude")};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(YOLT_BINARY, argv.data());
        _exit(127);
    }
    return pid;
}

// Polls until `ready` holds (true) or a generous time has passed (false).
bool wait_until(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The shell's status for a process that ended with `status`.
int shell_status(int status) { return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status); }

int interrupt_and_wait(pid_t pid) {
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

const char* const kLongEntry = "sum(map(1..100000, |x| sum(map(1..10000, |y| x * y))))";

TEST(Interrupt, AnExpressionOrAScriptRunEndsWithStatus130) {
    FixtureCopy copy("");
    copy.write("long.yolt", std::string("let n = 42\n") + kLongEntry + "\n");
    for (const std::vector<std::string>& args : {std::vector<std::string>{kLongEntry}, {"long.yolt"}, {"run", "long.yolt"}}) {
        SCOPED_TRACE(args.back());
        const pid_t pid = start_yolt(copy.work(), args);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int status = interrupt_and_wait(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
        EXPECT_EQ(shell_status(status), 130);
    }
}

// A table is written as it is drawn: Ctrl-C while it prints ends the run at once, and the
// lines written so far stay written.
TEST(Interrupt, PrintingATableEndsWithStatus130) {
    FixtureCopy copy("");
    const std::string table = "table(pull(zip(range(0, 5000000), range(0, 5000000)), \"first\"))";
    copy.write("print.yolt", "print(" + table + ")\n1\n");
    for (const std::vector<std::string>& args : {std::vector<std::string>{table}, {"run", "print.yolt"}}) {
        SCOPED_TRACE(args.back());
        const fs::path out = copy.work() / "out.txt";
        const pid_t pid = start_yolt(copy.work(), args, false, out);
        const bool printing = wait_until([&] { return fs::exists(out) && fs::file_size(out) > 0; });
        const auto sent = std::chrono::steady_clock::now();
        const int status = interrupt_and_wait(pid);
        const auto waited = std::chrono::steady_clock::now() - sent;
        ASSERT_TRUE(printing);
        EXPECT_EQ(shell_status(status), 130);
        EXPECT_LT(waited, std::chrono::seconds(2));
        const std::string printed = copy.read("out.txt");
        EXPECT_TRUE(printed.starts_with("╭───────────╮\n│     first │\n"));
        EXPECT_EQ(printed.find("╰"), std::string::npos);
    }
}

bool temporary_file_in(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".tmp.") != std::string::npos) return true;
    return false;
}

TEST(Interrupt, ASaveInProgressLeavesTheOldFileAndNoTemporaryFile) {
    FixtureCopy copy("");
    std::string rows = "n,s\n";
    for (int row = 0; row < 2'000'000; ++row) rows += std::to_string(row) + ",r" + std::to_string(row % 1000) + "\n";
    copy.write("rows.csv", rows);
    copy.write("out.table", "old contents\n");
    // A table file is written row by row into its temporary file.
    const pid_t pid = start_yolt(copy.work(), {"save(load(\"rows.csv\"), \"out.table\")"});
    const bool writing = wait_until([&] { return temporary_file_in(copy.work()); });
    const int status = interrupt_and_wait(pid);
    ASSERT_TRUE(writing);
    EXPECT_EQ(shell_status(status), 130);
    EXPECT_EQ(copy.read("out.table"), "old contents\n");
    EXPECT_FALSE(temporary_file_in(copy.work()));
}

// SIGTERM and SIGHUP (what `kill`, `timeout`, a service manager or a closed terminal send) during
// a save do what Ctrl-C does, whatever the format: the old file stays, the temporary goes, and
// the process ends by that signal. A signal the process started out ignoring (SIGHUP under
// nohup) stays ignored, and the save finishes.
TEST(Interrupt, SigtermAndSighupDuringASaveLeaveTheOldFileAndNoTemporaryFile) {
    FixtureCopy copy("");
    std::string rows = "n,s\n";
    for (int row = 0; row < 1'000'000; ++row) rows += std::to_string(row) + ",r" + std::to_string(row % 1000) + "\n";
    copy.write("rows.csv", rows);
    for (const int number : {SIGTERM, SIGHUP}) {
        for (const std::string file : {"out.table", "out.csv", "out.xlsx"}) {
            SCOPED_TRACE(file + " " + strsignal(number));
            copy.write(file, "old contents\n");
            const pid_t pid = start_yolt(copy.work(), {"save(load(\"rows.csv\"), \"" + file + "\")"});
            const bool writing = wait_until([&] { return temporary_file_in(copy.work()); });
            kill(pid, number);
            int status = 0;
            waitpid(pid, &status, 0);
            ASSERT_TRUE(writing);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << status;
            EXPECT_EQ(shell_status(status), 128 + number);
            EXPECT_EQ(copy.read(file), "old contents\n");
            EXPECT_FALSE(temporary_file_in(copy.work()));
        }
    }
    copy.write("out.csv", "old contents\n");
    const pid_t pid = start_yolt(copy.work(), {"save(load(\"rows.csv\"), \"out.csv\")"}, false, "/dev/null", SIGHUP);
    const bool writing = wait_until([&] { return temporary_file_in(copy.work()); });
    kill(pid, SIGHUP);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(writing);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(copy.read("out.csv").starts_with("n,s\n0,r0\n"));
}

// A REPL reading its entries from a pipe, its output and errors read back together.
class PipedRepl {
public:
    explicit PipedRepl(const fs::path& folder) {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            signal(SIGINT, SIG_DFL);
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(out[1], STDERR_FILENO);
            close(in[1]);
            close(out[0]);
            if (chdir(folder.c_str()) != 0) _exit(127);
            execl(YOLT_BINARY, YOLT_BINARY, "--no-prelude", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~PipedRepl() {
        if (m_in >= 0) close(m_in);
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
    }
    void enter(const std::string& line) { (void)!::write(m_in, (line + "\n").data(), line.size() + 1); }
    void interrupt() { kill(m_pid, SIGINT); }
    // Reads until the output holds `text` after what was read before; false after `seconds`.
    bool wait_for(const std::string& text, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (m_output.find(text, m_seen) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{m_out, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t got = read(m_out, buffer, sizeof buffer);
            if (got <= 0) return false;
            m_output.append(buffer, static_cast<size_t>(got));
        }
        m_seen = m_output.find(text, m_seen) + text.size();
        return true;
    }
    const std::string& output() const { return m_output; }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_output;
    size_t m_seen = 0;
};

// Ctrl-C in the REPL during the load of a large .xls answers at once: the entry is dropped
// and the session goes on.
TEST(Interrupt, TheReplAnswersCtrlCDuringAnXlsLoadAtOnce) {
    using namespace yolt::testing;
    FixtureCopy copy("");
    BiffRecords records;
    for (uint16_t column = 0; column < 32; ++column) records.emplace_back(0x0204, Biff::cell(0, column) + Biff::text(u"c" + std::u16string(1, u'A' + column)));
    for (uint16_t row = 1; row < 65'535; ++row) {
        for (uint16_t column = 0; column < 32; ++column) records.emplace_back(0x0203, Biff::cell(row, column) + Biff::f64(row + column * 0.25));
    }
    copy.write("dense.xls", compound_file({{"Workbook", workbook_stream({}, {XlsSheet{"Dense", records}})}}).bytes);
    PipedRepl repl(copy.work());
    repl.enter("1");
    ASSERT_TRUE(repl.wait_for("1  (int)", 60)) << repl.output();
    for (const int delay : {150, 450}) {
        SCOPED_TRACE(delay);
        repl.enter("let x = rowcount(load(\"dense.xls\"))");
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        const auto pressed = std::chrono::steady_clock::now();
        repl.interrupt();
        ASSERT_TRUE(repl.wait_for("Interrupted.", 30)) << repl.output();
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count(), 0.5);
    }
    repl.enter("2 + 2");
    EXPECT_TRUE(repl.wait_for("4  (int)", 60)) << repl.output();
}

// Ctrl-C in the REPL while a large table is sorted, whatever the keys (texts, dates and ints
// past one machine word; four keys of every kind), stops the sort: the entry is dropped and
// the table is there to sort again.
TEST(Interrupt, TheReplAnswersCtrlCDuringASortAndGoesOn) {
    FixtureCopy copy("");
    std::string rows = "n,name,amount,cat,day\n";
    for (size_t row = 0; row < 2'000'000; ++row) {
        const size_t scrambled = (row * 2654435761u) % 1'000'003;
        rows += std::to_string(scrambled) + ",nm" + std::to_string(scrambled % 400'009) + "," + std::to_string(scrambled % 9973) + "." +
                std::to_string(scrambled % 90 + 10) + ",c" + std::to_string(row % 37) + ",20" + std::to_string(10 + row % 15) + "-0" +
                std::to_string(1 + row % 9) + "-1" + std::to_string(row % 10) + "\n";
    }
    copy.write("rows.csv", rows);
    PipedRepl repl(copy.work());
    repl.enter("let t = load(\"rows.csv\"); rowcount(t)");
    ASSERT_TRUE(repl.wait_for("2,000,000  (int)", 120)) << repl.output();
    for (const char* sort : {"rowcount(sort(t, [name], [day], [n]))",
                             "rowcount(sort(sort(t, [amount], \"desc\"), [cat], [day], [amount], [name]))"}) {
        for (const int delay : {10, 40}) {
            SCOPED_TRACE(std::string(sort) + " after " + std::to_string(delay) + " ms");
            repl.enter(sort);
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            repl.interrupt();
            ASSERT_TRUE(repl.wait_for("Interrupted.", 30)) << repl.output();
        }
    }
    repl.enter("rowcount(sort(t, [cat], \"desc\"))");
    EXPECT_TRUE(repl.wait_for("2,000,000  (int)", 120)) << repl.output();
}

// The bench command writes its dataset into a scratch folder; Ctrl-C during a stage removes it.
TEST(Interrupt, BenchLeavesNoScratchFolder) {
    FixtureCopy copy("");
    const fs::path temp = copy.work() / "temp";
    fs::create_directories(temp);
    const std::string previous = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", temp.c_str(), 1);
    const pid_t pid = start_yolt(copy.work(), {"bench", "--rows", "300000"}, true);
    if (previous.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", previous.c_str(), 1);
    const bool staged = wait_until([&] {
        for (const auto& entry : fs::directory_iterator(temp))
            if (fs::exists(entry.path() / "rates.csv")) return true;
        return false;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(-pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(staged);
    EXPECT_EQ(shell_status(status), 130);
    EXPECT_TRUE(wait_until([&] { return fs::is_empty(temp); }));
}

}  // namespace
