#pragma once
// The `test` subcommand: each `test "name" do … end` block runs as a program of its own after
// the file's declarations, its expectations are checked, and each file gets a report.
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/style.hpp"
#include "engine/run/builtin.hpp"
#include "engine/ground/error.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/run/test_outcome.hpp"
#include "engine/values/value.hpp"

namespace yolt {

// One expectation of the test being run: the binding that holds its value.
struct ExpectationRecord {
    std::string name;  // "__expect_N"
    std::string text;
    bool comparison = false;  // also bound: NAME_left and NAME_right
    uint64_t offset = 0;
};

// The outcomes of the selected test blocks of `source`, or its parse error. A source without
// any code has no tests.
Result<std::vector<TestOutcome>> run_test_file(std::string_view source, const FunctionTable& table,
                                               ModuleLoaderPtr loader, const std::optional<std::string>& filter);

// Nothing when the expectation's binding holds TRUE, else the failure to report.
std::optional<TestFailure> check_expectation(const std::map<std::string, Value>& variables,
                                             const ExpectationRecord& record);

// The report of one file: its name, a mark per test and what went wrong. No final line break.
std::string print_test_report(std::string_view display_name, std::string_view source,
                              const std::vector<TestOutcome>& outcomes, const Styling& styling);
std::string print_test_report(std::string_view display_name, std::string_view source,
                              const std::vector<TestOutcome>& outcomes);

// `test [PATH...] [--filter TEXT] [--doc]`: reports on `out`, errors on `err`; the exit status.
// The caller installs the holiday calendar first.
int run_test_command(const std::vector<std::string>& paths, const std::optional<std::string>& filter, bool doc,
                     std::ostream& out, std::ostream& err);

}  // namespace yolt
