#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lsp/diagnostics.hpp"
#include "lsp/workspace.hpp"

namespace yolt::lsp {
namespace {

namespace fs = std::filesystem;

Uri uri(const std::string& text) { return parse_uri(text).value(); }

TEST(Workspace, RootsComeFromFoldersThenRootUriThenRootPath) {
    struct Case {
        std::string params;
        std::vector<std::string> roots;
    };
    const std::vector<Case> cases = {
        {R"({"workspaceFolders":[{"uri":"file:///w/a/","name":"a"},{"uri":"untitled:x"},{"uri":"file:///w/b%20c"}],"rootUri":"file:///r"})",
         {"/w/a", "/w/b c"}},
        {R"({"workspaceFolders":null,"rootUri":"file:///r/./s/../t"})", {"/r/t"}},
        {R"({"workspaceFolders":[],"rootUri":null,"rootPath":"/p"})", {"/p"}},
        {R"({"rootUri":"http://example/x","rootPath":"relative"})", {}},
        {R"({})", {}},
        {R"([1])", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(workspace_roots(Json::parse(c.params)), c.roots) << c.params;
}

TEST(Workspace, ImportsAreLookedForUpToTheWorkspaceFolderAndNeverAboveIt) {
    struct Case {
        std::string document;
        std::vector<std::string> roots;
        std::vector<std::string> folders;
    };
    const std::vector<Case> cases = {
        {"file:///w/p/sub/doc.yolt", {"/w/p"}, {"/w/p/sub", "/w/p"}},
        {"file:///w/p/doc.yolt", {"/w/p"}, {"/w/p"}},
        {"file:///w/p/a/b/doc.yolt", {"/w", "/w/p/a", "/x"}, {"/w/p/a/b", "/w/p/a"}},  // the innermost folder
        {"file:///w/pq/doc.yolt", {"/w/p"}, {"/w/pq"}},                                // a name prefix is not a parent
        {"file:///elsewhere/doc.yolt", {"/w/p"}, {"/elsewhere"}},
        {"file:///w/p/sub/doc.yolt", {}, {"/w/p/sub"}},
        {"file:///doc.yolt", {"/"}, {"/"}},
        {"untitled:Untitled-1", {"/w"}, {}},
        {"file://host/w/doc.yolt", {"/w"}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(document_module_folders(uri(c.document), c.roots), c.folders) << c.document;
}

class WorkspaceFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "yolt-lsp-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_base = pattern;
        fs::create_directories(m_base / "ws" / "sub");
        write(m_base / "ws" / "sub" / "near.yolt", "fn near() -> int = 1");
        write(m_base / "ws" / "up.yolt", "fn up() -> int = 2");
        write(m_base / "above.yolt", "fn above() -> int = 3");
    }
    void TearDown() override { fs::remove_all(m_base); }

    static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
    std::string document_uri() const { return "file://" + (m_base / "ws" / "sub" / "doc.yolt").string(); }
    std::vector<std::string> roots() const { return {(m_base / "ws").string()}; }

    std::vector<Diagnostic> check(const std::string& document, const std::vector<std::string>& roots,
                                  const std::string& text) const {
        return document_diagnostics(text, document_module_loader(uri(document), roots));
    }

    fs::path m_base;
};

TEST_F(WorkspaceFiles, ADocumentImportsFromItsFolderAndTheFoldersUpToTheWorkspace) {
    EXPECT_TRUE(check(document_uri(), roots(), "import \"near\" as n; n::near()").empty());
    EXPECT_TRUE(check(document_uri(), roots(), "import \"up\" as u; u::up()").empty());
    // Without a workspace only the document's own folder is searched.
    EXPECT_TRUE(check(document_uri(), {}, "import \"near\" as n; n::near()").empty());
    const std::string unknown_start = "ImportError: Unknown module \"";
    for (const auto& [roots, text] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {roots(), "import \"above\" as a; a::above()"},
             {{}, "import \"up\" as u; u::up()"},
         }) {
        auto diagnostics = check(document_uri(), roots, text);
        ASSERT_EQ(diagnostics.size(), 1u) << text;
        EXPECT_EQ(diagnostics[0].message.rfind(unknown_start, 0), 0u) << diagnostics[0].message;
    }
}

TEST_F(WorkspaceFiles, ADocumentThatIsNotALocalFileImportsAsWithoutALoader) {
    const std::string text = "import \"near\" as n; n::near()";
    auto unsaved = check("untitled:Untitled-1", roots(), text);
    auto without_loader = document_diagnostics(text, nullptr);
    ASSERT_EQ(unsaved.size(), 1u);
    ASSERT_EQ(without_loader.size(), 1u);
    EXPECT_EQ(unsaved[0].message, without_loader[0].message);
    EXPECT_EQ(unsaved[0].message.rfind("ImportError: ", 0), 0u) << unsaved[0].message;
}

}  // namespace
}  // namespace yolt::lsp
