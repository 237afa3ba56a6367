#pragma once
// A scratch folder for end-to-end runs that need real files: a copy of a fixture folder (or an
// empty one) in a fresh temporary folder, removed afterwards, and runs of the `yolt` binary in it.
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace yolt_test {

namespace fs = std::filesystem;

inline const fs::path kFixtures = fs::path(YOLT_TEST_DIR) / "fixtures";

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

class FixtureCopy {
public:
    // A copy of tests/e2e/fixtures/FIXTURE, or an empty folder for "".
    explicit FixtureCopy(const std::string& fixture) {
        std::string pattern = (fs::temp_directory_path() / "yolt_tools_e2e_XXXXXX").string();
        m_root = mkdtemp(pattern.data());
        m_work = m_root / "work";
        if (fixture.empty())
            fs::create_directory(m_work);
        else
            fs::copy(kFixtures / fixture, m_work, fs::copy_options::recursive);
    }
    // Writes a file below the copy, creating its folders.
    void write(const std::string& relative, const std::string& bytes) const {
        fs::create_directories((m_work / relative).parent_path());
        std::ofstream(m_work / relative, std::ios::binary) << bytes;
    }
    ~FixtureCopy() {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    const fs::path& work() const { return m_work; }
    std::string read(const std::string& relative) const { return read_file(m_work / relative); }

    // Runs yolt with `args` (shell words) in the copy; the streams go to files beside it.
    // `prefix` runs in the same shell first (a ulimit, say); `suffix` follows the words (a
    // redirection of standard output replaces the capture); `env` adds NAME=VALUE words to
    // the otherwise empty environment.
    ToolRun run(const std::string& args, const std::string& prefix = "", const std::string& suffix = "",
                const std::string& env = "") const {
        const fs::path out = m_root / "stdout";
        const fs::path err = m_root / "stderr";
        const std::string streams =
            suffix.empty() ? " >'" + out.string() + "' 2>'" + err.string() + "'" : " " + suffix + " 2>'" + err.string() + "'";
        const std::string command = "cd '" + m_work.string() + "' && " + prefix + (prefix.empty() ? "" : "; ") +
                                    "env -i NO_COLOR=1 TZ=UTC " + env + (env.empty() ? "" : " ") + "'" YOLT_BINARY "' " + args +
                                    streams;
        const int raw = std::system(command.c_str());
        ToolRun result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = read_file(out);
        result.err = read_file(err);
        return result;
    }

private:
    fs::path m_root;
    fs::path m_work;
};

}  // namespace yolt_test
