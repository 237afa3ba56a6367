// A requested interrupt stops a long evaluation wherever it runs, with the interrupted error,
// and the session keeps nothing of the entry.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/ground/interrupt.hpp"
#include "evaluator_test_support.hpp"

namespace yolt::test {
namespace {

struct LongEntry {
    const char* where;
    const char* setup;  // run first, uninterrupted
    const char* entry;  // runs for seconds unless interrupted (and then does not fail so)
};

const LongEntry kLongEntries[] = {
    {"the tree walker", "1", "let big = sum(map(1..30000, |x| sum(map(1..10000, |y| x * y))))"},
    {"a scalar kernel", "fn fib(n: int) -> int = if n < 2 then n else fib(n - 1) + fib(n - 2)", "let big = fib(40)"},
    {"a fold", "1", "let big = sum(map(1..30000, |x| reduce(1..10000, 0, [acc] + [_])))"},
    {"a lazy sequence", "1", "let big = take(filter(range(1, ∞), [_] % 1000000007 == 5), 3)"},
    {"regex matching", "import \"regex\" as regex; import \"text\" exposing repeat",
     "let big = len(regex::replace(repeat(\"ababababab\", 1000000), \"a(?=(?:ba){0,40})\", \"c\"))"},
};

TEST(Interrupt, StopsALongEntryWhereverItRunsAndTheSessionKeepsNothingOfIt) {
    for (const LongEntry& entry : kLongEntries) {
        SCOPED_TRACE(entry.where);
        Session session = session_new(global_function_table());
        ASSERT_TRUE(session_eval(session, "let n = 42").ok());
        ASSERT_TRUE(session_eval(session, entry.setup).ok());
        clear_interrupt();
        std::jthread interrupter([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            request_interrupt();
        });
        Result<RunResult> result = session_eval(session, entry.entry);
        interrupter.join();
        clear_interrupt();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, "Interrupted.");
        EXPECT_EQ(session_printed(session, "n"), "42  (int)");
        EXPECT_EQ(session_printed(session, "big"), "error: Unknown variable \"big\".");
    }
}

// An error that something caught on the way out still leaves the entry unmerged.
TEST(Interrupt, AnEntryThatEndsWhileAnInterruptIsRequestedBindsNothing) {
    Session session = session_new(global_function_table());
    request_interrupt();
    Result<RunResult> result = session_eval(session, "let a = 1");
    clear_interrupt();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "Interrupted.");
    EXPECT_EQ(session_printed(session, "a"), "error: Unknown variable \"a\".");
}

}  // namespace
}  // namespace yolt::test
