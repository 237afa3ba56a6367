// Script file collection over a temporary folder, and atomic file replacement.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/saving/file_write.hpp"
#include "commands/script_files.hpp"

namespace yolt {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder under the system's temporary directory and deletes it with
// everything inside when the test ends, even after a failed assertion. The tests fill it through
// write, then either collect scripts from it and compare the paths relative to its root, or
// replace a file in it and inspect contents, mode and leftovers.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // string.
        std::string pattern = (fs::temp_directory_path() / "yolt_tools_XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        // With an error_code the removal reports a failure without throwing, which a destructor
        // must not do.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }
    void write(const std::string& relative, const std::string& text) const {
        fs::create_directories((m_path / relative).parent_path());
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before a test reads it.
        std::ofstream(m_path / relative, std::ios::binary) << text;
    }

private:
    fs::path m_path;
};

// Works on the path text alone and keeps order and duplicates, so the tests can check both.
std::vector<std::string> relative_names(const std::vector<fs::path>& files, const fs::path& root) {
    std::vector<std::string> names;
    for (const fs::path& file : files) names.push_back(file.lexically_relative(root).string());
    return names;
}

// The expected order is by byte value: capitals come before small letters, and a.yolt, a_b.yolt,
// ab.yolt follow from '.' < '_' < 'b'. Folder and extension names match by exact case, so Target
// is walked while a.Yolt is left out. A file named just .yolt has no extension in std::filesystem
// terms.
TEST(ScriptFiles, WalkOrderAndSkippedFolders) {
    TempFolder folder;
    for (const char* name : {"b.yolt", "A.yolt", "a.yolt", "a_b.yolt", "ab.yolt", "d/c.yolt", ".git/x.yolt",
                             "node_modules/x.yolt", "target/x.yolt", "Target/x.yolt", ".hidden.yolt", "notes.txt",
                             "NOTES.YOLT", "a.Yolt", ".yolt"})
        folder.write(name, "1\n");
    std::vector<fs::path> files;
    collect_script_files(folder.path(), files);
    EXPECT_EQ(relative_names(files, folder.path()),
              (std::vector<std::string>{".hidden.yolt", "A.yolt", "Target/x.yolt", "a.yolt", "a_b.yolt", "ab.yolt",
                                        "b.yolt", "d/c.yolt"}));
}

// Calls append to the same list without removing duplicates, so x.yolt appears twice: once through
// its folder and once by name. A missing path and a file with the wrong extension case add
// nothing.
TEST(ScriptFiles, PathArguments) {
    TempFolder folder;
    folder.write("target/x.yolt", "1\n");
    folder.write("Main.YOLT", "1\n");
    std::vector<fs::path> files;
    collect_script_files(folder.path() / "target", files);  // an argument is never skipped
    collect_script_files(folder.path() / "missing", files);
    collect_script_files(folder.path() / "Main.YOLT", files);
    collect_script_files(folder.path() / "target" / "x.yolt", files);
    EXPECT_EQ(relative_names(files, folder.path()), (std::vector<std::string>{"target/x.yolt", "target/x.yolt"}));
    EXPECT_EQ(default_paths(), (std::vector<fs::path>{"."}));
}

// The message names the file by the second argument, the display name, not by the path that was
// opened.
TEST(ScriptFiles, ReadFailureMessage) {
    Result<std::string> text = read_script_file("/nonexistent/a.yolt", "a.yolt");
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message, "couldn't read a.yolt: No such file or directory");
}

TEST(FileWrite, ReplacesContentsAndKeepsMode) {
    TempFolder folder;
    // The old text is longer than the new one, so a leftover tail would show up in the comparison.
    folder.write("a.yolt", "old contents that are longer\n");
    const fs::path file = folder.path() / "a.yolt";
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    // An empty optional means success; a value is the error text.
    EXPECT_FALSE(write_file_atomically(file, "new\n").has_value());
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new\n");
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(FileWrite, TheLongestNameAFolderTakes) {
    TempFolder folder;
    // 255 bytes is the usual limit for one name on Linux, so a temporary name made by lengthening
    // this one would be refused.
    const fs::path file = folder.path() / std::string(255, 'a');
    EXPECT_EQ(write_file_atomically(file, "x\n"), std::nullopt);
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(FileWrite, FailureLeavesNothing) {
    TempFolder folder;
    EXPECT_TRUE(write_file_atomically(folder.path() / "missing" / "a.md", "x").has_value());
    // Root passes permission checks, so the read-only case would not fail for it.
    if (geteuid() != 0) {
        folder.write("ro.yolt", "keep\n");
        const fs::path file = folder.path() / "ro.yolt";
        // The folder itself stays writable, so a plain rename over the file would succeed; the
        // refusal has to come from the file's own mode.
        ASSERT_EQ(chmod(file.c_str(), 0444), 0);
        EXPECT_EQ(write_file_atomically(file, "new\n"), std::optional<std::string>("Permission denied"));
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep\n");
    }
}

}  // namespace
}  // namespace yolt
