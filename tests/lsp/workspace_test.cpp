/*
 * Checks which folders a document may import from and read data from, then what diagnostics follow
 * from that. The first tests are pure path calculations on folders that need not exist. The
 * WorkspaceFiles tests build a temporary tree and pass document text through document_scope and
 * document_diagnostics, so real files decide the outcome. The last test calls the file builtins
 * directly to see that they refuse to run.
 */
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

// For texts known to be valid: the value is taken without checking for an error.
Uri uri(const std::string& text) { return parse_uri(text).value(); }

TEST(Workspace, RootsComeFromFoldersThenRootUriThenRootPath) {
    struct Case {
        std::string params;
        std::vector<std::string> roots;
    };
    // Entries that are not local files are dropped, and paths lose trailing slashes and dot
    // segments: /r/./s/../t becomes /r/t. An empty or null folder list falls through to the next
    // source, while a usable one hides rootUri. A relative rootPath gives no root, and neither do
    // params that are not an object.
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
    // The expected order is the search order, from the document's folder upwards. For
    // /w/p/a/b/doc.yolt both /w and /w/p/a are parents; the inner one wins, so the walk stops at
    // /w/p/a and never reaches /w/p. A document outside every root gets its own folder alone, and
    // one that is not a local file gets none.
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

TEST(Workspace, DataPathsAreLookedForInTheDocumentsFolderThenInTheWorkspaceFolder) {
    struct Case {
        std::string document;
        std::vector<std::string> roots;
        std::vector<std::string> folders;  // "" is the server's working folder
    };
    // Unlike imports, data always has somewhere to look: with no workspace folder the server's
    // working folder stands in. A document directly in the workspace folder lists that folder
    // once, not twice.
    const Case cases[] = {
        {"file:///w/report/data.yolt", {"/w"}, {"/w/report", "/w"}},
        {"file:///w/p/a/b/doc.yolt", {"/w", "/w/p/a", "/x"}, {"/w/p/a/b", "/w/p/a"}},  // the innermost folder
        {"file:///w/doc.yolt", {"/w"}, {"/w"}},
        {"file:///elsewhere/doc.yolt", {"/w", "/x"}, {"/elsewhere", "/w"}},  // outside: the first folder
        {"file:///w/report/data.yolt", {}, {"/w/report", ""}},
        {"untitled:Untitled-1", {"/w"}, {"/w"}},
        {"untitled:Untitled-1", {}, {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(document_data_folders(uri(c.document), c.roots), c.folders) << c.document;
}

// Gives each test a fresh tree with one module in the document's folder, one in the workspace
// folder and one above it, so a search that stops too early or goes too far shows up as a wrong
// diagnostic.
class WorkspaceFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "yolt-lsp-XXXXXX").string();
        // mkdtemp replaces the X's inside the buffer, so the string must be writable and holds the
        // real folder name only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_base = pattern;
        fs::create_directories(m_base / "ws" / "sub");
        write(m_base / "ws" / "sub" / "near.yolt", "fn near() -> int = 1");
        write(m_base / "ws" / "up.yolt", "fn up() -> int = 2");
        write(m_base / "above.yolt", "fn above() -> int = 3");
    }
    void TearDown() override { fs::remove_all(m_base); }

    // Makes missing parent folders, so tests can name nested files directly. The stream is a
    // temporary that closes at the end of its statement, so the text is in the file before any
    // check reads it.
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // Names a document that is not on disk; its text is handed to check() directly. The absolute
    // path supplies the third slash of the URI.
    std::string document_uri() const { return "file://" + (m_base / "ws" / "sub" / "doc.yolt").string(); }
    std::vector<std::string> roots() const { return {(m_base / "ws").string()}; }

    // Works out the scope anew from the URI and roots on each call, so nothing carries over
    // between cases.
    std::vector<Diagnostic> check(const std::string& document, const std::vector<std::string>& roots,
                                  const std::string& text) const {
        return document_diagnostics(text, document_scope(uri(document), roots));
    }

    struct Case {
        std::string text;
        std::string message;  // empty: no diagnostic; else how the one diagnostic starts
    };
    // Wants either no diagnostic or exactly one that starts with the given message, so cases can
    // leave out the tail. The ASSERT returns from this helper only, and the caller's loop goes on
    // to its next case.
    static void expect_diagnostic(const std::vector<Diagnostic>& diagnostics, const Case& c) {
        if (c.message.empty()) {
            EXPECT_TRUE(diagnostics.empty()) << c.text << ": " << (diagnostics.empty() ? "" : diagnostics[0].message);
            return;
        }
        ASSERT_EQ(diagnostics.size(), 1u) << c.text;
        EXPECT_EQ(diagnostics[0].message.substr(0, c.message.size()), c.message) << c.text;
    }

    fs::path m_base;
};

TEST_F(WorkspaceFiles, ADocumentImportsFromItsFolderAndTheFoldersUpToTheWorkspace) {
    EXPECT_TRUE(check(document_uri(), roots(), "import \"near\" as n; n::near()").empty());
    EXPECT_TRUE(check(document_uri(), roots(), "import \"up\" as u; u::up()").empty());
    // Without a workspace only the document's own folder is searched.
    EXPECT_TRUE(check(document_uri(), {}, "import \"near\" as n; n::near()").empty());
    const std::string unknown_start = "ImportError: Unknown module \"";
    // Both modules exist on disk and are unknown only because of where they lie: above.yolt is
    // outside the workspace folder, and up.yolt is out of reach once no root is given.
    for (const auto& [roots, text] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {roots(), "import \"above\" as a; a::above()"},
             {{}, "import \"up\" as u; u::up()"},
         }) {
        auto diagnostics = check(document_uri(), roots, text);
        ASSERT_EQ(diagnostics.size(), 1u) << text;
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(diagnostics[0].message.rfind(unknown_start, 0), 0u) << diagnostics[0].message;
    }
}

