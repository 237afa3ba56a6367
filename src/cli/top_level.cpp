// The top-level route: choose the entry, prepare the engine (holiday calendar, script
// arguments, function table, session with the project loader), evaluate the prelude and the
// `--var` bindings, then the entry.
#include <sys/stat.h>
#include <utf8proc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/report.hpp"
#include "terminal/style.hpp"
#include "terminal/table.hpp"
#include "terminal/text_out.hpp"
#include "cli/driver.hpp"
#include "engine/holidays/active_calendar.hpp"
#include "engine/holidays/calendar_file.hpp"
#include "engine/run/evaluator.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/ground/quoting.hpp"
#include "engine/syntax/parser.hpp"
#include "files/builtins/console.hpp"
#include "files/builtins/file_builtins.hpp"
#include "commands/project_loader.hpp"
#include "repl/repl_loop.hpp"
#include "commands/script_files.hpp"

namespace yolt {
namespace {

// Takes the text as a counted run of bytes, so it needs no terminating zero and a "%" in a message
// is printed as it stands.
void print_stderr(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }
void print_error_line(std::string_view message) { print_stderr("error: " + std::string(message) + "\n"); }

// What the route evaluates. An absent `text` means that there is no source and `evaluate_entry`
// starts the REPL; `file_name` is set only for a script read from disk and selects the error
// report that names the file. The project folder stays the current one unless `file_entry` derives
// it from a script's path.
struct EntryInput {
    std::optional<std::string> text;
    std::optional<std::string> file_name;
    std::string project_dir = ".";
};

// `stat` follows symbolic links, so a link to a script counts as a file. A missing path, a folder
// or a pipe answers false.
bool is_regular_file(const std::string& path) {
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The extension of the last path component; a component whose only "." leads has none.
bool has_yolt_extension(std::string_view path) {
    // Only the last component counts: for "a.yolt/run" it is "run", which has no dot, so the
    // answer is false.
    auto slash = path.find_last_of('/');
    std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = component.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view extension = component.substr(dot + 1);
    // The exact length is checked first because the loop reads four characters by index.
    if (extension.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        char c = extension[i];
        // Folds ASCII capitals only, without the locale, so "A.YOLT" matches too.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "yolt"[i]) return false;
    }
    return true;
}

// Reads the entry file; prints the failure and answers nullopt when it can't.
std::optional<EntryInput> file_entry(const std::string& path) {
    auto text = read_source_file(path);
    if (!text.ok()) {
        print_error_line(text.error().message);
        return std::nullopt;
    }
    EntryInput entry;
    entry.text = std::move(text.value());
    entry.file_name = path;
    entry.project_dir = project_dir_of(path);
    return entry;
}

// A word is a script only when it has the extension and names an existing regular file. Anything
// else becomes source text, so a mistyped script name is evaluated as an expression, not reported
// as a missing file. The answer is nullopt only when a script was found but couldn't be read,
// which `file_entry` has then already printed.
std::optional<EntryInput> expression_or_script(const std::string& word) {
    if (has_yolt_extension(word) && is_regular_file(word)) return file_entry(word);
    EntryInput entry;
    entry.text = word;
    return entry;
}

// The first variable that is set decides the path. A missing file there does not lead on to the
// next variable, and nullopt means that none of the three is set.
std::optional<std::string> default_prelude_path() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) return std::string(xdg) + "/yoltrun/prelude.yolt";
    if (const char* home = std::getenv("HOME")) return std::string(home) + "/.config/yoltrun/prelude.yolt";
    if (const char* appdata = std::getenv("APPDATA")) return std::string(appdata) + "/yoltrun/prelude.yolt";
    return std::nullopt;
}

// Evaluates the prelude in the session; false when the run must end. `text` receives the
// prelude's source once it has been read.
bool load_prelude(const CommandLine& line, Session& session, std::optional<std::string>& text) {
    if (line.no_prelude) return true;
    // A prelude named on the command line must load, or the run ends. The default one is optional,
    // so its failures are only warnings and the run goes on.
    bool is_explicit = line.prelude.has_value();
    std::optional<std::string> path = is_explicit ? line.prelude : default_prelude_path();
    if (!path) return true;
    // Having no default prelude is the ordinary case and passes silently. An explicit path skips
    // this test, so that a missing file reaches the read below and is reported.
    if (!is_explicit && !is_regular_file(*path)) return true;
    SourceFile file = read_source_text(*path);
    if (!file.ok) {
        // When the read fails, `file.text` holds the reason instead of the source.
        std::string message = "couldn't read prelude " + *path + ": " + file.text;
        if (is_explicit) {
            print_error_line(message);
            return false;
        }
        print_stderr("warning: " + message + "\n");
        return true;
    }
    // A prelude of nothing but white space and comments has no statements.
    if (Result<Parser> parser = new_parser(file.text); parser.ok() && parser->current().kind == TokenKind::End)
        return true;
    auto result = session_eval(session, file.text);
    // Stored before the result is checked, so a default prelude that failed to evaluate still
    // hands its source to the REPL.
    text = file.text;
    if (result.ok()) {
        print_warnings(result->warnings);
        return true;
    }
    if (is_explicit) {
        print_stderr("error in prelude " + *path + ":\n");
        print_error_report(file.text, result.error());
        print_error_line("failed to load prelude");
        return false;
    }
    print_stderr("warning: prelude " + *path + " has an error: " + result.error().message + "\n");
    return true;
}

// Letters of any script count, and so do letter-like numbers such as the Roman numeral "Ⅷ"
// (category NL).
bool is_letter(utf8proc_int32_t cp) {
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_NL:
            return true;
        default:
            return false;
    }
}

