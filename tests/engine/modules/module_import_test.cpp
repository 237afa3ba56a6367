// Module import against an in-memory loader: loading once per run, cycles, size limits,
// locations of errors inside modules, and the loader's answers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "engine/run/evaluator.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "engine/modules/module_import.hpp"
#include "engine/modules/namespaces.hpp"

namespace yolt {
namespace {

// Answers from maps that a test fills in directly, and counts every request by name. A name in
// failures is reported as Failed even if files has it too; a name in neither map is NotFound.
class MemoryLoader : public ModuleLoader {
public:
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> failures;
    std::map<std::string, int> calls;

    ModuleSource load_module_source(std::string_view name) override {
        // Counted before any lookup, so failed and unknown names show up as well, and an empty map
        // proves that the loader was not asked at all.
        ++calls[std::string(name)];
        if (auto failure = failures.find(std::string(name)); failure != failures.end())
            return ModuleSource{ModuleSource::Kind::Failed, failure->second};
        auto file = files.find(std::string(name));
        if (file == files.end()) return ModuleSource{ModuleSource::Kind::NotFound, {}};
        return ModuleSource{ModuleSource::Kind::Found, file->second};
    }
};

Result<RunResult> run_with(const std::shared_ptr<MemoryLoader>& loader, std::string_view source) {
    return run_source(source, Variables(), global_function_table(), loader);
}

// Folds both outcomes into one string, so a single comparison covers value and type, as in "1
// (int)", or the error message. The result is taken by value; a caller holding a named one has to
// move it in.
std::string printed_or_error(Result<RunResult> result) {
    if (!result.ok()) return "error: " + result.error().message;
    return format_value(result->value) + "  (" + fmt_type(result->value_type) + ")";
}

// lib/util is reached three ways in one run: through a, through b and from the main text. One load
// must serve all three, under an alias as well as through exposing.
TEST(ModuleImport, AModuleSharedByTwoOthersIsReadOnceEachRun) {
    auto loader = std::make_shared<MemoryLoader>();
    loader->files["lib/util"] = "let const base = 40\n";
    loader->files["a"] = "import \"lib/util\" as u\nlet const one = u::base + 1\n";
    loader->files["b"] = "import \"lib/util\" exposing base\nlet const two = base + 2\n";
    const std::string main = "import \"a\" as a\nimport \"b\" as b\nimport \"lib/util\" as util\n1";
    ASSERT_EQ(printed_or_error(run_with(loader, main)), "1  (int)");
    EXPECT_EQ(loader->calls["lib/util"], 1);
    EXPECT_EQ(loader->calls["a"], 1);
    ASSERT_TRUE(run_with(loader, main).ok());
    EXPECT_EQ(loader->calls["lib/util"], 2);  // the next run loads again
}

// The counts add up over the whole test, because the loader outlives the entries. Within one
// entry, lib/util is wanted by both the entry and module a, yet is loaded once.
TEST(ModuleImport, ASessionEntryLoadsEachModuleOnce) {
    // One compile per entry: its check, its run and the merge share one declaration pass.
    auto loader = std::make_shared<MemoryLoader>();
    loader->files["lib/util"] = "fn twice(x: int) -> int = x * 2\n";
    loader->files["a"] = "import \"lib/util\" as u\nfn four() -> int = u::twice(2)\n";
    Session session = with_module_loader(session_new(global_function_table()), loader);
    // The entry ends in a let, and its result is the bound value: twice(2) + twice(1) = 4 + 2 = 6.
    Result<RunResult> entry = session_eval(session, "import \"a\" as a\nimport \"lib/util\" as u\nlet x = a::four() + u::twice(1)");
    ASSERT_EQ(printed_or_error(std::move(entry)), "6  (int)");
    EXPECT_EQ(loader->calls["a"], 1);
    EXPECT_EQ(loader->calls["lib/util"], 1);
    // A failing entry stops at its compile step, having loaded once too.
    ASSERT_FALSE(session_eval(session, "import \"a\" as b\nlet y = b::four() + \"text\"").ok());
    EXPECT_EQ(loader->calls["a"], 2);
    // The static pass alone loads once as well.
    ASSERT_TRUE(session_check(session, "import \"lib/util\" as w\nw::twice(3)").ok());
    // Three loads in all: one by the first entry, one through module a in the failing entry, and
    // one by this check.
    EXPECT_EQ(loader->calls["lib/util"], 3);
}

TEST(ModuleImport, AModuleSeesTheSessionsEarlierEntries) {
    auto loader = std::make_shared<MemoryLoader>();
    // triple is not defined or imported in the module text. It resolves because the session
    // defined it in an entry before the import, giving 3 * 3 = 9.
    loader->files["lib/nine"] = "fn nine() -> int = triple(3)\n";
    Session session = with_module_loader(session_new(global_function_table()), loader);
    ASSERT_TRUE(session_eval(session, "fn triple(x: int) -> int = x * 3").ok());
    EXPECT_EQ(printed_or_error(session_eval(session, "import \"lib/nine\" as n\nn::nine()")), "9  (int)");
}

// A module is compiled against the names visible where it is first imported, and later importers
// in the run share that outcome. Import order therefore decides whether m in lib/u can be
// resolved.
TEST(ModuleImport, ALoadedModuleKeepsItsFirstImportersView) {
    auto loader = std::make_shared<MemoryLoader>();
    loader->files["lib/u"] = "fn root() -> decimal = m::sqrt(9.0)\n";
    loader->files["b"] = "import \"math\" as m\nimport \"lib/u\" as u\n";
    // b imports lib/u first, with m bound: the record it makes serves the main text too,
    // which has no m of its own.
    EXPECT_EQ(printed_or_error(run_with(loader, "import \"b\" as b\nimport \"lib/u\" as u\nu::root()")),
              "3.0  (decimal)");
    EXPECT_EQ(loader->calls["lib/u"], 1);
    // The other order loads lib/u for the main text first, without m.
    EXPECT_EQ(printed_or_error(run_with(loader, "import \"lib/u\" as u\nimport \"b\" as b\nu::root()")),
              "error: in module \"lib/u\" (line 1, column 1): Function bodies cannot capture outer variables yet; "
              "found: m.");
}

TEST(ModuleImport, AModulesOwnNamesWinOverItsImporters) {
    // The importer's struct, constant, alias, exposed and flat names are all bound again by the
    // module, each to its own.
    auto loader = std::make_shared<MemoryLoader>();
    loader->files["lib/a"] = "fn pick() -> int = 1\nfn other() -> int = 10\n";
    loader->files["lib/b"] = "fn pick() -> int = 2\nfn other() -> int = 20\n";
    // With the module's own bindings, total is 100 + 2 + 2 + 20 + 3 = 127. If an importer's name
    // leaked in, a term would change: base would give 0, either pick 1, and other 10.
    loader->files["lib/own"] =
        "import \"lib/b\" as m\nimport \"lib/b\" exposing pick\nimport \"lib/b\"\n"
        "struct Point { x: int }\nlet const base = 100\n"
        "fn total() -> int = base + m::pick() + pick() + other() + Point { x: 3 }::x\n";
    const std::string main =
        "import \"lib/a\" as m\nimport \"lib/a\" exposing pick, other\nstruct Point { x: int }\n"
        "let const base = 0\nimport \"lib/own\" as o\no::total()";
    EXPECT_EQ(printed_or_error(run_with(loader, main)), "127  (int)");
}

// Built-in names are settled before the loader is consulted, whether the module is available in
// this build or not. A project file therefore can't take the place of a built-in module, nor fill
// in for an unavailable one.
TEST(ModuleImport, BuiltInNamesNeverReachTheLoader) {
    auto loader = std::make_shared<MemoryLoader>();
    for (std::string_view name : kBuiltinModuleNames) {
        Result<RunResult> result = run_with(loader, fmt::format("import \"{}\" as m", name));
        if (builtin_module_available(name)) {
            EXPECT_TRUE(result.ok()) << name;
            // An available module has no error to look at, so the checks below apply to the
            // unavailable ones alone.
            continue;
        }
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, unavailable_module_message(name));
        EXPECT_EQ(result.error().category, ErrorCategory::Import);
    }
    EXPECT_TRUE(loader->calls.empty());
}

TEST(ModuleImport, LoaderAnswersAndTheirMessages) {
    auto loader = std::make_shared<MemoryLoader>();
    loader->failures["broken"] = "couldn't read broken.yolt: Permission denied";
    const std::string list =
        "math, stats, finance, fx, calendar, linalg, calculus, random, text, engineering, color, regex, shipping, "
        "bitstring, blob, testing";
    // One import with the loader it runs against. A null loader means the run has no project
    // modules at all, which changes the wording for an unknown name: "Available:" instead of
    // "Built-in modules:" with the remark about project modules.
    struct Case {
        std::shared_ptr<MemoryLoader> loader;
        std::string source;
        std::string message;
    };
    const Case cases[] = {
        {loader, "import \"broken\" as b",
         "Couldn't load module \"broken\": couldn't read broken.yolt: Permission denied"},
        {loader, "import \"foo\" as foo",
         "Unknown module \"foo\". Built-in modules: " + list + "; and no project module has that name."},
        {nullptr, "import \"foo\" as foo", "Unknown module \"foo\". Available: " + list + "."},
        {nullptr, "import \"Text\" as t", "Unknown module \"Text\". Available: " + list + "."},
    };
    // Whatever the loader answered, the error belongs to the Import category and points at offset
    // 0, where the import statement starts. "Text" is among the unknown names because module names
    // are case-sensitive.
    for (const Case& c : cases) {
        Result<RunResult> result = run_with(c.loader, c.source);
        ASSERT_FALSE(result.ok()) << c.source;
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().category, ErrorCategory::Import);
        EXPECT_EQ(result.error().position, 0u);
    }
}

