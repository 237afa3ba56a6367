// End-to-end tests: run the `yolt` binary on command lines read from case files and compare
// its exact standard output, standard error and exit status.
//
// Case files are tests/e2e/cases/*.cases. A file holds any number of cases:
//
//     # A comment (outside a block). Blank lines between cases are ignored.
//     === the version is printed
//     args: --version
//     status: 0
//     --- stdout
//     yolt 0.3.4
//
// A case starts with "=== NAME" and holds header lines, then blocks:
//   args: WORDS     the command-line words after the program name, split like a shell does:
//                   white space separates words; '...' is literal; "..." allows \" \\ \$ \`;
//                   $'...' allows \n \t \r \e \\ \' \" and \xHH (any byte, so non-UTF-8 words
//                   can be written); a backslash outside quotes escapes the next character.
//                   No shell runs: there is no globbing, no variables and no redirection.
//   env: NAME=VALUE set a variable (repeatable); "env: -NAME" removes one.
//   cwd: FOLDER     run in FOLDER, relative to the cases folder (default: the cases folder).
//   scratch: [FIXTURE]  run in a fresh temporary folder holding a copy of the fixture folder
//                   tests/e2e/fixtures/FIXTURE (empty without one), removed afterwards: for
//                   cases that write files.
//   status: N       the expected exit status (default 0).
// Blocks start with a line "--- stdin", "--- stdout" or "--- stderr" and run to the next
// "--- " or "===" line. Their lines are the exact text, each ending with a line break;
// a block line that starts with a backslash loses that one backslash (write "\---" or
// "\===" for a line that starts so, "\\" for a leading backslash). Flags after the block
// name: "noeol" (the last line has no line break), "ignore" (the stream is not compared).
// Blank lines at the end of a block are not part of it (they may separate cases): write a
// line holding a lone backslash for an expected empty last line. A missing stdout or
// stderr block expects that stream to be empty; stdin is empty unless given.
//
// Every case starts from the environment NO_COLOR=1, TZ=UTC and the PATH of the test
// process, and nothing else (so no HOME or XDG_CONFIG_HOME: no prelude is found).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;

// The base for relative "cwd:" values as well as the place where case files are found.
// YOLT_TEST_DIR is a macro that the build has to define.
const fs::path kCasesDir = fs::path(YOLT_TEST_DIR) / "cases";
constexpr int kTimeoutSeconds = 60;

// The defaults stand for a missing block: empty text that is compared, so unexpected output on
// that stream fails the case.
struct Expected {
    std::string text;
    bool checked = true;
};

// One parsed case. parse_case_file fills everything but test_name, and run_binary takes it
// read-only.
struct E2eCase {
    std::string name;
    std::string file;
    int line = 0;
    // Kept for failure messages; the program is started with the split words below.
    std::string args_line;
    std::vector<std::string> words;
    // Set for a problem in any part of the case, not just in its words. The test then fails with
    // this reason and doesn't start the binary.
    std::optional<std::string> word_error;
    // Applied in the order of the file, so a later line for the same name wins. A name without a
    // value means that the variable is removed.
    std::vector<std::pair<std::string, std::optional<std::string>>> env_changes;
    std::string cwd;
    // An empty string differs from no value: "scratch:" with nothing after it asks for an empty
    // temporary folder, while no such line means running in cwd.
    std::optional<std::string> scratch;
    int status = 0;
    std::string stdin_text;
    Expected stdout_expected;
    Expected stderr_expected;
    // Set by load_all_cases, which sees the names from every file and can keep them unique.
    std::string test_name;
};

