/*
 * Runs the test blocks of script files and reports them. run_block turns a block into an ordinary
 * program: the file's statements, the block's own lets, and each expectation as a hidden binding,
 * which check_expectation looks up by name once the run is over. run_test_file does this for one
 * source; run_test_command does it for the files found, adds doc examples on request, prints and
 * counts. A failing expectation becomes data in a TestOutcome, while a source that can't be read
 * or parsed is an error that skips the file and makes the exit status 1.
 */
#include "commands/test_runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <ostream>
#include <utility>

#include "terminal/report.hpp"
#include "engine/modules/namespaces.hpp"
#include "files/builtins/file_builtins.hpp"
#include "engine/tools/docs.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "engine/syntax/lexer.hpp"
#include "engine/syntax/parser.hpp"
#include "engine/ground/quoting.hpp"
#include "commands/project_loader.hpp"
#include "commands/script_files.hpp"

namespace yolt {

namespace {

// The operators whose failure is shown as left and right values; an expectation built on another
// one shows its single result.
constexpr std::array<std::string_view, 6> kComparisonOps = {"=", "<>", "<", "<=", ">", ">="};

bool is_comparison(const Expr& expr) {
    const auto* binary = expr.as<Expr::Binary>();
    return binary && std::find(kComparisonOps.begin(), kComparisonOps.end(), binary->op) != kComparisonOps.end();
}

Stmt hidden_let(std::string name, ExprPtr value, uint64_t offset) {
    LetDecl let;
    let.name = std::move(name);
    let.value = std::move(value);
    let.pos = offset;
    let.name_pos = offset;
    return Stmt{std::move(let)};
}

// The text a failure shows for a value: a text in quotes with escapes, else its display.
std::string shown_value(const Value& value) {
    if (value.kind() == ValueKind::Text) return quote_text(value.as_text());
    return format_value(value);
}

std::string binding_text(const std::map<std::string, Value>& variables, const std::string& name) {
    auto found = variables.find(name);
    return found == variables.end() ? shown_value(Value::blank()) : shown_value(found->second);
}

// Works on its own copy of the file's statements, so lets from one block aren't seen by the next.
// Item order is kept, so an expectation sees the lets above it.
TestOutcome run_block(const TestBlock& block, const std::vector<Stmt>& file_statements, const FunctionTable& table,
                      const ModuleLoaderPtr& loader) {
    std::vector<Stmt> program = file_statements;
    std::vector<ExpectationRecord> records;
    for (size_t item_number = 0; item_number < block.items.size(); ++item_number) {
        const TestItem& item = block.items[item_number];
        if (const auto* let = std::get_if<TestItem::Let>(&item.node)) {
            program.push_back(Stmt{*let});
            continue;
        }
        const auto& expect = std::get<TestItem::Expect>(item.node);
        // Numbered by item, not by expectation, which keeps names distinct within the block: after
        // one let, `expect x = 2` becomes __expect_1_left for x, __expect_1_right for 2 and
        // __expect_1 for comparing the two. check_expectation relies on these suffixes.
        ExpectationRecord record{fmt::format("__expect_{}", item_number), expect.text, is_comparison(*expect.expr),
                                 expect.pos};
        if (record.comparison) {
            // Each operand runs once; the comparison reads the two values kept, so an operand
            // with an effect (print, input, write_bytes) isn't run a second time.
            const auto& binary = *expect.expr->as<Expr::Binary>();
            program.push_back(hidden_let(record.name + "_left", binary.left, expect.pos));
            program.push_back(hidden_let(record.name + "_right", binary.right, expect.pos));
            ExprPtr compared = make_expr(Expr::Binary{binary.op, make_expr(Expr::Identifier{record.name + "_left"}, binary.left->pos),
                                                      make_expr(Expr::Identifier{record.name + "_right"}, binary.right->pos)},
                                         expect.expr->pos);
            program.push_back(hidden_let(record.name, std::move(compared), expect.pos));
        } else {
            program.push_back(hidden_let(record.name, expect.expr, expect.pos));
        }
        records.push_back(std::move(record));
    }
    // The statements added above are bindings, so a blank literal closes the program with an
    // expression; its value isn't used.
    program.push_back(Stmt{Stmt::Expression{make_expr(Expr::Literal{Value::blank()}, block.pos)}});

    TestOutcome outcome{block.name, {}, block.pos};
    Result<RunResult> run = guarded_run_program(std::move(program), table, loader);
    // An error ends the whole program, so it is the block's one failure: expectations before it
    // are not reported, as their bindings come only with a finished run.
    if (!run.ok()) {
        outcome.failures.push_back(TestFailure{TestFailure::Error{std::move(run.error())}});
        return outcome;
    }
    for (const ExpectationRecord& record : records) {
        if (std::optional<TestFailure> failure = check_expectation(run->bindings, record)) {
            outcome.failures.push_back(std::move(*failure));
        }
    }
    return outcome;
}

size_t line_of(std::string_view source, uint64_t offset) {
    const size_t end = std::min<uint64_t>(offset, source.size());
    return 1 + static_cast<size_t>(std::count(source.begin(), source.begin() + static_cast<ptrdiff_t>(end), '\n'));
}

void report_error(std::ostream& err, const std::string& display, std::string_view source,
                  const ExpressionError& error) {
    err << render_error_report(display, source, error) << "\n";
}

}  // namespace

Result<std::vector<TestOutcome>> run_test_file(std::string_view source, const FunctionTable& table,
                                               ModuleLoaderPtr loader, const std::optional<std::string>& filter) {
    // An empty or comment-only file has no tests; the parser would ask for an expression.
    Result<std::vector<Token>> tokens = tokenize(source, false);
    // This first pass only answers whether there are tokens at all; its errors get the Syntax
    // category unless they already carry one.
    if (!tokens.ok()) {
        if (!tokens.error().category) tokens.error().category = ErrorCategory::Syntax;
        return tokens.take_failure();
    }
    if (tokens->size() == 1) return std::vector<TestOutcome>{};

    ParsedSource parsed = TRY(parse_source(source));
    const std::vector<Stmt> file_statements = filter_statements(parsed.stmts);
    std::vector<TestOutcome> outcomes;
    for (const TestBlock& block : parsed.tests) {
        if (!name_selected(block.name, filter)) continue;
        outcomes.push_back(run_block(block, file_statements, table, loader));
    }
    // Warnings aren't part of the outcomes, so they are dropped here rather than left for the next
    // file.
    clear_warnings();
    return outcomes;
}

std::optional<TestFailure> check_expectation(const std::map<std::string, Value>& variables,
                                             const ExpectationRecord& record) {
    auto found = variables.find(record.name);
    const Value value = found == variables.end() ? Value::blank() : found->second;
    // Only a value equal to true passes; a missing binding is tested as blank.
    if (value_eq(value, Value::boolean(true))) return std::nullopt;
    TestFailure::Expect failure{record.text, shown_value(value), std::nullopt, record.offset};
    // `expect 1 + 1 = 3` leaves false in its own binding, so the two kept operands are looked up
    // and shown as 2 and 3.
    if (record.comparison) {
        failure.operands = std::make_pair(binding_text(variables, record.name + "_left"),
                                          binding_text(variables, record.name + "_right"));
    }
    return TestFailure{std::move(failure)};
}

// Builds the text without a closing line feed, which the caller adds. Passed tests are listed by
// name too, and line numbers are worked out from `source`, so it must be the very text that was
// run.
std::string print_test_report(std::string_view display_name, std::string_view source,
                              const std::vector<TestOutcome>& outcomes, const Styling& styling) {
    std::string out = paint_bold(styling, display_name, theme::kAccent);
    for (const TestOutcome& outcome : outcomes) {
        const std::string mark = outcome.passed() ? paint_bold(styling, "✔", theme::kGreen)
                                                  : paint_bold(styling, "✖", theme::kRed);
        out += fmt::format("\n  {} {}", mark, outcome.name);
        for (const TestFailure& failure : outcome.failures) {
            if (const auto* expect = std::get_if<TestFailure::Expect>(&failure.node)) {
                out += fmt::format("\n      expect {}   (line {})", expect->text, line_of(source, expect->offset));
                // Operands are set only for comparisons and then replace the `was` line, which
                // would show no more than the comparison's result.
                if (!expect->operands) {
                    out += fmt::format("\n        was: {}", expect->was);
                } else {
                    out += fmt::format("\n        left:  {}\n        right: {}", expect->operands->first,
                                       expect->operands->second);
                }
                continue;
            }
            const ExpressionError& error = std::get<TestFailure::Error>(failure.node).error;
            const std::string location =
                error.position ? fmt::format("   (line {})", line_of(source, *error.position)) : std::string();
            out += fmt::format("\n      ✖ {}: {}{}", category_name(error.category), error.message, location);
        }
    }
    return out;
}

std::string print_test_report(std::string_view display_name, std::string_view source,
                              const std::vector<TestOutcome>& outcomes) {
    return print_test_report(display_name, source, outcomes, terminal_styling());
}

int run_test_command(const std::vector<std::string>& paths, const std::optional<std::string>& filter, bool doc,
                     std::ostream& out, std::ostream& err) {
    FunctionTable table = global_function_table();
    register_file_builtins(table);
    size_t passed = 0;
    size_t failed = 0;
    const ScriptFileList list = collect_all_script_files(paths);
    bool file_error = report_missing_paths(list, err);
    for (const std::filesystem::path& file : list.files) {
        const std::string display = file.string();
        Result<std::string> source = read_script_file(file, display);
        if (!source.ok()) {
            err << "error: " << source.error().message << "\n";
            file_error = true;
            continue;
        }
        // Imports are looked up from the test file's own folder: for tests/a.yolt, "lib/tax" is
        // tests/lib/tax.yolt.
        ModuleLoaderPtr loader =
            std::make_shared<ProjectModuleLoader>(std::vector<std::string>{project_dir_of(display)});
        // A file that is one of the embedded module sources runs with that module's natives.
        const FunctionTable file_table = function_table_for_source(*source, table);
        Result<std::vector<TestOutcome>> outcomes = run_test_file(*source, file_table, loader, filter);
        if (!outcomes.ok()) {
            report_error(err, display, *source, outcomes.error());
            file_error = true;
            continue;
        }
        if (doc) {
            Result<std::vector<TestOutcome>> examples = run_doctests(*source, file_table, loader, filter);
            // A doctest error drops the file's ordinary outcomes as well, since they haven't been
            // printed or counted yet.
            if (!examples.ok()) {
                report_error(err, display, *source, examples.error());
                file_error = true;
                continue;
            }
            for (TestOutcome& outcome : *examples) outcomes->push_back(std::move(outcome));
        }
        // A file without selected tests prints nothing, not even its name.
        if (outcomes->empty()) continue;
        // Counts whole tests, not expectations; the conditional picks the counter to raise.
        for (const TestOutcome& outcome : *outcomes) ++(outcome.passed() ? passed : failed);
        out << print_test_report(display, *source, *outcomes) << "\n";
    }
    if (passed + failed == 0) {
        out << "no tests found\n";
    } else {
        out << "\n" << passed << " passed, " << failed << " failed\n";
    }
    // Finding no tests is a success by itself; a file or argument that failed still gives 1 beside
    // "no tests found".
    return failed > 0 || file_error ? 1 : 0;
}

}  // namespace yolt
