// summarize computes row counts, counts and sums of plain columns in one pass over the rows;
// those must agree with the builtins evaluated per group, errors included.
#include <gtest/gtest.h>

#include "engine/run/evaluator.hpp"
#include "engine/values/text_forms/formatting.hpp"

namespace yolt {
namespace {

std::string eval_text(const std::string& source) {
    Session session = session_new(global_function_table());
    Result<RunResult> result = session_eval(session, source);
    if (!result.ok()) return "! " + result.error().one_line();
    return format_value(result->value);
}

TEST(Summarize, OnePassAggregatesAgreeWithTheBuiltins) {
    // `+ 0`, `* 1` and `+ 0.00` keep each value but leave the expression to the evaluator.
    const char* tables[] = {
        R"(table(column("k", 1, 2, 1, 3, 2, 1), column("v", 5, -7, 9, blank(), 3, 4)))",
        R"(table(column("k", "a", "b", "a", "b"), column("v", 1.25, -0.50, 2.00, blank())))",
        R"(table(column("k", "a", "b", "a"), column("v", 1.5, 2.25, 3.125)))",
        R"(table(column("k", 1, 1, 2), column("v", 79228162514264337593543950334.0, 0.5, 1.0)))",
        R"(table(column("k", 1, 1, 1, 2), column("v", 2.0, 2.00, 1.5, 3.0)))",
    };
    for (const char* table : tables) {
        const std::string setup = std::string("let t = ") + table + "; ";
        const std::string direct = eval_text(setup + R"(summarize(t, array("k"), "s", sum([v]), "n", count(), "c", count([v]), "lo", min([v]), "hi", max([v]), "a", avg([v])))");
        const std::string generic =
            eval_text(setup + R"(summarize(t, array("k"), "s", sum([v]) * 1, "n", count() + 0, "c", count([v]) + 0, "lo", min([v]) * 1, "hi", max([v]) * 1, "a", avg([v]) * 1))");
        EXPECT_EQ(direct, generic) << table;
    }
}

TEST(Summarize, GroupsThePassCannotAnswerRaiseTheBuiltinsErrors) {
    EXPECT_EQ(eval_text(R"(let t = table(column("k", 1, 2, 2), column("v", 1, 9223372036854775807, 1)); )"
                        R"(summarize(t, array("k"), "s", sum([v])))"),
              "! OverflowError: The result is too large to represent.");
    EXPECT_EQ(eval_text(R"(let t = table(column("k", 1, 2), column("v", 1, blank())); summarize(t, array("k"), "s", sum([v])))"),
              "! ValueError: sum() requires at least one value.");
}

}  // namespace
}  // namespace yolt
