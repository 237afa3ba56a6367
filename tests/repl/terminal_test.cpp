// The REPL on a real terminal: yolt runs in a private tmux server, keys go in with
// send-keys and the screen comes back with capture-pane, polled until it shows what is
// expected (or a generous time has passed).
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ProcessResult {
    bool started = false;
    int status = -1;
    std::string output;  // standard output and error together
};

ProcessResult run_process(const std::vector<std::string>& args) {
    ProcessResult result;
    int fds[2];
    if (pipe(fds) != 0) return result;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        unsetenv("TMUX");
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t count;
    while ((count = read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(count));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.started = WIFEXITED(status) && WEXITSTATUS(status) != 127;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class TmuxTerminal {
public:
    ~TmuxTerminal() {
        if (m_started) tmux({"kill-server"});
        if (!m_folder.empty()) {
            std::error_code ignored;
            fs::remove_all(m_folder, ignored);
        }
    }

    // Starts `command` in a detached session, in the session's own folder; the reason it could
    // not on failure.
    std::optional<std::string> start(const std::string& command) {
        char folder[] = "/tmp/yolt_tmux_XXXXXX";
        if (!mkdtemp(folder)) return "no temporary folder";
        m_folder = folder;
        m_socket = m_folder + "/socket";
        std::ofstream(m_folder + "/tmux.conf") << "set -g remain-on-exit on\nset -g status off\n";
        // The shell records the exit status: tmux may see the terminal close before it reaps
        // the process, and then never knows the status.
        const std::string recorded = command + "; echo $? > " + m_folder + "/status";
        ProcessResult created = run_process({"tmux", "-S", m_socket, "-f", m_folder + "/tmux.conf", "new-session",
                                             "-d", "-c", m_folder, "-x", "100", "-y", "40", recorded});
        if (!created.started || created.status != 0) return "tmux cannot start: " + created.output;
        m_started = true;
        return std::nullopt;
    }

    void send(const std::vector<std::string>& keys) {
        std::vector<std::string> args = {"send-keys", "-t", "0"};
        args.insert(args.end(), keys.begin(), keys.end());
        tmux(args);
    }
    void type(const std::string& text) { tmux({"send-keys", "-t", "0", "-l", text}); }
    // The session's private folder, for files the command writes.
    const std::string& folder() const { return m_folder; }

    std::string screen() { return tmux({"capture-pane", "-p", "-t", "0"}).output; }
    // The command's exit status once it has ended.
    std::optional<std::string> exit_status() {
        std::ifstream file(m_folder + "/status");
        std::string status;
        if (!(file >> status)) return std::nullopt;
        return status;
    }

    // The exit status, polled until the command has ended (none after the timeout).
    std::optional<std::string> wait_for_exit_status() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::optional<std::string> status;
        while (!(status = exit_status()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return status;
    }

    // Polls until `done` holds for the screen; false after the timeout.
    bool wait_for(const std::function<bool(const std::string&)>& done, std::string& last) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (true) {
            last = screen();
            if (done(last)) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    bool wait_for_text(const std::string& text, std::string& last) {
        return wait_for([&](const std::string& screen) { return screen.find(text) != std::string::npos; }, last);
    }

private:
    ProcessResult tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-S", m_socket});
        return run_process(args);
    }

    std::string m_folder;
    std::string m_socket;
    bool m_started = false;
};

// The number of lines of the screen that start with the prompt.
size_t prompt_count(const std::string& screen) {
    size_t count = 0;
    size_t start = 0;
    while (start < screen.size()) {
        if (screen.compare(start, 4, "❯ ") == 0 || screen.compare(start, 3, "❯") == 0) ++count;
        size_t end = screen.find('\n', start);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return count;
}

#define EXPECT_SCREEN(condition, last) \
    ASSERT_TRUE(condition) << "screen was:\n" << (last)

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TerminalRepl, CompletesHintsContinuesInterruptsAndEnds) {
    if (!run_process({"tmux", "-V"}).started) GTEST_SKIP() << "tmux is not installed";
    TmuxTerminal terminal;
    const std::string command = std::string("env -u NO_COLOR TERM=xterm-256color ") + YOLT_BINARY + " --no-prelude";
    if (std::optional<std::string> failure = terminal.start(command)) GTEST_SKIP() << *failure;
    std::string last;

    EXPECT_SCREEN(terminal.wait_for_text("strongly typed spreadsheet-style expressions", last), last);
    EXPECT_SCREEN(terminal.wait_for([](const std::string& s) { return prompt_count(s) == 1; }, last), last);

    // Tab completes the only builtin that starts with the word.
    terminal.type("roun");
    terminal.send({"Tab"});
    EXPECT_SCREEN(terminal.wait_for_text("❯ round\n", last), last);

    // An open call shows the rest of its parameters after the cursor.
    terminal.type("(");
    EXPECT_SCREEN(terminal.wait_for_text("❯ round( x: number, digits: int = 0)", last), last);

    // Enter inside the unclosed call continues the entry on an indented line, where the
    // hint has moved on to the second parameter.
    terminal.type("2.5,");
    terminal.send({"Enter"});
    EXPECT_SCREEN(terminal.wait_for_text("❯ round(2.5,\n     digits: int = 0)", last), last);
    terminal.type("1)");
    terminal.send({"Enter"});
    EXPECT_SCREEN(terminal.wait_for_text("❯ round(2.5,\n    1)\n  2.5  (decimal)\n❯", last), last);

    // Ctrl-C abandons the entry in progress; the next entry starts afresh.
    terminal.type("1 +");
    EXPECT_SCREEN(terminal.wait_for_text("❯ 1 +", last), last);
    terminal.send({"C-c"});
    EXPECT_SCREEN(terminal.wait_for([](const std::string& s) { return prompt_count(s) == 3; }, last), last);
    terminal.type("7");
    terminal.send({"Enter"});
    EXPECT_SCREEN(terminal.wait_for_text("❯ 7\n  7  (int)\n❯", last), last);

    // Up recalls the last entry; Ctrl-U clears it again.
    terminal.send({"Up"});
    EXPECT_SCREEN(terminal.wait_for([](const std::string& s) { return s.find("  7  (int)\n❯ 7") != std::string::npos; },
                                    last),
                  last);
    terminal.send({"C-u"});
    EXPECT_SCREEN(terminal.wait_for([](const std::string& s) { return s.find("  7  (int)\n❯ \n") != std::string::npos ||
                                                                      s.find("  7  (int)\n❯\n") != std::string::npos; },
                                    last),
                  last);

    // Ctrl-D on an empty entry ends the REPL with status 0.
    terminal.send({"C-d"});
    EXPECT_EQ(terminal.wait_for_exit_status(), "0") << terminal.screen();
}

// A REPL on a terminal in which an earlier entry bound `n`, for the Ctrl-C cases.
class TerminalReplInterrupt : public ::testing::Test {
protected:
    void SetUp() override {
        if (!run_process({"tmux", "-V"}).started) GTEST_SKIP() << "tmux is not installed";
        // In colour: a cut row can end inside a colour code.
        const std::string command = std::string("env -u NO_COLOR TERM=xterm-256color ") + YOLT_BINARY + " --no-prelude";
        if (std::optional<std::string> failure = terminal.start(command)) GTEST_SKIP() << *failure;
        EXPECT_SCREEN(terminal.wait_for([](const std::string& s) { return prompt_count(s) == 1; }, last), last);
        terminal.type("let n = 42");
        terminal.send({"Enter"});
        EXPECT_SCREEN(terminal.wait_for_text("  n = 42  (int)\n❯", last), last);
    }

    void expect_n_still_bound() {
        terminal.type("n");
        terminal.send({"Enter"});
        EXPECT_SCREEN(terminal.wait_for_text("❯ n\n  42  (int)  [uses: n]\n❯", last), last);
    }

    void expect_end_of_input_ends_it() {
        terminal.send({"C-d"});
        EXPECT_EQ(terminal.wait_for_exit_status(), "0") << terminal.screen();
    }

    TmuxTerminal terminal;
    std::string last;
};

// Ctrl-C while an entry runs stops it: the entry fails as interrupted and the session keeps
// what earlier entries bound.
TEST_F(TerminalReplInterrupt, CtrlCStopsARunningEntryAndKeepsTheSession) {
    // The same shape as a long map over a range, made long enough to be still running.
    terminal.type("sum(map(1..100000, |x| sum(map(1..10000, |y| x * y))))");
    terminal.send({"Enter"});
    EXPECT_SCREEN(terminal.wait_for([](const std::string& s) { return prompt_count(s) == 2 && s.find("y))))\n") != std::string::npos; },
                                    last),
                  last);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    terminal.send({"C-c"});
    EXPECT_SCREEN(terminal.wait_for_text("y))))\n✖ Interrupted.\n❯", last), last);
    expect_n_still_bound();
    expect_end_of_input_ends_it();
}

// Ctrl-C while a long table prints, as an entry's value or through print(): the output stops
// where it is, "✖ Interrupted." stands on its own line, and the session keeps its variables.
TEST_F(TerminalReplInterrupt, CtrlCStopsAPrintingTableAndKeepsTheSession) {
    const std::string table = "table(pull(zip(range(0, 10000000), range(0, 10000000)), \"first\"))";
    for (const std::string& entry : {table, "print(" + table + ")"}) {
        SCOPED_TRACE(entry);
        terminal.type(entry);
        terminal.send({"Enter"});
        // A row past the millionth is on the screen: it is printing, and far from done.
        auto past_a_million = [](const std::string& s) {
            for (size_t at = s.find("│ "); at != std::string::npos; at = s.find("│ ", at + 1)) {
                const size_t end = s.find(" │", at + 1);
                if (end != std::string::npos && std::count(s.begin() + at, s.begin() + end, ',') == 2) return true;
            }
            return false;
        };
        EXPECT_SCREEN(terminal.wait_for(past_a_million, last), last);
        terminal.send({"C-c"});
        EXPECT_SCREEN(terminal.wait_for_text("\n✖ Interrupted.\n❯", last), last);
        EXPECT_EQ(last.find("╰"), std::string::npos) << last;
        // The terminal's echo of Ctrl-C lands wherever the output has got to, within a row or a
        // colour code: it must add nothing there.
        EXPECT_EQ(last.find("^C"), std::string::npos) << last;
        expect_n_still_bound();
        terminal.type(":clear");
        terminal.send({"Enter"});
        EXPECT_SCREEN(terminal.wait_for([](const std::string& s) { return s.find("✖") == std::string::npos && prompt_count(s) == 1; }, last), last);
    }
    expect_end_of_input_ends_it();
}

// Ctrl-C while `:vars` measures or draws a long table's text stops the panel: "✖ Interrupted."
// stands on its own line, and the session keeps its variables.
TEST_F(TerminalReplInterrupt, CtrlCStopsTheVariablesPanel) {
    terminal.type("let t = table(pull(zip(range(0, 10000000), range(0, 10000000)), \"first\")); 1");
    terminal.send({"Enter"});
    EXPECT_SCREEN(terminal.wait_for_text("  1  (int)\n❯", last), last);
    // Soon after it starts, and once the panel's first line fills the screen.
    auto started = [](const std::string&) { return true; };
    auto drawing = [](const std::string& s) { return s.find("──────────\n──────────") != std::string::npos; };
    for (const auto& ready : {std::function<bool(const std::string&)>(started), std::function<bool(const std::string&)>(drawing)}) {
        terminal.type(":vars");
        terminal.send({"Enter"});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_SCREEN(terminal.wait_for(ready, last), last);
        terminal.send({"C-c"});
        EXPECT_SCREEN(terminal.wait_for_text("✖ Interrupted.\n❯", last), last);
        const size_t command = last.rfind(":vars");
        EXPECT_EQ(last.find("╰", command == std::string::npos ? 0 : command), std::string::npos) << last;
        expect_n_still_bound();
        terminal.type(":clear");
        terminal.send({"Enter"});
        EXPECT_SCREEN(terminal.wait_for([](const std::string& s) { return s.find("✖") == std::string::npos && prompt_count(s) == 1; }, last), last);
    }
    expect_end_of_input_ends_it();
}

// A fatal signal ends the REPL with the terminal's settings as they were before it started,
// whatever it was doing: waiting at the prompt (the terminal raw), running an entry (cooked,
// with NOFLSH, which Ctrl-C must not flush) or printing a long table. SIGINT from another
// process ends it only at the prompt; while an entry runs it interrupts the entry.
TEST(TerminalReplSignal, EndsWithTheTerminalAsItWas) {
    if (!run_process({"tmux", "-V"}).started) GTEST_SKIP() << "tmux is not installed";
    const std::string running = "print(\"running\"); sum(map(1..100000, |x| sum(map(1..10000, |y| x * y))))";
    const std::string printing = "table(pull(zip(range(0, 10000000), range(0, 10000000)), \"first\"))";
    struct Case {
        int number;
        std::string entry;  // none: the signal comes at the prompt
        std::string shown;  // on the screen once the entry is under way
    };
    const Case cases[] = {
        {SIGTERM, "", ""}, {SIGTERM, running, "\nrunning\n"}, {SIGTERM, printing, "\n│ "},
        {SIGHUP, "", ""},  {SIGHUP, running, "\nrunning\n"},  {SIGHUP, printing, "\n│ "},
        {SIGINT, "", ""},
    };
    // The shell around yolt records the settings before and after, and keeps yolt's status.
    const std::string command = "stty -a > before; sh -c 'echo $$ > pid; exec env TERM=xterm-256color " +
                                std::string(YOLT_BINARY) + " --no-prelude'; s=$?; stty -a > after; (exit $s)";
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(strsignal(test.number)) + " " + (test.entry.empty() ? "at the prompt" : test.entry));
        TmuxTerminal terminal;
        if (std::optional<std::string> failure = terminal.start(command)) GTEST_SKIP() << *failure;
        std::string last;
        EXPECT_SCREEN(terminal.wait_for([](const std::string& s) { return prompt_count(s) == 1; }, last), last);
        if (!test.entry.empty()) {
            terminal.type(test.entry);
            terminal.send({"Enter"});
            EXPECT_SCREEN(terminal.wait_for_text(test.shown, last), last);
        }
        const pid_t pid = std::atoi(read_file(terminal.folder() + "/pid").c_str());
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, test.number), 0);
        EXPECT_EQ(terminal.wait_for_exit_status(), std::to_string(128 + test.number)) << terminal.screen();
        const std::string before = read_file(terminal.folder() + "/before");
        ASSERT_NE(before.find("speed"), std::string::npos) << before;
        EXPECT_EQ(read_file(terminal.folder() + "/after"), before);
    }
}

}  // namespace
