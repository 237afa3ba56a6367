// Ctrl-C's flag and handler: check points answer the interrupted error once it is requested;
// while interrupts are caught SIGINT only sets the flag; otherwise it removes the pending
// temporary files and ends the process as SIGINT does.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/ground/interrupt.hpp"

namespace yolt {
namespace {

namespace fs = std::filesystem;

TEST(Interrupt, CheckPointsAnswerTheInterruptedErrorOnlyOnceRequested) {
    clear_interrupt();
    EXPECT_TRUE(check_interrupt().ok());
    EXPECT_FALSE(interrupt_requested_at(0));
    request_interrupt();
    const Status stopped = check_interrupt();
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().message, "Interrupted.");
    // A loop of cheap steps reads the flag only every `kInterruptStride` steps.
    EXPECT_FALSE(check_interrupt_at(0).ok());
    EXPECT_TRUE(check_interrupt_at(1).ok());
    EXPECT_FALSE(check_interrupt_at(kInterruptStride).ok());
    clear_interrupt();
    EXPECT_TRUE(check_interrupt_at(0).ok());
}

// Runs `body` in a child process; its wait status.
template <class Body>
int in_child(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// Runs first: the handler is not installed yet in this process.
TEST(Interrupt, AnIgnoredSigintStaysIgnored) {
    const int status = in_child([] {
        signal(SIGINT, SIG_IGN);
        install_interrupt_handler();
        raise(SIGINT);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Interrupt, WhileCaughtSigintOnlyRequestsAnInterrupt) {
    {
        const CatchInterrupts catching;
        EXPECT_FALSE(interrupt_requested());
        ASSERT_EQ(raise(SIGINT), 0);
        EXPECT_TRUE(interrupt_requested());
    }
    EXPECT_FALSE(interrupt_requested());
}

TEST(Interrupt, UncaughtSigintRemovesPendingFilesAndEndsTheProcessAsSigintDoes) {
    const fs::path folder = fs::temp_directory_path() / ("yolt_interrupt_" + std::to_string(getpid()));
    fs::create_directories(folder / "pending_folder");
    const fs::path pending_file = folder / "pending_folder" / ".out.csv.tmp.abc123";
    const fs::path finished_file = folder / "finished.csv";
    std::ofstream(pending_file) << "half";
    std::ofstream(finished_file) << "whole";

    const int status = in_child([&] {
        install_interrupt_handler();
        const PendingRemoval folder_removal((folder / "pending_folder").string(), PendingRemoval::Kind::Folder);
        const PendingRemoval file_removal(pending_file.string());
        { const PendingRemoval finished(finished_file.string()); }  // ended before Ctrl-C: kept
        raise(SIGINT);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);  // a shell reports it as status 130
    EXPECT_FALSE(fs::exists(pending_file));
    EXPECT_FALSE(fs::exists(folder / "pending_folder"));
    EXPECT_TRUE(fs::exists(finished_file));
    fs::remove_all(folder);
}

}  // namespace
}  // namespace yolt
