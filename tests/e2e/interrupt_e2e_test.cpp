// Ctrl-C outside the REPL: an expression or a script run ends as SIGINT ends a process (a shell
// reports status 130), and a save in progress leaves the old file and no temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using yolt_test::FixtureCopy;

// Starts yolt with `args` in `folder`, output discarded (or written to `out`), SIGINT at its
// default action; with `own_group`, in a process group of its own (as a terminal's Ctrl-C
// reaches its children too).
pid_t start_yolt(const fs::path& folder, const std::vector<std::string>& args, bool own_group = false,
                 const fs::path& out = "/dev/null") {
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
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