TEST(ModuleImport, SizeLimitOfAModuleText) {
    auto loader = std::make_shared<MemoryLoader>();
    // The limit is inclusive. This text is kMaxSourceBytes long with its line feed and loads; the
    // next one is a single byte longer and is refused. Both are blank, so size is the only thing
    // that can fail.
    loader->files["fits"] = std::string(kMaxSourceBytes - 1, ' ') + "\n";
    loader->files["big"] = std::string(kMaxSourceBytes, ' ') + "\n";
    EXPECT_EQ(printed_or_error(run_with(loader, "import \"fits\" as f\n1")), "1  (int)");
    Result<RunResult> big = run_with(loader, "import \"big\" as b\n1");
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().message, "The \"big\" module is too long.");
}

TEST(ModuleImport, EmptyAndCommentOnlyModulesHaveNoMembers) {
    auto loader = std::make_shared<MemoryLoader>();
    loader->files["empty"] = "";
    loader->files["comments"] = "// only a comment\n\n";
    // A test block in an imported module is dropped without being run: its expectation 1 == 2
    // would fail otherwise. It leaves no member behind either.
    loader->files["tests"] = "test \"dropped\" do\n  expect 1 == 2\nend\n";
    for (const char* name : {"empty", "comments", "tests"}) {
        // Asking for a missing member makes the message list what the module has. With no members
        // the list is empty, hence the "Available: ." at the end.
        EXPECT_EQ(printed_or_error(run_with(loader, fmt::format("import \"{}\" as m\nm::x()", name))),
                  fmt::format("error: Module \"{}\" (imported as m) has no member \"x\". Available: .", name));
    }
}

