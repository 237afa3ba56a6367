// Long operator chains are legal at any length up to the source limit: checking and
// evaluating them must end in a value, never in a stack overflow.
#include <gtest/gtest.h>

#include <string>

#include "engine/run/evaluator.hpp"
#include "engine/values/text_forms/formatting.hpp"

namespace yolt {
namespace {

std::string repeat_join(const std::string& first, const std::string& piece, size_t count) {
    std::string out = first;
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

TEST(DeepChains, EvaluateWithoutOverflow) {
    struct Case {
        std::string source;
        std::string expected;
    };
    const Case cases[] = {
        {repeat_join("true", " and true", 6000), "TRUE"},
        {repeat_join("false", " or false", 6000), "FALSE"},
        {repeat_join("1", "!", 30000), "1"},
        {repeat_join("1", " |> abs()", 6000), "1"},
        {repeat_join("1", "::DECIMAL", 6000), "1.0"},
        {repeat_join("0", " - 1", 15000), "-15,000"},
    };
    for (const Case& c : cases) {
        ASSERT_LE(c.source.size(), kMaxSourceBytes);
        Session session = session_new(global_function_table());
        Result<RunResult> result = session_eval(session, c.source);
        ASSERT_TRUE(result.ok()) << c.source.substr(0, 40) << ": " << result.error().message;
        EXPECT_EQ(format_value(result->value), c.expected) << c.source.substr(0, 40);
    }
}

}  // namespace
}  // namespace yolt
