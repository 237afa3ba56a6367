/*
 * Builds the function table that a document is checked against. It starts from the global table
 * and adds the file builtins, wrapped so that a relative path is looked up in the data folders
 * both when a call is checked and when it is evaluated. The wrappers hand the resolved path to the
 * original function and put the written path back into any error. Builtins that depend on a run
 * keep their check, but their evaluation is replaced by an error.
 */
#include "lsp/document_scope.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "engine/functions/builtin_args.hpp"
#include "files/builtins/file_builtins.hpp"

namespace yolt::lsp {
namespace {

// The argument of each file builtin that names a file.
struct PathArgument {
    std::string_view builtin;
    // Counted from zero: `save` takes its path as the second argument.
    size_t index;
};
constexpr PathArgument kPathArguments[] = {
    {"open", 0},   {"save", 1},      {"load", 0},       {"load_sheet", 0},
    {"sheets", 0}, {"schema_of", 0}, {"read_bytes", 0}, {"write_bytes", 1},
};

// A builtin without an entry here gives nothing, and its paths are then left as written.
std::optional<size_t> path_argument_of(std::string_view builtin) {
    for (const PathArgument& argument : kPathArguments) {
        if (argument.builtin == builtin) return argument.index;
    }
    return std::nullopt;
}

// The path a relative data path is read from: joined to the first folder that holds the file,
// else to the first folder (whose message then names the missing file); nothing for a path
// that stays as written (absolute, or read from the working folder "").
std::optional<std::string> path_in_folders(std::string_view path, const std::vector<std::string>& folders) {
    if (path.empty() || path.front() == '/' || folders.empty()) return std::nullopt;
    std::optional<std::string> first;
    for (const std::string& folder : folders) {
        std::string joined = folder;
        // "data" and "a.csv" join to "data/a.csv"; the empty folder gets no slash, which would
        // turn the path into an absolute one.
        if (!joined.empty() && !joined.ends_with('/')) joined += '/';
        joined += path;
        // With an error code `exists` reports a failure as false instead of throwing, so an
        // unreadable folder is passed over.
        std::error_code ignored;
        if (std::filesystem::exists(joined, ignored)) {
            first = std::move(joined);
            break;
        }
        // Kept only as the fallback. With folders "a" and "b" and the file only in "b", this holds
        // "a/x.csv" until the next round replaces it with "b/x.csv".
        if (!first) first = std::move(joined);
    }
    // `first` is set here because `folders` isn't empty.
    if (*first == path) return std::nullopt;
    return first;
}

// The search resumes behind the inserted text, so a `to` that contains `from` isn't replaced
// again. `from` must not be empty, as it would match everywhere; the resolved paths passed here
// end in a non-empty path.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Messages name the file as the document wrote it, as a run's would.
void show_path_as_written(ExpressionError& error, std::string_view resolved, std::string_view written) {
    replace_all(error.message, resolved, written);
    if (error.detail) replace_all(*error.detail, resolved, written);
}

// Wraps a check so that it sees a copy of the call with the resolved path as its literal. A call
// without a literal path at `index` goes to the original check unchanged.
CheckFn check_in_folders(CheckFn check, std::vector<std::string> folders, size_t index) {
    return [check = std::move(check), folders = std::move(folders), index](std::span<const Type> types,
                                                                           const Expr& call) -> Result<Type> {
        const auto* node = call.as<Expr::Call>();
        const std::optional<std::string_view> literal = literal_text_arg(call, index);
        const std::optional<std::string> resolved = literal ? path_in_folders(*literal, folders) : std::nullopt;
        if (!node || !resolved) return check(types, call);
        const std::string written(*literal);
        // A copy of the argument list, so the document's own syntax tree keeps the path as
        // written.
        std::vector<ExprPtr> args = node->args;
        // The new literal takes over the old one's position, so an error about it still points
        // into the document.
        args[index] = make_expr(Expr::Literal{Value::text(*resolved)}, args[index]->pos);
        const ExprPtr moved = make_expr(Expr::Call{node->name, std::move(args)}, call.pos);
        Result<Type> type = check(types, *moved);
        if (!type.ok()) show_path_as_written(type.error(), *resolved, written);
        return type;
    };
}

// The counterpart for evaluation, where the path is a value rather than a literal. A call that
// leaves the argument out or passes something other than a text is evaluated as it is.
EagerFn eval_in_folders(EagerFn eval, std::vector<std::string> folders, size_t index) {
    return
        [eval = std::move(eval), folders = std::move(folders), index](std::span<Value> args) -> Result<Value> {
            if (index >= args.size() || !args[index].is(ValueKind::Text)) return eval(args);
            // Copied before the slot in the caller's span is overwritten, since the error text
            // needs it afterwards.
            const std::string written = args[index].as_text();
            const std::optional<std::string> resolved = path_in_folders(written, folders);
            if (!resolved) return eval(args);
            args[index] = Value::text(*resolved);
            Result<Value> value = eval(args);
            if (!value.ok()) show_path_as_written(value.error(), *resolved, written);
            return value;
        };
}

EagerFn refused_evaluation(std::string name) {
    return [name = std::move(name)](std::span<Value>) -> Result<Value> {
        return error_new(fmt::format("{}() isn't evaluated by the language server.", name));
    };
}

}  // namespace

FunctionTable document_functions(const std::vector<std::string>& data_folders) {
    FunctionTable table = global_function_table();
    for (Builtin& entry : file_builtin_entries()) {
        const std::optional<size_t> path_index = path_argument_of(entry.name);
        const bool in_folders = !data_folders.empty() && path_index;
        if (in_folders) entry.check = check_in_folders(std::move(entry.check), data_folders, *path_index);
        // Tested first, so a builtin that depends on the run refuses evaluation even when it takes
        // a path; its check was still wrapped above.
        if (entry.depends_on_run) {
            entry.eager = refused_evaluation(entry.name);
        } else if (in_folders) {
            entry.eager = eval_in_folders(std::move(entry.eager), data_folders, *path_index);
        }
        // The plain function would bypass the replaced evaluation.
        entry.eager_pointer = nullptr;
        // Copied out first: in one call expression the entry could be moved from before its name
        // is read.
        std::string name = entry.name;
        table.insert(std::move(name), std::move(entry));
    }
    return table;
}

}  // namespace yolt::lsp