// Splits a command line into words with the quoting rules described above.
std::optional<std::vector<std::string>> split_words(const std::string& line, std::string& error) {
    std::vector<std::string> words;
    std::string word;
    // Tells an empty word from no word: '' sets this flag and leaves word empty, so an empty
    // argument is still passed on.
    bool in_word = false;
    size_t index = 0;
    auto hex_value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    while (index < line.size()) {
        char c = line[index];
        if (c == ' ' || c == '\t') {
            if (in_word) words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // starts.
            word.clear();
            in_word = false;
            ++index;
            continue;
        }
        // Set before looking at quotes, since quoted and plain pieces join until white space ends
        // the word: '1 + 2'x gives the single word "1 + 2x".
        in_word = true;
        if (c == '\\') {
            if (index + 1 >= line.size()) {
                error = "a backslash ends the line";
                return std::nullopt;
            }
            word += line[index + 1];
            index += 2;
        } else if (c == '\'') {
            // Nothing is special between single quotes, a backslash included, so the next single
            // quote ends the piece.
            size_t end = line.find('\'', index + 1);
            if (end == std::string::npos) {
                error = "unterminated '";
                return std::nullopt;
            }
            word += line.substr(index + 1, end - index - 1);
            index = end + 1;
        } else if (c == '"') {
            ++index;
            while (index < line.size() && line[index] != '"') {
                // Inside double quotes a backslash goes away before one of these four characters
                // and stays otherwise: \" gives a quote, but \n remains a backslash and an n.
                if (line[index] == '\\' && index + 1 < line.size() &&
                    std::string_view("\"\\$`").find(line[index + 1]) != std::string_view::npos) {
                    word += line[index + 1];
                    index += 2;
                } else {
                    word += line[index++];
                }
            }
            if (index >= line.size()) {
                error = "unterminated \"";
                return std::nullopt;
            }
            // Steps over the closing quote without ending the word, so text right after it is
            // added to the same word.
            ++index;
        } else if (c == '$' && index + 1 < line.size() && line[index + 1] == '\'') {
            index += 2;
            while (index < line.size() && line[index] != '\'') {
                if (line[index] != '\\') {
                    word += line[index++];
                    continue;
                }
                if (index + 1 >= line.size()) break;
                char escape = line[index + 1];
                index += 2;
                switch (escape) {
                    case 'n': word += '\n'; break;
                    case 't': word += '\t'; break;
                    case 'r': word += '\r'; break;
                    case 'e': word += '\x1b'; break;
                    case 'x': {
                        // Both digits are checked against the line's end before they are read. For
                        // \xff the byte is 15 * 16 + 15 = 255.
                        int high = index < line.size() ? hex_value(line[index]) : -1;
                        int low = index + 1 < line.size() ? hex_value(line[index + 1]) : -1;
                        if (high < 0 || low < 0) {
                            error = "\\x needs two hexadecimal digits";
                            return std::nullopt;
                        }
                        word += static_cast<char>(high * 16 + low);
                        index += 2;
                        break;
                    }
                    // Covers \\, \' and \", and lets any other escaped character stand for itself.
                    default: word += escape; break;
                }
            }
            if (index >= line.size()) {
                error = "unterminated $'";
                return std::nullopt;
            }
            ++index;
        } else {
            word += c;
            ++index;
        }
    }
    // A line that doesn't end in white space still has its last word waiting here.
    if (in_word) words.push_back(std::move(word));
    return words;
}

// GoogleTest allows just letters, digits and underscores in parameter names. Each run of other
// characters becomes one underscore, with none at either end: "1 + 2" gives "1_2". A name with
// nothing usable becomes "case".
std::string sanitize(const std::string& text) {
    std::string out;
    for (char c : text) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum)
            out += c;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out.empty() ? "case" : out;
}