// near.yolt does exist in the workspace, yet an unsaved document must not find it. Its message has
// to equal the one given with an empty scope.
TEST_F(WorkspaceFiles, ADocumentThatIsNotALocalFileImportsAsWithoutALoader) {
    const std::string text = "import \"near\" as n; n::near()";
    auto unsaved = check("untitled:Untitled-1", roots(), text);
    auto without_loader = document_diagnostics(text, {});
    ASSERT_EQ(unsaved.size(), 1u);
    ASSERT_EQ(without_loader.size(), 1u);
    EXPECT_EQ(unsaved[0].message, without_loader[0].message);
    // Equal messages alone would also pass if both checks failed for some unrelated reason, so the
    // kind of error is checked too.
    EXPECT_EQ(unsaved[0].message.rfind("ImportError: ", 0), 0u) << unsaved[0].message;
}

TEST_F(WorkspaceFiles, DataFilesAreReadFromTheDocumentsFolderAndNothingIsWrittenOrRun) {
    // The single data row holds a text in column b, which makes the "a:int, b:int" schema fail.
    // The header counts as row 1, so the problem is reported in row 2.
    write(m_base / "ws" / "sub" / "d.csv", "a,b\n1,x\n");
    write(m_base / "ws" / "sub" / "data" / "e.csv", "n\n2\n");
    const std::string absolute = (m_base / "ws" / "sub" / "data" / "e.csv").string();
    const std::vector<Case> cases = {
        {"let t = load(\"d.csv\")\nt::b", ""},
        {"let t = load(\"data/e.csv\")\nsum(t::n) + 1", ""},
        {"load(\"" + absolute + "\")", ""},
        {"const P = \"d.csv\"\nconst T = load(P)\nT", ""},
        {"schema_of(\"d.csv\")", ""},
        // The messages of a run's check, with the paths as written.
        {"let t = load(\"nothere.csv\")", "TypeError: nothere.csv: No such file or directory"},
        {"load(\"d.csv\", \"a:int, b:int\")", "LoadSchemaError: d.csv: 1 problem(s):\n  row 2, column \"b\": x is not a valid integer."},
        {"load_sheet(\"d.csv\", \"S\")", "TypeError: d.csv: only a spreadsheet (.xlsx, .ods, …) has sheets"},
        {"sheets(\"gone.xlsx\")", "ValueError: gone.xlsx: No such file or directory"},
        {"open(\"gone.yt\")", "TypeError: gone.yt: No such file or directory"},
        {"import \"broken\" as b\nlet t = load(\"d.csv\")", "ImportError: Unknown module \"broken\""},
        // Writing, printing and reading standard input are checked, never run.
        {"let t = load(\"d.csv\")\nsave(t, \"out.csv\")\nwrite_bytes(read_bytes(\"d.csv\"), \"out.bin\")\n"
         "print(args())\ninput(\"? \")",
         ""},
        {"save(1, \"out.csv\")", "TypeError: save()'s first argument must be a table, not int"},
    };
    for (const auto& c : cases) expect_diagnostic(check(document_uri(), roots(), c.text), c);
    // Looks in the document's folder and also in the test's working folder, where a relative path
    // would land if save were really run.
    EXPECT_FALSE(fs::exists(m_base / "ws" / "sub" / "out.csv"));
    EXPECT_FALSE(fs::exists(m_base / "ws" / "sub" / "out.bin"));
    EXPECT_FALSE(fs::exists("out.csv"));
    // A document that is not a local file reads relative paths from the workspace folder.
    auto unsaved = check("untitled:Untitled-1", roots(), "load(\"d.csv\")");
    // d.csv lies in ws/sub, but an unsaved document looks in ws alone, so the file is not found.
    ASSERT_EQ(unsaved.size(), 1u);
    EXPECT_EQ(unsaved[0].message, "TypeError: d.csv: No such file or directory");
}