// The import form decides the outcome of a cycle: a namespaced import back to a module still being
// loaded is an error, while a flat one is skipped.
TEST(ModuleImport, CyclesOfNamespacedAndFlatImports) {
    auto loader = std::make_shared<MemoryLoader>();
    loader->files["a"] = "import \"b\" as b\nlet const one = 1\n";
    loader->files["b"] = "\nimport \"a\" as a\n";
    Result<RunResult> cycle = run_with(loader, "import \"a\" as a\n1");
    ASSERT_FALSE(cycle.ok());
    EXPECT_EQ(cycle.error().message,
              "in module \"a\" (line 1, column 1): in module \"b\" (line 2, column 1): Module \"a\" is already being "
              "imported further up this chain; a namespaced import can't be part of an import cycle.");
    EXPECT_EQ(cycle.error().category, ErrorCategory::Import);

    // The chain is the same, a to b and back to a, but the way back is now flat. The run goes
    // through, and a::one is still bound for the main text.
    loader->files["b"] = "import \"a\"\nlet const two = 2\n";
    Result<RunResult> flat = run_with(loader, "import \"a\" as a\na::one");
    ASSERT_TRUE(flat.ok()) << flat.error().message;
    EXPECT_TRUE(flat->warnings.empty());  // the skipped flat import binds and warns nothing
}

