/*
 * Implements the console, script-argument and raw-byte builtins. Each one pairs a check function,
 * which gives the call's static type, with an evaluation function that must return a value of that
 * type; the make functions join the two and mark the builtin as depending on the run. The script's
 * words are the one piece of shared state: set_script_args() replaces them and args() copies them
 * out under a lock.
 */
#include "files/builtins/console.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "terminal/style.hpp"
#include "terminal/table.hpp"
#include "terminal/text_out.hpp"
#include "engine/ground/interrupt.hpp"
#include "engine/ground/text_helpers.hpp"
#include "engine/values/constructors.hpp"
#include "engine/values/text_forms/formatting.hpp"
#include "files/loading/input/file_bytes.hpp"
#include "files/saving/file_write.hpp"

namespace yolt {
namespace {

// Readers take the lock shared and the replacing call takes it exclusively, so a reader cannot see
// a half-replaced list.
struct ScriptArgs {
    std::shared_mutex lock;
    std::vector<std::string> words;
};

ScriptArgs& script_args() {
    static ScriptArgs args;
    return args;
}

ExpressionError expects_string(std::string_view name) { return error_new(fmt::format("{} expects a string", name)); }

// ---- print ----

Result<Value> eval_print(std::span<Value> args) {
    const Value& value = args[0];
    TextOut out = standard_output_text();
    // This refers to the output's own text, so assigning to it queues what flush() writes.
    std::string& line = out.text();
    if (value.is(ValueKind::Text)) {
        line = value.as_text();
    } else if (value.is(ValueKind::Table)) {
        // Written as it is drawn; Ctrl-C stops it as it stops an evaluation.
        Status written = write_table_value(value, colour_enabled(), out);
        // An interrupt ends the evaluation with the failure. Any other write failure still yields
        // the value, skipping the newline and the flush.
        if (!written.ok() && interrupt_requested()) return written.take_failure();
        if (!written.ok()) return value;
    } else {
        line = format_value(value);
    }
    line += '\n';
    // Output that can't be written is reported when the program ends.
    if (Status written = out.flush(); !written.ok() && interrupt_requested()) return written.take_failure();
    return value;
}

// ---- input ----

Result<Type> check_input(std::span<const Type> types, const Expr& call) {
    if (!types.empty() && types[0] != Type::text()) {
        return error_with(ErrorCategory::Type, "input()'s prompt must be text.", call.pos);
    }
    // Optional because the end of input gives blank instead of text.
    return make_optional(Type::text());
}

Result<Value> eval_input(std::span<Value> args) {
    if (!args.empty() && args[0].is(ValueKind::Text)) {
        const std::string& prompt = args[0].as_text();
        std::fwrite(prompt.data(), 1, prompt.size(), stdout);
        // The prompt has no line feed of its own, so without the flush it could stay buffered
        // while the program waits.
        std::fflush(stdout);
    }
    // A null buffer makes getline allocate one, which must be freed even when the read fails. The
    // line is copied out by length before that, so embedded zero bytes survive.
    char* buffer = nullptr;
    size_t capacity = 0;
    errno = 0;
    const ssize_t length = ::getline(&buffer, &capacity, stdin);
    // Saved at once, because the calls that follow may change errno.
    const int error_number = errno;
    std::string line = length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
    std::free(buffer);
    if (length < 0) {
        // getline returns -1 both at the end of input and on an error, and only the stream's error
        // flag tells them apart. It has to be read before clearerr resets it; the reset also lets
        // a later input() try the stream again.
        const bool failed = std::ferror(stdin);
        std::clearerr(stdin);
        if (failed) return error_with(ErrorCategory::Value, fmt::format("input(): {}", std::strerror(error_number)));
        return Value::blank();
    }
    if (!is_valid_utf8(line)) return error_with(ErrorCategory::Value, "input(): stream did not contain valid UTF-8");
    // LF goes before CR, so "abc\r\n" becomes "abc". An empty line gives empty text, which differs
    // from the blank given at the end of input.
    if (line.ends_with('\n')) line.pop_back();
    if (line.ends_with('\r')) line.pop_back();
    return Value::text(std::move(line));
}

// ---- args ----

Result<Value> eval_args(std::span<Value>) {
    ScriptArgs& state = script_args();
    ValueList values;
    {
        // Held just for the copy; the array is built after the lock is released.
        std::shared_lock<std::shared_mutex> held(state.lock);
        values.reserve(state.words.size());
        for (const std::string& word : state.words) values.push_back(Value::text(word));
    }
    // The element type is passed explicitly, so an empty list is still an array of text.
    return make_array(Elements(std::move(values)), Type::text());
}

// ---- read_bytes and write_bytes ----

Result<Type> check_read_bytes(std::span<const Type> types, const Expr& call) {
    if (types.size() != 1 || types[0] != Type::text()) {
        return error_with(ErrorCategory::Type, "read_bytes takes (path: text).", call.pos);
    }
    return Type::blob();
}

Result<Value> eval_read_bytes(std::span<Value> args) {
    if (args.empty() || !args[0].is(ValueKind::Text)) return expects_string("read_bytes");
    Result<FileBytes> file = read_file_bytes(args[0].as_text());
    if (!file.ok()) return error_with(ErrorCategory::Value, "read_bytes: " + file.error().message);
    const std::string_view bytes = file->bytes.view();
    // Copies into the blob's own vector, so the file buffer can go when this returns.
    return Value::blob(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

Result<Type> check_write_bytes(std::span<const Type> types, const Expr& call) {
    if (types.size() != 2 || types[0] != Type::blob() || types[1] != Type::text()) {
        return error_with(ErrorCategory::Type, "write_bytes takes (value: blob, path: text).", call.pos);
    }
    return Type::text();
}

Result<Value> eval_write_bytes(std::span<Value> args) {
    if (args.empty() || !args[0].is(ValueKind::Blob)) return error_new("write_bytes expects a blob");
    if (args.size() < 2 || !args[1].is(ValueKind::Text)) return expects_string("write_bytes");
    const std::vector<uint8_t>& bytes = args[0].as_blob();
    const std::string& path = args[1].as_text();
    // Views the blob's storage without copying. The explicit length keeps zero bytes from cutting
    // the output short.
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (std::optional<std::string> failure = write_file_atomically(path, view)) {
        return error_with(ErrorCategory::Value, fmt::format("write_bytes: {}: {}", path, *failure));
    }
    // Hands back the path, matching the text type promised by check_write_bytes().
    return args[1];
}

}  // namespace

Builtin make_print_builtin() {
    // The static type is that of the argument, because eval_print() returns its argument and print
    // can sit inside a larger expression.
    return builtin_depending_on_run(builtin_new(
        "print", 1, 1, [](std::span<const Type> types, const Expr&) -> Result<Type> { return types[0]; }, eval_print));
}

Builtin make_input_builtin() { return builtin_depending_on_run(builtin_new("input", 0, 1, check_input, eval_input)); }

Builtin make_args_builtin() {
    return builtin_depending_on_run(builtin_new(
        "args", 0, 0,
        [](std::span<const Type>, const Expr&) -> Result<Type> {
            // One unlabelled text field describes the elements; this has to agree with the array
            // eval_args() builds.
            return Type::with_fields("array", {TypeField{std::nullopt, Type::text()}});
        },
        eval_args));
}

Builtin make_read_bytes_builtin() {
    return builtin_depending_on_run(builtin_new("read_bytes", 1, 1, check_read_bytes, eval_read_bytes));
}

Builtin make_write_bytes_builtin() {
    return builtin_depending_on_run(builtin_new("write_bytes", 2, 2, check_write_bytes, eval_write_bytes));
}

// Replaces the whole list, so an args() call sees either the old words or the new ones.
void set_script_args(std::vector<std::string> words) {
    ScriptArgs& state = script_args();
    std::unique_lock<std::shared_mutex> held(state.lock);
    state.words = std::move(words);
}

}  // namespace yolt
