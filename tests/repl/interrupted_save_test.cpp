// Ctrl-C while the REPL saves a file, on a pseudo-terminal: an entry answers "✖ Interrupted."
// only when it replaced no file. Either the old file is kept, or the save's result stands and
// the entry shows it; an entry stopped after a save names the file it saved. SIGTERM and SIGHUP
// during a save end the REPL, with the old file kept and no temporary file left.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// yolt's REPL on a pseudo-terminal of its own, in `folder`.
class PtyRepl {
public:
    explicit PtyRepl(const fs::path& folder) {
        winsize size{24, 100, 0, 0};
        m_pid = ::forkpty(&m_fd, nullptr, nullptr, &size);
        if (m_pid == 0) {
            if (::chdir(folder.c_str()) != 0) ::_exit(127);
            ::setenv("TERM", "xterm-256color", 1);
            ::setenv("NO_COLOR", "1", 1);
            ::execl(YOLT_BINARY, "yolt", "--no-prelude", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~PtyRepl() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_fd >= 0) ::close(m_fd);
    }
    bool started() const { return m_pid > 0; }
    // Sends the signal and waits for the REPL to end: its wait status.
    int end_with(int number) {
        ::kill(m_pid, number);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }

    void type(const std::string& keys) { (void)!::write(m_fd, keys.data(), keys.size()); }

    // What the REPL writes until it waits for an entry again (the editor turns bracketed paste
    // on and nothing follows for a moment) after writing `marker` (any text when empty), with
    // escape sequences and carriage returns left out; what came so far when that takes too long.
    std::string until_prompt(const std::string& marker = "") {
        const auto give_up = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < give_up) {
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 150) > 0) {
                char bytes[65536];
                const ssize_t got = ::read(m_fd, bytes, sizeof bytes);
                if (got <= 0) break;
                m_buffer.append(bytes, static_cast<size_t>(got));
                continue;
            }
            const std::string text = plain(m_buffer);
            const size_t on = m_buffer.rfind("\x1b[?2004h");
            const size_t off = m_buffer.rfind("\x1b[?2004l");
            if (on != std::string::npos && (off == std::string::npos || on > off) &&
                (marker.empty() || text.find(marker) != std::string::npos)) {
                m_buffer.clear();
                return text;
            }
        }
        return plain(std::exchange(m_buffer, std::string()));
    }

private:
    static std::string plain(const std::string& bytes) {
        std::string out;
        for (size_t at = 0; at < bytes.size(); ++at) {
            if (bytes[at] == '\r') continue;
            if (bytes[at] != '\x1b') {
                out += bytes[at];
                continue;
            }
            size_t end = at + 1;
            if (end < bytes.size() && bytes[end] == '[') {
                ++end;
                while (end < bytes.size() && !(bytes[end] >= '@' && bytes[end] <= '~')) ++end;
            }
            at = end;
        }
        return out;
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_buffer;
};

class InterruptedSave : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "yolt_save_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        std::ofstream rows(m_folder / "rows.csv");
        rows << "n,s\n";
        for (int row = 0; row < 1'000'000; ++row) rows << row << ",r" << row % 977 << "\n";
    }
    void TearDown() override { fs::remove_all(m_folder); }

    bool temporary_left() const {
        for (const auto& entry : fs::directory_iterator(m_folder))
            if (entry.path().filename().string().find(".tmp.") != std::string::npos) return true;
        return false;
    }

    fs::path m_folder;
};

const std::string kOld = "old,content\n1,2\n";

// Ctrl-C at times spread over the save: every trial keeps the old file and answers
// "✖ Interrupted.", or replaces it and answers the save's value or names the file it saved,
// never a mix of the two.
TEST_F(InterruptedSave, TheOldFileIsKeptOrTheSaveStands) {
    PtyRepl repl(m_folder);
    ASSERT_TRUE(repl.started());
    repl.until_prompt();
    // The table is loaded once; the saves' loads share it.
    repl.type("let n = rowcount(load(\"rows.csv\"))\r");
    ASSERT_NE(repl.until_prompt("(int)").find("n = 1,000,000  (int)"), std::string::npos);
    const std::string save = "save(load(\"rows.csv\"), \"out.csv\")\r";
    const auto start = Clock::now();
    repl.type(save);
    ASSERT_NE(repl.until_prompt("(text)").find("out.csv  (text)"), std::string::npos);
    const auto span = Clock::now() - start;

    int kept = 0;
    const int trials = 8;
    for (int trial = 0; trial < trials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        std::ofstream(m_folder / "out.csv", std::ios::binary) << kOld;
        repl.type(save);
        std::this_thread::sleep_for(std::chrono::milliseconds(10) + span * trial / trials);
        repl.type("\x03");
        const std::string text = repl.until_prompt();
        const bool old = read_file(m_folder / "out.csv") == kOld;
        if (text.find("Interrupted after saving") != std::string::npos) {
            // Ctrl-C just after the file was replaced still stops the entry, which says so.
            EXPECT_NE(text.find("✖ Interrupted after saving out.csv.\n"), std::string::npos) << text;
            EXPECT_FALSE(old) << text;
        } else if (text.find("Interrupted") != std::string::npos) {
            EXPECT_NE(text.find("✖ Interrupted.\n"), std::string::npos) << text;
            EXPECT_TRUE(old) << text;
            ++kept;
        } else {
            EXPECT_NE(text.find("out.csv  (text)"), std::string::npos) << text;
            EXPECT_FALSE(old) << text;
        }
        EXPECT_FALSE(temporary_left());
    }
    EXPECT_GE(kept, 1);  // the earliest Ctrl-C stops the save
}

TEST_F(InterruptedSave, SigtermAndSighupEndTheReplWithTheOldFileKept) {
    for (const int number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        PtyRepl repl(m_folder);
        ASSERT_TRUE(repl.started());
        repl.until_prompt();
        repl.type("let n = rowcount(load(\"rows.csv\"))\r");
        ASSERT_NE(repl.until_prompt("(int)").find("n = 1,000,000  (int)"), std::string::npos);
        std::ofstream(m_folder / "out.csv", std::ios::binary) << kOld;
        repl.type("save(load(\"rows.csv\"), \"out.csv\")\r");
        const auto give_up = Clock::now() + std::chrono::seconds(60);
        while (!temporary_left() && Clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(temporary_left());
        const int status = repl.end_with(number);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << status;
        EXPECT_EQ(read_file(m_folder / "out.csv"), kOld);
        EXPECT_FALSE(temporary_left());
    }
}

// An entry stopped after its save had replaced a file says which file it saved; the session
// keeps what earlier entries bound.
TEST_F(InterruptedSave, AnEntryStoppedAfterASaveNamesTheFileSaved) {
    PtyRepl repl(m_folder);
    ASSERT_TRUE(repl.started());
    repl.until_prompt();
    repl.type("let n = 42\r");
    repl.until_prompt("(int)");
    std::ofstream(m_folder / "small.csv", std::ios::binary) << kOld;
    repl.type("save(table(column(\"a\", 1, 2)), \"small.csv\"); sum(map(1..100000, |x| sum(map(1..10000, |y| x * y))))\r");
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    while (read_file(m_folder / "small.csv") == kOld && Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(read_file(m_folder / "small.csv"), "a\n1\n2\n");
    repl.type("\x03");
    EXPECT_NE(repl.until_prompt("Interrupted").find("✖ Interrupted after saving small.csv.\n"), std::string::npos);
    repl.type("n\r");
    EXPECT_NE(repl.until_prompt("(int)").find("42  (int)  [uses: n]"), std::string::npos);
}

}  // namespace