// Parses one case file; a malformed file yields one case that fails with the reason.
std::vector<E2eCase> parse_case_file(const fs::path& path) {
    std::vector<E2eCase> cases;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    int line_number = 0;
    // Points into the last element of cases while a block is open. Adding a case may move the
    // elements, so close_block has to run before the next push_back.
    std::string* block = nullptr;
    // Set for stdout and stderr blocks but not for stdin, which is why "ignore" on a stdin block
    // is reported as an unknown flag.
    Expected* expected = nullptr;
    bool block_noeol = false;
    // Blank lines seen since the last block line with text; they are added when more text follows
    // and dropped when the block closes.
    size_t pending_blank_lines = 0;
    auto close_block = [&] {
        pending_blank_lines = 0;
        // Each block line was stored with a line break, so "noeol" takes the last one off again:
        // "e\n" becomes "e".
        if (block && block_noeol && !block->empty() && block->back() == '\n') block->pop_back();
        block = nullptr;
        expected = nullptr;
        block_noeol = false;
    };
    // Turns a problem that belongs to no case into a case of its own, so that it shows up as a
    // failing test at the current line.
    auto fail_case = [&](const std::string& reason) {
        E2eCase broken;
        broken.name = "malformed";
        broken.file = path.filename().string();
        broken.line = line_number;
        broken.word_error = reason;
        cases.push_back(std::move(broken));
    };
    while (std::getline(in, line)) {
        ++line_number;
        if (line.starts_with("===")) {
            close_block();
            E2eCase next;
            // Skips the equals signs and the spaces after them, so "=== first one" is named "first
            // one". A line without a name falls back to "case".
            size_t start = line.find_first_not_of(" =");
            next.name = start == std::string::npos ? "case" : line.substr(start);
            next.file = path.filename().string();
            next.line = line_number;
            next.cwd = ".";
            cases.push_back(std::move(next));
            continue;
        }
        // The space is part of the marker, so a line of just three dashes doesn't open a block.
        if (line.starts_with("--- ")) {
            close_block();
            if (cases.empty()) {
                fail_case("a block before the first case");
                continue;
            }
            E2eCase& current = cases.back();
            std::istringstream spec(line.substr(4));
            std::string stream;
            spec >> stream;
            if (stream == "stdin") {
                block = &current.stdin_text;
            } else if (stream == "stdout" || stream == "stderr") {
                expected = stream == "stdout" ? &current.stdout_expected : &current.stderr_expected;
                block = &expected->text;
            } else {
                current.word_error = "unknown block '" + stream + "' at line " + std::to_string(line_number);
                continue;
            }
            std::string flag;
            while (spec >> flag) {
                if (flag == "noeol")
                    block_noeol = true;
                else if (flag == "ignore" && expected)
                    expected->checked = false;
                else
                    current.word_error = "unknown block flag '" + flag + "' at line " + std::to_string(line_number);
            }
            continue;
        }
        if (block) {
            // Blank lines wait: at the end of a block they only separate cases.
            if (line.empty()) {
                ++pending_blank_lines;
                continue;
            }
            // Text follows, so the blank lines that waited belong inside the block and go in
            // before it.
            block->append(pending_blank_lines, '\n');
            pending_blank_lines = 0;
            *block += line.starts_with('\\') ? line.substr(1) : line;
            *block += '\n';
            continue;
        }
        // Open blocks were dealt with above, so a line starting with # inside a block is kept as
        // text.
        if (line.empty() || line.starts_with('#')) continue;
        // fail_case adds an entry, so this branch is taken at most once per file; later stray
        // lines are read as headers of that failed case.
        if (cases.empty()) {
            fail_case("text before the first case: " + line);
            continue;
        }
        E2eCase& current = cases.back();
        // Splits at the first colon, so a value may hold further colons. One space after the colon
        // is removed, and further spaces stay in the value.
        size_t colon = line.find(':');
        std::string key = colon == std::string::npos ? line : line.substr(0, colon);
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (key == "args") {
            current.args_line = value;
            std::string error;
            if (auto words = split_words(value, error))
                current.words = std::move(*words);
            else
                current.word_error = "args: " + error;
        } else if (key == "env") {
            if (value.starts_with('-')) {
                current.env_changes.emplace_back(value.substr(1), std::nullopt);
            } else {
                // The first equals sign ends the name, so a value may itself contain equals signs.
                size_t equals = value.find('=');
                if (equals == std::string::npos)
                    current.word_error = "env: expects NAME=VALUE or -NAME";
                else
                    current.env_changes.emplace_back(value.substr(0, equals), value.substr(equals + 1));
            }
        } else if (key == "cwd") {
            current.cwd = value;
        } else if (key == "scratch") {
            current.scratch = value;
        } else if (key == "status") {
            current.status = std::atoi(value.c_str());
        } else {
            current.word_error = "unknown header '" + key + "' at line " + std::to_string(line_number);
        }
    }
    // The last block has no marker after it, so it is closed here; otherwise its "noeol" flag
    // would have no effect.
    close_block();
    return cases;
}

