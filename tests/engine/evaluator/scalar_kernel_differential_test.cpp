// Random int and boolean bodies run through a scalar kernel and through the general evaluation
// (the same body with an extra text parameter gets no kernel): both must give the same value or
// the same failure.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/modules/user_functions.hpp"
#include "engine/run/scalar_kernel.hpp"
#include "evaluator_test_support.hpp"

namespace yolt::test {
namespace {

// Random expression texts become the bodies of two otherwise equal functions: `k` takes two ints,
// and `g` takes an extra text parameter the body never mentions. Each pair runs on fixed edge
// inputs, and both results are reduced to a text that must match. The generator recurses between
// its int and boolean forms with a shrinking depth; both share one random engine and one list of
// the let names in scope, so a body refers only to names it can see.
class BodyMaker {
public:
    explicit BodyMaker(uint32_t seed) : m_random(seed) {}

    // Each nested call passes depth - 1, so the recursion ends in leaves at depth 0. Compound
    // forms are wrapped in parentheses or a call, so the caller can put the text beside any
    // operator without changing how it groups. pick(9) gives 0 to 8, and 7 and 8 both land in the
    // default sum.
    std::string integer(int depth) {
        if (depth <= 0) return int_leaf();
        switch (pick(9)) {
            case 0: return int_leaf();
            case 1: return "(" + integer(depth - 1) + " " + pick_of({"+", "-", "*", "//", "%"}) + " " + integer(depth - 1) + ")";
            case 2: return "(-(" + integer(depth - 1) + "))";
            case 3: return "(if " + boolean(depth - 1) + " then " + integer(depth - 1) + " else " + integer(depth - 1) + ")";
            case 4:
                return "(match " + integer(depth - 1) + " { 0 => " + integer(depth - 1) + ", -1 => " + integer(depth - 1) +
                       ", _ => " + integer(depth - 1) + " })";
            case 5: {
                // The count of open lets gives the name: v0 outermost, v1 for a let within its
                // result.
                const std::string name = "v" + std::to_string(m_bound.size());
                // Built before the name is pushed, so a let's own value cannot refer to the name
                // it is defining.
                const std::string value = integer(depth - 1);
                m_bound.push_back(name);
                const std::string result = integer(depth - 1);
                // The name goes out of scope with the block; left in the list, it could turn up in
                // text after `end`, where it is unbound.
                m_bound.pop_back();
                return "(do let " + name + " = " + value + "; " + result + " end)";
            }
            // Calls the prelude's `half`, so bodies also cover a call from one user function to
            // another.
            case 6: return "half(" + integer(depth - 1) + ")";
            default: return "(" + integer(depth - 1) + " + " + int_leaf() + ")";
        }
    }

    std::string boolean(int depth) {
        if (depth <= 0) return pick(2) ? "true" : "(a < b)";
        switch (pick(6)) {
            case 0:
                return "(" + integer(depth - 1) + " " + pick_of({"<", "<=", ">", ">=", "==", "!="}) + " " + integer(depth - 1) + ")";
            case 1: return "(" + boolean(depth - 1) + " and " + boolean(depth - 1) + ")";
            case 2: return "(" + boolean(depth - 1) + " or " + boolean(depth - 1) + ")";
            case 3: return "(not " + boolean(depth - 1) + ")";
            case 4: return "(" + boolean(depth - 1) + " " + pick_of({"==", "!="}) + " " + boolean(depth - 1) + ")";
            default: return "(if " + boolean(depth - 1) + " then " + boolean(depth - 1) + " else " + boolean(depth - 1) + ")";
        }
    }

private:
    std::string int_leaf() {
        switch (pick(7)) {
            case 0: return "a";
            case 1: return "b";
            case 2: return "LIMIT";
            // The lowest 64-bit integer is spelled as a subtraction, so no literal in the text
            // exceeds the 64-bit maximum.
            case 3: return pick(2) ? "9223372036854775807" : "(0 - 9223372036854775807 - 1)";
            case 4:
                // The emptiness check also keeps pick from being called with 0, where count - 1
                // would wrap around.
                if (!m_bound.empty()) return m_bound[pick(static_cast<uint32_t>(m_bound.size()))];
                return "a";
            // Gives -4 to 4. The cast comes before the subtraction, since 1 - 4 in unsigned
            // arithmetic would wrap instead of giving -3.
            default: return std::to_string(static_cast<int>(pick(9)) - 4);
        }
    }
    // The distribution includes both ends, hence count - 1; count must be at least 1.
    uint32_t pick(uint32_t count) { return std::uniform_int_distribution<uint32_t>(0, count - 1)(m_random); }
    std::string pick_of(std::initializer_list<const char*> texts) { return *(texts.begin() + pick(static_cast<uint32_t>(texts.size()))); }