TEST(ModuleImport, FlatImportWarnsOncePerRunAcrossTexts) {
    auto loader = std::make_shared<MemoryLoader>();
    loader->files["inner"] = "let const deep = 3\n";
    loader->files["outer"] = "import \"inner\"\nlet const shallow = deep + 1\n";
    // There are three flat imports here: outer and inner in the main text, and inner within outer.
    // They leave one warning between them, the one for inner. The value is shallow + deep = 4 + 3
    // = 7.
    Result<RunResult> result = run_with(loader, "import \"outer\"\nimport \"inner\"\nshallow + deep");
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(format_value(result->value), "7");
    ASSERT_EQ(result->warnings.size(), 1u);
    EXPECT_TRUE(result->warnings[0].starts_with("import \"inner\" brings every member into scope unqualified"));
}

TEST(ModuleImport, ErrorsInsideModulesAreLocatedInTheModuleText) {
    auto loader = std::make_shared<MemoryLoader>();
    // The division is a constant's initializer, so it is evaluated while the module loads and
    // fails the import itself. Column 17 is the operator: "let const b = a " takes up the first 16
    // columns.
    loader->files["lib/bad"] = "let const a = 1\n\nlet const b = a // 0\n";
    loader->files["lib/expr"] = "1 + 1\n";
    Result<RunResult> bad = run_with(loader, "1\nimport \"lib/bad\" as bad");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "in module \"lib/bad\" (line 3, column 17): Cannot divide by zero.");
    EXPECT_EQ(bad.error().category, ErrorCategory::DivisionByZero);
    // Two locations are kept apart: the message gives the place in the module text, while position
    // is an offset in the main text. The import starts at offset 2, after "1" and its line feed.
    EXPECT_EQ(bad.error().position, 2u);
    Result<RunResult> expr = run_with(loader, "import \"lib/expr\" as e");
    ASSERT_FALSE(expr.ok());
    // This message names the module but has no line and column, unlike the one above.
    EXPECT_EQ(expr.error().message,
              "in module \"lib/expr\": A module may only declare functions, types, constants and imports, not a bare "
              "expression.");
}

// Positions are zero-based byte offsets, while lines and columns count from one and columns count
// characters. In "ab\ncd\nefgh" the third line starts at offset 6, so offset 9 is column 4.
// Without a position the location is empty text, which lets callers append it as it is.
TEST(ModuleImport, ErrorLocationInAModuleText) {
    struct Case {
        std::string_view text;
        std::optional<size_t> position;
        std::string location;
    };
    const Case cases[] = {
        {"abc", std::nullopt, ""},
        {"abc", 0, " (line 1, column 1)"},
        {"ab\ncd\nefgh", 9, " (line 3, column 4)"},
        {"ab\ncd\n    x", 10, " (line 3, column 5)"},
        {"ab\n\xC3\xA9x", 5, " (line 2, column 2)"},  // é is one character
        {"ab\n\xC3\xA9x", 4, " (line 1, column 1)"},  // inside é: no prefix
        {"a\r\nb", 2, " (line 1, column 3)"},         // a carriage return is a character
        {"ab\ncd", 99, " (line 2, column 3)"},        // beyond the end: at the end
    };
    for (const Case& c : cases) EXPECT_EQ(module_error_location(c.text, c.position), c.location) << c.text;
}

// The hint is the last path segment with each hyphen turned into an underscore, since a hyphen
// can't be part of an alias. A name ending in a slash has an empty last segment and so gives an
// empty hint.
TEST(ModuleImport, AliasHints) {
    EXPECT_EQ(module_alias_hint("lib/date-utils"), "date_utils");
    EXPECT_EQ(module_alias_hint("stats"), "stats");
    EXPECT_EQ(module_alias_hint("lib/"), "");
    EXPECT_EQ(module_alias_hint("a-b-c"), "a_b_c");
}

TEST(ModuleImport, ExposingBindsOnlyTheListedNames) {
    auto loader = std::make_shared<MemoryLoader>();
    loader->files["lib/rates"] = "let const low = 1\nlet const high = 9\n";
    EXPECT_EQ(printed_or_error(run_with(loader, "import \"lib/rates\" exposing low, high\nlow + high")), "10  (int)");
    // An exposing import does not bind the module's name as an alias, so rates::low fails although
    // low itself is in scope. Only the start of the text is compared, which leaves the wording of
    // the message open.
    EXPECT_EQ(printed_or_error(run_with(loader, "import \"lib/rates\" exposing low\nrates::low")).substr(0, 6), "error:");
}

}  // namespace
}  // namespace yolt
