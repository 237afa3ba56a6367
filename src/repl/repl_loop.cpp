#include "repl/repl_loop.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "terminal/report.hpp"
#include "terminal/style.hpp"
#include "terminal/table.hpp"
#include "terminal/text_out.hpp"
#include "engine/ground/interrupt.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "engine/values/text_forms/value_text_writer.hpp"
#include "repl/banner.hpp"
#include "repl/line_editor.hpp"
#include "repl/repl_helper.hpp"
#include "repl/repl_panels.hpp"
#include "repl/signatures.hpp"

namespace yolt {
namespace {

void write_out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }
void write_err(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }
void print_line(std::string_view text) {
    write_out(text);
    write_out("\n");
}

// "✖ Interrupted." on its own line; on a terminal it starts over the "^C" that was echoed.
void report_interrupted(const std::string& text = "✖ Interrupted.") {
    clear_interrupt();
    write_err((::isatty(STDERR_FILENO) ? "\r" : "") + paint_error_text(text) + "\n");
}

// Prints what `write` writes, as it is written, under the same memory guard as an evaluation:
// output too large to build is reported against `source` like a failed entry, Ctrl-C stops it
// and what was written stays; either way the session goes on as it is.
template <class Write>
void print_guarded(std::string_view source, Write write) {
    Status printed = run_guarded<void>([&]() -> Status {
        TextOut out = standard_output_text();
        TRY_STATUS(write(out));
        return out.flush();
    });
    if (printed.ok()) return;
    if (interrupt_requested()) return report_interrupted();
    // A failed write is reported once, when the REPL ends.
    if (!standard_output_failure()) write_err(render_error_to_string(source, printed.error()) + "\n");
}

Status write_vars_panel(const Session& session, TextOut& out) {
    std::vector<std::pair<std::string, Value>> variables = session.variables.flatten();
    if (variables.empty()) {
        out.text() = styled_note("(no variables bound — use: let NAME = EXPR)") + "\n";
        return {};
    }
    std::sort(variables.begin(), variables.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<VarsLabels> labels;
    labels.reserve(variables.size());
    for (const auto& [name, value] : variables) labels.push_back({name, fmt_type(static_type_of(value))});
    // One writer for both passes keeps the column widths of the tables it has measured.
    ValueTextWriter writer;
    const CellPieces value_text = [&](size_t row, TextPieceSink& sink) { return writer.write(variables[row].second, sink); };
    TRY_STATUS(write_vars_table(labels, value_text, colour_enabled(), out));
    out.text() += '\n';
    return {};
}

// Runs a command word; false when it leaves the loop.
bool run_command(Session& session, std::string_view word) {
    if (word == "q" || word == "quit" || word == "exit") return false;
    if (word == "help") {
        print_line(render_repl_help(colour_enabled()));
    } else if (word == "vars") {
        print_guarded("", [&](TextOut& out) { return write_vars_panel(session, out); });
    } else if (word == "clear") {
        write_out("\x1b[2J\x1b[3J\x1b[H");
        std::fflush(stdout);
    } else if (word == "reset") {
        session_clear(session);
        print_line(styled_note("All variables cleared."));
    } else {
        write_err(paint_error_text("✖ unknown command: :" + std::string(word) + "  (try :help)") + "\n");
    }
    return true;
}

// What the last statement defined, when it defined something worth a summary line.
std::optional<std::string> entry_summary(const Stmt& last) {
    switch (last.kind()) {
        case StmtKind::Let: {
            const LetDecl& let = *last.as<Stmt::Let>();
            if (!let.is_constant) return std::nullopt;
            return "✓ defined const " + let.name;
        }
        case StmtKind::Fn: return "✓ defined fn " + last.as<Stmt::Fn>()->decl->name;
        case StmtKind::Import: {
            const Stmt::Import& import = *last.as<Stmt::Import>();
            return std::visit(
                [&](const auto& form) -> std::string {
                    using Form = std::decay_t<decltype(form)>;
                    if constexpr (std::is_same_v<Form, ImportKind::Flat>)
                        return "✓ imported \"" + import.path + "\"";
                    else if constexpr (std::is_same_v<Form, ImportKind::Alias>)
                        return "✓ imported \"" + import.path + "\" as " + form.name;
                    else
                        return "✓ imported " + join_texts(form.names, ", ") + " from \"" + import.path + "\"";
                },
                import.kind.node);
        }
        case StmtKind::Struct: return "✓ defined struct " + last.as<Stmt::Struct>()->name;
        case StmtKind::Enum: return "✓ defined enum " + last.as<Stmt::Enum>()->name;
        case StmtKind::TypeAlias: {
            const Stmt::TypeAlias& alias = *last.as<Stmt::TypeAlias>();
            return "✓ defined type " + alias.name + " = " + fmt_type(alias.target);
        }
        case StmtKind::Expression:
        case StmtKind::Impl: return std::nullopt;
    }
    return std::nullopt;
}

// The value line of an entry without a summary; a table is written below its name line.
Status write_value_line(const RunResult& result, std::string_view entry, TextOut& out) {
    const bool colour = colour_enabled();
    std::string& text = out.text();
    if (result.value.is(ValueKind::Table) && (result.bound_name || !entry.ends_with(';'))) {
        if (result.bound_name) text = "  " + paint_name(*result.bound_name) + " " + paint_dim("=") + "\n";
        TRY_STATUS(write_table_value(result.value, colour, out));
    } else if (result.bound_name) {
        text = "  " + paint_name(*result.bound_name) + " = " + render_value_with_type(result.value, result.value_type, colour);
    } else if (entry.ends_with(';')) {
        if (result.value_type.is(TypeKind::Blank)) return {};
        text = paint_hint("  : " + fmt_type(result.value_type));
    } else {
        text = "  " + render_value_with_type(result.value, result.value_type, colour);
        if (!result.used_names.empty()) text += "  " + styled_note("[uses: " + join_texts(result.used_names, ", ") + "]");
    }
    text += '\n';
    return {};
}

// What an interrupted entry answers: "Interrupted." alone says that no file was replaced.
std::string interrupted_text(const std::vector<std::string>& replaced) {
    if (replaced.empty()) return "✖ Interrupted.";
    return "✖ Interrupted after saving " + join_texts(replaced, ", ") + ".";
}

// `source` is what runs (the entry, or its "|>" rewrite); `entry` is the trimmed entry. Ctrl-C
// stops the evaluation: the entry fails as interrupted and leaves the session as it was, but
// for the files it saved before, which it names.
void evaluate_entry(Session& session, const std::string& source, std::string_view entry) {
    const ReplacedFilesRecord replaced;
    Result<RunResult> result = session_eval(session, source);
    const bool interrupted = interrupt_requested();
    clear_interrupt();
    if (!result.ok() && interrupted) return report_interrupted(interrupted_text(replaced.paths()));
    if (!result.ok()) {
        write_err(render_error_to_string(source, result.error()) + "\n");
        return;
    }
    print_warnings(result->warnings);
    if (Result<std::vector<Stmt>> statements = parse_repl_input(entry); statements.ok() && !statements->empty()) {
        if (std::optional<std::string> summary = entry_summary(statements->back())) {
            print_line(styled_note(*summary));
            return;
        }
    }
    print_guarded(source, [&](TextOut& out) { return write_value_line(*result, entry, out); });
}

}  // namespace

int run_repl(Session session, std::optional<std::string> prelude_text) {
    ReplCells cells;
    ReplHelper helper(cells);
    std::string error;
    std::unique_ptr<LineEditor> editor = open_line_editor(helper, error);
    if (!editor) {
        write_err("error: couldn't start the line editor: " + error + "\n");
        return 1;
    }
    cells.names->refresh(session);
    if (prelude_text) learn_signatures(*cells.signatures, *prelude_text);
    print_line(render_banner(YOLT_VERSION));

    while (true) {
        ReadResult read = editor->read(kReplPrompt);
        switch (read.status) {
            case ReadStatus::Entry: break;
            case ReadStatus::Interrupted: write_out("\n"); continue;
            case ReadStatus::EndOfInput: write_out("\n"); return 0;
            case ReadStatus::Failed: write_err("error: " + read.text + "\n"); return 1;
        }
        const std::string entry(trim_white_space(read.text));
        if (entry.empty()) continue;
        // Until the next read, Ctrl-C interrupts the entry instead of ending the REPL.
        const CatchInterrupts catching;
        editor->add_history(entry);
        if (entry.front() == ':') {
            if (!run_command(session, trim_white_space(std::string_view(entry).substr(1)))) return 0;
        } else if (entry.size() >= 2 && entry.starts_with("|>")) {
            evaluate_entry(session, "_ |>" + entry.substr(2), entry);
        } else {
            evaluate_entry(session, entry, entry);
        }
        cells.names->refresh(session);
        learn_signatures(*cells.signatures, entry);
    }
}

}  // namespace yolt