// A script at report/data.yolt is run from the workspace folder (`yolt run report/data.yolt`)
// and names its data as report/sales.csv, or beside itself as sales.csv: both are found; the
// diagnostic stands only when neither folder holds the file.
TEST_F(WorkspaceFiles, DataPathsAreFoundBesideTheDocumentOrInTheWorkspaceFolder) {
    write(m_base / "ws" / "report" / "sales.csv", "region,amount\nnorth,12\n");
    // The two d.csv files differ in their column name, so the diagnostics tell which one was read:
    // t::near passes and t::far fails against table{near: int}.
    write(m_base / "ws" / "report" / "d.csv", "near\n1\n");
    write(m_base / "ws" / "d.csv", "far\n2\n");
    const std::string document = "file://" + (m_base / "ws" / "report" / "data.yolt").string();
    const std::vector<Case> cases = {
        {"let t = load(\"report/sales.csv\")\nsum(t::amount)", ""},
        {"let t = load(\"sales.csv\")\nsum(t::amount)", ""},
        {"schema_of(\"report/sales.csv\")", ""},
        {"let t = load(\"d.csv\")\nsum(t::near)", ""},  // the document's folder comes first
        {"let t = load(\"d.csv\")\nsum(t::far)", "TypeError: Cannot cast table{near: int}"},
        {"let t = load(\"report/gone.csv\")", "TypeError: report/gone.csv: No such file or directory"},
    };
    // The working folder belongs to the whole process, so it is remembered here and restored after
    // the loop, before TearDown removes the tree it points into.
    const fs::path working = fs::current_path();
    // The same cases must hold both ways: with the root named by the client, and with no root and
    // the working folder moved to ws.
    for (const bool with_root : {true, false}) {
        // Without a root from the client, the server's working folder is the workspace folder.
        if (!with_root) fs::current_path(m_base / "ws");
        for (const auto& c : cases)
            expect_diagnostic(check(document, with_root ? roots() : std::vector<std::string>{}, c.text), c);
    }
    fs::current_path(working);
    // With no folder of its own, an unsaved document still reaches report/sales.csv through the
    // workspace folder.
    EXPECT_TRUE(check("untitled:Untitled-1", roots(), "load(\"report/sales.csv\")").empty());
}

TEST(DocumentFunctions, TheEffectsOfFileBuiltinsAreNeverRun) {
    // The folder need not exist, because these entries must answer without touching any file.
    FunctionTable table = document_functions({"/nowhere"});
    for (std::string_view name : {"save", "write_bytes", "print", "input", "open", "read_bytes", "args"}) {
        const Builtin* entry = table.find(name);
        ASSERT_TRUE(entry) << name;
        EXPECT_TRUE(entry->depends_on_run) << name;
        // Every builtin gets the same two texts whatever parameters it really takes, and the same
        // refusal is wanted from each, not a complaint about its arguments.
        std::vector<Value> args = {Value::text("x"), Value::text("y")};
        Result<Value> value = entry->eager(args);
        ASSERT_FALSE(value.ok()) << name;
        EXPECT_EQ(value.error().message, std::string(name) + "() isn't evaluated by the language server.");
    }
}

}  // namespace
}  // namespace yolt::lsp