    std::mt19937 m_random;
    std::vector<std::string> m_bound;
};

struct Outcome {
    std::string text;  // "value  (type)", or the failure's category and message (positions differ)
    bool answered = false;  // a value, not a failure
    bool kernel = false;    // the function named `name` got a kernel
};

// A failed run fills in only the text and leaves both flags false, so `kernel` says something only
// when `answered` is true.
Outcome outcome(const std::string& source, const std::string& name) {
    Result<RunResult> result = guarded_run_source(source, Variables(), global_function_table(), nullptr);
    if (!result.ok()) return {std::string(category_name(result.error().category)) + ": " + result.error().message};
    const auto entry = result->definitions.find(name);
    const bool kernel = entry != result->definitions.end() && entry->second->user_definition &&
                        scalar_kernel_of(*entry->second->user_definition) != nullptr;
    return {printed(*result), true, kernel};
}

TEST(ScalarKernel, RandomBodiesMatchTheGeneralEvaluation) {
    const std::string prelude = "const LIMIT = 7\nfn half(x: int) -> int = x // 2\n";
    // The last pair is the lowest integer with -1, whose quotient does not fit in 64 bits; the
    // large values push ordinary sums and products into overflow too.
    const std::vector<std::pair<const char*, const char*>> inputs = {
        {"0", "0"}, {"5", "-3"}, {"-7", "2"}, {"9223372036854775807", "1"}, {"(0 - 9223372036854775807 - 1)", "-1"}};
    BodyMaker maker(20261215);
    size_t answered = 0;
    for (int body_index = 0; body_index < 400; ++body_index) {
        // Indexes 0, 3, 6 and so on make boolean bodies; the other two thirds return int.
        const bool returns_int = body_index % 3 != 0;
        const std::string body = returns_int ? maker.integer(4) : maker.boolean(4);
        const std::string result_type = returns_int ? "int" : "boolean";
        const std::string fast = prelude + "fn k(a: int, b: int) -> " + result_type + " = " + body + "\n";
        const std::string general_source = prelude + "fn g(a: int, b: int, t: text) -> " + result_type + " = " + body + "\n";
        for (const auto& [a, b] : inputs) {
            const Outcome kernel = outcome(fast + "k(" + a + ", " + b + ")", "k");
            const Outcome general = outcome(general_source + "g(" + a + ", " + b + ", \"\")", "g");
            // Compared without positions, because the longer parameter list of `g` shifts its body
            // to the right in the source.
            ASSERT_EQ(kernel.text, general.text) << body << " at a = " << a << ", b = " << b;
            ASSERT_FALSE(general.kernel);
            // Every body here is one a kernel covers.
            if (kernel.answered) {
                ASSERT_TRUE(kernel.kernel) << body;
            }
            // Adds 1 for a value and 0 for a failure, over 400 bodies times 5 inputs, or 2000
            // pairs. The final bound keeps the test from passing on matching failures alone.
            answered += kernel.answered;
        }
    }
    EXPECT_GT(answered, 600u);  // most runs give a value rather than an overflow
}

}  // namespace
}  // namespace yolt::test
