/*
 * Opens table files as values and saves tables to files. Opening reads the file in the check to
 * find the static type and again in the evaluation, which fails if the two disagree; saving checks
 * only its arguments beforehand and writes during evaluation.
 */
#include "files/builtins/table.hpp"

#include <fmt/format.h>

#include "engine/functions/builtin_args.hpp"
#include "files/builtins/checked_schema.hpp"
#include "files/builtins/data.hpp"
#include "files/saving/table_save.hpp"

namespace yolt {
namespace {

Result<Type> check_open(std::span<const Type>, const Expr& call) {
    const std::optional<std::string_view> path = literal_text_arg(call, 0);
    if (!path) return literal_argument_error(call, "file path", 1);
    Result<Value> table = open_table_file(std::string(*path));
    if (!table.ok()) return error_new(std::move(table.error().message), call.pos);
    // Only the type is kept; the table read here is dropped.
    return static_type_of(*table);
}

Result<Value> eval_open(std::span<Value> args) {
    if (args.empty() || !args[0].is(ValueKind::Text)) return error_new("open() expects a file path");
    Value table = TRY(open_table_file(args[0].as_text()));
    // The file may have changed since the check. The comparison needs the table's type, so it
    // follows the reading.
    TRY_STATUS(check_schema_unchanged(args[0].as_text(), static_type_of(table)));
    return table;
}

Result<Type> check_save(std::span<const Type> types, const Expr& call) {
    if (types.empty()) return error_new("save() expects a table and a file path", call.pos);
    if (types[0].kind() != TypeKind::Table) {
        return error_new(fmt::format("save()'s first argument must be a table, not {}", fmt_type(types[0])), call.pos);
    }
    // The literal is only required to exist here; the evaluation takes the path from its argument
    // value.
    if (!literal_text_arg(call, 1)) return literal_argument_error(call, "file path", 2);
    return Type::text();
}

Result<Value> eval_save(std::span<Value> args) {
    if (args.empty() || !args[0].is(ValueKind::Table)) return error_new("save() expects a table as its first argument");
    if (args.size() < 2 || !args[1].is(ValueKind::Text)) return error_new("save() expects a file path as its second argument");
    const std::string& path = args[1].as_text();
    Status saved = save_table_file(args[0], path);
    if (!saved.ok()) return error_new(fmt::format("save(): {}: {}", path, saved.error().message));
    // The result is the path itself, which matches the text type `check_save` declares.
    return args[1];
}

}  // namespace

Builtin make_open_builtin() {
    Builtin entry = builtin_depending_on_run(builtin_new("open", 1, 1, check_open, eval_open));
    entry.path_from_constant = true;
    entry.types_result_from_file = true;
    return entry;
}

Builtin make_save_builtin() { return builtin_depending_on_run(builtin_new("save", 2, 2, check_save, eval_save)); }

}  // namespace yolt