std::vector<E2eCase> load_all_cases() {
    std::vector<fs::path> files;
    // With an error code, a folder that can't be opened gives an empty list instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(kCasesDir, error))
        if (entry.path().extension() == ".cases") files.push_back(entry.path());
    // The order in which a folder is listed is unspecified. Sorting keeps the order of the tests,
    // and the numbers given to repeated names, the same from run to run.
    std::sort(files.begin(), files.end());
    std::vector<E2eCase> all;
    std::set<std::string> names;
    for (const fs::path& file : files) {
        for (E2eCase& test_case : parse_case_file(file)) {
            std::string base = sanitize(file.stem().string()) + "_" + sanitize(test_case.name);
            std::string name = base;
            // GoogleTest needs unique names: a second case with the same base gets "_2", a third
            // "_3". Names from different files can also meet after sanitizing, so one set covers
            // all files.
            for (int suffix = 2; names.count(name); ++suffix) name = base + "_" + std::to_string(suffix);
            names.insert(name);
            test_case.test_name = name;
            all.push_back(std::move(test_case));
        }
    }
    return all;
}

// What one run produced. The status stays -1 unless the child exited by itself; a child ended by a
// signal is described in failure.
struct RunResult {
    std::string out;
    std::string err;
    int status = -1;
    bool timed_out = false;
    std::string failure;  // the run itself failed
};