// Wider than 0 to 9: digits of other scripts, letter-like numbers and forms such as "²" also
// count.
bool is_digit(utf8proc_int32_t cp) {
    auto category = utf8proc_category(cp);
    return category == UTF8PROC_CATEGORY_ND || category == UTF8PROC_CATEGORY_NL || category == UTF8PROC_CATEGORY_NO;
}

// Checked by code point, not by byte: "_x1" and "größe" pass, while "2x", "a b" and the empty name
// fail. `bind_var_options` relies on this before it puts the name into source text, where "x; y"
// would otherwise change the statement.
bool is_identifier(std::string_view name) {
    const std::vector<char32_t> cps = collect_chars(name);
    if (cps.empty()) return false;
    if (cps[0] != '_' && !is_letter(cps[0])) return false;
    for (size_t i = 1; i < cps.size(); ++i) {
        if (cps[i] != '_' && !is_letter(cps[i]) && !is_digit(cps[i])) return false;
    }
    return true;
}

// Binds each `--var NAME=EXPR`. EXPR must be one complete expression: it is parsed on its
// own first, so text such as `1); let y = (2` is refused instead of being spliced into the
// binding's source.
bool bind_var_options(const CommandLine& line, Session& session) {
    for (const auto& option : line.vars) {
        // The first "=" splits the option, so `same=a==b` binds `same` to `a==b`.
        auto equals = option.find('=');
        std::string name = equals == std::string::npos ? std::string() : std::string(trim_white_space(std::string_view(option).substr(0, equals)));
        std::string expression = equals == std::string::npos ? std::string() : std::string(trim_white_space(std::string_view(option).substr(equals + 1)));
        if (equals == std::string::npos || name.empty() || expression.empty()) {
            print_error_line("--var expects NAME=EXPRESSION, got " + quote_text(option));
            return false;
        }
        if (!is_identifier(name)) {
            print_error_line(quote_text(name) + " is not a valid variable name");
            return false;
        }
        // Prints the failure against the user's own expression and answers false for the caller to
        // return. `shift` is the length of the text put before the expression; a position inside
        // that text becomes 0.
        auto report = [&](ExpressionError error, size_t shift) {
            if (error.position) error.position = *error.position > shift ? *error.position - shift : 0;
            print_stderr("error in --var " + name + ":\n");
            print_error_report(expression, error);
            print_error_line("Failed to bind variable");
            return false;
        };
        auto parsed = parse_repl_input(expression);
        if (!parsed.ok()) return report(std::move(parsed.error()), 0);
        // The size is tested first, because `front` needs at least one statement.
        if (parsed->size() != 1 || !parsed->front().as<Stmt::Expression>()) {
            ExpressionError error = error_with(ErrorCategory::Syntax, "--var takes one expression after NAME=, not statements.", 0);
            return report(std::move(error), 0);
        }
        std::string source = "let " + name + " = (" + expression + ")";
        auto result = session_eval(session, source);
        // "let " and " = (" are 8 characters. For the name `rate` the shift is 12, so position 14
        // in the composed source is reported as 2 in the expression.
        if (!result.ok()) return report(std::move(result.error()), 8 + name.size());
    }
    return true;
}

