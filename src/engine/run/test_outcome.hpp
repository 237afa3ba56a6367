#pragma once
// The result of one test block or doc example: made by the test runner and the doc-example
// runner, printed by the test report.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/ground/error.hpp"

namespace yolt {

struct TestFailure {
    // The test's program could not be checked or run.
    struct Error {
        ExpressionError error;
    };
    // An expectation whose value was not TRUE.
    struct Expect {
        std::string text;  // the expectation's source text
        std::string was;   // the value's text
        std::optional<std::pair<std::string, std::string>> operands;  // left and right of a comparison
        uint64_t offset = 0;
    };
    std::variant<Error, Expect> node;
};

struct TestOutcome {
    std::string name;
    std::vector<TestFailure> failures;  // empty exactly when the test passed
    uint64_t offset = 0;                // the `test` keyword, or the example's doc block
    bool passed() const { return failures.empty(); }
};

}  // namespace yolt