// Prepares folder, environment and arguments, forks, then feeds stdin while collecting both
// outputs until they end or time runs out, and finally waits for the child.
RunResult run_binary(const E2eCase& test_case) {
    RunResult result;
    // Lives until the function returns, because the child runs inside this folder.
    std::optional<yolt_test::FixtureCopy> scratch;
    if (test_case.scratch) scratch.emplace(*test_case.scratch);
    std::map<std::string, std::string> env = {{"NO_COLOR", "1"}, {"TZ", "UTC"}};
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    // Applied after the base variables, so a case can replace or remove NO_COLOR, TZ and PATH as
    // well.
    for (const auto& [name, value] : test_case.env_changes) {
        if (value)
            env[name] = *value;
        else
            env.erase(name);
    }
    // Filled completely before pointers are taken: a push_back after that could move the strings
    // and leave envp pointing at freed memory.
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);

    std::string binary = YOLT_BINARY;
    // A copy, because execve takes pointers to non-const characters and the case is const. The
    // list of pointers must end with a null one, as envp does.
    std::vector<std::string> words = test_case.words;
    std::vector<char*> argv;
    argv.push_back(binary.data());
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // A scratch folder takes precedence over "cwd:" when a case gives both.
    std::string cwd = scratch ? scratch->work().string() : (kCasesDir / test_case.cwd).string();

    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec drops the original pipe ends in the new program, while the copies made by dup2
    // stay open. Without it the child would hold the writing end of its own stdin and never see
    // the end of its input.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        result.failure = "pipe failed";
        return result;
    }
    pid_t child = fork();
    if (child < 0) {
        result.failure = "fork failed";
        return result;
    }
    // Strings and pointer lists were built before the fork, so the child makes nothing but system
    // calls until execve replaces it.
    if (child == 0) {
        dup2(in_pipe[0], STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        // The exit codes 126 and 127 carry a failed start back to the parent, which turns them
        // into messages below.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execve(binary.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must let go of the child's ends: while it held a writing end of the output pipes,
    // reading them would never reach the end.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A child may exit without reading its input. Ignoring the signal makes that write fail with
    // an error instead of ending the whole test program.
    signal(SIGPIPE, SIG_IGN);

    size_t written = 0;
    int stdin_fd = in_pipe[1];
    if (test_case.stdin_text.empty()) {
        // Closing at once gives the child an immediate end of input.
        close(stdin_fd);
        stdin_fd = -1;
    } else {
        // A blocking write of a long input could wait for the child while the child waits for
        // someone to empty its full output pipe. Without blocking, the loop can serve both sides.
        fcntl(stdin_fd, F_SETFL, O_NONBLOCK);
    }
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
    // Runs until both outputs have ended. Input still unwritten doesn't keep it going, since the
    // child may not want it.
    while (out_fd >= 0 || err_fd >= 0) {
        std::vector<pollfd> fds;
        if (out_fd >= 0) fds.push_back({out_fd, POLLIN, 0});
        if (err_fd >= 0) fds.push_back({err_fd, POLLIN, 0});
        if (stdin_fd >= 0) fds.push_back({stdin_fd, POLLOUT, 0});
        // Worked out again on each round, so the limit covers the whole run rather than each wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(child, SIGKILL);
            break;
        }
        // A failed wait, such as one interrupted by a signal, is tried again with the time that is
        // left.
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) continue;
        for (const pollfd& entry : fds) {
            if (!entry.revents) continue;
            if (entry.fd == stdin_fd) {
                ssize_t count = write(stdin_fd, test_case.stdin_text.data() + written,
                                      test_case.stdin_text.size() - written);
                if (count > 0) written += static_cast<size_t>(count);
                // A pipe may take just part of the text, so written remembers where to go on. Any
                // write error gives up on the rest, and closing the pipe signals the end of input.
                if (count < 0 || written == test_case.stdin_text.size()) {
                    close(stdin_fd);
                    stdin_fd = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t count = read(entry.fd, buffer, sizeof buffer);
            std::string& sink = entry.fd == out_fd ? result.out : result.err;
            if (count > 0) {
                sink.append(buffer, static_cast<size_t>(count));
            } else {
                // A count of zero means that the stream has ended, and a read error is treated the
                // same way. Setting the descriptor to -1 takes it out of the next poll.
                close(entry.fd);
                (entry.fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    // Must come before waitpid: a child still reading its input would wait for more while the
    // parent waits for it to exit.
    if (stdin_fd >= 0) close(stdin_fd);
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    int status = 0;
    // Also needed after a kill, so that no zombie process is left behind.
    waitpid(child, &status, 0);
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.failure = "killed by signal " + std::to_string(WTERMSIG(status));
    // These two codes are taken as a failed start whatever produced them, so a case can't expect
    // 126 or 127 as the status of yolt itself.
    if (result.status == 126) result.failure = "could not enter " + cwd;
    if (result.status == 127) result.failure = "could not run " + binary;
    return result;
}

// Control characters made visible, one output line per text line.
std::string visible(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the "less than
        // 0x20" test below. As unsigned they don't, so UTF-8 text is printed as it is.
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "⏎\n";
        else if (c == '\x1b')
            out += "\\e";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else if (byte < 0x20 || byte == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else
            out += c;
    }
    return out;
}

std::string describe_difference(const std::string& stream, const std::string& expected, const std::string& actual) {
    size_t line = 1, offset = 0;
    while (offset < expected.size() && offset < actual.size() && expected[offset] == actual[offset]) {
        if (expected[offset] == '\n') ++line;
        ++offset;
    }
    std::ostringstream out;
    out << stream << " differs (first at line " << line << ")\n--- expected " << stream << "\n"
        << visible(expected) << "\n--- actual " << stream << "\n" << visible(actual) << "\n";
    return out.str();
}

// GoogleTest finds this function by its argument type and uses it to print the parameter, so
// reports point to the case file and line.
void PrintTo(const E2eCase& test_case, std::ostream* out) { *out << test_case.file << ":" << test_case.line; }

class E2e : public ::testing::TestWithParam<E2eCase> {};

TEST_P(E2e, Run) {
    const E2eCase& test_case = GetParam();
    std::string where = test_case.file + ":" + std::to_string(test_case.line) + ": " + test_case.name +
                        "\n  yolt " + test_case.args_line + "\n";
    // A malformed case ends here, before anything is started, as its words or settings may be
    // incomplete.
    ASSERT_FALSE(test_case.word_error) << where << "malformed case: " << *test_case.word_error;
    RunResult result = run_binary(test_case);
    ASSERT_TRUE(result.failure.empty()) << where << result.failure;
    ASSERT_FALSE(result.timed_out) << where << "no exit within " << kTimeoutSeconds << " s";
    // A difference is recorded without leaving the test, so one run can report stdout, stderr and
    // the exit status together.
    if (test_case.stdout_expected.checked && result.out != test_case.stdout_expected.text)
        ADD_FAILURE() << where << describe_difference("stdout", test_case.stdout_expected.text, result.out);
    if (test_case.stderr_expected.checked && result.err != test_case.stderr_expected.text)
        ADD_FAILURE() << where << describe_difference("stderr", test_case.stderr_expected.text, result.err);
    EXPECT_EQ(result.status, test_case.status) << where << "exit status; stderr was:\n" << visible(result.err);
}

// The case files are read while tests are being registered, so each case is a test of its own,
// called Cases/E2e.Run/ plus its test_name, and can be picked with a filter. A new case needs no
// change to this code.
INSTANTIATE_TEST_SUITE_P(Cases, E2e, ::testing::ValuesIn(load_all_cases()),
                         [](const ::testing::TestParamInfo<E2eCase>& param_info) { return param_info.param.test_name; });

struct SplitCase {
    std::string line;
    std::vector<std::string> words;
};

TEST(E2eCaseFormat, SplitsWordsLikeAShell) {
    // The pairs cover joining quoted and plain pieces, the backslash that stays before n in double
    // quotes, an empty quoted word, raw bytes, and dollar signs that remain plain text.
    const SplitCase cases[] = {
        {"", {}},
        {"  --version  ", {"--version"}},
        {"a 'b c' \"d e\"", {"a", "b c", "d e"}},
        {"'1 + 2'x", {"1 + 2x"}},
        {"\"say \\\"hi\\\" \\\\ \\n\"", {"say \"hi\" \\ \\n"}},
        {"a\\ b", {"a b"}},
        {"''", {""}},
        {"$'\\xff\\n\\t\\''", {"\xff\n\t'"}},
        {"'$x' \"$y\"", {"$x", "$y"}},
    };
    for (const SplitCase& test_case : cases) {
        std::string error;
        auto words = split_words(test_case.line, error);
        ASSERT_TRUE(words) << test_case.line << ": " << error;
        EXPECT_EQ(*words, test_case.words) << test_case.line;
    }
    std::string error;
    // Each of these must give no value: a single and a double quote left open, and a \x without
    // hexadecimal digits.
    EXPECT_FALSE(split_words("'open", error));
    EXPECT_FALSE(split_words("\"open", error));
    EXPECT_FALSE(split_words("$'\\xZZ'", error));
}

TEST(E2eCaseFormat, ReadsHeadersAndBlocks) {
    // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char folder[] = "/tmp/yolt_e2e_format_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    fs::path file = fs::path(folder) / "sample.cases";
    // The stream is a temporary, closed at the end of this statement, so the whole text is in the
    // file before it is parsed.
    std::ofstream(file) << "# comment\n"
                           "=== first one\n"
                           "args: a 'b c'\n"
                           "env: X=1\n"
                           "env: -NO_COLOR\n"
                           "status: 2\n"
                           "scratch: data_out\n"
                           "--- stdin\n"
                           "in\n"
                           "--- stdout\n"
                           "\\---\n"
                           "\n"
                           "x\n"
                           "\\\n"
                           "\n"
                           "\n"
                           "--- stderr noeol\n"
                           "e\n"
                           "=== second\n"
                           "--- stdout ignore\n";
    std::vector<E2eCase> cases = parse_case_file(file);
    // Removed before the checks, because a failed ASSERT leaves the function and would skip the
    // cleanup.
    fs::remove_all(folder);
    ASSERT_EQ(cases.size(), 2u);
    EXPECT_FALSE(cases[0].word_error);
    EXPECT_EQ(cases[0].name, "first one");
    EXPECT_EQ(cases[0].words, (std::vector<std::string>{"a", "b c"}));
    // Stops the test before the index below would reach past the end of a shorter list.
    ASSERT_EQ(cases[0].env_changes.size(), 2u);
    EXPECT_EQ(cases[0].env_changes[1].second, std::nullopt);
    EXPECT_EQ(cases[0].status, 2);
    EXPECT_EQ(cases[0].stdin_text, "in\n");
    // "\---" loses its backslash, the blank line before x is kept, and the lone backslash gives an
    // empty last line. The two blank lines after it are dropped.
    EXPECT_EQ(cases[0].stdout_expected.text, "---\n\nx\n\n");
    EXPECT_EQ(cases[0].stderr_expected.text, "e");
    EXPECT_EQ(cases[0].scratch, "data_out");
    EXPECT_EQ(cases[1].status, 0);
    EXPECT_EQ(cases[1].scratch, std::nullopt);
    // The "ignore" flag affects the stream it is written for: stderr has no block in this case and
    // is still expected to be empty.
    EXPECT_FALSE(cases[1].stdout_expected.checked);
    EXPECT_TRUE(cases[1].stderr_expected.checked);
}

}  // namespace