// Shared by the top level and `run`. The order matters: calendar, script arguments and module
// loader are in place before the prelude, the first source evaluated, and the `--var` bindings
// follow it so they can use its definitions. Any failure on the way answers 1 before the entry
// runs.
int evaluate_entry(const CommandLine& line, EntryInput entry, std::vector<std::string> script_args) {
    if (!configure_holidays(line.holidays, entry.project_dir)) return 1;
    set_script_args(std::move(script_args));
    FunctionTable functions = global_function_table();
    // The file functions join the table before the session is made from it.
    register_file_builtins(functions);
    Session session = session_new(functions);
    session = with_module_loader(std::move(session), std::make_shared<ProjectModuleLoader>(std::vector<std::string>{entry.project_dir}));
    std::optional<std::string> prelude_text;
    if (!load_prelude(line, session, prelude_text)) return 1;
    if (!bind_var_options(line, session)) return 1;
    // The REPL takes over the prepared session, so the prelude and the bindings apply there too.
    if (!entry.text) return run_repl(std::move(session), std::move(prelude_text));
    auto result = session_eval(session, *entry.text);
    if (!result.ok()) {
        if (entry.file_name) {
            print_error_report_with_source(*entry.file_name, *entry.text, result.error());
        } else {
            print_error_report(*entry.text, result.error());
        }
        return 1;
    }
    print_warnings(result->warnings);
    // The result's text can need far more memory than the value: it is built under the same
    // guard as the run, so running out is the run's own error. A table is written as it is
    // drawn, line by line.
    Status printed = run_guarded<void>([&]() -> Status {
        TextOut out = standard_output_text();
        // Refers to the writer's own buffer: what is assigned here is what `flush` writes.
        std::string& text = out.text();
        if (line.bare) {
            text = format_value(result->value);
        } else if (result->value.is(ValueKind::Table)) {
            TRY_STATUS(write_table_value(result->value, colour_enabled(), out));
        } else {
            text = render_value_with_type(result->value, result->value_type, colour_enabled());
        }
        // Ends the output with exactly one added line break when it lacks one; an empty `--bare`
        // result prints an empty line.
        if (text.empty() || text.back() != '\n') text += '\n';
        return out.flush();
    });
    if (!printed.ok()) {
        // A failed write is reported once, when the program ends.
        if (!standard_output_failure()) print_error_report(*entry.text, printed.error());
        return 1;
    }
    return 0;
}

}  // namespace

// With neither an option nor a file in the project folder, nothing is installed and the answer is
// still true. Callers must stop on false without printing, as the error is already out.
bool configure_holidays(const std::optional<std::string>& holidays, const std::string& project_dir) {
    // A --holidays path is taken from the current folder; the project folder is then not searched.
    const std::optional<std::string> path = holidays ? holidays : holidays_file_beside(project_dir);
    if (!path) return true;
    Result<HolidayCalendar> calendar = load_holiday_calendar_file(*path);
    if (!calendar.ok()) {
        print_stderr(render_error_to_string("", calendar.error()) + "\n");
        return false;
    }
    install_holiday_calendar(std::move(calendar).value());
    return true;
}

int run_top_level(const CommandLine& line) {
    // A copy, since the first word may be taken out of it as the entry.
    std::vector<std::string> script_args = line.script_args;
    std::optional<EntryInput> entry;
    if (line.expression) {
        entry = expression_or_script(*line.expression);
    } else if (!script_args.empty()) {
        // Copied before `erase`, which would leave a reference to the first element invalid. For
        // `yolt -- report.yolt a b` the entry is report.yolt and the script receives `a` and `b`.
        std::string first = script_args.front();
        script_args.erase(script_args.begin());
        entry = expression_or_script(first);
    } else {
        entry = EntryInput{};
    }
    if (!entry) return 1;
    return evaluate_entry(line, std::move(*entry), std::move(script_args));
}

// The path is read as a script whatever its extension, never as an expression, and every word
// after "--" goes to the script.
int run_file_entry(const CommandLine& line) {
    auto entry = file_entry(line.file);
    if (!entry) return 1;
    return evaluate_entry(line, std::move(*entry), line.script_args);
}

}  // namespace yolt
