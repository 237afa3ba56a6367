// Every way into yolt under address-space limits too small for its work, down to one where not
// even the engine can be set up: each run either does its whole work or says there is not
// enough memory; never an internal error, a crash, or another error.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "scratch_folder.hpp"

namespace {

using yolt_test::FixtureCopy;
using yolt_test::ToolRun;

constexpr std::string_view kMemoryError = "There is not enough memory to finish this computation.";

std::string lsp_frame(const std::string& json) {
    return "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
}

struct Door {
    const char* name;
    std::string args;
    bool timed = false;  // its output holds times: only its start is compared
};

// Each subcommand and each way in ran its own set-up, reading or printing outside the guard
// that turns a failed allocation into the memory error, and so ended as an internal error
// (`schema` at nearly every limit here, everything else where building the builtins failed).
TEST(Memory, EveryWayInGivesTheMemoryErrorUnderSmallLimits) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    FixtureCopy copy("");
    std::string rows = "id,name,qty\n";
    for (int row = 1; row <= 200'000; ++row)
        rows += std::to_string(row) + ",n" + std::to_string(row % 4099) + "," + std::to_string(row % 97) + "\n";
    copy.write("data.csv", rows);
    copy.write("main.yolt", "let t = load(\"data.csv\")\nrowcount(t)\n");
    copy.write("prelude.yolt", "fn double(x: int) -> int = x * 2\n");
    copy.write("tested.yolt",
               "/// Doubles a number.\n///\n/// ```\n/// double(2) == 4\n/// ```\nfn double(x: int) -> int = x * 2\n\n"
               "test \"double\" do\n  expect double(21) == 42\n  expect rowcount(load(\"data.csv\")) == 200000\nend\n");
    copy.write("entries.txt", "1 + 1\nrowcount(load(\"data.csv\"))\nlet n = 2\nn * 21\n");
    const std::string document = R"({"uri":"file:///work/a.yolt","languageId":"yolt","version":1,"text":"rowcount(load(\"data.csv\"))\n"})";
    copy.write("session.txt",
               lsp_frame(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}})") +
                   lsp_frame(R"({"jsonrpc":"2.0","method":"initialized","params":{}})") +
                   lsp_frame(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":)" + document + "}}") +
                   lsp_frame(R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})") +
                   lsp_frame(R"({"jsonrpc":"2.0","method":"exit"})"));

    const Door doors[] = {
        {"an expression", "'1 + 1'"},
        {"an expression that loads a file", "'rowcount(load(\"data.csv\"))'"},
        {"a script file", "main.yolt"},
        {"run", "run main.yolt"},
        {"a prelude and a --var binding", "--prelude prelude.yolt --var 'x=double(21)' x"},
        {"schema", "schema data.csv"},
        {"test", "test --doc tested.yolt"},
        {"doc", "doc tested.yolt --out docs"},
        {"doc --excel", "doc --excel SUM"},
        {"fmt", "fmt --check tested.yolt"},
        {"migrate", "migrate tested.yolt"},
        {"bench", "bench --rows 2000 --json", true},
        {"the REPL reading standard input", "< entries.txt"},
        {"the language server", "--lsp < session.txt"},
    };
    for (const Door& door : doors) {
        const ToolRun unlimited = copy.run(door.args);
        ASSERT_EQ(unlimited.status, 0) << door.name << ": " << unlimited.err;
        ASSERT_EQ(unlimited.err, "") << door.name;
        for (const int megabytes : {20, 22, 24, 26, 28, 32, 36, 40}) {
            SCOPED_TRACE(std::string(door.name) + " at " + std::to_string(megabytes) + " MB");
            const ToolRun run = copy.run(door.args, "ulimit -v " + std::to_string(megabytes * 1024));
            // The system's loader could not even map the program and its libraries.
            if (run.status == 127 && run.err.find("error while loading shared libraries") != std::string::npos) continue;
            const std::string printed = run.out + run.err;
            EXPECT_EQ(printed.find("internal error"), std::string::npos) << printed.substr(0, 2000);
            EXPECT_EQ(printed.find("InternalError"), std::string::npos) << printed.substr(0, 2000);
            EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << ": " << run.err;
            if (printed.find(kMemoryError) == std::string::npos) {
                // Not refused: the whole work, as without a limit.
                EXPECT_EQ(run.status, 0);
                EXPECT_EQ(run.err, "");
                if (door.timed)
                    EXPECT_TRUE(run.out.starts_with("{\"rows\": 2000, \"seconds\": {\"load\": ")) << run.out;
                else
                    EXPECT_EQ(run.out, unlimited.out);
                continue;
            }
            // Refused: whatever standard error holds is the memory error.
            for (size_t start = 0; start < run.err.size();) {
                const size_t end = run.err.find('\n', start);
                const std::string line = run.err.substr(start, end - start);
                EXPECT_NE(line.find(kMemoryError), std::string::npos) << line;
                start = end == std::string::npos ? run.err.size() : end + 1;
            }
        }
    }
}

}  // namespace
